// A setup page's handle and package list.
#include "setup/front-page/SetupPageHandle.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/UefiGlobals.h"

// Puts a setup page on a handle and takes it off again. The protocols go first, because the
// package list is added to the driver handle that installing them yields; a null *DriverHandle on
// entry makes the firmware create a new one.
EFI_HII_HANDLE SetupPageInstall(EFI_HANDLE *DriverHandle, SETUP_PAGE_DEVICE_PATH *Path,
                                EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, const EFI_GUID *FormSetGuid,
                                const VOID *Forms, const VOID *Strings) {
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(DriverHandle, &gEfiDevicePathProtocolGuid, Path,
                                             &gEfiHiiConfigAccessProtocolGuid, Access, nullptr);
  ASSERT_EFI_ERROR(Status);
  EFI_HII_HANDLE HiiHandle = HiiAddPackageList(FormSetGuid, *DriverHandle, Forms, Strings, nullptr);
  ASSERT(HiiHandle != nullptr);
  return HiiHandle;
}

VOID SetupPageRemove(EFI_HANDLE *DriverHandle, EFI_HII_HANDLE *HiiHandle,
                     SETUP_PAGE_DEVICE_PATH *Path, EFI_HII_CONFIG_ACCESS_PROTOCOL *Access) {
  // Path and Access must be the same pointers as at installation, since the firmware finds an
  // installed interface by its address.
  EFI_STATUS Status =
      gBS->UninstallMultipleProtocolInterfaces(*DriverHandle, &gEfiDevicePathProtocolGuid, Path,
                                               &gEfiHiiConfigAccessProtocolGuid, Access, nullptr);
  ASSERT_EFI_ERROR(Status);
  *DriverHandle = nullptr;
  // The package list has its own handle and is removed separately from the protocols.
  HiiRemovePackageList(*HiiHandle);
  *HiiHandle = nullptr;
}
