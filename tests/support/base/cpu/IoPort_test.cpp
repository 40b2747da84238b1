// Port access: single transfers, FIFO blocks and the string-I/O rule for SEV guests.
#include "support/base/cpu/IoPort.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "support/base/debug/Debug.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/MachineTrace.h"

namespace {

using kest::test::DescribeSev;
using kest::test::In;
using kest::test::InString;
using kest::test::Out;
using kest::test::OutString;
using kest::vm::MachineDescription;
using kest::vm::PortAccess;
using kest::vm::PortDevice;
using kest::vm::ResetMachine;
using kest::vm::TheMachine;

// Compares the simulated machine's port trace, and what a counting device received, with the
// expected transfers. A table of processor descriptions first settles when string I/O has to be
// split into single instructions. The parameterized fixture then runs the same block tests on a
// processor of either kind, so both forms must move the same data while their traces differ. Tests
// that compare a whole trace clear it after their setup, or the setup's own port accesses would
// count as a mismatch.
constexpr uint16_t kScratchPort = 0x80;

// A port that counts its reads up from 1 and keeps what is written.
class ScratchDevice : public PortDevice {
 public:
  // Port and width are ignored, so reads of different widths share one counter and the values
  // returned show the order of the reads.
  uint32_t Read(uint16_t, uint8_t) override { return ++Reads; }
  void Write(uint16_t, uint8_t, uint32_t Value) override { Written.push_back(Value); }
  uint32_t Reads = 0;
  std::vector<uint32_t> Written;
};

// One processor description with the two results expected of it: whether string I/O is unrolled,
// and whether the SEV status register was read to decide that.
struct CpuCase {
  const char *Name;
  uint32_t HypervisorEcx;
  uint32_t HighestExtendedLeaf;
  uint32_t EncryptionEax;
  uint64_t SevStatus;
  bool Unrolled;
  bool ReadsMsr;
};

// The first three rows keep status 1, which alone would mean unrolling, so each fails if its CPUID
// check is left out. The second row still fills leaf 0x8000001F with the SEV bit, although the
// highest extended leaf is 0x8000001E, to show that the limit is checked before the leaf is
// believed.
constexpr CpuCase kCpuCases[] = {
    {"no hypervisor", 0, 0x8000001F, 2, 1, false, false},
    {"extended leaves end below 0x8000001F", 0x80000000, 0x8000001E, 2, 1, false, false},
    {"no SEV in CPUID", 0x80000000, 0x8000001F, 0, 1, false, false},
    {"SEV off", 0x80000000, 0x8000001F, 2, 0, false, true},
    {"SEV without SEV-ES", 0x80000000, 0x80000021, 2, 1, true, true},
    {"SEV with SEV-ES", 0x80000000, 0x8000001F, 2, 3, false, true},
    {"SEV-ES bit alone", 0x80000000, 0x8000001F, 2, 2, false, true},
};

TEST(IsStringIoUnrolled, FollowsCpuidAndTheSevStatusRegister) {
  for (const CpuCase &Case : kCpuCases) {
    SCOPED_TRACE(Case.Name);
    MachineDescription Description;
    Description.Cpuid[{1, 0}] = {0, 0, Case.HypervisorEcx, 0};
    Description.Cpuid[{0x80000000u, 0}] = {Case.HighestExtendedLeaf, 0, 0, 0};
    Description.Cpuid[{0x8000001Fu, 0}] = {Case.EncryptionEax, 0, 0, 0};
    Description.Msrs[0xC0010131u] = Case.SevStatus;
    ResetMachine(Description);
    EXPECT_EQ(IsStringIoUnrolled(), Case.Unrolled ? TRUE : FALSE);
    // The register may be read only after CPUID has announced it. The count is exact, so a second
    // read in one decision fails too.
    EXPECT_EQ(TheMachine().Cpu.MsrReads(), Case.ReadsMsr ? 1u : 0u);
  }
}

// The parameter is TRUE for a guest whose string I/O must be unrolled and FALSE for one that keeps
// string instructions.
class IoPortBlock : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    MachineDescription Description;
    // Status 1 is SEV alone and gives single instructions; status 3 adds SEV-ES and gives string
    // instructions.
    DescribeSev(Description, Unrolled() ? 1 : 3);
    ResetMachine(Description);
    DebugIoPortPresent();
    // The device is attached after the reset, which starts a new machine, and before the trace is
    // cleared.
    TheMachine().Ports.Attach(kScratchPort, 4, &Scratch);
    TheMachine().Ports.ClearTrace();
  }
  bool Unrolled() const { return GetParam(); }

  ScratchDevice Scratch;
};

