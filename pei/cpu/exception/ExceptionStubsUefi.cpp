// The exception stubs and the common entry on the real processor: the stubs push their vector
// and jump to the entry, which saves the whole context, calls the dispatcher, restores what the
// dispatcher may change, and returns or goes on to a former handler.
#include "pei/cpu/exception/ExceptionHandler.h"
#include "support/base/memory/Unaligned.h"

extern "C" UINT8 KestExceptionStubs[];
extern "C" UINT8 KestHookAfterStub[];

extern "C" VOID EFIAPI KestExceptionDispatch(UINTN Vector, EFI_SYSTEM_CONTEXT_X64 *Context) {
  EFI_SYSTEM_CONTEXT SystemContext;
  SystemContext.SystemContextX64 = Context;
  ExceptionDispatcher((EFI_EXCEPTION_TYPE)Vector, SystemContext);
}

// Stack on entry: RAX, vector, [error code], RIP, CS, RFLAGS, RSP, SS. The context is built by
// pushes in the reverse order of its fields, its FXSAVE area 16-byte aligned.
__asm__(R"(
  .text
  .p2align 4
  .globl KestExceptionStubs
KestExceptionStubs:
  .irp Vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .byte 0x6A, \Vector
  push %rax
  movabs $KestExceptionCommonEntry, %rax
  jmp *%rax
  .endr
  .globl KestHookAfterStub
KestHookAfterStub:
  .byte 0x6A, 0
  push %rax
  movabs $KestHookAfterEntry, %rax
  jmp *%rax

KestHookAfterEntry:
  # Back from a former handler: no frame of the processor's. Move RAX and the vector down and
  # leave six slots that the dispatcher fills from what it saved.
  sub $48, %rsp
  mov 56(%rsp), %rax
  mov %rax, 8(%rsp)
  mov 48(%rsp), %rax
  mov %rax, (%rsp)
  jmp KestExceptionWithErrorCode

KestExceptionCommonEntry:
  push %rcx
  mov 16(%rsp), %rcx
  mov $0x20227D00, %eax
  bt %ecx, %eax
  jc 1f
  # No error code: insert a zero one under RCX, RAX and the vector.
  sub $8, %rsp
  mov 8(%rsp), %rax
  mov %rax, (%rsp)
  mov 16(%rsp), %rax
  mov %rax, 8(%rsp)
  mov 24(%rsp), %rax
  mov %rax, 16(%rsp)
  movq $0, 24(%rsp)
1:
  pop %rcx

KestExceptionWithErrorCode:
  # [rbp]: RBP, +8 RAX, +16 vector, +24 error code, +32 RIP, +40 CS, +48 RFLAGS, +56 RSP, +64 SS
  push %rbp
  mov %rsp, %rbp
  and $-16, %rsp
  pushq $0                 # the former handler to chain to
  pushq $0                 # whether it takes an error code
  push %r15
  push %r14
  push %r13
  push %r12
  push %r11
  push %r10
  push %r9
  push %r8
  pushq 8(%rbp)            # RAX
  push %rcx
  push %rdx
  push %rbx
  pushq 56(%rbp)           # RSP
  pushq (%rbp)             # RBP
  push %rsi
  push %rdi
  pushq 64(%rbp)           # SS
  pushq 40(%rbp)           # CS
  xor %eax, %eax
  mov %ds, %ax
  push %rax
  mov %es, %ax
  push %rax
  mov %fs, %ax
  push %rax
  mov %gs, %ax
  push %rax
  pushq 32(%rbp)           # RIP
  sub $16, %rsp
  sidt (%rsp)
  mov 2(%rsp), %rax
  movzwl (%rsp), %ecx
  mov %rax, (%rsp)
  mov %rcx, 8(%rsp)
  sub $16, %rsp
  sgdt (%rsp)
  mov 2(%rsp), %rax
  movzwl (%rsp), %ecx
  mov %rax, (%rsp)
  mov %rcx, 8(%rsp)
  xor %eax, %eax
  str %ax
  push %rax
  sldt %ax
  push %rax
  pushq 48(%rbp)           # RFLAGS
  mov %cr8, %rax
  push %rax
  mov %cr4, %rax
  push %rax
  or $0x208, %rax          # DE and OSFXSR, for FXSAVE
  mov %rax, %cr4
  mov %cr3, %rax
  push %rax
  mov %cr2, %rax
  push %rax
  pushq $0                 # CR1
  mov %cr0, %rax
  push %rax
  # Reading the debug registers under SEV-ES raises #VC again: vector 29 records zeros.
  cmpq $29, 16(%rbp)
  je 2f
  mov %dr7, %rax
  push %rax
  mov %dr6, %rax
  push %rax
  mov %dr3, %rax
  push %rax
  mov %dr2, %rax
  push %rax
  mov %dr1, %rax
  push %rax
  mov %dr0, %rax
  push %rax
  jmp 3f
2:
  .rept 6
  pushq $0
  .endr
3:
  sub $512, %rsp
  fxsave (%rsp)
  pushq 24(%rbp)           # error code
  cld
  mov 16(%rbp), %rcx
  mov %rsp, %rdx
  sub $40, %rsp
  call KestExceptionDispatch
  add $40, %rsp

  popq 24(%rbp)
  fxrstor (%rsp)
  add $512, %rsp
  add $48, %rsp            # debug registers are not written back
  pop %rax
  mov %rax, %cr0
  add $8, %rsp
  pop %rax
  mov %rax, %cr2
  pop %rax
  mov %rax, %cr3
  pop %rax
  mov %rax, %cr4
  pop %rax
  mov %rax, %cr8
  popq 48(%rbp)            # RFLAGS
  add $48, %rsp            # LDTR, TR, GDTR, IDTR
  popq 32(%rbp)            # RIP
  add $16, %rsp            # GS, FS
  pop %rax
  mov %ax, %es
  pop %rax
  mov %ax, %ds
  popq 40(%rbp)            # CS
  popq 64(%rbp)            # SS
  pop %rdi
  pop %rsi
  add $8, %rsp             # RBP
  popq 56(%rbp)            # RSP
  pop %rbx
  pop %rdx
  pop %rcx
  popq 8(%rbp)             # RAX
  pop %r8
  pop %r9
  pop %r10
  pop %r11
  pop %r12
  pop %r13
  pop %r14
  pop %r15
  # [rsp]: whether the former handler takes an error code, [rsp+8]: the former handler.
  cmpq $0, 8(%rsp)
  je 5f
  mov 8(%rsp), %rax
  cmpq $0, (%rsp)
  je 4f
  # RET jumps to the former handler with the error code on top of the stack.
  mov %rax, 16(%rbp)
  mov %rbp, %rsp
  pop %rbp
  pop %rax
  ret
4:
  mov %rax, 24(%rbp)
  mov 8(%rbp), %rax
  mov %rax, 16(%rbp)
  mov %rbp, %rsp
  pop %rbp
  add $8, %rsp
  pop %rax
  ret
5:
  mov %rbp, %rsp
  pop %rbp
  pop %rax
  add $16, %rsp            # vector and error code
  iretq
)");

VOID GetExceptionTemplateMap(EXCEPTION_HANDLER_TEMPLATE_MAP *Map) {
  // The stubs' addresses are assembled in and relocated with the image, so nothing is written
  // into code that may run in place from flash.
  Map->ExceptionStart = (UINTN)KestExceptionStubs;
  Map->ExceptionStubHeaderSize = EXCEPTION_STUB_SIZE;
  Map->HookAfterStubHeaderStart = (UINTN)KestHookAfterStub;
}

UINT16 ReadCodeSegment() {
  UINT16 Selector;
  __asm__ volatile("mov %%cs, %0" : "=r"(Selector));
  return Selector;
}
