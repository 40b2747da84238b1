// Dynamic configuration-database values of DXE images, through the configuration-database
// service.
#pragma once

#include "Protocol/Pcd.h"

// The service, located once; a missing service is an assertion.
PCD_SERVICE_PROTOCOL *LocatePcdService();
UINT32 LibPcdGet32(UINTN TokenNumber);
BOOLEAN LibPcdGetBool(UINTN TokenNumber);
UINT16 LibPcdGet16(UINTN TokenNumber);
[[nodiscard]] EFI_STATUS LibPcdSet32(UINTN TokenNumber, UINT32 Value);
