// Component-name string tables: language lists, lookup and growth.
#include "support/uefi/LanguageStringTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

TEST(FindLanguageInList, MatchesWholeElementsOnly) {
  struct Case {
    const char *List;
    const char *Language;
    EFI_STATUS Expected;
  };
  // The rows cover partial matches in both directions: "f" is only the start of an element, and
  // "fr-CA" only starts with one. Empty elements between, before or after the separators are
  // skipped, and an empty list matches nothing.
  constexpr Case Cases[] = {
      {"en;fr", "fr", EFI_SUCCESS},      {"en;fr", "en", EFI_SUCCESS},
      {"en;fr", "f", EFI_UNSUPPORTED},   {"en;fr", "fr-CA", EFI_UNSUPPORTED},
      {";;en;;;fr;", "fr", EFI_SUCCESS}, {"", "en", EFI_UNSUPPORTED},
      {"en-US", "en", EFI_UNSUPPORTED},  {"en", "en-US", EFI_UNSUPPORTED},
  };
  for (const Case &Row : Cases) {
    EXPECT_EQ(FindLanguageInList(Row.List, Row.Language), Row.Expected)
        << "\"" << Row.List << "\" \"" << Row.Language << "\"";
  }
}

// The first entry has only empty elements, so its text must never be found. The entry with null
// pointers ends the table, and the code that walks it relies on that.
constexpr LANGUAGE_STRING_ENTRY Names[] = {
    {";;", u"never"},
    {"eng;en", u"English"},
    {"fra;fr", u"French"},
    {nullptr, nullptr},
};

TEST(LookupLanguageString, FindsTheEntryOfASupportedLanguage) {
  struct Case {
    const char *Language;
    const char *Supported;
    bool Iso639;
    EFI_STATUS Expected;
    const char16_t *Text;
  };
  // With Iso639 set, the supported list is a run of three-letter codes without separators, so
  // "engfra" means eng and fra. Otherwise it is separated by semicolons. A language must be both
  // supported and in the table: "de" fails although it is supported, while "en-US" finds the
  // English entry because its element "en" starts the request.
  constexpr Case Cases[] = {
      {"en", "en", false, EFI_SUCCESS, u"English"},
      {"fr", "fr", false, EFI_SUCCESS, u"French"},
      // A driver that supports several languages gives each of them.
      {"fr", "en;fr", false, EFI_SUCCESS, u"French"},
      {"en-US", "en-US", false, EFI_SUCCESS, u"English"},
      {"fr", "en", false, EFI_UNSUPPORTED, nullptr},
      {"de", "en;fr;de", false, EFI_UNSUPPORTED, nullptr},
      {"eng", "engfra", true, EFI_SUCCESS, u"English"},
      {"fra", "engfra", true, EFI_SUCCESS, u"French"},
      {"fra", "eng", true, EFI_UNSUPPORTED, nullptr},
      {"deu", "engdeu", true, EFI_UNSUPPORTED, nullptr},
      {"fr", "engfra", true, EFI_UNSUPPORTED, nullptr},
  };
  for (const Case &Row : Cases) {
    const CHAR16 *Text = nullptr;
    EXPECT_EQ(LookupLanguageString(Row.Language, Row.Supported, Names, &Text, Row.Iso639),
              Row.Expected)
        << Row.Language << " in " << Row.Supported;
    // Text in the row only says whether a string is expected. The comparison is by pointer, and
    // the first letter of the language picks the entry: 'e' for Names[1], otherwise Names[2].
    if (Row.Text != nullptr) {
      // The table's own text, not a copy.
      EXPECT_EQ(Text, Row.Language[0] == 'e' ? Names[1].UnicodeString : Names[2].UnicodeString)
          << Row.Language << " in " << Row.Supported;
    }
  }
}

