// The Unload routine of the network drivers.
#pragma once

#include "Uefi/BaseType.h"

// For every driver binding of ImageHandle: disconnects its driver from every handle and
// uninstalls the binding with its component name protocols.
[[nodiscard]] EFI_STATUS EFIAPI NetLibUnloadDriverImage(EFI_HANDLE ImageHandle);
