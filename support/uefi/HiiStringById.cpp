// String reads and writes through the HII string protocol, with the language choice.
#include "support/uefi/HiiStringById.h"

#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"
#include "support/uefi/BestLanguage.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/VariableAlloc.h"

namespace {

// Reads and writes the strings of a registered package list, turning an optional language into the
// concrete ones that the HII string protocol is asked for. A read collects the package's
// languages, picks one and fetches the text with a size query followed by the real call. A write
// walks the same language list and carries one string id from language to language. Temporary
// buffers are freed before returning, while returned strings and language lists are the caller's
// to free.
constexpr CHAR8 UefiLanguagePrefix[] = "x-UEFI";

// Sets String in one language, or creates it there when *StringId is 0.
[[nodiscard]] EFI_STATUS PutString(EFI_HII_STRING_PROTOCOL *HiiString, EFI_HII_HANDLE HiiHandle,
                                   EFI_STRING_ID *StringId, const CHAR8 *Language,
                                   const CHAR16 *String) {
  // NewString stores the new id through StringId, so the next call with the same variable takes
  // the SetString path and all translations share one id.
  if (*StringId == 0) {
    return HiiString->NewString(HiiString, HiiHandle, StringId, Language, nullptr, String, nullptr);
  }
  return HiiString->SetString(HiiString, HiiHandle, *StringId, Language, String, nullptr);
}

}  // namespace

CHAR8 *HiiGetPackageLanguages(EFI_HII_HANDLE HiiHandle) {
  // clang-format off
  ASSERT(HiiHandle != ((void *) 0));
  // clang-format on
  EFI_HII_STRING_PROTOCOL *HiiString = LocateHiiString();
  if (HiiHandle == nullptr || HiiString == nullptr) {
    return nullptr;
  }
  // One character serves as a valid address for the size query; with size 0 nothing is meant to be
  // stored in it.
  CHAR8 TempSupportedLanguages = '\0';
  UINTN LanguageSize = 0;
  EFI_STATUS Status =
      HiiString->GetLanguages(HiiString, HiiHandle, &TempSupportedLanguages, &LanguageSize);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *SupportedLanguages = (CHAR8 *)AllocatePool(LanguageSize);
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  Status = HiiString->GetLanguages(HiiString, HiiHandle, SupportedLanguages, &LanguageSize);
  if (EFI_ERROR(Status)) {
    FreePool(SupportedLanguages);
    return nullptr;
  }
  return SupportedLanguages;
}

EFI_STRING HiiGetStringById(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                            const CHAR8 *Language) {
  // clang-format off
  ASSERT(HiiHandle != ((void *) 0));
  // clang-format on
  ASSERT(StringId != 0);
  EFI_HII_STRING_PROTOCOL *HiiString = LocateHiiString();
  if (HiiHandle == nullptr || StringId == 0 || HiiString == nullptr) {
    return nullptr;
  }
  // Fetched before the choice, because a language that the package lacks must not be picked.
  CHAR8 *SupportedLanguages = HiiGetPackageLanguages(HiiHandle);
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  // The status is dropped on purpose: the pointer, NULL to begin with, decides below whether there
  // is a platform language to offer and to free.
  CHAR8 *PlatformLanguage = nullptr;
  (VOID) GetGlobalVariableAlloc(u"PlatformLang", (VOID **)&PlatformLanguage, nullptr);
  // The package's own list comes last: its first language is the last resort.
  CHAR8 *BestLanguage = SelectBestLanguage(
      SupportedLanguages, FALSE, Language != nullptr ? Language : "",
      PlatformLanguage != nullptr ? PlatformLanguage : "", SupportedLanguages, nullptr);

  EFI_STRING String = nullptr;
  if (BestLanguage != nullptr) {
    CHAR16 TempString = u'\0';
    UINTN StringSize = 0;
    EFI_STATUS Status = HiiString->GetString(HiiString, BestLanguage, HiiHandle, StringId,
                                             &TempString, &StringSize, nullptr);
    // Any other status, such as an unknown id, leaves String NULL and falls through to the common
    // cleanup.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      String = (EFI_STRING)AllocateZeroedPool(StringSize);
      if (String != nullptr) {
        Status = HiiString->GetString(HiiString, BestLanguage, HiiHandle, StringId, String,
                                      &StringSize, nullptr);
        // The buffer is dropped but the function does not return here, since the language buffers
        // still have to be freed.
        if (EFI_ERROR(Status)) {
          FreePool(String);
          String = nullptr;
        }
      }
    }
    FreePool(BestLanguage);
  }
  if (PlatformLanguage != nullptr) {
    FreePool(PlatformLanguage);
  }
  FreePool(SupportedLanguages);
  return String;
}

EFI_STRING_ID HiiSetStringById(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                               const CHAR16 *String, const CHAR8 *Language) {
  // clang-format off
  ASSERT(HiiHandle != ((void *) 0));
  ASSERT(String != ((void *) 0));
  // clang-format on
  EFI_HII_STRING_PROTOCOL *HiiString = LocateHiiString();
  if (HiiHandle == nullptr || String == nullptr || HiiString == nullptr) {
    return 0;
  }
  // A language named by the caller is used as it is, without the prefix test that the walk below
  // applies.
  if (Language != nullptr) {
    return EFI_ERROR(PutString(HiiString, HiiHandle, &StringId, Language, String)) ? 0 : StringId;
  }
  CHAR8 *Languages = HiiGetPackageLanguages(HiiHandle);
  if (Languages == nullptr) {
    return 0;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Each language is cut out of the list in place, at its ";".
  for (CHAR8 *Current = Languages; *Current != '\0' && !EFI_ERROR(Status);) {
    CHAR8 *Next = Current;
    while (*Next != '\0' && *Next != ';') {
      Next++;
    }
    // Noted before the separator is overwritten: afterwards a cut and the true end look alike, and
    // stepping past the true end would read beyond the buffer.
    BOOLEAN Last = *Next == '\0';
    *Next = '\0';
    // The compared length leaves out the prefix's NUL, so longer names that begin with it are
    // skipped too, as are empty entries.
    if (*Current != '\0' &&
        AsciiStrnCompare(Current, UefiLanguagePrefix, sizeof(UefiLanguagePrefix) - 1) != 0) {
      // For "en-US;x-UEFI;fr-FR" and id 0, en-US creates the string and sets StringId, x-UEFI is
      // passed over, and fr-FR is set under that new id.
      Status = PutString(HiiString, HiiHandle, &StringId, Current, String);
    }
    Current = Last ? Next : Next + 1;
  }
  FreePool(Languages);
  // A failure ends the walk and gives 0, but languages written before it keep the new text.
  return EFI_ERROR(Status) ? 0 : StringId;
}
