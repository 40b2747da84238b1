// The name a driver gives a controller it reports on, for the repair's messages and log.
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "setup/boot-manager-lib/DriverHealth.h"
#include "support/base/string/String.h"
#include "support/uefi/BestLanguage.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

namespace {

// The protocol's best language for the variable's value, else for the fallback; a new pool
// string or NULL.
CHAR8 *BestLanguageOf(const CHAR8 *SupportedLanguages, BOOLEAN Iso639, const CHAR16 *Variable,
                      const CHAR8 *Fallback) {
  // An absent variable is no error: Language stays NULL and Fallback still takes part in the
  // choice.
  CHAR8 *Language = nullptr;
  (void)GetGlobalVariableAlloc(Variable, (VOID **)&Language, nullptr);
  CHAR8 *Best = SelectBestLanguage(SupportedLanguages, Iso639, Language != nullptr ? Language : "",
                                   Fallback, nullptr);
  if (Language != nullptr) {
    FreePool(Language);
  }
  return Best;
}

}  // namespace

// The newer name protocol is preferred, and the older one is asked only when the driver lacks the
// newer, not when the newer yields no name. The device path text stands in after either. The
// caller frees the result.
CHAR16 *BmGetComponentName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                           EFI_HANDLE ChildHandle) {
  CHAR16 *ComponentName = nullptr;
  const CHAR16 *Name = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2 = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL *ComponentName1 = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentName2ProtocolGuid,
                                     (VOID **)&ComponentName2))) {
    // This protocol lists its languages as RFC 4646 tags such as en-US, hence FALSE for Iso639 and
    // the PlatformLang variable.
    CHAR8 *Language =
        BestLanguageOf(ComponentName2->SupportedLanguages, FALSE, u"PlatformLang", "en-US");
    // A record of the driver as a whole has no controller to name: the driver is named.
    if (Language != nullptr &&
        !EFI_ERROR(ControllerHandle == nullptr
                       ? ComponentName2->GetDriverName(ComponentName2, Language, &Name)
                       : ComponentName2->GetControllerName(ComponentName2, ControllerHandle,
                                                           ChildHandle, Language, &Name)) &&
        Name != nullptr) {
      // Name points at the driver's own string, so it is copied to give the caller something it
      // may free. StrSize counts the terminator: "Disk" takes 10 bytes.
      ComponentName = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
    }
    if (Language != nullptr) {
      FreePool(Language);
    }
  } else if (!EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentNameProtocolGuid,
                                            (VOID **)&ComponentName1))) {
    // The older protocol uses three-letter ISO 639-2 codes, so the format flag, the variable and
    // the fallback all change together; mixing them would find no match.
    CHAR8 *Language = BestLanguageOf(ComponentName1->SupportedLanguages, TRUE, u"Lang", "eng");
    if (Language != nullptr &&
        !EFI_ERROR(ControllerHandle == nullptr
                       ? ComponentName1->GetDriverName(ComponentName1, Language, &Name)
                       : ComponentName1->GetControllerName(ComponentName1, ControllerHandle,
                                                           ChildHandle, Language, &Name)) &&
        Name != nullptr) {
      ComponentName = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
    }
    if (Language != nullptr) {
      FreePool(Language);
    }
  }
  // Reached with NULL when neither protocol is present, no language fits, the driver returns an
  // error or no name, or the copy fails.
  if (ComponentName == nullptr) {
    // The most specific handle wins: a child before its controller, and the driver when the record
    // has neither.
    EFI_HANDLE Described = ChildHandle != nullptr        ? ChildHandle
                           : ControllerHandle != nullptr ? ControllerHandle
                                                         : DriverHealthHandle;
    // The path is not freed here; the text made from it is a new string. A handle without a path
    // leaves the result NULL, so callers must be ready for that.
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Described);
    ComponentName = Path == nullptr ? nullptr : ConvertDevicePathToText(Path, FALSE, TRUE);
  }
  return ComponentName;
}
