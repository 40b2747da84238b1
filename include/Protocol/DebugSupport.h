// The debug support protocol of a processor; only its instruction set is read here (UEFI 2.10,
// 18.2).
#pragma once

#include "Uefi/BaseType.h"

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
  VOID *GetMaximumProcessorIndex;
  VOID *RegisterPeriodicCallback;
  VOID *RegisterExceptionCallback;
  VOID *InvalidateInstructionCache;
};
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40);
