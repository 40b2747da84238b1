// The HOBs that MP initialisation leaves for later phases: the address of its central record,
// and the microcode patch each processor took.
#pragma once

#include "Base.h"

inline constexpr EFI_GUID gMpDataHobGuid = {
    0x58EB6A19, 0x3699, 0x4C68, {0xA8, 0x36, 0xDA, 0xCD, 0x8E, 0xDC, 0xAD, 0x4A}};
inline constexpr EFI_GUID gMicrocodePatchHobGuid = {
    0xD178F11D, 0x8716, 0x418E, {0xA1, 0x31, 0x96, 0x7D, 0x2A, 0xC4, 0x28, 0x43}};

// The microcode patch HOB's data: the patch region, then ProcessorCount UINT64 offsets, one per
// processor number, of its patch from PatchBase (all ones: none).
struct MICROCODE_PATCH_HOB {
  UINT64 PatchBase;
  UINT64 PatchRegionSize;
  UINT32 ProcessorCount;
  UINT32 Reserved;
};
static_assert(sizeof(MICROCODE_PATCH_HOB) == 24);
static_assert(offsetof(MICROCODE_PATCH_HOB, ProcessorCount) == 16);

inline constexpr UINT64 MICROCODE_PATCH_NONE = ~0ULL;
