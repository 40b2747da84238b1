// Spin locks with their ten-second time-out on the ACPI timer, and the interlocked routines.
#include "support/vm/SpinLock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/vm/Machine.h"
#include "support/base/cpu/Atomic.h"
#include "support/vm/AcpiTimer.h"
#include "tests/support/AssertRecords.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::vm::TheMachine;

// Runs the spin lock against a simulated clock that moves on by this many ticks per pause, so a
// ten-second wait costs no real time and its end can be checked to within one pause. The fixture
// prepares the timer and leaves the lock word at zero, so a test that wants a usable lock has to
// call SpinLockInit first. The interlocked routines are tested at the end without the fixture, on
// plain words.
constexpr uint64_t kTicksPerPause = 1024;

class SpinLockTest : public testing::Test {
 protected:
  void SetUp() override {
    AcpiTimerLibConstructor();
    TheMachine().Clock.SetTicksPerPause(kTicksPerPause);
  }
  // Zero is neither the released nor the acquired value, so a lock that was never initialised is
  // detectable.
  SPIN_LOCK_WORD Lock = 0;
};

TEST_F(SpinLockTest, InitTryAndRelease) {
  EXPECT_EQ(SpinLockInit(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_TRUE(SpinLockTryAcquire(&Lock));
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_FALSE(SpinLockTryAcquire(&Lock));
  EXPECT_EQ(SpinLockRelease(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_EQ(SpinLockAcquire(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_EQ(TheMachine().Cpu.Pauses(), 0u) << "a free lock is taken at the first try";
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
}

TEST_F(SpinLockTest, AWordInNeitherStateIsAnAssertion) {
  EXPECT_FALSE(SpinLockTryAcquire(&Lock));
  EXPECT_EQ(Lock, 0u);
  // Releasing reports the bad word but stores the released value all the same, whereas the failed
  // try above left it at zero.
  SpinLockRelease(&Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  const AssertRecord Bad = {"SpinLock.cpp", "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)"};
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{Bad, Bad}));
}

TEST_F(SpinLockTest, AMissingLockIsAnAssertionNotAWait) {
  EXPECT_EQ(SpinLockInit(nullptr), nullptr);
  EXPECT_EQ(SpinLockAcquire(nullptr), nullptr);
  EXPECT_EQ(SpinLockRelease(nullptr), nullptr);
  const AssertRecord Null = {"SpinLock.cpp", "SpinLock != ((void *) 0)"};
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{Null, Null, Null}));
}

// The lock is held by a processor that never lets go; the shell-style assertion returns, and
// the test's breakpoint hook frees the lock at the first report.
TEST_F(SpinLockTest, TimesOutAfterTenSecondsAcrossCounterWraps) {
  // The ACPI timer may be only 24 bits wide and runs at about 3.58 MHz, so ten seconds are some
  // 35.8 million ticks, or more than two wraps of 16.8 million. Elapsed time therefore has to be
  // summed up in steps. 0xFFFF00 lies 256 ticks before a wrap, and 0x7FFFFF lies just before the
  // top bit of the 24 changes.
  for (uint64_t Start :
       {uint64_t(0), uint64_t(0xFFFF00), uint64_t(0x7FFFFF), uint64_t(0x123456789)}) {
    SCOPED_TRACE(testing::Message() << "start at tick 0x" << std::hex << Start);
    kest::vm::ResetMachine();
    // The reset gives a fresh machine for each start value, so the timer and the ticks per pause
    // must be set up again.
    SetUp();
    TheMachine().Clock.SetTicks(Start);
    SpinLockInit(&Lock);
    ASSERT_TRUE(SpinLockTryAcquire(&Lock));
    uint64_t ReportedAt = 0;
    TheMachine().Cpu.OnBreakpoint([&] {
      ReportedAt = TheMachine().Clock.Ticks();
      Lock = SPIN_LOCK_RELEASED;
    });
    EXPECT_EQ(SpinLockAcquire(&Lock), &Lock);
    EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
    EXPECT_EQ(kest::test::Breakpoints(), 1u);
    EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{{"SpinLock.cpp", "Total < Timeout"}}));
    // The report may not come early, and it comes less than one pause after the limit.
    EXPECT_GE(ReportedAt - Start, SPIN_LOCK_TIMEOUT_TICKS);
    EXPECT_LT(ReportedAt - Start, SPIN_LOCK_TIMEOUT_TICKS + kTicksPerPause);
    // The hook refers to ReportedAt, which ends with this pass of the loop, so it is removed here.
    TheMachine().Cpu.OnBreakpoint(nullptr);
  }
}

TEST_F(SpinLockTest, ALockFreedWithinTenSecondsIsTakenQuietly) {
  TheMachine().Clock.SetTicks(0xFFFFF0);
  SpinLockInit(&Lock);
  ASSERT_TRUE(SpinLockTryAcquire(&Lock));
  // Freed two pauses, or 2048 ticks, before the limit, so the waiter has time to notice it without
  // a report.
  uint64_t FreedAt = 0xFFFFF0 + SPIN_LOCK_TIMEOUT_TICKS - 2 * kTicksPerPause;
  TheMachine().Clock.At(FreedAt, [&] { Lock = SPIN_LOCK_RELEASED; });
  EXPECT_EQ(SpinLockAcquire(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
  EXPECT_GE(TheMachine().Clock.Ticks(), FreedAt);
  EXPECT_LT(TheMachine().Clock.Ticks(), FreedAt + kTicksPerPause);
}

TEST(Atomic, DecrementReturnsTheNewValue) {
  volatile UINT32 Value = 1;
  EXPECT_EQ(AtomicDecrement32(&Value), 0u);
  EXPECT_EQ(AtomicDecrement32(&Value), 0xFFFFFFFFu);
  EXPECT_EQ(Value, 0xFFFFFFFFu);
}

TEST(Atomic, CompareExchangeAgainstTheStartSignal) {
  volatile UINT32 Signal = SIGNATURE_32('S', 'T', 'A', 'P');
  // The result is the old value. The first letter sits in the lowest byte, so S, T, A, P reads as
  // 0x50415453.
  EXPECT_EQ(AtomicCompareExchange32(&Signal, 0), 0x50415453u);
  EXPECT_EQ(Signal, 0u);
  // The word now holds 0 rather than the signal, so the new value is not stored and 0 comes back.
  EXPECT_EQ(AtomicCompareExchange32(&Signal, 0x50415453), 0u) << "a cleared signal stays cleared";
  EXPECT_EQ(Signal, 0u);
  EXPECT_EQ(AtomicCompareExchange32(nullptr, 1), 0u);
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{{"Atomic.cpp", "Value != ((void *) 0)"}}));
}

}  // namespace
