// The stack switch on the real processor. The old stack pointer is kept in RBX (preserved by
// the callee) so that an entry that does return comes back to a sound frame.
#include "support/base/cpu/SwitchStack.h"

namespace {
constexpr UINTN REGISTER_HOME_AREA = 32;
}  // namespace

VOID SwitchStackWorker(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                       VOID *NewStack) {
  UINTN Top = (UINTN)NewStack - REGISTER_HOME_AREA;
  __asm__ volatile(
      "mov %%rsp, %%rbx\n\t"
      "mov %[Top], %%rsp\n\t"
      "call *%%rax\n\t"
      "mov %%rbx, %%rsp"
      : "+a"(EntryPoint), "+c"(Context1), "+d"(Context2)
      : [Top] "r"(Top)
      : "rbx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory",
        "cc");
}
