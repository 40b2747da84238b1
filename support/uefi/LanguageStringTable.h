// Component-name string tables: texts by language, and the support tests of the component name
// protocols (ISO 639-2 lists such as "engfra", RFC 4646 lists such as "en;fr").
#pragma once

#include "Uefi/BaseType.h"

// Language lists the codes of the entry, separated by ";". A table ends with an entry whose
// Language is NULL. Tables built by AddLanguageString own both strings of every entry.
struct LANGUAGE_STRING_ENTRY {
  const CHAR8 *Language;
  const CHAR16 *UnicodeString;
};

// EFI_SUCCESS when one ";"-element of LanguageList is exactly Language.
[[nodiscard]] EFI_STATUS FindLanguageInList(const CHAR8 *LanguageList, const CHAR8 *Language);

// *String receives the table's own text (not a copy) for Language. EFI_INVALID_PARAMETER for a
// NULL Language or String; EFI_UNSUPPORTED when Language is not supported or not in the table.
[[nodiscard]] EFI_STATUS LookupLanguageString(const CHAR8 *Language,
                                              const CHAR8 *SupportedLanguages,
                                              const LANGUAGE_STRING_ENTRY *Table,
                                              const CHAR16 **String, BOOLEAN Iso639Language);

// Replaces *Table by a new array with one more entry holding pool copies of Language and
// UnicodeString. EFI_ALREADY_STARTED when the table has Language already; on
// EFI_OUT_OF_RESOURCES the old table stays.
[[nodiscard]] EFI_STATUS AddLanguageString(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                           LANGUAGE_STRING_ENTRY **Table,
                                           const CHAR16 *UnicodeString, BOOLEAN Iso639Language);

// Frees a table built by AddLanguageString with its strings; NULL does nothing.
[[nodiscard]] EFI_STATUS FreeLanguageStringTable(LANGUAGE_STRING_ENTRY *Table);
