// The platform's own move of temporary RAM into permanent memory (PI 1.8, volume 1, 6.8.3).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiTemporaryRamSupportPpiGuid = {
    0xDBE23AA9, 0xA345, 0x4B97, {0x85, 0xB6, 0xB2, 0x26, 0xF1, 0x61, 0x73, 0x89}};

// Copies CopySize bytes and moves the stack; returns on the new stack.
using TEMPORARY_RAM_MIGRATION = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                     EFI_PHYSICAL_ADDRESS PermanentMemoryBase,
                                                     UINTN CopySize);

struct EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI {
  [[nodiscard]] TEMPORARY_RAM_MIGRATION TemporaryRamMigration;
};
static_assert(sizeof(EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI) == 8);
