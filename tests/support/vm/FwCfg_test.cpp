// fw_cfg: the probe in each configuration, item reads by port and by DMA, file lookups and
// string reads.
#include "support/vm/FwCfg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Uefi/BaseType.h"
#include "host/vm/Machine.h"
#include "support/base/debug/Debug.h"
#include "support/vm/MemEncryptSev.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/MachineTrace.h"

namespace {

using kest::test::DescribeSev;
using kest::test::InString;
using kest::test::Out;
using kest::vm::FwCfgDescription;
using kest::vm::FwCfgFileEntry;
using kest::vm::FwCfgMode;
using kest::vm::MachineDescription;
using kest::vm::PortAccess;
using kest::vm::TheMachine;

// Probes fw_cfg on machines set up in different ways, then reads items, looks up files and reads
// strings, comparing the results with the port trace, the debug log and the assertion records. The
// probe's outcome decides how later reads travel: by ports, by DMA, or not at all. Selecting an
// item both logs a line and writes a port, so tests that compare exact traces first drop what the
// probe left behind. The file tests run over ports and again over DMA and expect the same answers
// from both.
std::vector<uint8_t> Bytes(const std::string &Text) { return {Text.begin(), Text.end()}; }

// Builds the machine, refreshes the image's SEV answer for it and probes fw_cfg.
class FwCfgTest : public testing::Test {
 protected:
  void Boot(const MachineDescription &Description) {
    kest::vm::ResetMachine(Description);
    // The SEV work area has a fixed address, which the host may be unable to map; without it the
    // status read below cannot run.
    if (!TheMachine().Memory.IsMapped(SEV_WORK_AREA_VALUE_ADDRESS, 8)) {
      GTEST_SKIP() << TheMachine().Memory.Unmapped();
    }
    // The SEV answer is cached, so it has to be read again for this machine before the probe uses
    // it; otherwise the previous machine's answer would choose the transport.
    MemEncryptSevReadStatus();
    DebugIoPortPresent();
    // Cleared after the set-up calls and right before the probe, so that the trace and the log
    // hold the probe's work alone.
    TheMachine().Ports.ClearTrace();
    TheMachine().Debug.ClearOutput();
    QemuFwCfgInitialize();
  }
  void Boot(FwCfgMode Mode, std::vector<FwCfgFileEntry> Files = {}) {
    MachineDescription Description;
    Description.FwCfg.Mode = Mode;
    Description.FwCfg.Files = std::move(Files);
    // Two bytes long, so that a three-byte read runs past its end.
    Description.FwCfg.Items[5] = {4, 0};
    Boot(Description);
  }
  // For use after Boot, to drop the probe's own accesses and messages.
  void ClearLogs() {
    TheMachine().Ports.ClearTrace();
    TheMachine().Debug.ClearOutput();
  }
};

struct ProbeCase {
  const char *Name;
  FwCfgMode Mode;
  bool Sev;
  // Replaces item 1 with zeros and leaves the signature intact, to show that a good signature
  // alone is not enough.
  bool RevisionZero;
  const char *Log;
  bool Present;
  // Whether the image uses DMA, not whether the device offers it: under SEV the revision is still
  // 0x3, but the answer is no.
  bool Dma;
};

// Revision 0x1 means ports only and 0x3 means DMA as well. An absent device reads as all ones, so
// its revision has the DMA bit set too; it is the signature that rules it out. 0x554D4551 is
// "QEMU" read as a little-endian number.
constexpr ProbeCase kProbes[] = {
    {"absent", FwCfgMode::Absent, false, false,
     "Select Item: 0x0\r\nFW CFG Signature: 0xFFFFFFFF\r\nSelect Item: 0x1\r\n"
     "FW CFG Revision: 0xFFFFFFFF\r\nQemuFwCfg interface not supported.\r\n",
     false, false},
    {"ports only", FwCfgMode::PortsOnly, false, false,
     "Select Item: 0x0\r\nFW CFG Signature: 0x554D4551\r\nSelect Item: 0x1\r\n"
     "FW CFG Revision: 0x1\r\nQemuFwCfg interface (IO Port) is supported.\r\n",
     true, false},
    {"DMA", FwCfgMode::Dma, false, false,
     "Select Item: 0x0\r\nFW CFG Signature: 0x554D4551\r\nSelect Item: 0x1\r\n"
     "FW CFG Revision: 0x3\r\nQemuFwCfg interface (DMA) is supported.\r\n",
     true, true},
    {"DMA under SEV", FwCfgMode::Dma, true, false,
     "Select Item: 0x0\r\nFW CFG Signature: 0x554D4551\r\nSelect Item: 0x1\r\n"
     "FW CFG Revision: 0x3\r\nSEV: QemuFwCfg fallback to IO Port interface.\r\n",
     true, false},
    {"revision 0 with the signature", FwCfgMode::Dma, false, true,
     "Select Item: 0x0\r\nFW CFG Signature: 0x554D4551\r\nSelect Item: 0x1\r\n"
     "FW CFG Revision: 0x0\r\nQemuFwCfg interface not supported.\r\n",
     false, false},
};

TEST_F(FwCfgTest, ProbeInEachConfiguration) {
  for (const ProbeCase &Case : kProbes) {
    SCOPED_TRACE(Case.Name);
    MachineDescription Description;
    Description.FwCfg.Mode = Case.Mode;
    if (Case.Sev) {
      DescribeSev(Description, 1);
    }
    if (Case.RevisionZero) {
      Description.FwCfg.Items[1] = {0, 0, 0, 0};
    }
    Boot(Description);
    // GTEST_SKIP leaves only the function it stands in, here Boot, so the loop has to end the test
    // itself.
    if (IsSkipped()) {
      return;
    }
    EXPECT_EQ(TheMachine().Debug.Output(), Case.Log);
    EXPECT_EQ(QemuFwCfgPresent(), Case.Present ? TRUE : FALSE);
    EXPECT_EQ(QemuFwCfgDmaPresent(), Case.Dma ? TRUE : FALSE);
    // Under SEV without SEV-ES the probe's reads are unrolled into single INs.
    const uint8_t Items[2][4] = {{'Q', 'E', 'M', 'U'}, {3, 0, 0, 0}};
    std::vector<PortAccess> Expected;
    for (uint16_t Item : {0, 1}) {
      Expected.push_back(Out(0x510, 2, Item));
      if (Case.Sev) {
        for (uint8_t Byte : Items[Item]) {
          Expected.push_back(kest::test::In(0x511, 1, Byte));
        }
      } else {
        // Without SEV the four bytes arrive through one string instruction, which the trace keeps
        // as a single entry with a count.
        Expected.push_back(InString(0x511, 1, 4));
      }
    }
    EXPECT_EQ(kest::test::DevicePortTrace(), Expected);
  }
}

TEST_F(FwCfgTest, ReadsByPortsAreOneStringInstruction) {
  Boot(FwCfgMode::PortsOnly);
  ClearLogs();
  QemuFwCfgSelectItem(5);
  // Filled with a value the item does not contain, so the zeros checked below must come from the
  // read.
  uint8_t Count[3] = {0xAA, 0xAA, 0xAA};
  QemuFwCfgReadBytes(sizeof(Count), Count);
  EXPECT_EQ(Count[0], 4);
  EXPECT_EQ(Count[1], 0);
  EXPECT_EQ(Count[2], 0) << "past the item's end the device gives zeros";
  EXPECT_EQ(kest::test::DevicePortTrace(),
            (std::vector<PortAccess>{Out(0x510, 2, 5), InString(0x511, 1, 3)}));
  // Selecting an item is logged; reading its bytes is not.
  EXPECT_EQ(TheMachine().Debug.Output(), "Select Item: 0x5\r\n");
}

TEST_F(FwCfgTest, ReadsByDmaPassTheRecordAddressBigEndian) {
  Boot(FwCfgMode::Dma);
  ClearLogs();
  QemuFwCfgSelectItem(0);
  EXPECT_EQ(QemuFwCfgRead32(), 0x554D4551u);
  const auto Trace = kest::test::DevicePortTrace();
  ASSERT_EQ(Trace.size(), 3u);
  EXPECT_EQ(Trace[0], Out(0x510, 2, 0));
  // Port 0x514 takes the high half of the address and 0x518 the low half. Writing the low half
  // starts the transfer, so it has to come second.
  EXPECT_EQ(Trace[1].Port, 0x514);
  EXPECT_EQ(Trace[2].Port, 0x518);
  // The record lives on the reader's stack: its address, halves byte-swapped.
  uint64_t Record =
      (uint64_t(__builtin_bswap32(Trace[1].Value)) << 32) | __builtin_bswap32(Trace[2].Value);
  // The address of a local shows roughly where the stack is now; a record less than 4096 bytes
  // away in either direction counts as being on it.
  int Probe = 0;
  EXPECT_LT(std::max(Record, uint64_t(&Probe)) - std::min(Record, uint64_t(&Probe)), 4096u);
  EXPECT_EQ(TheMachine().FirmwareConfig->DmaTransfers(), 1u);
  // With a count of 0 the null buffer is acceptable, as no record is handed to the device.
  QemuFwCfgReadBytes(0, nullptr);
  EXPECT_EQ(TheMachine().FirmwareConfig->DmaTransfers(), 1u) << "an empty read asks nothing";
}

TEST_F(FwCfgTest, AbsentInterfaceReadsZerosWithoutTouchingPorts) {
  Boot(FwCfgMode::Absent);
  ClearLogs();
  uint8_t Buffer[6];
  std::memset(Buffer, 0xAA, sizeof(Buffer));
  // The buffer must be overwritten with zeros, not merely left alone, so that callers never work
  // on stale bytes.
  QemuFwCfgReadBytes(sizeof(Buffer), Buffer);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 6), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(QemuFwCfgRead32(), 0u);
  EXPECT_TRUE(kest::test::DevicePortTrace().empty());
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  // Distinct from the EFI_NOT_FOUND of a directory that was searched in vain.
  EXPECT_EQ(QemuFwCfgLookupFile("etc/e820", &Item, &Size), EFI_UNSUPPORTED);
}

