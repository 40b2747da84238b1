// Names of the UEFI memory types.
#include "shell/lib/HandleParsingLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// By type; the gap at 14 has no name.
constexpr const CHAR16 *kMemoryTypeNames[] = {
    u"EfiReservedMemoryType",
    u"EfiLoaderCode",
    u"EfiLoaderData",
    u"EfiBootServicesCode",
    u"EfiBootServicesData",
    u"EfiRuntimeServicesCode",
    u"EfiRuntimeServicesData",
    u"EfiConventionalMemory",
    u"EfiUnusableMemory",
    u"EfiACPIReclaimMemory",
    u"EfiACPIMemoryNVS",
    u"EfiMemoryMappedIO",
    u"EfiMemoryMappedIOPortSpace",
    u"EfiPalCode",
    nullptr,
    u"EfiMaxMemoryType",
};

}  // namespace

// Gives a new pool copy of the type's name, which the caller frees. Type 7, for example, gives
// "EfiConventionalMemory".
CHAR16 *MemoryTypeName(EFI_MEMORY_TYPE Memory) {
  UINT32 Type = Memory;
  // The table has 16 slots, so 16 and above fail the bound, and the unsigned Type lets one
  // comparison cover the whole range. Type 14 passes it but its slot is NULL; both cases assert,
  // then return NULL.
  const CHAR16 *Name = Type < sizeof(kMemoryTypeNames) / sizeof(kMemoryTypeNames[0])
                           ? kMemoryTypeNames[Type]
                           : nullptr;
  // clang-format off
  ASSERT(Name != ((void *) 0));
  // clang-format on
  return Name == nullptr ? nullptr : static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Name), Name));
}
