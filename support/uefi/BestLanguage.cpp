// Best language choice in ISO 639-2 and RFC 4646 modes.
#include "support/uefi/BestLanguage.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr UINTN ISO_639_2_CODE_LENGTH = 3;

// Characters up to the next ";" or the end.
UINTN LanguageCodeLength(const CHAR8 *Code) {
  UINTN Length = 0;
  while (Code[Length] != '\0' && Code[Length] != ';') {
    Length++;
  }
  return Length;
}

// Characters equal over Length (which may be 0).
BOOLEAN PrefixEqual(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  return Length == 0 || AsciiStrnCompare(First, Second, Length) == 0;
}

CHAR8 *CopyCode(const CHAR8 *Code, UINTN Length) {
  auto *Copy = (CHAR8 *)AllocatePool(Length + 1);
  if (Copy != nullptr) {
    CopyMem(Copy, Code, Length);
    Copy[Length] = '\0';
  }
  return Copy;
}

// The 3-character code of Supported whose first characters are those of Language.
const CHAR8 *FindIso639(const CHAR8 *Supported, const CHAR8 *Language, UINTN *CodeLength) {
  UINTN CompareLength = MIN(ISO_639_2_CODE_LENGTH, AsciiStrLen(Language));
  while (*Supported != '\0') {
    // A list whose length is no multiple of 3 ends in a short code, never past its NUL.
    UINTN Length = AsciiStrnLenS(Supported, ISO_639_2_CODE_LENGTH);
    if (PrefixEqual(Supported, Language, CompareLength)) {
      *CodeLength = Length;
      return Supported;
    }
    Supported += Length;
  }
  return nullptr;
}

// The first code of Supported, at least Length characters long, that starts with the first
// Length characters of Language.
const CHAR8 *FindRfc4646(const CHAR8 *Supported, const CHAR8 *Language, UINTN Length,
                         UINTN *CodeLength) {
  while (*Supported != '\0') {
    while (*Supported == ';') {
      Supported++;
    }
    if (*Supported == '\0') {
      break;
    }
    UINTN Candidate = LanguageCodeLength(Supported);
    if (Candidate >= Length && PrefixEqual(Supported, Language, Length)) {
      *CodeLength = Candidate;
      return Supported;
    }
    Supported += Candidate;
  }
  return nullptr;
}

// Tries Language and then its shorter forms: "en-US" is cut back to "en".
const CHAR8 *FindRfc4646WithFallback(const CHAR8 *Supported, const CHAR8 *Language,
                                     UINTN *CodeLength) {
  for (UINTN Length = LanguageCodeLength(Language); Length > 0;) {
    const CHAR8 *Found = FindRfc4646(Supported, Language, Length, CodeLength);
    if (Found != nullptr) {
      return Found;
    }
    do {
      Length--;
    } while (Length > 0 && Language[Length] != '-');
  }
  return nullptr;
}

}  // namespace

CHAR8 *EFIAPI SelectBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...) {
  // clang-format off
  ASSERT(SupportedLanguages != ((void *) 0));
  // clang-format on
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  VA_LIST Args;
  VA_START(Args, Iso639Language);
  CHAR8 *Best = nullptr;
  for (const CHAR8 *Language = VA_ARG(Args, const CHAR8 *); Language != nullptr;
       Language = VA_ARG(Args, const CHAR8 *)) {
    UINTN CodeLength = 0;
    const CHAR8 *Found = Iso639Language != 0
                             ? FindIso639(SupportedLanguages, Language, &CodeLength)
                             : FindRfc4646WithFallback(SupportedLanguages, Language, &CodeLength);
    if (Found != nullptr) {
      Best = CopyCode(Found, CodeLength);
      break;
    }
  }
  VA_END(Args);
  return Best;
}