TEST_F(FwCfgTest, DmaErrorIsAnAssertionThatEndsTheWait) {
  Boot(FwCfgMode::Dma);
  // Set only after Boot, so that the probe itself has run without errors and chosen DMA.
  TheMachine().FirmwareConfig->FailDma(true);
  QemuFwCfgSelectItem(5);
  uint16_t Count = 0;
  // That this call returns at all is part of the test: a wait that ignored the error bit might
  // never finish.
  QemuFwCfgReadBytes(sizeof(Count), &Count);
  EXPECT_EQ(kest::test::AssertRecords().back(),
            (kest::test::AssertRecord{"FwCfg.cpp", "(Status & 0x00000001) == 0"}));
  EXPECT_EQ(kest::test::Breakpoints(), 1u);
}

// Runs each test on both transports with the same ten files. Files take item numbers in list order
// from 0x20, so "etc/e820", the fourth, is 0x23 and the last is 0x29; a file inserted in the
// middle shifts the numbers LookupWalksTheDirectory expects.
class FwCfgFiles : public FwCfgTest, public testing::WithParamInterface<FwCfgMode> {
 protected:
  void SetUp() override {
    // Contents with NUL bytes are built with an explicit length, because a string made from a bare
    // literal ends at its first NUL. A name field has 56 bytes including the terminator, which
    // makes 55 characters the longest usable name.
    Boot(GetParam(), {{"etc/system-states", Bytes(std::string("\0\0\0\x80\0\0", 6))},
                      {std::string(56, 'x'), Bytes("unterminated name")},
                      {std::string(55, 'y'), Bytes("longest name")},
                      {"etc/e820", std::vector<uint8_t>(40, 1)},
                      {"opt/kest/X-PciMmio64Mb", Bytes("0032768\n")},
                      {"opt/kest/PcdSetNxForStack", Bytes("Enabled\r\n")},
                      {"opt/kest/exact", Bytes("0123456789abcdef")},
                      {"opt/kest/terminated", Bytes(std::string("yes\0", 4))},
                      {"opt/kest/inner-nul", Bytes(std::string("ab\0cd", 5))},
                      {"opt/kest/empty", {}}});
  }
};

