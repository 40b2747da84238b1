// The resume's mode changes on the real processor.
#include "pei/s3-resume/ModeSwitch.h"

#include "pei/s3-resume/SleepResume.h"

VOID LoadDataSegments(UINT16 Selector) {
  __asm__ volatile(
      "mov %0, %%ds\n\t"
      "mov %0, %%es\n\t"
      "mov %0, %%fs\n\t"
      "mov %0, %%gs\n\t"
      "mov %0, %%ss"
      :
      : "r"(Selector)
      : "memory");
}

VOID EnterWakingVector64(UINT64 Vector, UINT64 StackTop) {
  // A far return reloads CS from the module's GDT, which the selector of the previous table
  // does not name.
  __asm__ volatile(
      "cli\n\t"
      "lea 1f(%%rip), %%rax\n\t"
      "pushq %[Code]\n\t"
      "pushq %%rax\n\t"
      "lretq\n"
      "1:\n\t"
      "mov %[Stack], %%rsp\n\t"
      "jmp *%[Vector]"
      :
      : [Vector] "r"(Vector), [Stack] "r"(StackTop), [Code] "i"(UINT64(S3_CODE64_SELECTOR))
      : "rax", "memory");
  __builtin_unreachable();
}

VOID EnterWakingVector32(UINT32 Vector, UINT64 StackTop) {
  // Into compatibility mode through the flat 32-bit code selector, then paging and long mode
  // off, which leaves plain protected mode.
  __asm__ volatile(
      "cli\n\t"
      "lea 1f(%%rip), %%rax\n\t"
      "pushq %[Code]\n\t"
      "pushq %%rax\n\t"
      "lretq\n"
      ".code32\n"
      "1:\n\t"
      "mov %[Data], %%eax\n\t"
      "mov %%ax, %%ds\n\t"
      "mov %%ax, %%es\n\t"
      "mov %%ax, %%fs\n\t"
      "mov %%ax, %%gs\n\t"
      "mov %%ax, %%ss\n\t"
      "mov %%esi, %%esp\n\t"
      "mov %%cr0, %%eax\n\t"
      "btr $31, %%eax\n\t"
      "mov %%eax, %%cr0\n\t"
      "mov $0xC0000080, %%ecx\n\t"
      "rdmsr\n\t"
      "btr $8, %%eax\n\t"
      "wrmsr\n\t"
      "xor %%eax, %%eax\n\t"
      "xor %%ecx, %%ecx\n\t"
      "xor %%edx, %%edx\n\t"
      "jmp *%%edi\n"
      ".code64"
      :
      : "D"(Vector), "S"(UINT32(StackTop)), [Code] "i"(UINT64(S3_CODE32_SELECTOR)),
        [Data] "i"(UINT32(S3_DATA32_SELECTOR))
      : "rax", "rcx", "rdx", "memory");
  __builtin_unreachable();
}
