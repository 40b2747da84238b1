// The AP start-up code on the real processor: copied with the exchange record into the wake-up
// buffer, it takes an AP from real mode after SIPI to long mode and into the entry function;
// the return to real mode under SEV-ES; the FPU set-up; the exchange of the BSP role.
#include "pei/cpu/ap-startup/ApStartup.h"

// Every piece sits at its fixed offset: `.org` stops the build when code outgrows its room, and
// the blob is position independent (no fixups), since it runs wherever the buffer lies. The
// record is addressed CS-relative in 16-bit code and from the buffer base (EBX, then RSI)
// afterwards.
__asm__(R"(
  .set Exchange, 0x2FE
  .set ExStackCount, 0x00
  .set ExStackBase, 0x08
  .set ExStackSize, 0x10
  .set ExEntryFunction, 0x18
  .set ExGdtr, 0x20
  .set ExIdtr, 0x2A
  .set ExBufferBase, 0x34
  .set ExNextApIndex, 0x44
  .set ExDataSelector, 0x54
  .set ExNxEnable, 0x5C
  .set ExPageTableBase, 0x64
  .set ExInitFlag, 0x6C
  .set ExCpuInfoTable, 0x74
  .set ExApsInStartupCode, 0x7C
  .set ExCpuMpData, 0x84
  .set ExFpuInitRoutine, 0x8C
  .set ExProtectedModeEntry, 0x94
  .set ExLongModeEntry, 0x9A
  .set ExFiveLevelPaging, 0xA0
  .set ExSevEsActive, 0xA1
  .set ExGhcbBase, 0xA2
  .set MsrEfer, 0xC0000080
  .set MsrGhcb, 0xC0010130
  .set CpuInfoSize, 20
  .set CpuInfoTopOfStack, 12
  .set MpDataCpuCount, 8

  .text
  .p2align 4
  .globl KestApStartupCode
KestApStartupCode:
  .code16
  # Real mode, CS = buffer >> 4, EAX = BIST.
  mov %eax, %ebp
  mov %cs, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  xor %ax, %ax
  mov %ax, %fs
  mov %ax, %gs
  mov (Exchange + ExBufferBase), %ebx
  mov (Exchange + ExDataSelector), %edx
  lgdtl (Exchange + ExGdtr)
  lidtl (Exchange + ExIdtr)
  mov %cr0, %eax
  or $3, %eax                          # PE, MP
  mov %eax, %cr0
  ljmpl *(Exchange + ExProtectedModeEntry)

  .org KestApStartupCode + 0x041, 0xCC
  .code32
KestApEntry32:
  mov %edx, %ds
  mov %edx, %es
  mov %edx, %fs
  mov %edx, %gs
  mov %edx, %ss
  lea Exchange(%ebx), %esi
  cmpl $0, ExNxEnable(%esi)
  je 1f
  mov $MsrEfer, %ecx
  rdmsr
  bts $11, %eax                        # NXE
  wrmsr
1:
  mov %cr4, %eax
  bts $5, %eax                         # PAE
  cmpb $0, ExFiveLevelPaging(%esi)
  je 2f
  bts $12, %eax                        # LA57
2:
  mov %eax, %cr4
  mov ExPageTableBase(%esi), %eax
  mov %eax, %cr3
  mov $MsrEfer, %ecx
  rdmsr
  bts $8, %eax                         # LME
  wrmsr
  mov %cr0, %eax
  bts $31, %eax                        # PG
  mov %eax, %cr0
  ljmp *ExLongModeEntry(%esi)

  .org KestApStartupCode + 0x0A7, 0xCC
  .code64
KestApEntry64:
  # The upper halves are undefined after the mode switch; the values all lie below 4 GB.
  mov %esi, %esi
  mov %ebp, %ebp
  cmpq $1, ExInitFlag(%rsi)
  jne KestApFindOwnEntry
  # Counting wake-up: the next index and its stack (the BSP is 0 and keeps the first).
  lock incl ExApsInStartupCode(%rsi)
  mov $1, %eax
  lock xadd %rax, ExNextApIndex(%rsi)
  inc %rax
  mov %rax, %r12
  mov ExStackCount(%rsi), %rcx
  test %rcx, %rcx
  jz 11f
  cmp %rcx, %r12
  jb 11f
  lock decl ExApsInStartupCode(%rsi)
  jmp KestApNotFound
11:
  inc %rax
  imul ExStackSize(%rsi), %rax
  add ExStackBase(%rsi), %rax
  mov %rax, %rsp
  cmpb $1, ExSevEsActive(%rsi)
  jne KestApCallEntry
  mov %r12, %rax
  shl $13, %rax                        # two GHCB pages per processor
  add ExGhcbBase(%rsi), %rax
  mov %rax, %rdx
  shr $32, %rdx
  mov $MsrGhcb, %ecx
  wrmsr
  jmp KestApCallEntry

KestApFindOwnEntry:
  cmpb $1, ExSevEsActive(%rsi)
  je KestApSevEsApicId
  xor %eax, %eax
  cpuid
  cmp $0xB, %eax
  jb 3f
  mov $0xB, %eax
  xor %ecx, %ecx
  cpuid
  test %bx, %bx
  jz 3f
  mov %edx, %edi
  jmp KestApSearch
3:
  mov $1, %eax
  cpuid
  shr $24, %ebx
  mov %ebx, %edi
  jmp KestApSearch

KestApSevEsApicId:
  # CPUID would raise #VC: ask through the GHCB MSR protocol, keeping the GHCB address.
  mov $MsrGhcb, %ecx
  rdmsr
  mov %eax, %r10d
  mov %edx, %r11d
  mov $0x00000004, %eax                # CPUID request, EAX of leaf 0
  xor %edx, %edx
  wrmsr
  rep vmmcall
  rdmsr
  cmp $0xB, %edx
  jb 4f
  mov $0x40000004, %eax                # EBX of leaf 0xB
  mov $0xB, %edx
  wrmsr
  rep vmmcall
  rdmsr
  test %dx, %dx
  jz 4f
  mov $0xC0000004, %eax                # EDX of leaf 0xB
  mov $0xB, %edx
  wrmsr
  rep vmmcall
  rdmsr
  mov %edx, %edi
  jmp 5f
4:
  mov $0x40000004, %eax                # EBX of leaf 1
  mov $1, %edx
  wrmsr
  rep vmmcall
  rdmsr
  shr $24, %edx
  mov %edx, %edi
5:
  mov %r10d, %eax
  mov %r11d, %edx
  wrmsr

KestApSearch:
  # The table holds CpuCount entries: an ID that is not there halts the AP rather than
  # walking off the end.
  mov ExCpuInfoTable(%rsi), %r8
  mov ExCpuMpData(%rsi), %r9
  mov MpDataCpuCount(%r9), %r9d
  xor %r12d, %r12d
6:
  cmp %r9, %r12
  jae KestApNotFound
  cmp %edi, (%r8)
  je 7f
  add $CpuInfoSize, %r8
  inc %r12
  jmp 6b
7:
  mov CpuInfoTopOfStack(%r8), %rsp
  jmp KestApCallEntry
KestApNotFound:
  cli
  hlt
  jmp KestApNotFound

KestApCallEntry:
  # RSI the record, R12 the index; both survive the calls (callee-saved).
  push %rbp                            # BIST
  pushq $0                             # no caller frame
  sub $32, %rsp
  mov ExFpuInitRoutine(%rsi), %rax
  call *%rax
  mov %rsi, %rcx
  mov %r12, %rdx
  mov ExEntryFunction(%rsi), %rax
  call *%rax
8:
  pause
  jmp 8b

  .org KestApStartupCode + 0x266, 0xCC
  .globl ReturnToRealMode
ReturnToRealMode:
  # RCX buffer base, DX the 16-bit selector, R8W the 32-bit selector, R9 the stack, all below
  # 4 GB. The frames are pushed here, since the 32-bit and 16-bit parts have no room to.
  cli
  mov %ecx, %esi
  mov %edx, %edi
  mov %r9, %rsp
  mov $1, %eax
  cpuid
  mov %eax, %ebx                       # the signature, for EDX in real mode
  pushw $2                             # FLAGS
  mov %esi, %eax
  shr $4, %eax
  push %ax                             # CS
  pushw $0                             # IP
  pushw $0                             # spare
  lea (0x2DF)(%rsi), %eax              # far return frame of the 32-bit part
  shl $32, %rdi
  or %rax, %rdi
  push %rdi
  push %r8                             # far return frame of this part
  sub $(0x2DF - 0x2B9), %eax
  push %rax
  xor %r8d, %r8d
  xor %r9d, %r9d
  xor %r10d, %r10d
  xor %r11d, %r11d
  xor %r12d, %r12d
  xor %r13d, %r13d
  xor %r14d, %r14d
  xor %r15d, %r15d
  lretq

  .org KestApStartupCode + 0x2B9, 0xCC
  .code32
  mov %cr0, %eax
  btr $31, %eax                        # PG
  mov %eax, %cr0
  mov $MsrEfer, %ecx
  rdmsr
  btr $8, %eax                         # LME
  wrmsr
  mov %cr4, %eax
  btr $5, %eax                         # PAE
  mov %eax, %cr4
  mov %ebx, %edx
  lret

  .org KestApStartupCode + 0x2DF, 0xCC
  .code16
  mov %cr0, %eax
  and $0xFFFFFFFE, %eax                # PE
  mov %eax, %cr0
  pop %ax                              # the spare word
  xor %eax, %eax
  xor %ebx, %ebx
  xor %ecx, %ecx
  xor %esi, %esi
  xor %edi, %edi
  xor %ebp, %ebp
  iret

  .org KestApStartupCode + 0x2FE, 0xCC
  .code64

  # Reported in the map and called by nothing: a processor sent here halts.
  .p2align 4
  .globl KestApUnusedRoutine
KestApUnusedRoutine:
  cli
  hlt
  jmp KestApUnusedRoutine
  .org KestApUnusedRoutine + 0x11D, 0xCC

  .p2align 4
  .globl FpuInitRoutine
FpuInitRoutine:
  fwait
  fninit
  pushq $0x037F
  fldcw (%rsp)
  mov %cr4, %rax
  bts $9, %rax                         # OSFXSR
  mov %rax, %cr4
  movl $0x1F80, (%rsp)
  ldmxcsr (%rsp)
  pop %rax
  ret

  # RCX MyInfo, RDX OtherInfo: State at 0, stack pointer at 8, GDTR at 16, IDTR at 26.
  .p2align 4
  .globl ExchangeProcessorRole
ExchangeProcessorRole:
  push %rax
  push %rbx
  push %rcx
  push %rdx
  push %rsi
  push %rdi
  push %rbp
  push %r8
  push %r9
  push %r10
  push %r11
  push %r12
  push %r13
  push %r14
  push %r15
  mov %cr0, %rax
  push %rax
  mov %cr4, %rax
  push %rax
  pushfq
  sgdt 16(%rcx)
  sidt 26(%rcx)
  mov %rsp, 8(%rcx)
  movb $1, (%rcx)
9:
  pause
  cmpb $1, (%rdx)
  jne 9b
  lgdt 16(%rdx)
  lidt 26(%rdx)
  mov 8(%rdx), %rsp
  movb $2, (%rdx)
10:
  pause
  cmpb $2, (%rcx)
  jne 10b
  popfq
  pop %rax
  mov %rax, %cr4
  pop %rax
  mov %rax, %cr0
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %r11
  pop %r10
  pop %r9
  pop %r8
  pop %rbp
  pop %rdi
  pop %rsi
  pop %rdx
  pop %rcx
  pop %rbx
  pop %rax
  ret
)");

// The APs run the copied code itself.
VOID PrepareStartupCode() {}