struct LookupCase {
  std::string Name;
  RETURN_STATUS Status;
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
};

TEST_P(FwCfgFiles, LookupWalksTheDirectory) {
  // Names that are nearly right guard against partial matches: "etc/e82" is the start of a stored
  // name, "etc/e8200" extends one, and 55 times 'x' is the start of the unterminated one.
  const LookupCase Cases[] = {
      {"etc/system-states", EFI_SUCCESS, 0x20, 6},
      {"etc/e820", EFI_SUCCESS, 0x23, 40},
      {"opt/kest/empty", EFI_SUCCESS, 0x29, 0},
      {std::string(55, 'y'), EFI_SUCCESS, 0x22, 12},
      // The 56-character name fills its field: nothing matches it, not even its own text.
      {std::string(56, 'x'), EFI_NOT_FOUND, 0, 0},
      {std::string(55, 'x'), EFI_NOT_FOUND, 0, 0},
      {"etc/e82", EFI_NOT_FOUND, 0, 0},
      {"etc/e8200", EFI_NOT_FOUND, 0, 0},
      {"", EFI_NOT_FOUND, 0, 0},
  };
  for (const LookupCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FIRMWARE_CONFIG_ITEM Item = 0;
    UINTN Size = 0;
    EXPECT_EQ(QemuFwCfgLookupFile(Case.Name.c_str(), &Item, &Size), Case.Status);
    EXPECT_EQ(Item, Case.Item);
    EXPECT_EQ(Size, Case.Size);
  }
}