TEST(LookupLanguageString, MissingArgumentsAreRefused) {
  const CHAR16 *Text = nullptr;
  // A missing language or output pointer is an invalid parameter, while a missing supported list
  // or table counts as unsupported. None of these calls writes to Text.
  EXPECT_EQ(LookupLanguageString(nullptr, "en", Names, &Text, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupLanguageString("en", "en", Names, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupLanguageString("en", nullptr, Names, &Text, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupLanguageString("en", "en", nullptr, &Text, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(Text, nullptr);
}

// What a table holds, as text.
std::vector<std::string> Entries(const LANGUAGE_STRING_ENTRY *Table) {
  std::vector<std::string> Result;
  // A null table gives an empty result, and the walk stops at the entry whose Language is null.
  for (; Table != nullptr && Table->Language != nullptr; Table++) {
    std::u16string Text(Table->UnicodeString);
    // Each 16-bit character is narrowed to a char, which is enough for the ASCII texts these tests
    // store.
    Result.push_back(std::string(Table->Language) + "=" + std::string(Text.begin(), Text.end()));
  }
  return Result;
}

TEST(AddLanguageString, GrowsTheTableByReplacementWithCopies) {
  ImagePlatform Firmware;
  LANGUAGE_STRING_ENTRY *Table = nullptr;
  // Local arrays give addresses that can be compared with those in the table, which shows that
  // both strings were copied. The caller's buffers need not outlive the call.
  char Language[] = "eng";
  char16_t Text[] = u"Disk";
  ASSERT_EQ(AddLanguageString(Language, "eng", &Table, Text, TRUE), EFI_SUCCESS);
  // The first array's address is kept to show that growing allocates a new array and frees the old
  // one. Callers must therefore reread Table after each add and not hold on to earlier pointers.
  LANGUAGE_STRING_ENTRY *First = Table;
  EXPECT_NE(Table[0].Language, Language);
  EXPECT_NE(Table[0].UnicodeString, Text);
  ASSERT_EQ(AddLanguageString("en", "en", &Table, u"Disk", FALSE), EFI_SUCCESS);
  EXPECT_NE(Table, First);
  EXPECT_THAT(Entries(Table), ElementsAre("eng=Disk", "en=Disk"));
  // The new array and the four strings; the first array is gone.
  EXPECT_EQ(Firmware.LivePool.size(), 5u);
  EXPECT_EQ(Firmware.LivePool.count(First), 0u);

  const CHAR16 *Found = nullptr;
  EXPECT_EQ(LookupLanguageString("en", "en", Table, &Found, FALSE), EFI_SUCCESS);
  // Lookup hands out the table's own string, so Found is valid only until the table is freed
  // below.
  EXPECT_EQ(Found, Table[1].UnicodeString);

  EXPECT_EQ(FreeLanguageStringTable(Table), EFI_SUCCESS);
  EXPECT_TRUE(Firmware.LivePool.empty());
  EXPECT_EQ(FreeLanguageStringTable(nullptr), EFI_SUCCESS);
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

TEST(AddLanguageString, RefusesDuplicatesAndUnsupportedLanguages) {
  ImagePlatform Firmware;
  LANGUAGE_STRING_ENTRY *Table = nullptr;
  // The supported list includes "e" so that the later add of "e" is decided by the table's
  // contents and not refused as unsupported.
  ASSERT_EQ(AddLanguageString("en", "en;en-US;e", &Table, u"One", FALSE), EFI_SUCCESS);
  LANGUAGE_STRING_ENTRY *Before = Table;
  EXPECT_EQ(AddLanguageString("en", "en;en-US;e", &Table, u"Two", FALSE), EFI_ALREADY_STARTED);
  // An element that starts the new language already covers it.
  EXPECT_EQ(AddLanguageString("en-US", "en;en-US;e", &Table, u"Two", FALSE), EFI_ALREADY_STARTED);
  EXPECT_EQ(AddLanguageString("fr", "en;en-US;e", &Table, u"Two", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(AddLanguageString("fra", "eng", &Table, u"Two", TRUE), EFI_UNSUPPORTED);
  // A refused add must leave the caller's pointer as it was.
  EXPECT_EQ(Table, Before);
  // "e" is not covered by "en".
  EXPECT_EQ(AddLanguageString("e", "en;en-US;e", &Table, u"Three", FALSE), EFI_SUCCESS);
  EXPECT_THAT(Entries(Table), ElementsAre("en=One", "e=Three"));
  EXPECT_EQ(FreeLanguageStringTable(Table), EFI_SUCCESS);

  // An empty element covers everything.
  LANGUAGE_STRING_ENTRY WithEmpty[] = {{";en", u"x"}, {nullptr, nullptr}};
  // This table lives on the stack, so it must not be replaced or freed; the calls below are all
  // refused before that could happen.
  LANGUAGE_STRING_ENTRY *Static = WithEmpty;
  EXPECT_EQ(AddLanguageString("fr", "fr", &Static, u"y", FALSE), EFI_ALREADY_STARTED);
  EXPECT_EQ(AddLanguageString(nullptr, "fr", &Static, u"y", FALSE), EFI_INVALID_PARAMETER);
  // The empty element would cover "fr" here too, so EFI_UNSUPPORTED shows that the supported list
  // is checked before the table is searched.
  EXPECT_EQ(AddLanguageString("fr", nullptr, &Static, u"y", FALSE), EFI_UNSUPPORTED);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(AddLanguageString, ExhaustedPoolLeavesTheOldTable) {
  // An add makes three allocations: the new array and copies of the language and the text. Letting
  // 0, 1 or 2 succeed makes each of them fail in turn; with 3 the add would go through.
  for (long Succeeding = 0; Succeeding < 3; Succeeding++) {
    ImagePlatform Firmware;
    LANGUAGE_STRING_ENTRY *Table = nullptr;
    ASSERT_EQ(AddLanguageString("en", "en;fr", &Table, u"One", FALSE), EFI_SUCCESS);
    // The snapshot is taken after the first add. Equality later on shows both that the partial
    // allocations were given back and that the old table's buffers are still held.
    std::set<VOID *> Before = Firmware.LivePool;
    Firmware.PoolAllocationsBeforeFailure = Succeeding;
    EXPECT_EQ(AddLanguageString("fr", "en;fr", &Table, u"Deux", FALSE), EFI_OUT_OF_RESOURCES)
        << Succeeding << " allocations succeed";
    EXPECT_EQ(Firmware.LivePool, Before) << Succeeding << " allocations succeed";
    EXPECT_THAT(Entries(Table), ElementsAre("en=One"));
    Firmware.PoolAllocationsBeforeFailure = -1;
    EXPECT_EQ(FreeLanguageStringTable(Table), EFI_SUCCESS);
  }
}

}  // namespace
