// The image-wide globals of every DXE driver and application, set by the first step of its
// entry.
#pragma once

#include "Uefi/SystemTable.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Keeps the image's handle and the system table with its two service tables; an image entry
// calls it before anything else.
VOID UefiImageInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
