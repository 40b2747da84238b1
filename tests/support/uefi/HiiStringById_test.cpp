// Strings by id: the language choice when reading, every language but x-UEFI when writing.
#include "support/uefi/HiiStringById.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Guid/GlobalVariable.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/FakeHii.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::FakeHii;
using kest::test::ImagePlatform;
using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

void SetPlatformLang(ImagePlatform &Firmware, const std::string &Language) {
  // The string's iterators stop short of its terminator, so the zero byte is added by hand; the
  // variable holds a null-terminated language code.
  std::vector<UINT8> Value(Language.begin(), Language.end());
  Value.push_back(0);
  Firmware.SetVariable(u"PlatformLang", gEfiGlobalVariableGuid, Value);
}

// A package in en-US and fr-FR (in that order) with string 1 in both and string 2 in en-US.
EFI_HII_HANDLE TwoLanguages(FakeHii &Hii) {
  // The list has no package bytes, only languages and strings set directly in the fake. The order
  // of the languages matters, since the first is the last resort when reading. NextId moves to 3
  // because ids 1 and 2 are taken.
  EFI_HII_HANDLE Handle = Hii.Add({}, {"en-US", "fr-FR"});
  auto &Strings = Hii.List(Handle).Strings;
  Strings[{"en-US", 1}] = u"Hello";
  Strings[{"fr-FR", 1}] = u"Bonjour";
  Strings[{"en-US", 2}] = u"Only English";
  Hii.List(Handle).NextId = 3;
  return Handle;
}

TEST(HiiGetPackageLanguages, GivesTheSemicolonList) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  CHAR8 *Languages = HiiGetPackageLanguages(TwoLanguages(Hii));
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  FreePool(Languages);
  // The address of the fake itself is not the handle of a registered list, so it stands for an
  // unknown handle and gives null.
  EXPECT_EQ(HiiGetPackageLanguages(&Hii), nullptr);
}

// One row of the fallback table. PlatformLang without a value leaves the variable unset, Asked is
// the language the database must be queried in, and a null Expected means that no string is
// returned.
struct FallbackCase {
  const char *Name;
  const CHAR8 *Language;
  std::optional<std::string> PlatformLang;
  EFI_STRING_ID Id;
  const char *Asked;
  const CHAR16 *Expected;
};

// A typed null that keeps the rows of the table below readable.
constexpr const CHAR16 *None = nullptr;

TEST(HiiGetStringById, FallsBackFromTheRequestToThePlatformToThePackagesFirstLanguage) {
  const FallbackCase Cases[] = {
      {"nothing asked, no PlatformLang", nullptr, std::nullopt, 1, "en-US", u"Hello"},
      {"asked", "fr-FR", std::nullopt, 1, "fr-FR", u"Bonjour"},
      {"asked before PlatformLang", "en-US", "fr-FR", 1, "en-US", u"Hello"},
      {"PlatformLang", nullptr, "fr-FR", 1, "fr-FR", u"Bonjour"},
      {"asked but absent", "de-DE", "fr-FR", 1, "fr-FR", u"Bonjour"},
      {"neither present", "de-DE", "it-IT", 1, "en-US", u"Hello"},
      // The language is chosen first; a string it lacks is not looked for elsewhere.
      {"missing in the chosen language", "fr-FR", std::nullopt, 2, "fr-FR", None},
      {"no such string", nullptr, std::nullopt, 9, "en-US", None},
  };
  for (const FallbackCase &Case : Cases) {
    ImagePlatform Firmware;
    // The platform and the fake are new for each row, so no variable or recorded query carries
    // over from the row before.
    FakeHii &Hii = FakeHii::Fresh();
    if (Case.PlatformLang) {
      SetPlatformLang(Firmware, *Case.PlatformLang);
    }
    EFI_STRING String = HiiGetStringById(TwoLanguages(Hii), Case.Id, Case.Language);
    // The size query and, when there is a string, the read.
    EXPECT_THAT(Hii.GetStringLanguages, AllOf(Not(IsEmpty()), Each(Case.Asked))) << Case.Name;
    if (Case.Expected == nullptr) {
      EXPECT_EQ(String, nullptr) << Case.Name;
    } else {
      ASSERT_NE(String, nullptr) << Case.Name;
      EXPECT_EQ(std::u16string(String), Case.Expected) << Case.Name;
      FreePool(String);
    }
    // Once the string is freed nothing may be left, which also covers any buffers the helper took
    // while choosing the language.
    EXPECT_TRUE(Firmware.LivePool.empty()) << Case.Name;
  }
}

