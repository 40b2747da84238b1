// VmSettingsDriver's entry and unload: the stored preference applied, the page published on the
// image handle, and the wait for a graphics output whose modes the page lists.
#include "Protocol/DevicePath.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "VmSettingsStrings.h"
#include "drivers/platform-settings/VmSettings.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Publishes a setup page on the driver's image handle and then waits for a graphics output to
// appear. Entry applies the stored configuration, installs the device path and config access
// protocols, registers the forms under this handle, and arms mGopEvent. Each failure after the
// protocols are installed takes back what was set up before it. Unload reads mGopEvent to tell
// whether the wait is still on or a mode list is held, then removes the page.
constinit EFI_HII_HANDLE mVmSettingsHiiHandle = nullptr;

namespace {

using ifr::Question;

constexpr EFI_VARSTORE_ID kStore = 1;

// Built at compile time. The string question is bound by offset to MAIN_FORM_STATE, so the store's
// size and the field's place follow that structure. Questions 3 and 4 carry the callback flag, so
// the browser reports them to the config access protocol; their numbers must match what its
// callback expects.
constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    gPlatformConfigFormSetGuid, STR_FORMSET_TITLE, STR_FORMSET_HELP,
    ifr::Classes(gPlatformSetupFormSetClassGuid),
    ifr::DefaultStore(STR_EMPTY, EFI_HII_DEFAULT_CLASS_STANDARD),
    ifr::DefaultStore(STR_EMPTY, 0x100),
    ifr::VarStore(gPlatformConfigFormSetGuid, kStore, sizeof(MAIN_FORM_STATE), "MainFormState"),
    ifr::Form(1, STR_MAIN_FORM_TITLE,
              ifr::String({1, kStore, offsetof(MAIN_FORM_STATE, CurrentPreference),
                           STR_PREFERENCE_PROMPT, STR_PREFERENCE_HELP, EFI_IFR_FLAG_READ_ONLY},
                          0, 16),
              ifr::Label(1),
              ifr::Action({3, 0, 0, STR_COMMIT_PROMPT, STR_EMPTY, EFI_IFR_FLAG_CALLBACK}, 0),
              ifr::Action({4, 0, 0, STR_DISCARD_PROMPT, STR_EMPTY, EFI_IFR_FLAG_CALLBACK}, 0))));

// The two nodes must lie back to back, since a reader steps from one to the next by the length in
// the node header.
struct PAGE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The length is stored as two bytes, low byte first, and the initializer fills in just the low
// one. The check pins the node at 20 bytes, so {20, 0} is right.
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
constinit PAGE_DEVICE_PATH mDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     gVmSettingsDriverFileGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// The interface pointers must be the ones given at installation, as the firmware matches on them.
[[nodiscard]] EFI_STATUS UninstallPage(EFI_HANDLE ImageHandle) {
  return gBS->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDevicePathProtocolGuid,
                                                  &mDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                  &mVmSettingsConfigAccess, nullptr);
}

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI VmSettingsDriverEntry(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  ASSERT_EFI_ERROR(Status);
  // Without the loaded image protocol the driver still runs, but no unload routine is registered.
  if (!EFI_ERROR(Status)) {
    LoadedImage->Unload = VmSettingsDriverUnload;
  }

  // Runs before the steps that can make entry fail, so the configuration is attempted even if the
  // page cannot be published.
  ExecutePlatformConfig();

  // ImageHandle is not null, so the protocols are added to the existing image handle instead of a
  // new one.
  Status = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiDevicePathProtocolGuid,
                                                  &mDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                  &mVmSettingsConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mVmSettingsHiiHandle = HiiAddPackageList(&gVmSettingsDriverFileGuid, ImageHandle, kForms.Data,
                                           VmSettingsStrings, nullptr);
  if (mVmSettingsHiiHandle == nullptr) {
    (VOID) UninstallPage(ImageHandle);
    return EFI_OUT_OF_RESOURCES;
  }
  Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GopInstalledNotify, nullptr, &mGopEvent);
  if (!EFI_ERROR(Status)) {
    Status = gBS->RegisterProtocolNotify((EFI_GUID *)&gEfiGraphicsOutputProtocolGuid, mGopEvent,
                                         &mGopRegistration);
    // Closed here because only this path has an event to close; when CreateEvent fails there is
    // none.
    if (EFI_ERROR(Status)) {
      (VOID) gBS->CloseEvent(mGopEvent);
    }
  }
  // Shared by both failures above. The forms go first and the protocols they depend on after them.
  if (EFI_ERROR(Status)) {
    mGopEvent = nullptr;
    HiiRemovePackageList(mVmSettingsHiiHandle);
    mVmSettingsHiiHandle = nullptr;
    (VOID) UninstallPage(ImageHandle);
    return Status;
  }
  // An output installed before this driver is handled now.
  Status = gBS->SignalEvent(mGopEvent);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VmSettingsDriverUnload(EFI_HANDLE ImageHandle) {
  // A live event means the wait is still on and there are no modes to free. A null event means the
  // list was taken and is owned here. The ASSERTs check this pairing.
  if (mGopEvent != nullptr) {
    // clang-format off
    ASSERT(mGopModes == ((void *) 0));
    // clang-format on
    (VOID) gBS->CloseEvent(mGopEvent);
    mGopEvent = nullptr;
    mGopRegistration = nullptr;
  } else {
    // clang-format off
    ASSERT(mGopModes != ((void *) 0));
    // clang-format on
    FreePool(mGopModes);
    mGopModes = nullptr;
    mNumGopModes = 0;
  }
  // Done in both cases, forms before protocols, so the page is gone before its config access
  // interface is.
  HiiRemovePackageList(mVmSettingsHiiHandle);
  mVmSettingsHiiHandle = nullptr;
  (VOID) UninstallPage(ImageHandle);
  return EFI_SUCCESS;
}
