// HealthStatusDriver's entry: the page's two form sets over one form, published with a vendor
// device path and the configuration access on a handle of their own. The driver has no unload.
#include "Guid/HiiPlatformSetupFormset.h"
#include "HealthManagerStrings.h"
#include "Protocol/DevicePath.h"
#include "drivers/driver-health/HealthManager.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/DxeServicesTable.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/UefiGlobals.h"

// Builds the two form sets at compile time and publishes them when the driver starts. The entry
// function first installs the device path and the configuration access on a new handle, then
// registers both form packages and the strings against that handle, so the order of the two steps
// matters. The resulting HII handle is kept in a global that the callback code uses to fetch
// strings.
constinit EFI_HII_HANDLE mDriverHealthManagerHiiHandle = nullptr;

namespace {

// One form set: the list between the labels, built when the hidden action's form-open callback
// comes.
constexpr auto HealthFormSet(const EFI_GUID &FormSetGuid, const EFI_GUID &ClassGuid,
                             EFI_QUESTION_ID Hidden) {
  // The action sits under an always-true suppression, so it is not displayed, yet its callback
  // flag lets the form-open call arrive. The Hidden identifier tells the callback which form set
  // was opened.
  return ifr::FormPackageArray(ifr::FormSet(
      FormSetGuid, STR_FORM_TITLE, STR_FORM_HELP, ifr::Classes(ClassGuid),
      ifr::DefaultStore(STR_NULL, EFI_HII_DEFAULT_CLASS_STANDARD),
      ifr::DefaultStore(STR_NULL, 0x100),
      ifr::Form(HEALTH_MANAGER_FORM_ID, STR_FORM_TITLE, ifr::Label(LABEL_BEGIN),
                ifr::Label(LABEL_END),
                ifr::SuppressIf(
                    ifr::True(),
                    ifr::Action({Hidden, 0, 0, STR_NULL, STR_NULL, EFI_IFR_FLAG_CALLBACK}, 0)))));
}

constexpr auto kConfigureForms = HealthFormSet(
    HEALTH_CONFIGURE_FORMSET_GUID, HEALTH_CONFIGURE_FORMSET_GUID, QUESTION_ID_REFRESH_CONFIGURE);
// Both form sets use the same form identifier; this one carries the platform setup class, while
// the other has its own GUID as its class.
constexpr auto kManagerForms = HealthFormSet(
    HEALTH_STATUS_FORMSET_GUID, gEfiHiiPlatformSetupFormsetGuid, QUESTION_ID_REFRESH_MANAGER);

struct HII_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// A device path is walked by the node lengths, so the end node must follow without padding: 20
// bytes for the vendor node and 4 for the end.
static_assert(sizeof(HII_VENDOR_DEVICE_PATH) == 24);

// Node lengths are stored as two bytes, low byte first, hence {20, 0} and {4, 0}.
constinit HII_VENDOR_DEVICE_PATH mDriverHealthManagerFormDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     HEALTH_MANAGER_PACKAGE_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Starts as null so that the installation creates a new handle and stores it here.
constinit EFI_HANDLE mDriverHandle = nullptr;

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI HealthStatusDriverEntry(EFI_HANDLE ImageHandle,
                                                        EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  DevicePathUtilitiesInitialize();
  (VOID) LocateDxeServicesTable();
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  ASSERT(Database != nullptr);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &mDriverHandle, &gEfiDevicePathProtocolGuid, &mDriverHealthManagerFormDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &mDriverHealthManagerConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);

  mDriverHealthManagerHiiHandle =
      HiiAddPackageList(&HEALTH_MANAGER_PACKAGE_GUID, mDriverHandle, kConfigureForms.Data,
                        kManagerForms.Data, HealthManagerStrings, nullptr);
  ASSERT(mDriverHealthManagerHiiHandle != nullptr);
  return EFI_SUCCESS;
}
