// The DXE services table lookup.
#include "support/uefi/DxeServicesTable.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/ConfigurationTable.h"

// Looks the table up by GUID on each call and asserts both a good status and a non-null pointer.
DXE_SERVICES *LocateDxeServicesTable() {
  DXE_SERVICES *DxeServices = nullptr;
  EFI_STATUS Status = FindConfigurationTable(&gEfiDxeServicesTableGuid, (VOID **)&DxeServices);
  ASSERT_EFI_ERROR(Status);
  ASSERT(DxeServices != nullptr);
  return DxeServices;
}
