// The stack switch: the entry runs on the new stack with both contexts.
#include "support/base/cpu/SwitchStack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/vm/Machine.h"
#include "tests/support/AssertRecords.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::vm::TheMachine;

// Runs an entry on a private stack and checks that it got both contexts, and that bad arguments
// are refused before any switch. Entry leaves what it saw in gSeen, which the test reads once
// SwitchStack has come back. The event list shows whether a switch took place, and the assertion
// records show what was reported.
struct Seen {
  void *Context1;
  void *Context2;
  uintptr_t StackAddress;
};
Seen gSeen;

VOID EFIAPI Entry(VOID *Context1, VOID *Context2) {
  // Being volatile keeps the variable in memory, so its address tells which stack is in use.
  volatile int Local = 0;
  gSeen = {Context1, Context2, uintptr_t(&Local)};
}

alignas(16) uint8_t gStack[16 * 1024];

TEST(SwitchStack, RunsTheEntryOnTheNewStack) {
  int First = 0;
  int Second = 0;
  // Stacks grow downwards, so the top is one past the end of the array; its size is a multiple of
  // 16, which keeps the top aligned too.
  void *Top = gStack + sizeof(gStack);
  SwitchStack(Entry, &First, &Second, Top);
  EXPECT_EQ(gSeen.Context1, &First);
  EXPECT_EQ(gSeen.Context2, &Second);
  EXPECT_GE(gSeen.StackAddress, uintptr_t(gStack));
  // The 32 bytes are the home area of the EFI x64 calling convention, four slots of 8 bytes that
  // the caller reserves for the callee.
  EXPECT_LT(gSeen.StackAddress, uintptr_t(Top) - 32) << "the home area stays free";
  EXPECT_EQ(TheMachine().Cpu.Events(),
            (std::vector<kest::vm::CpuEvent>{
                {kest::vm::CpuEventKind::SwitchStack, 0, uint64_t(uintptr_t(Top) - 32)}}));
  // The entry returned, which it must never do.
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{{"SwitchStack.cpp", "((BOOLEAN)(0==1))"}}));
}

TEST(SwitchStack, RefusesAMissingEntryOrStack) {
  SwitchStack(nullptr, nullptr, nullptr, gStack + sizeof(gStack));
  SwitchStack(Entry, nullptr, nullptr, nullptr);
  EXPECT_TRUE(TheMachine().Cpu.Events().empty());
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{{"SwitchStack.cpp", "EntryPoint != ((void *) 0)"},
                                       {"SwitchStack.cpp", "NewStack != ((void *) 0)"}}));
}

TEST(SwitchStack, AMisalignedStackIsAnAssertionAndNotUsed) {
  SwitchStack(Entry, nullptr, nullptr, gStack + sizeof(gStack) - 8);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{{"SwitchStack.cpp", "((UINTN)NewStack & (16 - 1)) == 0"}}));
  EXPECT_TRUE(TheMachine().Cpu.Events().empty());
}

TEST(EnablePaging64, CannotBeCarriedOut) {
  EnablePaging64(0x38, 0x1000, 0, 0, 0x2000);
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{{"SwitchStack.cpp", "((BOOLEAN)(0==1))"}}));
  EnablePaging64(0x38, 0, 0, 0, 0);
  // The first call reports once; the second, with zeros for its second and last arguments, adds
  // three more.
  EXPECT_EQ(kest::test::Breakpoints(), 4u);
  EXPECT_TRUE(TheMachine().Cpu.Events().empty());
}

}  // namespace
