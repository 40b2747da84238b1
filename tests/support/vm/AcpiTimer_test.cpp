// The ACPI PM timer: finding it on both chipsets, and delays measured on the virtual clock.
#include "support/vm/AcpiTimer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "support/base/debug/Debug.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/MachineTrace.h"

namespace {

using kest::vm::ChipsetKind;
using kest::vm::MachineDescription;
using kest::vm::PortAccess;
using kest::vm::PortAccessKind;
using kest::vm::TheMachine;
using testing::HasSubstr;

// Builds a simulated machine with either chipset, lets the constructor find the timer port, and
// measures delays against the machine's virtual clock. The machine and AcpiPmTimerPort are shared
// by all tests, so the order counts: reset the machine, run the constructor, set the clock, clear
// the port trace, and only then delay. A delay is judged twice, by the ticks the clock advanced
// and by the timer values in the port trace, which RoundLengths splits into the rounds the delay
// consisted of.
void Boot(ChipsetKind Chipset) {
  MachineDescription Description;
  Description.Chipset = Chipset;
  kest::vm::ResetMachine(Description);
}

struct ChipsetCase {
  ChipsetKind Chipset;
  // Bit 0 reads back as set beside the base address: 0xB001 stands for a block at 0xB000, and the
  // timer lies 8 bytes into it, at 0xB008.
  uint32_t PmBaseRegisterAfter;
  uint16_t TimerPort;
};

TEST(AcpiTimerLibConstructor, PlacesTheBlockAndFindsTheTimer) {
  for (ChipsetCase Case : {ChipsetCase{ChipsetKind::I440fx, 0xB001, 0xB008},
                           ChipsetCase{ChipsetKind::Q35, 0x601, 0x608}}) {
    SCOPED_TRACE(Case.TimerPort);
    Boot(Case.Chipset);
    AcpiTimerLibConstructor();
    auto &Pm = TheMachine().Bridge.PowerManagement();
    EXPECT_TRUE(Pm.AcpiEnabled());
    EXPECT_EQ(Pm.Read(TheMachine().Bridge.Layout().PmBaseRegister, 4), Case.PmBaseRegisterAfter);
    EXPECT_EQ(AcpiPmTimerPort, Case.TimerPort);
    // 0x1234567 needs 25 bits; with the top one dropped, 0x234567 is left.
    TheMachine().Clock.SetTicks(0x1234567);
    EXPECT_EQ(ReadAcpiTimerCounter(), 0x234567u) << "the counter is 24 bits";
    EXPECT_EQ(kest::test::Breakpoints(), 0u);
  }
}

TEST(AcpiTimerLibConstructor, KeepsABlockTheFirmwareHasPlaced) {
  Boot(ChipsetKind::Q35);
  auto &Pm = TheMachine().Bridge.PowerManagement();
  // The block is put at 0x1000 and switched on, away from the 0x600 the constructor would choose,
  // so a timer port of 0x1008 proves that this placement was kept.
  Pm.Write(0x40, 4, 0x1000);
  Pm.Write(0x44, 1, 0x80);
  DebugIoPortPresent();
  TheMachine().Ports.ClearTrace();
  AcpiTimerLibConstructor();
  EXPECT_EQ(AcpiPmTimerPort, 0x1008);
  for (const PortAccess &Access : kest::test::DevicePortTrace()) {
    // Writes to 0xCF8 are allowed, since even a configuration read must first select its register
    // there; a write at 0xCFC or above would change a register.
    EXPECT_FALSE(Access.Kind == PortAccessKind::Out && Access.Port >= 0xCFC)
        << "wrote configuration";
  }
}

TEST(AcpiTimerLibConstructor, UnknownHostBridgeIsReportedAndAsserted) {
  TheMachine().Bridge.HostBridge().Write(2, 2, 0x7190);
  // Cleared so that the last check can tell that the constructor set no port.
  AcpiPmTimerPort = 0;
  AcpiTimerLibConstructor();
  const std::string &Log = TheMachine().Debug.Output();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(
      Log.rfind("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x7190\r\nASSERT ", 0), 0u)
      << Log;
  EXPECT_THAT(Log, HasSubstr("AcpiTimer.cpp"));
  EXPECT_THAT(
      Log,
      HasSubstr(
          "): ((BOOLEAN)(0==1))\r\n\r\nASSERT_RETURN_ERROR (Status = Unsupported)\r\nASSERT "));
  EXPECT_THAT(Log, testing::EndsWith("): !RETURN_ERROR (Status)\r\n"));
  // One stop for the unknown ID and one for the error status it leads to; execution goes on after
  // both.
  EXPECT_EQ(kest::test::Breakpoints(), 2u);
  EXPECT_EQ(AcpiPmTimerPort, 0);
}

// A round reads the counter for its target and at once polls it, with no PAUSE between; the
// last poll of a round and the next round's two reads come back to back too. Equal neighbours
// therefore mark where each round starts.
std::vector<uint64_t> RoundLengths(uint16_t TimerPort) {
  std::vector<uint32_t> Reads;
  for (const PortAccess &Access : TheMachine().Ports.Trace()) {
    if (Access.Kind == PortAccessKind::In && Access.Port == TimerPort) {
      Reads.push_back(Access.Value);
    }
  }
  std::vector<size_t> Starts = {0};
  for (size_t Index = 1; Index + 1 < Reads.size(); Index++) {
    // The middle one of three equal reads is the next round's target read. Reads of 0, 0, 64, 128,
    // 128, 128, 192 give starts 0 and 4, hence rounds of 128 and 64 ticks.
    if (Reads[Index - 1] == Reads[Index] && Reads[Index] == Reads[Index + 1]) {
      Starts.push_back(Index);
    }
  }
  std::vector<uint64_t> Lengths;
  for (size_t Round = 0; Round < Starts.size(); Round++) {
    size_t End = Round + 1 < Starts.size() ? Starts[Round + 1] : Reads.size() - 1;
    // The mask keeps the difference right when the counter wraps: from 0xFFFF00 to 0x100 is 0x200
    // ticks. This works because a round stays well below the counter's 2^24 ticks.
    Lengths.push_back((Reads[End] - Reads[Starts[Round]]) & 0xFFFFFF);
  }
  return Lengths;
}

struct DelayCase {
  const char *Name;
  UINTN MicroSeconds;
  uint64_t StartTick;
  // How far the clock moves at each PAUSE. Large steps keep long delays down to a manageable
  // number of polls, at the price of a larger overshoot.
  uint64_t TicksPerPause;
  // The fewest ticks the delay may take, at 3,579,545 ticks a second: 1,000 microseconds are
  // 3579.545 ticks, cut to 3579.
  uint64_t Ticks;
  // One round for the remainder, even if that is zero, and one for each whole 2^22 ticks: 7159090
  // is 2964786 + 4194304, so two.
  unsigned Rounds;
};

constexpr DelayCase kDelays[] = {
    {"zero", 0, 100, 64, 0, 1},
    {"one microsecond", 1, 0, 1, 3, 1},
    {"one millisecond across the wrap", 1000, 0xFFFF00, 16, 3579, 1},
    {"two seconds", 2000000, 0, 4096, 7159090, 2},
    {"two seconds from just below the wrap", 2000000, 0xFFFFFE, 4096, 7159090, 2},
    {"exactly one round", 1171783, 0x800000, 4096, 0x400000, 2},
    // Beyond 2^32 ticks (about 1,199 s) the count must not wrap to a short delay.
    {"twenty minutes", 1200000000, 0x123456, 1 << 16, 4295454000, 1025},
};

TEST(DelayMicroseconds, WaitsOnTheVirtualTimer) {
  for (const DelayCase &Case : kDelays) {
    SCOPED_TRACE(Case.Name);
    Boot(ChipsetKind::I440fx);
    AcpiTimerLibConstructor();
    TheMachine().Clock.SetTicks(Case.StartTick);
    TheMachine().Clock.SetTicksPerPause(Case.TicksPerPause);
    TheMachine().Ports.ClearTrace();
    EXPECT_EQ(DelayMicroseconds(Case.MicroSeconds), Case.MicroSeconds);
    uint64_t Elapsed = TheMachine().Clock.Ticks() - Case.StartTick;
    auto Rounds = RoundLengths(AcpiPmTimerPort);
    EXPECT_GE(Elapsed, Case.Ticks);
    // Every round can overshoot by up to one PAUSE, so the allowance grows with the number of
    // rounds.
    EXPECT_LE(Elapsed, Case.Ticks + Rounds.size() * Case.TicksPerPause);
    ASSERT_EQ(Rounds.size(), Case.Rounds);
    // The remainder comes first, then whole rounds of 2^22 ticks.
    EXPECT_LE(Rounds[0] - std::min(Rounds[0], Case.Ticks % 0x400000), Case.TicksPerPause);
    for (size_t Index = 1; Index < Rounds.size(); Index++) {
      EXPECT_GE(Rounds[Index], 0x400000u) << "round " << Index;
      EXPECT_LE(Rounds[Index], 0x400000u + Case.TicksPerPause) << "round " << Index;
    }
  }
}

}  // namespace
