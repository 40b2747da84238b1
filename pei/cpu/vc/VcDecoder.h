// The instruction decoder of the #VC handler: prefixes, ModRM and SIB, the register operands.
#pragma once

#include "Base.h"
#include "Protocol/DebugSupport.h"

enum VC_INSTRUCTION_SIZE : UINT32 { Size8Bits = 0, Size16Bits = 1, Size32Bits = 2, Size64Bits = 3 };

enum VC_REPEAT_MODE : UINT32 { RepNone = 0, RepZ = 1, RepNZ = 2 };

struct VC_DECODED_INSTRUCTION {
  VC_INSTRUCTION_SIZE DataSize;
  VC_INSTRUCTION_SIZE AddressSize;
  VC_REPEAT_MODE RepeatMode;
  UINT8 *Begin;
  UINT8 *End;
  UINT8 *OpCodes;
  UINT8 *Displacement;
  UINT8 *Immediate;
  UINT8 Rex;
  UINT8 ModRm;
  BOOLEAN SibPresent;
  UINT8 Sib;
  UINT8 Rm;
  UINT8 Reg;
  UINT8 Mod;
  UINT8 Base;
  UINT8 Index;
  UINT8 Scale;
  UINT64 RegValue;
  UINT64 RmValue;
};

inline constexpr UINT8 REX_W = 0x8;
inline constexpr UINT8 REX_R = 0x4;
inline constexpr UINT8 REX_X = 0x2;
inline constexpr UINT8 REX_B = 0x1;
inline constexpr UINT64 RFLAGS_DF = 0x400;

// The slot of general register Number (0 RAX ... 15 R15) in the saved context.
UINT64 *ContextRegister(EFI_SYSTEM_CONTEXT_X64 *Context, UINT8 Number);

// Clears Instruction and takes the prefixes at the faulting RIP. A REX byte counts only right
// before the opcode, as the processor reads it.
VOID DecodePrefixes(EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction);

// Takes the ModRM byte and what follows it. ImmediateSize: the bytes of an immediate after the
// operand, which a RIP-relative address counts from.
VOID ReadModRmOperands(EFI_SYSTEM_CONTEXT_X64 *Context, VC_DECODED_INSTRUCTION *Instruction,
                       UINTN ImmediateSize = 0);

// Byte registers: without a REX prefix, numbers 4-7 are AH, CH, DH and BH.
UINT8 ReadByteRegister(EFI_SYSTEM_CONTEXT_X64 *Context, const VC_DECODED_INSTRUCTION *Instruction,
                       UINT8 Number);
VOID WriteByteRegister(EFI_SYSTEM_CONTEXT_X64 *Context, const VC_DECODED_INSTRUCTION *Instruction,
                       UINT8 Number, UINT8 Value);
