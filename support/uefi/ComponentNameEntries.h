// The entries of a driver's two component name protocols, over one table of driver names and
// one routine that names a controller or child: the protocols differ only in the form of their
// language codes, ISO 639-2 ("eng") for the first and RFC 4646 ("en") for the second.
#pragma once

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "support/uefi/LanguageStringTable.h"

// Iso639 says which form Language and SupportedLanguages are in.
using ComponentControllerName = EFI_STATUS (*)(EFI_HANDLE Controller, EFI_HANDLE Child,
                                               const CHAR8 *Language,
                                               const CHAR8 *SupportedLanguages, BOOLEAN Iso639,
                                               const CHAR16 **Name);

template <const LANGUAGE_STRING_ENTRY *DriverNames, ComponentControllerName ControllerName>
struct ComponentNameEntries {
  [[nodiscard]] static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                       CONST CHAR8 *Language,
                                                       CONST CHAR16 **DriverName) {
    return LookupLanguageString(Language, This->SupportedLanguages, DriverNames, DriverName, TRUE);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                        CONST CHAR8 *Language,
                                                        CONST CHAR16 **DriverName) {
    return LookupLanguageString(Language, This->SupportedLanguages, DriverNames, DriverName, FALSE);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                           EFI_HANDLE Controller, EFI_HANDLE Child,
                                                           CONST CHAR8 *Language,
                                                           CONST CHAR16 **Name) {
    return ControllerName(Controller, Child, Language, This->SupportedLanguages, TRUE, Name);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                            EFI_HANDLE Controller, EFI_HANDLE Child,
                                                            CONST CHAR8 *Language,
                                                            CONST CHAR16 **Name) {
    return ControllerName(Controller, Child, Language, This->SupportedLanguages, FALSE, Name);
  }

  static constexpr EFI_COMPONENT_NAME_PROTOCOL ComponentName = {GetDriverName, GetControllerName,
                                                                "eng"};
  static constexpr EFI_COMPONENT_NAME2_PROTOCOL ComponentName2 = {GetDriverName2,
                                                                  GetControllerName2, "en"};
};
