// A flat image that asks whether the accelerator runs the firmware's SSE: it enters long mode
// as the earlier boot stage does (the low 4 GiB in 2 MiB pages from tables at 0x800000, OSFXSR
// and OSXMMEXCPT on) and writes 16 bytes of temporary RAM with xorps and movups, the first SSE
// the foundation runs; PLAIN writes them with general registers instead. It ends QEMU through
// isa-debug-exit with 0x10 once the write is done.
#define PAGE_TABLES   0x800000
#define TARGET        0x818040
#define EXIT_PORT     0xF4
#define EXIT_WRITTEN  0x10

  .section .text.sec, "ax"
  .code32
ProtectedModeEntry:
  movw $0x10, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movl $PAGE_TABLES, %edi
  xorl %eax, %eax
  movl $6 * 4096 / 4, %ecx
  rep stosl
  movl $PAGE_TABLES + 0x1003, PAGE_TABLES
  movl $PAGE_TABLES + 0x1000, %edi
  movl $PAGE_TABLES + 0x2003, %eax
  movl $4, %ecx
1:
  movl %eax, (%edi)
  addl $8, %edi
  addl $0x1000, %eax
  loop 1b
  movl $PAGE_TABLES + 0x2000, %edi
  movl $0x83, %eax
  movl $2048, %ecx
1:
  movl %eax, (%edi)
  addl $8, %edi
  addl $0x200000, %eax
  loop 1b
  movl %cr4, %eax
  orl $0x620, %eax
  movl %eax, %cr4
  movl $PAGE_TABLES, %eax
  movl %eax, %cr3
  movl $0xC0000080, %ecx
  rdmsr
  orl $0x100, %eax
  wrmsr
  movl %cr0, %eax
  andl $0x9FFFFFFB, %eax
  orl $0x80000022, %eax
  movl %eax, %cr0
  ljmpl $0x18, $LongModeEntry

  .code64
LongModeEntry:
  movl $TARGET, %esi
#ifdef PLAIN
  xorl %eax, %eax
  movq %rax, (%rsi)
  movq %rax, 8(%rsi)
#else
  xorps %xmm0, %xmm0
  movups %xmm0, (%rsi)
#endif
  movw $EXIT_PORT, %dx
  movb $EXIT_WRITTEN, %al
  outb %al, %dx
1:
  hlt
  jmp 1b

  .p2align 3
Gdt:
  .quad 0
  .quad 0x00CF9B000000FFFF        // 0x08: 32-bit code
  .quad 0x00CF93000000FFFF        // 0x10: data
  .quad 0x00AF9B000000FFFF        // 0x18: 64-bit code
GdtEnd:
GdtRegister:
  .word GdtEnd - Gdt - 1
  .long Gdt

  .code16
RealModeEntry:
  cli
  lgdtl %cs:(GdtRegister - 0xFFFF0000)
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  ljmpl $0x08, $ProtectedModeEntry

  .section .text.reset, "ax"
  .code16
ResetVector:
  jmp RealModeEntry
  .p2align 4, 0xCC
