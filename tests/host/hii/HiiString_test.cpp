// The HII string protocol: strings by id with the language fallback, set and new strings,
// languages and secondary languages, and the strings an export then carries.
#include "host/hii/HiiServices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/host/hii/PackageBytes.h"

namespace {

using namespace kest::hii::test;

// Used both for the list that is added and for the expected exports, because the exported list
// header repeats it.
constexpr EFI_GUID kGuid = {0xABCDEF01, 0x2345, 0x6789, {1, 3, 5, 7, 9, 11, 13, 15}};

// GoogleTest builds the fixture and runs SetUp anew for each test, so ids handed out in one test
// do not shift those in another. The order of the members matters, since each protocol pointer is
// taken from Hii, which in turn needs Host.
class HiiStringTest : public testing::Test {
 protected:
  kest::dxe::Platform Host;
  kest::hii::HiiServices Hii{Host};
  const EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database.Protocol();
  const EFI_HII_STRING_PROTOCOL *Str = Hii.Strings.Protocol();
  EFI_HII_HANDLE Handle = nullptr;

  void SetUp() override {
    // en-US has ids 1-3; fr-FR, which also serves fr-CA, has 1 and 3; x-UEFI-ns has 1.
    Bytes List = ListBytes(
        kGuid, {StringPackageBytes("en-US", {Ucs2(u"Yes"), Ucs2(u"No"), Ucs2(u"Maybe")}),
                StringPackageBytes("fr-FR;fr-CA", {Ucs2(u"Oui"), Skip1(1), Ucs2(u"Peut-etre")}),
                StringPackageBytes("x-UEFI-ns", {Ucs2(u"KEYWORD")})});
    // A fatal failure here keeps GoogleTest from running the test body, which would otherwise work
    // on a null Handle. The local bytes are gone once SetUp returns, so later lookups need the
    // database to hold its own copy.
    ASSERT_EQ(Db->NewPackageList(Db, AsList(List), nullptr, &Handle), EFI_SUCCESS);
  }

  // Queries the size and then reads into a buffer of that size. Sizes are in bytes and include the
  // terminating NUL: for "Yes" the query gives 8, the buffer holds 4 characters, and 3 remain once
  // the NUL is dropped.
  [[nodiscard]] EFI_STATUS Get(const char *Language, EFI_STRING_ID Id, std::u16string *Out) const {
    UINTN Size = 0;
    EFI_STATUS Status = Str->GetString(Str, Language, Handle, Id, nullptr, &Size, nullptr);
    // Lookup errors already surface in the size query. They are passed on as they are and Out
    // stays untouched, which lets the tests tell a missing language from a missing id.
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    // Filled with question marks so that a character the protocol fails to write shows up in the
    // text comparison.
    std::u16string Buffer(Size / 2, u'?');
    Status = Str->GetString(Str, Language, Handle, Id, Buffer.data(), &Size, nullptr);
    EXPECT_EQ(Size, Buffer.size() * 2);
    Buffer.pop_back();
    *Out = Buffer;
    return Status;
  }

