// The earlier boot stage: from the reset vector to EarlyPhaseCore. It copies the PEI volume
// and the DXE volume header from flash to the addresses they run at, identity-maps the low
// 4 GiB with 2 MiB pages, enters long mode, fills the temporary RAM's stack half with the
// stack pattern, loads an IDT whose vectors report the fault and stop QEMU, and enters the
// foundation with the hand-off record and a PPI list holding the BIST result.
//
// The build passes PEI_CORE_ENTRY (the foundation's entry in its copy at PEI_VOLUME_ADDRESS)
// and the flash offsets of the volumes.

#define FLASH_BASE            0xFFF00000
#define PEI_VOLUME_ADDRESS    0x820000
// PEI_VOLUME_SIZE, from the build: the volume's length, all that is copied and handed over
#define DXE_VOLUME_ADDRESS    0x900000
#define DXE_HEADER_SIZE       0x1000
#define PAGE_TABLES           0x800000   // PML4, PDPT, then four page directories
#define SEV_WORK_AREA_VALUE   0x80B010
#define HAND_OFF              0x80D000   // the hand-off record
#define IDT_SLOT              0x80E000   // the services pointer, then the IDT
#define TEMPORARY_RAM         0x810000
#define TEMPORARY_RAM_SIZE    0x10000
#define STACK_SIZE            0x8000     // the stack at the bottom, the heap above
#define STACK_PATTERN         0x5AA55AA5
#define EXIT_PORT             0xF4       // isa-debug-exit
#define DEBUG_PORT            0x402
#define EXIT_CORE_RETURNED    2
#define EXIT_EXCEPTION        3

#define CODE32_SELECTOR 0x08
#define DATA_SELECTOR   0x10
#define CODE64_SELECTOR 0x18

  .section .text.sec, "ax"

// ---- 32-bit protected mode, flat segments ----
  .code32
ProtectedModeEntry:
  movw $DATA_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs

  // The PEI volume and the DXE volume header go where their images expect to run.
  movl $FLASH_BASE + PEI_FLASH_OFFSET, %esi
  movl $PEI_VOLUME_ADDRESS, %edi
  movl $PEI_VOLUME_SIZE / 4, %ecx
  cld
  rep movsl
  movl $FLASH_BASE + DXE_FLASH_OFFSET, %esi
  movl $DXE_VOLUME_ADDRESS, %edi
  movl $DXE_HEADER_SIZE / 4, %ecx
  rep movsl

  // No memory encryption: the work-area value is 0.
  movl $0, SEV_WORK_AREA_VALUE
  movl $0, SEV_WORK_AREA_VALUE + 4

  // Page tables: zero six pages, one PML4 entry, four PDPT entries, 2048 2 MiB pages.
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
  movl $0x83, %eax                // present, writable, 2 MiB
  movl $2048, %ecx
1:
  movl %eax, (%edi)
  addl $8, %edi
  addl $0x200000, %eax
  loop 1b

  // Long mode: PAE, OSFXSR and OSXMMEXCPT (the images use SSE), LME, then paging on.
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
  andl $0x9FFFFFFB, %eax          // caches on, no FPU emulation
  orl $0x80000022, %eax           // paging, MP, NE
  movl %eax, %cr0
  ljmpl $CODE64_SELECTOR, $LongModeEntry

// ---- 64-bit ----
  .code64
LongModeEntry:
  // The stack pattern over the stack half of temporary RAM, zeros over the heap half.
  movl $TEMPORARY_RAM, %edi
  movl $STACK_PATTERN, %eax
  movl $STACK_SIZE / 4, %ecx
  rep stosl
  xorl %eax, %eax
  movl $(TEMPORARY_RAM_SIZE - STACK_SIZE) / 4, %ecx
  rep stosl

  // The IDT: an empty services-pointer slot, then 256 interrupt gates.
  movq $0, IDT_SLOT
  movl $IDT_SLOT + 8, %edi
  leaq ExceptionStubs(%rip), %rdx
  xorl %ecx, %ecx
