// Configuration table lookup.
#include "support/uefi/ConfigurationTable.h"

#include "support/base/memory/Guid.h"
#include "support/uefi/UefiGlobals.h"

// Walks the system table's entries in index order and stops at the first GUID match; Table is
// written before the search, so it must not be NULL.
[[nodiscard]] EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(Guid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