// The device must receive 1 to 5 in order either way; only the trace tells five one-byte writes
// from one string write with count 5.
TEST_P(IoPortBlock, WritesFiveBytesAsOneStringOrFiveSingleInstructions) {
  const uint8_t Bytes[] = {1, 2, 3, 4, 5};
  WriteIoPortBlock8(kScratchPort, sizeof(Bytes), Bytes);
  std::vector<PortAccess> Expected;
  if (Unrolled()) {
    for (uint8_t Byte : Bytes) {
      Expected.push_back(Out(kScratchPort, 1, Byte));
    }
  } else {
    Expected.push_back(OutString(kScratchPort, 1, 5));
  }
  EXPECT_EQ(TheMachine().Ports.Trace(), Expected);
  EXPECT_EQ(Scratch.Written, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_P(IoPortBlock, CountZeroMovesNothing) {
  uint8_t Byte = 0xAA;
  WriteIoPortBlock8(kScratchPort, 0, &Byte);
  ReadIoPortBlock8(kScratchPort, 0, &Byte);
  // A string instruction with count 0 may leave a trace entry, but its count must be 0. A single
  // access is recorded with count 1, so this loop rejects one as well.
  for (const PortAccess &Access : TheMachine().Ports.Trace()) {
    EXPECT_EQ(Access.Count, 0u) << "a unit was moved";
  }
  if (Unrolled()) {
    EXPECT_TRUE(TheMachine().Ports.Trace().empty());
  }
  EXPECT_TRUE(Scratch.Written.empty());
  EXPECT_EQ(Scratch.Reads, 0u);
  EXPECT_EQ(Byte, 0xAA);
}

// The device answers 1, 2, 3, so the array shows that units are stored in the order they were
// read, and the trace shows one access per unit, not per byte.
TEST_P(IoPortBlock, WiderUnitsKeepTheirOrderAndWidth) {
  std::array<uint16_t, 3> Words{};
  ReadIoPortBlock16(kScratchPort, Words.size(), Words.data());
  EXPECT_EQ(Words, (std::array<uint16_t, 3>{1, 2, 3}));
  const uint32_t Dwords[] = {0x11223344, 0x55667788};
  WriteIoPortBlock32(kScratchPort, 2, Dwords);
  EXPECT_EQ(Scratch.Written, (std::vector<uint32_t>{0x11223344, 0x55667788}));
  std::vector<PortAccess> Expected;
  if (Unrolled()) {
    Expected = {In(kScratchPort, 2, 1), In(kScratchPort, 2, 2), In(kScratchPort, 2, 3),
                Out(kScratchPort, 4, 0x11223344), Out(kScratchPort, 4, 0x55667788)};
  } else {
    Expected = {InString(kScratchPort, 2, 3), OutString(kScratchPort, 4, 2)};
  }
  EXPECT_EQ(TheMachine().Ports.Trace(), Expected);
}

// The same log line reaches the console byte for byte whichever way the bytes travel.
TEST_P(IoPortBlock, DebugLogLineIsCapturedByteForByte) {
  TheMachine().Debug.ClearOutput();
  DebugLog(DEBUG_LEVEL_INFO, "FW CFG Signature: 0x%x\n", 0x554D4551u);
  const std::string Line = "FW CFG Signature: 0x554D4551\r\n";
  EXPECT_EQ(TheMachine().Debug.Output(), Line);
  const auto &Trace = TheMachine().Ports.Trace();
  if (Unrolled()) {
    // Stops the test on a wrong size, since the loop below indexes the trace by the line's length.
    ASSERT_EQ(Trace.size(), Line.size());
    for (size_t Index = 0; Index < Line.size(); Index++) {
      EXPECT_EQ(Trace[Index], Out(0x402, 1, uint8_t(Line[Index]))) << "byte " << Index;
    }
  } else {
    EXPECT_EQ(Trace, (std::vector<PortAccess>{OutString(0x402, 1, Line.size())}));
  }
}

INSTANTIATE_TEST_SUITE_P(Sev, IoPortBlock, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &Info) {
                           return Info.param ? "SevWithoutSevEs" : "SevEs";
                         });

// Each write returns the value written, and the trace must show widths 1, 2 and 4 for reads and
// writes alike.
TEST(IoPort, SingleTransfersHaveTheirWidth) {
  ScratchDevice Scratch;
  TheMachine().Ports.Attach(kScratchPort, 4, &Scratch);
  TheMachine().Ports.ClearTrace();
  EXPECT_EQ(ReadIoPort8(kScratchPort), 1);
  EXPECT_EQ(ReadIoPort16(kScratchPort), 2);
  EXPECT_EQ(ReadIoPort32(kScratchPort), 3u);
  EXPECT_EQ(WriteIoPort8(kScratchPort, 0x12), 0x12);
  EXPECT_EQ(WriteIoPort16(kScratchPort, 0x1234), 0x1234);
  EXPECT_EQ(WriteIoPort32(kScratchPort, 0x12345678), 0x12345678u);
  EXPECT_EQ(
      TheMachine().Ports.Trace(),
      (std::vector<PortAccess>{In(kScratchPort, 1, 1), In(kScratchPort, 2, 2),
                               In(kScratchPort, 4, 3), Out(kScratchPort, 1, 0x12),
                               Out(kScratchPort, 2, 0x1234), Out(kScratchPort, 4, 0x12345678)}));
  // The machine was given a pointer to this local device and outlives the test body, so the device
  // is detached before it goes out of scope.
  TheMachine().Ports.Detach(&Scratch);
}

// Port 0x82 has 2 in its low two bits, so the assertion fires once. Execution goes on after it,
// and the device's first value, 1, is still returned.
TEST(IoPort, UnalignedDwordReadIsAnAssertionAndStillReads) {
  ScratchDevice Scratch;
  TheMachine().Ports.Attach(kScratchPort, 4, &Scratch);
  EXPECT_EQ(ReadIoPort32(kScratchPort + 2), 1u);
  EXPECT_EQ(kest::test::AssertRecords(),
            (std::vector<kest::test::AssertRecord>{{"IoPort.cpp", "(Port & 3) == 0"}}));
  EXPECT_EQ(kest::test::Breakpoints(), 1u);
  TheMachine().Ports.Detach(&Scratch);
}

}  // namespace
