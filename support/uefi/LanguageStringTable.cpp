// Component-name string tables.
#include "support/uefi/LanguageStringTable.h"

#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Keeps texts by language in arrays that end with a NULL Language, and tests languages against
// lists of supported codes. Lookup and add both pass that test first, in steps of three letters
// for ISO 639-2 or by whole ";"-elements otherwise, and then walk the table. Adding moves the
// table to a new array that takes over the old strings, so a caller must go on with the pointer
// left in *Table and hand that one to the free routine at the end.
constexpr UINTN ISO_639_2_CODE_LENGTH = 3;

// Calls Visit (Element, Length) for each ";"-element of List until it returns TRUE; a run of
// ";" after an element is stepped over, a ";" at the start gives one empty element.
template <class Visitor>
BOOLEAN AnyLanguageElement(const CHAR8 *List, Visitor Visit) {
  // Each pass moves List forward: an empty element occurs only at a ";", which the inner loop
  // below then skips. "en;;fr;" gives "en" and "fr"; an empty list gives no call at all.
  while (*List != '\0') {
    UINTN Length = 0;
    while (List[Length] != '\0' && List[Length] != ';') {
      Length++;
    }
    if (Visit(List, Length)) {
      return TRUE;
    }
    List += Length;
    while (*List == ';') {
      List++;
    }
  }
  return FALSE;
}

// The element is the first Length characters of Language.
BOOLEAN ElementStartsLanguage(const CHAR8 *Element, UINTN Length, const CHAR8 *Language) {
  // A prefix test, so an element "en" serves the Language "en-US", but an element "en-US" does not
  // serve "en". Without the length test an empty element would match any Language.
  return Length != 0 && AsciiStrnCompare(Element, Language, Length) == 0;
}

[[nodiscard]] EFI_STATUS CheckLanguageSupported(const CHAR8 *Language,
                                                const CHAR8 *SupportedLanguages,
                                                BOOLEAN Iso639Language) {
  if (!Iso639Language) {
    return FindLanguageInList(SupportedLanguages, Language);
  }
  // A list whose length is no multiple of 3 ends in a short code, never past its NUL.
  for (const CHAR8 *Code = SupportedLanguages; *Code != '\0';
       Code += AsciiStrnLenS(Code, ISO_639_2_CODE_LENGTH)) {
    // Only the first three characters of Language count. In "engfra" the codes compared are "eng"
    // and "fra"; a match across two codes, such as "gfr", is never tried.
    if (AsciiStrnCompare(Language, Code, ISO_639_2_CODE_LENGTH) == 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

}  // namespace

[[nodiscard]] EFI_STATUS FindLanguageInList(const CHAR8 *LanguageList, const CHAR8 *Language) {
  UINTN LanguageLength = AsciiStrLen(Language);
  BOOLEAN Found = AnyLanguageElement(LanguageList, [&](const CHAR8 *Element, UINTN Length) {
    // Lengths are compared first, so "en" does not match the element "en-US"; the table walks use
    // the looser prefix test instead.
    return Length == LanguageLength && CompareMem(Element, Language, Length) == 0;
  });
  return Found ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS LookupLanguageString(const CHAR8 *Language,
                                              const CHAR8 *SupportedLanguages,
                                              const LANGUAGE_STRING_ENTRY *Table,
                                              const CHAR16 **String, BOOLEAN Iso639Language) {
  if (Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == nullptr || Table == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (CheckLanguageSupported(Language, SupportedLanguages, Iso639Language) != EFI_SUCCESS) {
    return EFI_UNSUPPORTED;
  }
  // The first matching entry in table order wins. *String is written only on a match, so on
  // failure it keeps the caller's value.
  for (const LANGUAGE_STRING_ENTRY *Entry = Table; Entry->Language != nullptr; Entry++) {
    if (AnyLanguageElement(Entry->Language, [&](const CHAR8 *Element, UINTN Length) {
          return ElementStartsLanguage(Element, Length, Language);
        })) {
      *String = Entry->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS AddLanguageString(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                           LANGUAGE_STRING_ENTRY **Table,
                                           const CHAR16 *UnicodeString, BOOLEAN Iso639Language) {
  if (Language == nullptr || Table == nullptr || UnicodeString == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (CheckLanguageSupported(Language, SupportedLanguages, Iso639Language) != EFI_SUCCESS) {
    return EFI_UNSUPPORTED;
  }
  // Count ends as the index of the terminator, which is where the new entry goes. A NULL *Table is
  // an empty table and leaves it 0.
  UINTN Count = 0;
  if (*Table != nullptr) {
    for (; (*Table)[Count].Language != nullptr; Count++) {
      if (AnyLanguageElement((*Table)[Count].Language, [&](const CHAR8 *Element, UINTN Length) {
            return Length == 0 || ElementStartsLanguage(Element, Length, Language);
          })) {
        return EFI_ALREADY_STARTED;
      }
    }
  }

  // Two more than Count: the new entry and the terminator. A table with 3 entries gets an array of
  // 5.
  auto *NewTable =
      (LANGUAGE_STRING_ENTRY *)AllocatePool((Count + 2) * sizeof(LANGUAGE_STRING_ENTRY));
  auto *NewLanguage = (CHAR8 *)AllocatePoolCopy(AsciiStrLen(Language) + 1, Language);
  auto *NewString = (CHAR16 *)AllocatePoolCopy(StrSize(UnicodeString), UnicodeString);
  // All three results are tested together, before *Table is touched, so a failure only has to give
  // back the buffers that were obtained.
  if (NewTable == nullptr || NewLanguage == nullptr || NewString == nullptr) {
    VOID *Taken[] = {NewTable, NewLanguage, NewString};
    for (VOID *Buffer : Taken) {
      if (Buffer != nullptr) {
        FreePool(Buffer);
      }
    }
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    // Copies the pointers, not the strings, so a text handed out by an earlier lookup stays valid
    // across an add.
    CopyMem(NewTable, *Table, Count * sizeof(LANGUAGE_STRING_ENTRY));
  }
  NewTable[Count] = LANGUAGE_STRING_ENTRY{NewLanguage, NewString};
  NewTable[Count + 1] = LANGUAGE_STRING_ENTRY{nullptr, nullptr};
  if (*Table != nullptr) {
    // Frees the array alone: its strings now belong to NewTable.
    FreePool(*Table);
  }
  *Table = NewTable;
  return EFI_SUCCESS;
}

EFI_STATUS FreeLanguageStringTable(LANGUAGE_STRING_ENTRY *Table) {
  if (Table == nullptr) {
    return EFI_SUCCESS;
  }
  // The strings go before the array because the walk reads their pointers from it. Both must come
  // from the pool, so a table of string literals must not be passed here.
  for (LANGUAGE_STRING_ENTRY *Entry = Table; Entry->Language != nullptr; Entry++) {
    FreePool((VOID *)Entry->Language);
    if (Entry->UnicodeString != nullptr) {
      FreePool((VOID *)Entry->UnicodeString);
    }
  }
  FreePool(Table);
  return EFI_SUCCESS;
}
