// The names the page shows: the driver's and the controller's or child's, through the driver's
// component name 2 or component name protocol in the platform's language.
#include "Guid/GlobalVariable.h"
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "drivers/driver-health/HealthManager.h"
#include "support/base/memory/Guid.h"
#include "support/uefi/BestLanguage.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

// Both protocols begin with the same three members; only the language codes differ.
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetControllerName) ==
                  offsetof(EFI_COMPONENT_NAME2_PROTOCOL, GetControllerName) &&
              offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) ==
                  offsetof(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages));

// Opens the protocol and picks the language to ask it in; HealthGetDriverName and
// HealthGetControllerName both start here. On success *Language is a pool string that the caller
// frees; on failure there is nothing to free. The protocol is opened with GET_PROTOCOL, which
// needs no matching close.
EFI_STATUS HealthGetComponentName(const EFI_GUID *ProtocolGuid, EFI_HANDLE DriverHealthHandle,
                                  VOID **ComponentName, CHAR8 **Language) {
  EFI_STATUS Status = gBS->OpenProtocol(DriverHealthHandle, ProtocolGuid, ComponentName,
                                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The older protocol takes ISO 639 codes such as eng and follows Lang; component name 2 takes
  // RFC 4646 codes such as en-US and follows PlatformLang. Mixing the two would compare codes of
  // different forms.
  const BOOLEAN Iso639 = CompareGuid(ProtocolGuid, &gEfiComponentNameProtocolGuid);
  // Stays null when the variable cannot be read; the fixed default code is still offered to the
  // match.
  CHAR8 *Wanted = nullptr;
  (void)GetGlobalVariableAlloc(Iso639 ? u"Lang" : u"PlatformLang", (VOID **)&Wanted, nullptr);
  *Language = SelectBestLanguage(
      ((EFI_COMPONENT_NAME2_PROTOCOL *)*ComponentName)->SupportedLanguages, Iso639,
      Wanted != nullptr ? Wanted : "", Iso639 ? "eng" : "en-US", nullptr);
  if (Wanted != nullptr) {
    FreePool(Wanted);
  }
  return *Language == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS HealthGetDriverName(EFI_HANDLE DriverHealthHandle, const EFI_GUID *ProtocolGuid,
                               const CHAR16 **Name) {
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
  CHAR8 *Language = nullptr;
  EFI_STATUS Status =
      HealthGetComponentName(ProtocolGuid, DriverHealthHandle, (VOID **)&ComponentName, &Language);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The language is needed only for the call, so it is freed whether or not the call succeeds. The
  // name is not freed here; NameOrPathText makes its own copy.
  Status = ComponentName->GetDriverName(ComponentName, Language, Name);
  FreePool(Language);
  return Status;
}

EFI_STATUS HealthGetControllerName(EFI_HANDLE DriverHealthHandle, const EFI_GUID *ProtocolGuid,
                                   EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                   const CHAR16 **Name) {
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
  CHAR8 *Language = nullptr;
  EFI_STATUS Status =
      HealthGetComponentName(ProtocolGuid, DriverHealthHandle, (VOID **)&ComponentName, &Language);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A null ChildHandle asks for the controller's own name, otherwise for the child's.
  Status = ComponentName->GetControllerName(ComponentName, ControllerHandle, ChildHandle, Language,
                                            Name);
  FreePool(Language);
  return Status;
}
