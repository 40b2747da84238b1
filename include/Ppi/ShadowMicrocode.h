// A platform's copy of the microcode patches its processors need, into memory.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gShadowMicrocodePpiGuid = {
    0x430F6965, 0x9A69, 0x41C5, {0x93, 0xED, 0x8B, 0xF0, 0x64, 0x35, 0xC1, 0xC6}};

// One processor identity asked for.
struct MICROCODE_CPU_ID {
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
  UINT8 Reserved[3];
};
static_assert(sizeof(MICROCODE_CPU_ID) == 8);

struct SHADOW_MICROCODE_PPI;
using SHADOW_MICROCODE_LOAD_PATCHES = EFI_STATUS(EFIAPI *)(SHADOW_MICROCODE_PPI *This,
                                                           UINTN IdCount, MICROCODE_CPU_ID *Ids,
                                                           UINTN *BufferSize, VOID **Buffer);

struct SHADOW_MICROCODE_PPI {
  [[nodiscard]] SHADOW_MICROCODE_LOAD_PATCHES LoadPatches;
};
static_assert(sizeof(SHADOW_MICROCODE_PPI) == 8);
