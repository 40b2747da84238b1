// PEI memory services and HOB creation: HOBs grow up from the bottom of the free region, pages
// come down from its top, and every page allocation is recorded in a memory-allocation HOB.
#pragma once

#include "pei/core/PeiMain.h"

inline constexpr UINT16 MAX_HOB_LENGTH = 0xFFF8;
inline constexpr UINTN MAX_POOL_SIZE = MAX_HOB_LENGTH - sizeof(EFI_HOB_MEMORY_POOL);

[[nodiscard]] EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
[[nodiscard]] EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                             UINT16 Length, VOID **Hob);
[[nodiscard]] EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices,
                                                    EFI_PHYSICAL_ADDRESS MemoryBegin,
                                                    UINT64 MemoryLength);
[[nodiscard]] EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices,
                                                 EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                 EFI_PHYSICAL_ADDRESS *Memory);
[[nodiscard]] EFI_STATUS EFIAPI PeiFreePages(CONST EFI_PEI_SERVICES **PeiServices,
                                             EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
[[nodiscard]] EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                VOID **Buffer);

// Writes the hand-off HOB and the end of the list at the bottom of [Base, Base + Size).
VOID PeiCoreBuildHobHandoffInfoTable(PEI_FOUNDATION_PRIVATE_DATA *Private, EFI_BOOT_MODE BootMode,
                                     EFI_PHYSICAL_ADDRESS Base, UINT64 Size);
// Appends SEC's HOBs (up to their end-of-list HOB) behind the foundation's.
[[nodiscard]] EFI_STATUS PeiInstallSecHobData(CONST EFI_PEI_SERVICES **PeiServices,
                                              EFI_HOB_GENERIC_HEADER *SecHobList);
// Records [BaseAddress, +Length) with MemoryType, reusing an unused HOB of the right size.
[[nodiscard]] EFI_STATUS InternalBuildMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                          UINT64 Length,
                                                          EFI_MEMORY_TYPE MemoryType);
[[nodiscard]] EFI_STATUS PeiBuildMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                     UINT64 Length, EFI_MEMORY_TYPE MemoryType,
                                                     CONST EFI_GUID *Name);
