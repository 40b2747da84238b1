// The handle a page of the setup application is published on: a vendor device path node of the
// page's own and the page's configuration access protocol, with its package list (forms and
// strings) under its form-set GUID. The boot manager and device manager pages set it up and
// tear it down alike; a failure of either step is an assertion.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"

struct SETUP_PAGE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(SETUP_PAGE_DEVICE_PATH) == 24);

constexpr SETUP_PAGE_DEVICE_PATH SetupPageDevicePath(const EFI_GUID &VendorGuid) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, VendorGuid},
          {END_DEVICE_PATH_TYPE,
           END_ENTIRE_DEVICE_PATH_SUBTYPE,
           {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
}

// Installs Path and Access on a new *DriverHandle and adds Forms and Strings under FormSetGuid
// there; the HII handle of the package list.
EFI_HII_HANDLE SetupPageInstall(EFI_HANDLE *DriverHandle, SETUP_PAGE_DEVICE_PATH *Path,
                                EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, const EFI_GUID *FormSetGuid,
                                const VOID *Forms, const VOID *Strings);
// Uninstalls both protocols and removes the package list; both handles are cleared.
VOID SetupPageRemove(EFI_HANDLE *DriverHandle, EFI_HII_HANDLE *HiiHandle,
                     SETUP_PAGE_DEVICE_PATH *Path, EFI_HII_CONFIG_ACCESS_PROTOCOL *Access);
