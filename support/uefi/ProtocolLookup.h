// The first instance of a protocol, found through the boot services.
#pragma once

#include "Uefi/BaseType.h"

// NULL when no instance is installed.
VOID *LocateProtocolInterface(const EFI_GUID *Guid);
