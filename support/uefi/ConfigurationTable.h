// Entries of the system table's configuration table, found by vendor GUID.
#pragma once

#include "Uefi/BaseType.h"

// *Table receives the first entry's VendorTable; EFI_NOT_FOUND (and NULL) when none has Guid.
[[nodiscard]] EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table);
