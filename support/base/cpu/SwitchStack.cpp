// The checked front of the stack switch.
#include "support/base/cpu/SwitchStack.h"

#include "support/base/debug/AssertFalse.h"

#define CPU_STACK_ALIGNMENT 16

VOID SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                 VOID *NewStack) {
  // clang-format off
  ASSERT(EntryPoint != ((void *) 0));
  ASSERT(NewStack != ((void *) 0));
  // clang-format on
  ASSERT(((UINTN)NewStack & (CPU_STACK_ALIGNMENT - 1)) == 0);
  // The shell's assertion returns: never jump to nothing, nor run on no stack or on one whose
  // alignment the entry's aligned stores would fault on.
  if (EntryPoint == nullptr || NewStack == nullptr ||
      ((UINTN)NewStack & (CPU_STACK_ALIGNMENT - 1)) != 0) {
    return;
  }
  SwitchStackWorker(EntryPoint, Context1, Context2, NewStack);
  ASSERT_FALSE();
}

VOID EnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                    UINT64 NewStack) {
  ASSERT(EntryPoint != 0);
  ASSERT(NewStack != 0);
  ASSERT_FALSE();
}
