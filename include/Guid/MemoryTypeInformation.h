// Memory type information: pages per memory type that the next boot should reserve, as the
// variable, the HOB that PEI builds from it and the configuration table of what a boot used.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiMemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};

// The entry whose Type is this closes the array (the number of UEFI memory types).
inline constexpr UINT32 EFI_MEMORY_TYPE_INFORMATION_END = 15;

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);
