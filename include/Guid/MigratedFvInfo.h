// The GUID HOB that tells where a firmware volume lived in flash before it was copied to RAM;
// one per volume.
#pragma once

#include "Base.h"

inline constexpr EFI_GUID gMigratedFvInfoHobGuid = {
    0xC1AB12F7, 0x74AA, 0x408D, {0xA2, 0xF4, 0xC6, 0xCE, 0xFD, 0x17, 0x98, 0x71}};

struct MIGRATED_FV_INFO {
  UINT32 FvOrgBase;  // the volume's former base in flash
  UINT32 FvNewBase;
  UINT32 FvDataBase;
  UINT32 FvLength;
};
static_assert(sizeof(MIGRATED_FV_INFO) == 16);
static_assert(offsetof(MIGRATED_FV_INFO, FvOrgBase) == 0);
static_assert(offsetof(MIGRATED_FV_INFO, FvLength) == 12);
