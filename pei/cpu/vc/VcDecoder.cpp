// Decoding of the instruction that raised a #VC.
#include "pei/cpu/vc/VcDecoder.h"

#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

// Decodes the instruction at the saved RIP and resolves its operands against the registers in the
// exception context, not the live ones. DecodePrefixes must run first: it clears the record and
// sets the End, Displacement and Immediate cursors, which ReadModRmOperands then moves on. The
// byte-register functions depend on the Rex value left in the same record.
UINT64 *ContextRegister(EFI_SYSTEM_CONTEXT_X64 *Context, UINT8 Number) {
  // The order is the processor's register encoding, not alphabetical: 3 is RBX and 4 is RSP.
  // ModRM, SIB and REX numbers index it directly.
  UINT64 *const Registers[16] = {&Context->Rax, &Context->Rcx, &Context->Rdx, &Context->Rbx,
                                 &Context->Rsp, &Context->Rbp, &Context->Rsi, &Context->Rdi,
                                 &Context->R8,  &Context->R9,  &Context->R10, &Context->R11,
                                 &Context->R12, &Context->R13, &Context->R14, &Context->R15};
  return Registers[Number & 0xF];
}

// Leaves Begin at the first prefix, OpCodes at the opcode, and the three cursors just behind the
// opcode.
VOID DecodePrefixes(EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction) {
  ZeroMem(Instruction, sizeof(*Instruction));
  Instruction->AddressSize = Size64Bits;
  Instruction->Begin = (UINT8 *)(UINTN)Context->Rip;
  Instruction->End = Instruction->Begin;
  BOOLEAN OperandSizePrefix = FALSE;
  // An instruction is at most 15 bytes; a longer run of prefixes is no instruction.
  for (UINTN Count = 0; Count < 14; Count++) {
    UINT8 Byte = *Instruction->End;
    // REX counts only directly before the opcode, so every other prefix clears it. The bytes 48 66
    // 89 end with Rex 0 and a 16-bit operand, while 66 48 89 keep Rex 0x48 and give 64 bits,
    // because REX.W outranks 0x66.
    if (Byte >= 0x40 && Byte <= 0x4F) {
      Instruction->Rex = Byte;
    } else if (Byte == 0x66) {
      OperandSizePrefix = TRUE;
      Instruction->Rex = 0;
    } else if (Byte == 0x67) {
      Instruction->AddressSize = Size32Bits;
      Instruction->Rex = 0;
    } else if (Byte == 0xF3 || Byte == 0xF2) {
      Instruction->RepeatMode = Byte == 0xF3 ? RepZ : RepNZ;
      Instruction->Rex = 0;
    } else if (Byte == 0x26 || Byte == 0x2E || Byte == 0x36 || Byte == 0x3E || Byte == 0x64 ||
               Byte == 0x65 || Byte == 0xF0) {
      Instruction->Rex = 0;
    } else {
      break;
    }
    Instruction->End++;
  }
  Instruction->DataSize = (Instruction->Rex & REX_W) != 0 ? Size64Bits
                          : OperandSizePrefix             ? Size16Bits
                                                          : Size32Bits;
  Instruction->OpCodes = Instruction->End;
  Instruction->End += *Instruction->OpCodes == 0x0F ? 2 : 1;
  Instruction->Displacement = Instruction->End;
  Instruction->Immediate = Instruction->End;
}

// Sign-extends, so the byte 0xF8 becomes -8. Callers add the result as UINT64, where wraparound
// makes it a subtraction.
static INT64 SignedDisplacement(const UINT8 *Bytes, UINTN Size) {
  if (Size == 1) return (INT8)*Bytes;
  if (Size == 2) return (INT16)UnalignedRead16(Bytes);
  return (INT32)UnalignedRead32(Bytes);
}

// Displacement stays put on purpose, so it still marks where the displacement bytes start after
// End and Immediate have passed them.
static VOID Consume(VC_DECODED_INSTRUCTION *Instruction, UINTN Size) {
  Instruction->End += Size;
  Instruction->Immediate += Size;
}

