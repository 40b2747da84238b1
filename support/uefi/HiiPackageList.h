// Package lists of an image: joined from package arrays, registered, removed and listed.
#pragma once

#include "Uefi/HiiPackages.h"

// Each package array starts with its own 32-bit length (those 4 bytes included) followed by its
// packages; the arrays are closed by NULL. The packages are joined under PackageListGuid with an
// end package and registered for DeviceHandle. The new HII handle, or NULL.
EFI_HII_HANDLE EFIAPI HiiAddPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                        ...);
// A failure of the database is asserted.
VOID HiiRemovePackageList(EFI_HII_HANDLE HiiHandle);

// The handles of every registered package list in database order, closed by NULL, in new pool
// memory, or NULL.
EFI_HII_HANDLE *HiiGetAllHandles();
// The same for the lists whose GUID is PackageListGuid (every list when it is NULL).
EFI_HII_HANDLE *HiiGetAllHandles(const EFI_GUID *PackageListGuid);