TEST(HiiGetStringById, StringIdZeroAndNoHandleAreAsserted) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EXPECT_EQ(HiiGetStringById(TwoLanguages(Hii), 0), nullptr);
  EXPECT_EQ(HiiGetStringById(nullptr, 1), nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("StringId != 0", "HiiHandle != ((void *) 0)"));
  // Both bad arguments are stopped before the database is asked for a string.
  EXPECT_TRUE(Hii.GetStringLanguages.empty());
}

TEST(HiiSetStringById, ANewStringGetsOneIdAndSkipsTheUefiLanguages) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EFI_HII_HANDLE Handle = Hii.Add({}, {"en-US", "fr-FR", "x-UEFI-ns"});
  // A starting id of 7 cannot be confused with a default, so the returned 7 must come from the
  // database.
  Hii.List(Handle).NextId = 7;
  EXPECT_EQ(HiiSetStringById(Handle, 0, u"VLAN 5"), 7);
  // The "new:" mark shows that only the first language creates the string; the second sets its
  // text under the id just obtained. Creating it in each language would use up an id every time,
  // and NextId would end above 8.
  EXPECT_THAT(Hii.StringCalls, ElementsAre("new:en-US", "fr-FR"));
  auto &Strings = Hii.List(Handle).Strings;
  EXPECT_EQ((Strings[{"en-US", 7}]), u"VLAN 5");
  EXPECT_EQ((Strings[{"fr-FR", 7}]), u"VLAN 5");
  EXPECT_EQ((Strings[{"x-UEFI-ns", 7}]), u"");
  EXPECT_EQ(Hii.List(Handle).NextId, 8);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(HiiSetStringById, AnExistingIdIsSetEverywhereAndTheFirstFailureEndsIt) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EFI_HII_HANDLE Handle = TwoLanguages(Hii);
  EXPECT_EQ(HiiSetStringById(Handle, 1, u"Hi"), 1);
  EXPECT_THAT(Hii.StringCalls, ElementsAre("en-US", "fr-FR"));
  EXPECT_EQ((Hii.List(Handle).Strings[{"fr-FR", 1}]), u"Hi");

  // The calls of the successful update are cleared so that the next check sees only the failing
  // one.
  Hii.StringCalls.clear();
  Hii.SetStringStatus = EFI_OUT_OF_RESOURCES;
  // The refusal comes at en-US, so fr-FR is never tried and 0 is returned in place of the id.
  EXPECT_EQ(HiiSetStringById(Handle, 1, u"Lost"), 0);
  EXPECT_THAT(Hii.StringCalls, ElementsAre("en-US"));
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(HiiSetStringById, WithALanguageOnlyThatOneIsSet) {
  ImagePlatform Firmware;
  FakeHii &Hii = FakeHii::Fresh();
  EFI_HII_HANDLE Handle = Hii.Add({}, {"en-US", "x-UEFI-ns"});
  // Skipping x-UEFI languages applies only when no language is given; one named explicitly is
  // used, both to create the string and to change it. The en-US text stays empty throughout.
  EXPECT_EQ(HiiSetStringById(Handle, 0, u"iSCSIIsId", "x-UEFI-ns"), 1);
  EXPECT_EQ(HiiSetStringById(Handle, 1, u"iSCSIIsIdNew", "x-UEFI-ns"), 1);
  EXPECT_THAT(Hii.StringCalls, ElementsAre("new:x-UEFI-ns", "x-UEFI-ns"));
  EXPECT_EQ((Hii.List(Handle).Strings[{"x-UEFI-ns", 1}]), u"iSCSIIsIdNew");
  EXPECT_EQ((Hii.List(Handle).Strings[{"en-US", 1}]), u"");
  EXPECT_EQ(HiiSetStringById(Handle, 1, nullptr), 0);
  EXPECT_THAT(AssertTexts(), ElementsAre("String != ((void *) 0)"));
}

}  // namespace