// RmValue becomes the register's content when Mod is 3 and the memory operand's address otherwise.
// ImmediateSize is the number of immediate bytes that follow, which RIP-relative addressing needs.
VOID ReadModRmOperands(EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction,
                       UINTN ImmediateSize) {
  UINT8 Rex = Instruction->Rex;
  Instruction->ModRm = *Instruction->End;
  Instruction->End++;
  Instruction->Displacement++;
  Instruction->Immediate++;
  Instruction->Mod = Instruction->ModRm >> 6;
  // With Rex 0x4C and ModRm 0x47, Mod is 1, Reg is 0 + 8 = 8 (R8) and Rm is 7 (RDI).
  Instruction->Reg = ((Instruction->ModRm >> 3) & 7) + ((Rex & REX_R) != 0 ? 8 : 0);
  Instruction->Rm = (Instruction->ModRm & 7) + ((Rex & REX_B) != 0 ? 8 : 0);
  Instruction->RegValue = *ContextRegister(Context, Instruction->Reg);

  if (Instruction->Mod == 3) {
    Instruction->RmValue = *ContextRegister(Context, Instruction->Rm);
    return;
  }

  UINT64 Address = 0;
  // Tests the raw three bits instead of Rm, since REX.B does not remove the SIB byte: R12 as a
  // base needs one just as RSP does.
  if ((Instruction->ModRm & 7) == 4) {
    Instruction->SibPresent = TRUE;
    Instruction->Sib = *Instruction->End;
    Instruction->End++;
    Instruction->Displacement++;
    Instruction->Immediate++;
    Instruction->Scale = Instruction->Sib >> 6;
    Instruction->Index = ((Instruction->Sib >> 3) & 7) + ((Rex & REX_X) != 0 ? 8 : 0);
    Instruction->Base = (Instruction->Sib & 7) + ((Rex & REX_B) != 0 ? 8 : 0);
  } else if (Instruction->Mod == 0 && (Instruction->ModRm & 7) == 5) {
    Consume(Instruction, 4);
    // The displacement counts from the next instruction, so a trailing immediate must be included.
    // For C7 05 at 0x1000 with a 4-byte immediate, End is 0x1006, the next instruction 0x100A, and
    // displacement 0x10 gives 0x101A.
    Address = (UINT64)(UINTN)(Instruction->End + ImmediateSize) +
              (UINT64)SignedDisplacement(Instruction->Displacement, 4);
    Instruction->RmValue = Instruction->AddressSize == Size32Bits ? (UINT32)Address : Address;
    return;
  }

  if (Instruction->Mod == 1) {
    Address += (UINT64)SignedDisplacement(Instruction->Displacement, 1);
    Consume(Instruction, 1);
  } else if (Instruction->Mod == 2) {
    UINTN Size = Instruction->AddressSize == Size16Bits ? 2 : 4;
    Address += (UINT64)SignedDisplacement(Instruction->Displacement, Size);
    Consume(Instruction, Size);
  }

  if (Instruction->SibPresent) {
    // Index 4 (RSP) means no index; R12 (4 with REX.X) is a real index.
    if (Instruction->Index != 4) {
      Address += *ContextRegister(Context, Instruction->Index) << Instruction->Scale;
    }
    // Base bits 5 with Mod 0 mean a 32-bit displacement and no base register, for R13 as well as
    // RBP.
    if (Instruction->Mod == 0 && (Instruction->Base & 7) == 5) {
      Address += (UINT64)SignedDisplacement(Instruction->Displacement, 4);
      Consume(Instruction, 4);
    } else {
      Address += *ContextRegister(Context, Instruction->Base);
    }
  } else {
    Address += *ContextRegister(Context, Instruction->Rm);
  }
  Instruction->RmValue = Instruction->AddressSize == Size32Bits ? (UINT32)Address : Address;
}

// Without REX, numbers 4 to 7 name AH, CH, DH and BH, which are bits 8 to 15 of registers 0 to 3.
// Any REX byte, even a plain 0x40, makes them the low bytes of RSP, RBP, RSI and RDI.
UINT8 ReadByteRegister(EFI_SYSTEM_CONTEXT_X64 *Context, const VC_DECODED_INSTRUCTION *Instruction,
                       UINT8 Number) {
  if (Instruction->Rex == 0 && Number >= 4 && Number < 8) {
    return (UINT8)(*ContextRegister(Context, Number - 4) >> 8);
  }
  return (UINT8)*ContextRegister(Context, Number);
}

// Replaces one byte and keeps the other 56 bits. With RAX 0x1122334455667788, no REX and Value
// 0xAB, Number 4 gives 0x112233445566AB88 and Number 0 gives 0x11223344556677AB.
VOID WriteByteRegister(EFI_SYSTEM_CONTEXT_X64 *Context, const VC_DECODED_INSTRUCTION *Instruction,
                       UINT8 Number, UINT8 Value) {
  if (Instruction->Rex == 0 && Number >= 4 && Number < 8) {
    UINT64 *Register = ContextRegister(Context, Number - 4);
    *Register = (*Register & ~0xFF00ull) | ((UINT64)Value << 8);
    return;
  }
  UINT64 *Register = ContextRegister(Context, Number);
  *Register = (*Register & ~0xFFull) | Value;
}
