// Device paths as text, and the comparator that orders paths by their text.
#include "support/uefi/DevicePathText.h"

#include "Protocol/DevicePathToText.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/UnicodeCollationLookup.h"

namespace {

// Turns device paths into text through a protocol that is looked up at first use and kept in this
// pointer, and orders paths by that text. CompareDevicePathsByText only fetches a collation and
// hands on to CompareDevicePathsByTextWith, which converts both paths, compares the texts and
// frees them. Both conversions go through the same kept pointer.
constinit EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibDevicePathToText = nullptr;

// Only a successful lookup is kept; after a failure the pointer stays null and the next call tries
// again.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *LocateDevicePathToText() {
  if (mDevicePathLibDevicePathToText == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &Interface))) {
      mDevicePathLibDevicePathToText = (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *)Interface;
    }
  }
  return mDevicePathLibDevicePathToText;
}

}  // namespace

CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts) {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = LocateDevicePathToText();
  if (ToText == nullptr) {
    return nullptr;
  }
  return ToText->ConvertDevicePathToText(DevicePath, DisplayOnly, AllowShortcuts);
}

INTN EFIAPI CompareDevicePathsByText(const VOID *Buffer1, const VOID *Buffer2) {
  return CompareDevicePathsByTextWith(LocateUnicodeCollation2(), Buffer1, Buffer2);
}

INTN CompareDevicePathsByTextWith(EFI_UNICODE_COLLATION_PROTOCOL *Collation, const VOID *Buffer1,
                                  const VOID *Buffer2) {
  // The sort hands over the addresses of two elements, and each element is itself a path pointer,
  // hence the extra dereference.
  auto *DevicePath1 = *(const EFI_DEVICE_PATH_PROTOCOL *const *)Buffer1;
  auto *DevicePath2 = *(const EFI_DEVICE_PATH_PROTOCOL *const *)Buffer2;
  if (DevicePath1 == nullptr) {
    return DevicePath2 == nullptr ? 0 : -1;
  }
  if (DevicePath2 == nullptr) {
    return 1;
  }
  // Shortcuts are off so that shortened forms do not hide differences between paths. Both texts
  // are owned here, so every branch below runs on to the frees.
  CHAR16 *Text1 = ConvertDevicePathToText(DevicePath1, FALSE, FALSE);
  CHAR16 *Text2 = ConvertDevicePathToText(DevicePath2, FALSE, FALSE);
  INTN Result;
  if (Text1 == nullptr) {
    Result = -1;
  } else if (Text2 == nullptr) {
    Result = 1;
  } else {
    // Without the collation (the shell's assertion returns) the texts compare equal.
    Result = Collation != nullptr ? Collation->StriColl(Collation, Text1, Text2) : 0;
  }
  if (Text1 != nullptr) {
    FreePool(Text1);
  }
  if (Text2 != nullptr) {
    FreePool(Text2);
  }
  return Result;
}