  // Returns the list's language string without its NUL. The size includes that NUL, so the
  // fixture's three languages need 21 + 1 = 22 bytes.
  std::string Languages() const {
    UINTN Size = 0;
    EXPECT_EQ(Str->GetLanguages(Str, Handle, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
    std::string Out(Size, '?');
    EXPECT_EQ(Str->GetLanguages(Str, Handle, Out.data(), &Size), EFI_SUCCESS);
    Out.pop_back();
    return Out;
  }
};

TEST_F(HiiStringTest, LookupFallsBackThroughSecondaryLanguagesAndPrefixes) {
  struct Row {
    const char *Language;
    EFI_STRING_ID Id;
    EFI_STATUS Status;
    const char16_t *Text;
  };
  // "EN-us" shows that case does not matter, and "fr-FR-x-variant" that a longer tag loses its
  // tail until "fr-FR" matches. The failing rows depend on the whole list: id 2 exists in en-US,
  // so asking for it in French is a language error, while id 4 is in no package and is not found
  // whatever the language.
  const Row Rows[] = {
      {"en-US", 1, EFI_SUCCESS, u"Yes"},
      {"EN-us", 2, EFI_SUCCESS, u"No"},
      {"fr-FR", 3, EFI_SUCCESS, u"Peut-etre"},
      // A secondary language of the fr-FR package.
      {"fr-CA", 1, EFI_SUCCESS, u"Oui"},
      // "en-GB" to "en", which finds "en-US"; "fr" finds "fr-FR".
      {"en-GB", 3, EFI_SUCCESS, u"Maybe"},
      {"en", 1, EFI_SUCCESS, u"Yes"},
      {"fr", 1, EFI_SUCCESS, u"Oui"},
      {"fr-FR-x-variant", 1, EFI_SUCCESS, u"Oui"},
      // The id exists, but not in this language.
      {"fr-FR", 2, EFI_INVALID_LANGUAGE, nullptr},
      {"de-DE", 1, EFI_INVALID_LANGUAGE, nullptr},
      // The id exists nowhere.
      {"en-US", 4, EFI_NOT_FOUND, nullptr},
      {"de-DE", 4, EFI_NOT_FOUND, nullptr},
  };
  for (const Row &Each : Rows) {
    std::u16string Text;
    EXPECT_EQ(Get(Each.Language, Each.Id, &Text), Each.Status) << Each.Language << " " << Each.Id;
    // Rows that expect a failure have no text, and comparing a string with a null pointer would be
    // undefined behavior.
    if (Each.Text != nullptr) EXPECT_EQ(Text, Each.Text) << Each.Language << " " << Each.Id;
  }
}

TEST_F(HiiStringTest, GetChecksItsArgumentsAndSizes) {
  UINTN Size = 0;
  EXPECT_EQ(Str->GetString(Str, nullptr, Handle, 1, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetString(Str, "en-US", Handle, 1, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // With a size other than zero the caller claims to have a buffer, so a null pointer is refused
  // instead of being treated as a size query.
  Size = 2;
  EXPECT_EQ(Str->GetString(Str, "en-US", Handle, 1, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  // Room for two characters, 4 bytes, while "Yes" with its NUL needs 8. The call must fail and
  // still leave the needed size in Size.
  CHAR16 Small[2];
  Size = sizeof(Small);
  EXPECT_EQ(Str->GetString(Str, "en-US", Handle, 1, Small, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  // A valid address that is not a package list handle, to show that an unknown handle is reported
  // as not found.
  int NotAList = 0;
  Size = 0;
  EXPECT_EQ(Str->GetString(Str, "en-US", &NotAList, 1, nullptr, &Size, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiStringTest, LanguagesAreThePrimaryOnesAndSecondaryOnesComeApart) {
  // The first language of each package, in package order; fr-CA is missing because it is a
  // secondary language of the French package.
  EXPECT_EQ(Languages(), "en-US;fr-FR;x-UEFI-ns");
  char Secondary[16];
  UINTN Size = sizeof(Secondary);
  ASSERT_EQ(Str->GetSecondaryLanguages(Str, Handle, "fr-FR", Secondary, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Secondary, "fr-CA");
  // Size is both input and output, so it is set back to the full buffer before it is used again.
  Size = sizeof(Secondary);
  ASSERT_EQ(Str->GetSecondaryLanguages(Str, Handle, "en-US", Secondary, &Size), EFI_SUCCESS);
  // A language without secondary ones succeeds with an empty string and is not an error.
  EXPECT_STREQ(Secondary, "");
  // The language asked about must be a primary one. Although fr-CA can be used to look up strings,
  // it is refused here.
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, Handle, "fr-CA", Secondary, &Size),
            EFI_INVALID_LANGUAGE);
  Size = 2;
  EXPECT_EQ(Str->GetLanguages(Str, Handle, Secondary, &Size), EFI_BUFFER_TOO_SMALL);
  // sizeof a literal counts its NUL, so this is 22, the byte count the protocol has to report.
  EXPECT_EQ(Size, sizeof("en-US;fr-FR;x-UEFI-ns"));
}

TEST_F(HiiStringTest, SetReplacesOrFillsAnIdOfTheListAndTheExportCarriesIt) {
  // Id 2 is a skipped id in the French package, so this fills a gap, while the next call replaces
  // an existing string.
  ASSERT_EQ(Str->SetString(Str, Handle, 2, "fr-FR", u"Non", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Str->SetString(Str, Handle, 1, "en-US", u"Yes!", nullptr), EFI_SUCCESS);
  std::u16string Text;
  ASSERT_EQ(Get("fr-FR", 2, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Non");
  ASSERT_EQ(Get("en-US", 1, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Yes!");
  // SetString creates neither ids nor languages: id 4 is beyond the list's last id, 3, and no
  // package serves de-DE. Both give EFI_NOT_FOUND, unlike a lookup of id 1 in de-DE, which gives
  // EFI_INVALID_LANGUAGE.
  EXPECT_EQ(Str->SetString(Str, Handle, 4, "en-US", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, Handle, 1, "de-DE", u"Ja", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, Handle, 1, "en-US", nullptr, nullptr), EFI_INVALID_PARAMETER);

  UINTN Size = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Exported(Size);
  ASSERT_EQ(
      Db->ExportPackageLists(Db, Handle, &Size,
                             reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
      EFI_SUCCESS);
  // The skip block is gone from the French package, since id 2 now has a string and the three ids
  // follow one another. The secondary language and the package order survive, and the refused
  // calls have left no trace.
  EXPECT_EQ(
      Exported,
      ListBytes(kGuid, {StringPackageBytes("en-US", {Ucs2(u"Yes!"), Ucs2(u"No"), Ucs2(u"Maybe")}),
                        StringPackageBytes("fr-FR;fr-CA",
                                           {Ucs2(u"Oui"), Ucs2(u"Non"), Ucs2(u"Peut-etre")}),
                        StringPackageBytes("x-UEFI-ns", {Ucs2(u"KEYWORD")})}));
}

TEST_F(HiiStringTest, NewStringTakesTheNextIdOfTheWholeList) {
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "fr-FR", nullptr, u"Nouveau", nullptr), EFI_SUCCESS);
  // Ids are counted over the whole list, whose highest one was 3, and not over the gaps of one
  // language: the free id 2 in French is not reused.
  EXPECT_EQ(Id, 4);
  std::u16string Text;
  ASSERT_EQ(Get("fr-FR", 4, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Nouveau");
  // Reserved for the other languages, where it can now be set.
  EXPECT_EQ(Get("en-US", 4, &Text), EFI_INVALID_LANGUAGE);
  ASSERT_EQ(Str->SetString(Str, Handle, 4, "en-US", u"New", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Get("en-US", 4, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"New");

  // A language the list lacks gets a package of its own, named by a string of its own.
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "de-DE", u"Deutsch", u"Neu", nullptr), EFI_SUCCESS);
  // Two ids were used up: 5 for the language's name, "Deutsch", and 6 for the string itself, which
  // is the one returned.
  EXPECT_EQ(Id, 6);
  ASSERT_EQ(Get("de-DE", 5, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Deutsch");
  EXPECT_EQ(Languages(), "en-US;fr-FR;x-UEFI-ns;de-DE");

  // The initializer gives style, size and an empty font name, a lone NUL.
  EFI_FONT_INFO Font = {EFI_HII_FONT_STYLE_ITALIC, 19, {0}};
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "en-US", nullptr, u"Styled", &Font), EFI_SUCCESS);
  // In bytes, matching the 32 characters of Buffer at 2 bytes each.
  UINTN Size = 64;
  CHAR16 Buffer[32];
  EFI_FONT_INFO *Info = nullptr;
  // The last argument asks for the string's font information, which the protocol allocates and the
  // caller must release, as is done below with FreePool.
  ASSERT_EQ(Str->GetString(Str, "en-US", Handle, Id, Buffer, &Size, &Info), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FontStyle, EFI_HII_FONT_STYLE_ITALIC);
  EXPECT_EQ(Info->FontSize, 19);
  ASSERT_EQ(Host.BootServices()->FreePool(Info), EFI_SUCCESS);
  EXPECT_EQ(Str->NewString(Str, Handle, nullptr, "en-US", nullptr, u"x", nullptr),
            EFI_INVALID_PARAMETER);
}

// Package bytes copied by KeepAdded. It is global because the callback has no context argument,
// and it must be cleared before use.
std::vector<Bytes> gAdded;

// Copies the package, header included, while the callback runs. The copy freezes the bytes as they
// were at that moment, which is what the test wants to examine after further changes.
[[nodiscard]] EFI_STATUS EFIAPI KeepAdded(UINT8, const EFI_GUID *,
                                          const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE,
                                          EFI_HII_DATABASE_NOTIFY_TYPE) {
  const auto *First = reinterpret_cast<const UINT8 *>(Package);
  gAdded.emplace_back(First, First + Package->Length);
  return EFI_SUCCESS;
}

// A package's bytes, as a notification or an export hands them over, hold every string added
// or set before that moment, font blocks and skipped ids included.
TEST_F(HiiStringTest, NotificationsAndExportsCarryTheStringsOfTheirMoment) {
  gAdded.clear();
  EFI_HANDLE Notify = nullptr;
  // Registered after SetUp has added its list, and for added packages alone, so the first entry
  // comes from the new language below.
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_STRINGS, nullptr, KeepAdded,
                                      EFI_HII_DATABASE_NOTIFY_ADD_PACK, &Notify),
            EFI_SUCCESS);
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "de-DE", u"Deutsch", u"Neu", nullptr), EFI_SUCCESS);
  // A new language has to send one notification, sent once its package holds both the name and the
  // string; the checks below look for both in these bytes.
  ASSERT_EQ(gAdded.size(), 1u);
  std::optional<kest::hii::StringPackage> Added =
      kest::hii::ParseStringPackage(gAdded[0].data(), gAdded[0].size());
  ASSERT_TRUE(Added);
  EXPECT_EQ(Added->Languages, "de-DE");
  // The fixture's ids end at 3, so the language name takes 4 and the string 5. The earlier ids are
  // skipped in this package, which is why id 3 finds nothing.
  EXPECT_EQ(Added->LanguageName, 4);
  ASSERT_NE(Added->Find(5), nullptr);
  EXPECT_EQ(Added->Find(5)->Text, u"Neu");
  EXPECT_EQ(Added->Find(3), nullptr);

  EFI_FONT_INFO Italic = {EFI_HII_FONT_STYLE_ITALIC, 19, {0}};
  // This string takes id 6. Setting id 5 in en-US afterwards puts it before the styled string and
  // leaves id 4 as a gap in that language.
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "en-US", nullptr, u"Styled", &Italic), EFI_SUCCESS);
  ASSERT_EQ(Str->SetString(Str, Handle, 5, "en-US", u"New", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Str->SetString(Str, Handle, 2, "fr-FR", u"Non", nullptr), EFI_SUCCESS);
  UINTN Size = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Exported(Size);
  ASSERT_EQ(
      Db->ExportPackageLists(Db, Handle, &Size,
                             reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
      EFI_SUCCESS);
  // The reference is taken after the calls that change strings, so growth of the vector during
  // them cannot leave it dangling.
  const Bytes &German = gAdded[0];
  // In en-US the font definition comes first, because the styled string refers to it by its font
  // id 0. Then follow ids 1 to 3, a skip over 4, "New" as 5 and "Styled" as 6. The German package
  // must still equal the bytes from its notification, as the later changes were made in other
  // languages.
  EXPECT_EQ(
      Exported,
      ListBytes(
          kGuid,
          {StringPackageBytes(
               "en-US", {Font(0, 19, EFI_HII_FONT_STYLE_ITALIC, u""), Ucs2(u"Yes"), Ucs2(u"No"),
                         Ucs2(u"Maybe"), Skip1(1), Ucs2(u"New"), Ucs2Font(0, u"Styled")}),
           StringPackageBytes("fr-FR;fr-CA", {Ucs2(u"Oui"), Ucs2(u"Non"), Ucs2(u"Peut-etre")}),
           StringPackageBytes("x-UEFI-ns", {Ucs2(u"KEYWORD")}), German}));
  ASSERT_EQ(Db->UnregisterPackageNotify(Db, Notify), EFI_SUCCESS);
}

}  // namespace