struct StringCase {
  const char *Name;
  UINTN BufferSize;
  RETURN_STATUS Status;
  std::string Text;  // with its NUL
  // The size after the call, counting the NUL. A failed read leaves it at BufferSize.
  UINTN Size;
  // The size once StripTrailingNewline has run, still counting the NUL: "Enabled" with CR and LF
  // goes from 10 to 8. It is checked only for successful reads.
  UINTN Stripped;
};

TEST_P(FwCfgFiles, ReadFileStringTerminatesAndMeasures) {
  // A file without a NUL needs one byte more than its length: the 16 bytes of "exact" fit into 17
  // but not into 16. "terminated" brings its own NUL and fits into 4. The text ends at the first
  // NUL, so the 5 bytes of "inner-nul" measure 3.
  const StringCase Cases[] = {
      {"opt/kest/X-PciMmio64Mb", 16, EFI_SUCCESS, std::string("0032768\n\0", 9), 9, 8},
      {"opt/kest/PcdSetNxForStack", 11, EFI_SUCCESS, std::string("Enabled\r\n\0", 10), 10, 8},
      {"opt/kest/exact", 17, EFI_SUCCESS, std::string("0123456789abcdef\0", 17), 17, 17},
      {"opt/kest/exact", 16, EFI_PROTOCOL_ERROR, "", 16, 16},
      {"opt/kest/exact", 15, EFI_PROTOCOL_ERROR, "", 15, 15},
      {"opt/kest/terminated", 4, EFI_SUCCESS, std::string("yes\0", 4), 4, 4},
      {"opt/kest/inner-nul", 8, EFI_SUCCESS, std::string("ab\0", 3), 3, 3},
      {"opt/kest/empty", 1, EFI_SUCCESS, std::string("\0", 1), 1, 1},
      {"opt/kest/missing", 16, EFI_NOT_FOUND, "", 16, 16},
  };
  for (const StringCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Name << " into " << Case.BufferSize);
    // Eight guard bytes follow the size the function is told about, and must still be '#'
    // afterwards.
    std::vector<char> Buffer(Case.BufferSize + 8, '#');
    UINTN Size = Case.BufferSize;
    EXPECT_EQ(QemuFwCfgReadFileString(Case.Name, &Size, Buffer.data()), Case.Status);
    EXPECT_EQ(Size, Case.Size);
    EXPECT_EQ(std::string(Buffer.data() + Case.BufferSize, 8), "########")
        << "written past the buffer";
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::string(Buffer.data(), Case.Text.size()), Case.Text);
      StripTrailingNewline(&Size, Buffer.data());
      EXPECT_EQ(Size, Case.Stripped);
      // Stripping has to move the terminator along with the size, or the last counted byte would
      // be the old line end.
      EXPECT_EQ(Buffer[Size - 1], '\0');
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transport, FwCfgFiles,
                         testing::Values(FwCfgMode::PortsOnly, FwCfgMode::Dma),
                         [](const testing::TestParamInfo<FwCfgMode> &Info) {
                           return Info.param == FwCfgMode::Dma ? "Dma" : "Ports";
                         });

struct StripCase {
  std::string Text;  // with its NUL
  std::string After;
};

TEST(StripTrailingNewline, CutsOneLineEnd) {
  // One LF is cut, together with a CR directly before it. Of two LFs only the last goes, and a CR
  // without an LF stays.
  const StripCase Cases[] = {
      {std::string("a\r\n\0", 4), std::string("a\0", 2)},
      {std::string("a\n\0", 3), std::string("a\0", 2)},
      {std::string("\r\n\0", 3), std::string("\0", 1)},
      {std::string("\n\0", 2), std::string("\0", 1)},
      {std::string("a\n\n\0", 4), std::string("a\n\0", 3)},
      {std::string("a\r\0", 3), std::string("a\r\0", 3)},
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const StripCase &Case : Cases) {
    std::string Buffer = Case.Text;
    UINTN Size = Buffer.size();
    StripTrailingNewline(&Size, Buffer.data());
    EXPECT_EQ(std::string(Buffer.data(), Size), Case.After)
        << "from " << testing::PrintToString(Case.Text);
  }
  // With size 0 there is not even a NUL, so no byte may be looked at as the last one, and neither
  // argument may change.
  UINTN Size = 0;
  char Nothing = 'z';
  StripTrailingNewline(&Size, &Nothing);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Nothing, 'z');
}

}  // namespace
