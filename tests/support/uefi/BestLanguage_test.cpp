// Best language choice in both modes.
#include "support/uefi/BestLanguage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/uefi/MemoryAllocation.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

struct Case {
  const char *Supported;
  bool Iso639;
  const char *Candidates[3];
  const char *Expected;  // nullptr: no answer
};

constexpr Case Cases[] = {
    // RFC 4646: the whole supported code that starts with the candidate, then shorter forms.
    {"en-US;fr-FR", false, {"en"}, "en-US"},
    {"en-US;fr-FR", false, {"fr-CA"}, "fr-FR"},
    {"en-US;fr-FR", false, {"de"}, nullptr},
    {"en-US;fr-FR", false, {"de", "fr"}, "fr-FR"},
    {"en;en-US", false, {"en-US"}, "en-US"},
    {"en-US", false, {"en-GB"}, "en-US"},
    {"zh-Hant-TW;zh", false, {"zh-Hant-HK"}, "zh-Hant-TW"},
    {";;fr;;en;", false, {"en"}, "en"},
    {"en-US;fr", false, {"fr;en"}, "fr"},
    {"fr-FR", false, {"f"}, "fr-FR"},
    {"en-US", false, {""}, nullptr},
    {"", false, {"en"}, nullptr},
    {"en", false, {"en-US"}, "en"},
    // ISO 639-2: 3-character codes, compared over at most 3 characters of the candidate.
    {"engfra", true, {"fra"}, "fra"},
    {"engfra", true, {"fr"}, "fra"},
    {"engfra", true, {"english"}, "eng"},
    {"engfra", true, {"deu"}, nullptr},
    {"engfra", true, {"deu", "eng"}, "eng"},
    // A list whose length is no multiple of 3 is read up to its NUL and no further.
    {"engfr", true, {"fr"}, "fr"},
    {"engfr", true, {"x"}, nullptr},
};

std::string Name(const Case &Row) {
  std::string Text = std::string(Row.Iso639 ? "ISO " : "RFC ") + "\"" + Row.Supported + "\" <-";
  for (const char *Candidate : Row.Candidates) {
    if (Candidate != nullptr) {
      Text += std::string(" \"") + Candidate + "\"";
    }
  }
  return Text;
}

TEST(SelectBestLanguage, ChoosesTheFirstCandidateTheListHolds) {
  for (const Case &Row : Cases) {
    ImagePlatform Firmware;
    // A heap copy of the exact size, so that a read past the NUL is caught.
    std::vector<CHAR8> Supported(Row.Supported, Row.Supported + std::strlen(Row.Supported) + 1);
    CHAR8 *Best = SelectBestLanguage(Supported.data(), Row.Iso639, Row.Candidates[0],
                                     Row.Candidates[1], Row.Candidates[2], nullptr);
    if (Row.Expected == nullptr) {
      EXPECT_EQ(Best, nullptr) << Name(Row);
    } else {
      ASSERT_NE(Best, nullptr) << Name(Row);
      EXPECT_STREQ(Best, Row.Expected) << Name(Row);
      EXPECT_EQ(Firmware.LivePool, std::set<VOID *>{Best}) << Name(Row);
      FreePool(Best);
    }
    EXPECT_TRUE(Firmware.LivePool.empty()) << Name(Row);
  }
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

TEST(SelectBestLanguage, NoCandidatesNoMemoryAndNoList) {
  ImagePlatform Firmware;
  EXPECT_EQ(SelectBestLanguage("en", FALSE, nullptr), nullptr);
  Firmware.PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(SelectBestLanguage("en", FALSE, "en", nullptr), nullptr);
  EXPECT_EQ(SelectBestLanguage(nullptr, TRUE, "eng", nullptr), nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("SupportedLanguages != ((void *) 0)"));
}

}  // namespace