1:
  movq %rdx, %rax
  movw %ax, (%rdi)                // offset 15:0
  movw $CODE64_SELECTOR, 2(%rdi)
  movw $0x8E00, 4(%rdi)           // present, interrupt gate
  shrq $16, %rax
  movw %ax, 6(%rdi)               // offset 31:16
  shrq $16, %rax
  movl %eax, 8(%rdi)              // offset 63:32
  movl $0, 12(%rdi)
  addq $16, %rdi
  addq $16, %rdx                  // every stub is 16 bytes long
  incl %ecx
  cmpl $256, %ecx
  jne 1b
  lidtq IdtRegister(%rip)

  // The hand-off record.
  movl $HAND_OFF, %edi
  movl $72, (%rdi)                                  // DataSize
  movq $PEI_VOLUME_ADDRESS, 8(%rdi)                 // BootFirmwareVolumeBase
  movq $PEI_VOLUME_SIZE, 16(%rdi)                   // BootFirmwareVolumeSize
  movq $TEMPORARY_RAM, 24(%rdi)                     // TemporaryRamBase
  movq $TEMPORARY_RAM_SIZE, 32(%rdi)                // TemporaryRamSize
  movq $TEMPORARY_RAM + STACK_SIZE, 40(%rdi)        // PeiTemporaryRamBase
  movq $TEMPORARY_RAM_SIZE - STACK_SIZE, 48(%rdi)   // PeiTemporaryRamSize
  movq $TEMPORARY_RAM, 56(%rdi)                     // StackBase
  movq $STACK_SIZE, 64(%rdi)                        // StackSize

  movl %ebp, Bist(%rip)
  movq $TEMPORARY_RAM + STACK_SIZE, %rsp
  xorl %ebp, %ebp
  movq %rdi, %rcx
  leaq SecPpiList(%rip), %rdx
  subq $32, %rsp
  movabsq $PEI_CORE_ENTRY, %rax
  call *%rax
  // The foundation never returns.
  movw $EXIT_PORT, %dx
  movb $EXIT_CORE_RETURNED, %al
  outb %al, %dx
  jmp .

// EFI_SEC_PLATFORM_INFORMATION (PeiServices, *StructureSize, Record): the boot processor's
// BIST result as the record's one health word.
SecPlatformInformation:
  movq (%rdx), %rax
  movq $4, (%rdx)
  cmpq $4, %rax
  jb 1f
  movl Bist(%rip), %eax
  movl %eax, (%r8)
  xorl %eax, %eax
  ret
1:
  movabsq $0x8000000000000005, %rax // EFI_BUFFER_TOO_SMALL
  ret

// Every vector: "!! exception 0xNN at 0xRIP" on the debug port, then QEMU stops.
  .p2align 4
ExceptionStubs:
  .set vector, 0
  .rept 256
  .if vector == 8 || (vector >= 10 && vector <= 14) || vector == 17 || vector == 21 || vector == 29 || vector == 30
  .else
  pushq $0                        // the error code the processor does not push
  .endif
  pushq $vector
  jmp ExceptionCommon
  .p2align 4
  .set vector, vector + 1
  .endr

ExceptionCommon:
  leaq ExceptionText(%rip), %rsi
  call WriteText
  movq (%rsp), %rax               // the vector
  movl $2, %ecx
  call WriteHex
  leaq AtText(%rip), %rsi
  call WriteText
  movq 16(%rsp), %rax             // the faulting RIP above the error code
  movl $16, %ecx
  call WriteHex
  leaq EndText(%rip), %rsi
  call WriteText
  movw $EXIT_PORT, %dx
  movb $EXIT_EXCEPTION, %al
  outb %al, %dx
  cli
1:
  hlt
  jmp 1b

// WriteText: the zero-ended string at RSI to the debug port.
WriteText:
  movw $DEBUG_PORT, %dx
1:
  lodsb
  testb %al, %al
  jz 2f
  outb %al, %dx
  jmp 1b
2:
  ret

// WriteHex: the low RCX hex digits of RAX to the debug port.
WriteHex:
  movq %rax, %rbx
  movw $DEBUG_PORT, %dx
1:
  movq %rbx, %rax
  leal -4(,%rcx,4), %r8d
  pushq %rcx
  movl %r8d, %ecx
  shrq %cl, %rax
  popq %rcx
  andl $0xF, %eax
  cmpb $10, %al
  jb 2f
  addb $'A' - '0' - 10, %al
2:
  addb $'0', %al
  outb %al, %dx
  loop 1b
  ret

ExceptionText: .asciz "!! exception 0x"
AtText:        .asciz " at 0x"
EndText:       .asciz "\n"

  .p2align 3
Bist:
  .long 0
  .long 0
SecPlatformInformationPpi:
  .quad SecPlatformInformation
// One descriptor: EFI_SEC_PLATFORM_INFORMATION_PPI, the end of the list.
SecPpiList:
  .quad 0x80000010
  .quad SecPlatformInformationGuid
  .quad SecPlatformInformationPpi
SecPlatformInformationGuid:       // 6F8C2B35-FEF4-448D-8256-E11B19D61077
  .long 0x6F8C2B35
  .word 0xFEF4, 0x448D
  .byte 0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77

IdtRegister:
  .word 256 * 16 - 1
  .quad IDT_SLOT + 8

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

// ---- 16-bit real mode: CS base 0xFFFF0000 ----
  .code16
RealModeEntry:
  movl %eax, %ebp                 // the BIST result
  cli
  lgdtl %cs:(GdtRegister - 0xFFFF0000)
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  ljmpl $CODE32_SELECTOR, $ProtectedModeEntry

  .section .text.reset, "ax"
  .code16
ResetVector:
  jmp RealModeEntry
  .p2align 4, 0xCC
