// The walk over a buffer of exported HII package lists that drvcfg's import and its search
// for a device's package list share. Every length comes from outside and is checked against
// the bytes that hold it.
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/HiiPackages.h"

// Called with each device-path package's path (checked to end inside its package) and the
// package list that holds it; FALSE stops the walk.
using DRVCFG_PATH_VISIT = BOOLEAN (*)(const EFI_HII_PACKAGE_LIST_HEADER *List,
                                      const EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Context);

// EFI_SUCCESS after the whole buffer (or a stop); EFI_VOLUME_CORRUPTED at the first list or
// package whose length is too small or reaches past what holds it, a list that does not end
// with its end package, or bytes after the last list.
[[nodiscard]] EFI_STATUS DrvcfgWalkPackageLists(const VOID *Buffer, UINTN Size,
                                                DRVCFG_PATH_VISIT Visit, VOID *Context);

// Whether every list of the buffer walks to its end: checked before any list is handed to the
// HII database, which trusts the lengths it is given.
BOOLEAN DrvcfgPackageListsValid(const VOID *Buffer, UINTN Size);
