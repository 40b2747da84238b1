// The device manager page's form set, its handle and its callback, which builds the network
// forms as the user enters them.
#include "DeviceManagerStrings.h"
#include "setup/boot-manager-lib/Connect.h"
#include "setup/device-manager-page/DeviceManager.h"
#include "setup/front-page/FrontPage.h"
#include "setup/front-page/SetupPageHandle.h"
#include "support/uefi/IfrBuilder.h"

// Registers the page's form set and rebuilds its variable parts as the user moves through it.
// DeviceManagerConstruct installs the page, connects all handles and builds the main form, in that
// order. From then on the browser drives the page through DeviceManagerUiCallback, which rebuilds
// a network form when the user selects the question that leads to it. gDeviceManagerPrivate holds
// the handles that installing yields and DeviceManagerDestroy gives back.
constinit DEVICE_MANAGER_PRIVATE gDeviceManagerPrivate = {
    nullptr, nullptr, {FrontPageExtractConfig, FrontPageRouteConfig, DeviceManagerUiCallback}};

namespace {

constexpr EFI_GUID kDeviceManagerFormSetGuid = {
    0x3EBFA8E6, 0x511D, 0x4B5B, {0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27}};
constexpr EFI_GUID kDeviceManagerVendorGuid = {
    0x102579A0, 0x3686, 0x466E, {0xAC, 0xD8, 0x80, 0xC0, 0x87, 0x04, 0x4F, 0x4A}};

// Each form: its title line, the generated part between its labels, the way out.
template <typename... Tail>
constexpr auto PageForm(EFI_FORM_ID Id, EFI_STRING_ID Title, EFI_STRING_ID Subtitle,
                        const Tail &...Empty) {
  // Each form gets a start label of its own, derived from its id: an Id of 0x10 would give label
  // 0x110. The end label is the same number in every form. The Empty statements stand after the
  // end label, outside the part that is generated, so they stay on the form whatever is built.
  return ifr::Form(Id, Title, ifr::Subtitle(Subtitle), ifr::Label(UINT16(0x100 + Id)),
                   ifr::Label(LABEL_END), Empty..., ifr::Subtitle(STR_EXIT_STRING));
}

constexpr auto kForms = ifr::FormPackageArray(
    ifr::FormSet(kDeviceManagerFormSetGuid, STR_DEVICE_MANAGER_TITLE, STR_DEVICE_MANAGER_HELP,
                 ifr::Classes(gFrontPageClassGuid),
                 ifr::DefaultStore(STR_EMPTY_STRING, EFI_HII_DEFAULT_CLASS_STANDARD),
                 ifr::DefaultStore(STR_EMPTY_STRING, 0x100),
                 PageForm(DEVICE_MANAGER_FORM_ID, STR_DEVICE_MANAGER_TITLE, STR_DEVICES_LIST,
                          ifr::Subtitle(STR_EMPTY_STRING), ifr::Subtitle(STR_EMPTY_STRING)),
                 PageForm(NETWORK_DEVICE_LIST_FORM_ID, STR_FORM_NETWORK_DEVICE_LIST_TITLE,
                          STR_FORM_NETWORK_DEVICE_LIST_SUBTITLE, ifr::Subtitle(STR_EMPTY_STRING)),
                 PageForm(NETWORK_DEVICE_FORM_ID, STR_FORM_NETWORK_DEVICE_TITLE_MAC,
                          STR_FORM_NETWORK_DEVICE_SUBTITLE, ifr::Subtitle(STR_EMPTY_STRING))));

constinit SETUP_PAGE_DEVICE_PATH mDeviceManagerDevicePath =
    SetupPageDevicePath(kDeviceManagerVendorGuid);

}  // namespace

const EFI_GUID *DeviceManagerFormSetGuid() { return &kDeviceManagerFormSetGuid; }

VOID DeviceManagerConstruct() {
  gDeviceManagerPrivate.HiiHandle =
      SetupPageInstall(&gDeviceManagerPrivate.DriverHandle, &mDeviceManagerDevicePath,
                       &gDeviceManagerPrivate.ConfigAccess, &kDeviceManagerFormSetGuid, kForms.Data,
                       DeviceManagerStrings);
  // The network list needs every handle connected.
  BootManagerConnectAll();
  // Only the main form is built here. The two network forms have nothing between their labels
  // until the callback builds them.
  DeviceManagerBuildForm(DEVICE_MANAGER_FORM_ID);
}

VOID DeviceManagerDestroy() {
  SetupPageRemove(&gDeviceManagerPrivate.DriverHandle, &gDeviceManagerPrivate.HiiHandle,
                  &mDeviceManagerDevicePath, &gDeviceManagerPrivate.ConfigAccess);
  DeviceManagerFreeMacList();
}

EFI_STATUS EFIAPI DeviceManagerUiCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                          EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                          UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                          EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // The browser sends CHANGING before it acts on the selection, so a form rebuilt now is ready
  // when it is shown.
  if (Action != EFI_BROWSER_ACTION_CHANGING) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Every id from QUESTION_NETWORK_DEVICE_ID through 0x2FFF, both included, stands for one device.
  // The selection has to be made before the build, because DeviceManagerBuildForm is told only the
  // form and not the device. Any other id builds nothing and still returns success.
  if (QuestionId >= QUESTION_NETWORK_DEVICE_ID && QuestionId <= 0x2FFF) {
    DeviceManagerSelectMac(QuestionId);
    DeviceManagerBuildForm(NETWORK_DEVICE_FORM_ID);
  } else if (QuestionId == QUESTION_NETWORK_DEVICE_LIST_ID) {
    DeviceManagerBuildForm(NETWORK_DEVICE_LIST_FORM_ID);
  }
  return EFI_SUCCESS;
}
