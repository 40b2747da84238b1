// A driver's name for itself, through component name 2 or 1, in the best language.
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/BestLanguage.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

namespace {

// Both revisions have the same layout; only their language lists differ in form, and both
// are matched as RFC 4646 lists here.
const CHAR16 *NameThrough(EFI_HANDLE Handle, const EFI_GUID *Protocol, const CHAR8 *Language) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, &Interface, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Interface == nullptr) {
    return nullptr;
  }
  auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  CHAR8 *Best = BestDriverLanguage(Names->SupportedLanguages, Language);
  const CHAR16 *Name = nullptr;
  EFI_STATUS Status = Names->GetDriverName(Names, Best, &Name);
  if (Best != nullptr) {
    FreePool(Best);
  }
  return EFI_ERROR(Status) ? nullptr : Name;
}

// "PlatformLang" closed by a NUL whether or not the stored value has one, or NULL.
CHAR8 *PlatformLanguageText() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetGlobalVariableAlloc(u"PlatformLang", &Value, &Size))) {
    return nullptr;
  }
  auto *Text = static_cast<CHAR8 *>(AllocateZeroedPool(Size + 1));
  if (Text != nullptr) {
    CopyMem(Text, Value, Size);
  }
  FreePool(Value);
  return Text;
}

}  // namespace

CHAR8 *BestDriverLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  CHAR8 *PlatformLanguage = PlatformLanguageText();
  CHAR8 *Best = SelectBestLanguage(SupportedLanguages, FALSE, Language == nullptr ? "" : Language,
                                   PlatformLanguage == nullptr ? "" : PlatformLanguage,
                                   SupportedLanguages, nullptr);
  if (PlatformLanguage != nullptr) {
    FreePool(PlatformLanguage);
  }
  return Best;
}

const CHAR16 *DriverNameFromHandle(EFI_HANDLE TheHandle, const CHAR8 *Language) {
  const CHAR16 *Name = NameThrough(TheHandle, &gEfiComponentName2ProtocolGuid, Language);
  return Name != nullptr ? Name : NameThrough(TheHandle, &gEfiComponentNameProtocolGuid, Language);
}
