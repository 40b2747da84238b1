// The debug support protocol of a processor (only its instruction set is read here) and the x64
// system context its exception handlers receive (UEFI 2.10, 18.2).
#pragma once

#include "Uefi/BaseType.h"

// Describes a processor's debug interface and the register image passed to x64 exception handlers.
// A handler gets the union by value and follows its pointer to the saved registers, whose layout
// must match the code that stores them.
inline constexpr EFI_GUID gEfiDebugSupportProtocolGuid = {
    0x2755590C, 0x6F3C, 0x42FA, {0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25}};

enum EFI_INSTRUCTION_SET_ARCHITECTURE : UINT32 {
  IsaIa32 = 0x014C,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
  IsaArm = 0x1C2,
  IsaAArch64 = 0xAA64,
};

struct EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  // The untyped pointers only hold their slots, which gives 4 + 4 padding + 4 * 8 = 40 bytes.
  VOID *GetMaximumProcessorIndex;
  VOID *RegisterPeriodicCallback;
  VOID *RegisterExceptionCallback;
  VOID *InvalidateInstructionCache;
};
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40);

// The x64 system context that exception handlers receive.
struct EFI_FX_SAVE_STATE_X64 {
  UINT16 Fcw;
  UINT16 Fsw;
  UINT16 Ftw;
  UINT16 Opcode;
  UINT64 Rip;
  UINT64 DataOffset;
  UINT8 Reserved1[8];
  UINT8 St[8][16];
  UINT8 Xmm[16][16];
  UINT8 Reserved11[96];
};
// This is the FXSAVE image: 32 bytes of header, 128 of St, 256 of Xmm and 96 reserved.
static_assert(sizeof(EFI_FX_SAVE_STATE_X64) == 512);

struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;
  // FXSAVE needs a 16-byte aligned target, and this member sits at offset 8, so the context itself
  // must start 8 bytes past such a boundary.
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rip) == 672);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rdi) == 728);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, R8) == 792);

union EFI_SYSTEM_CONTEXT {
  EFI_SYSTEM_CONTEXT_X64 *SystemContextX64;
};
