// Hand-off blocks: the HOB list that PEI builds and DXE reads (PI 1.8, volume 3, 4 and 5).
#pragma once

#include "Uefi/BaseType.h"

using EFI_BOOT_MODE = UINT32;

// A reader that meets a type it does not know can still step over it by HobLength.
inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
inline constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
inline constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
// Marks a HOB to be ignored; its HobLength must stay valid, since a walk of the list still steps
// across it.
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// Every HOB starts with this header; HobLength covers the whole HOB and is a multiple of 8.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // The next HOB lies this many bytes after the start of this one, so a zero here would keep a
  // walk from advancing. Being 16 bits wide and a multiple of 8, it is at most 0xFFF8.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);
static_assert(offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2);

inline constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 0x0009;

// Always the first HOB of the list.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  // The free range shrinks from both ends: the HOB list grows up from EfiFreeMemoryBottom while
  // page allocations come down from EfiFreeMemoryTop.
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  // Has to move along whenever a HOB is appended.
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  // An EFI_MEMORY_TYPE value kept as a fixed 32-bit integer, so the layout does not hang on the
  // width of an enum.
  UINT32 MemoryType;
  UINT8 Reserved[4];
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);

struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48);
static_assert(offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor) == 8);

using EFI_RESOURCE_TYPE = UINT32;
using EFI_RESOURCE_ATTRIBUTE_TYPE = UINT32;

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);

// A GUID extension HOB: the name GUID at byte 8, the owner's data after it.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  // HobLength counts the data behind this field after rounding up: 10 bytes of data make 24 + 10 =
  // 34, stored as 40, so the exact data size cannot be worked back from it.
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8);

// Only a header; the pool memory follows at byte 8. The 16-bit HobLength therefore limits one
// allocation to 0xFFF8 - 8 = 65520 bytes.
struct EFI_HOB_MEMORY_POOL {
  EFI_HOB_GENERIC_HEADER Header;
};
static_assert(sizeof(EFI_HOB_MEMORY_POOL) == 8);

inline constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;

// Firmware volumes that DXE should know, plain, with their parent, and with their
// authentication status.
struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);

struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  // The file that contained the volume, whereas FvName names a volume.
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME2, FileName) == 40);

struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  // One byte at offset 28, followed by three bytes of padding because EFI_GUID needs 4-byte
  // alignment. FvName and FileName carry meaning only when this is TRUE.
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv) == 28);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32);
