// Dynamic configuration values of a PEI module, through the configuration-database PPI looked
// up on every call. Token numbers are local to the caller's database.
#pragma once

#include "Ppi/Pcd.h"

PCD_PPI *LocatePcdPpi();
UINT32 LibPcdGet32(UINTN TokenNumber);
UINT64 LibPcdGet64(UINTN TokenNumber);
BOOLEAN LibPcdGetBool(UINTN TokenNumber);
[[nodiscard]] EFI_STATUS LibPcdSet32(UINTN TokenNumber, UINT32 Value);
[[nodiscard]] EFI_STATUS LibPcdSet64(UINTN TokenNumber, UINT64 Value);
[[nodiscard]] EFI_STATUS LibPcdSetBool(UINTN TokenNumber, BOOLEAN Value);
