// The engine through the real form browser and the form demo: what the engine registers (F9),
// the one-of pop-up, and a string refused as too short, each saved through the demo's store.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/hii/BrowserSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;

constexpr char kDown[] = "\x1b[B";
constexpr char kEscape[] = "\x1b";
constexpr char kF9[] = "\x1b[20~";
constexpr char kF10[] = "\x1b[21~";
// Offsets in the demo's store.
constexpr size_t kMode = 1, kName = 8;

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}

TEST(FormDisplayBrowser, F9LoadsTheDefaultsTheEngineRegisteredItFor) {
  BrowserSession Session;
  std::string ToMode = std::string(kDown) + "\r";
  // Automatic is saved first, so that the store holds something for the defaults to replace.
  ASSERT_EQ(Session.Run({
                {"the main form", Showing(u"Kest Form Demo"), ToMode},
                {"the mode pop-up", Showing(u"Automatic"), std::string(kDown) + kDown + "\r"},
                {"mode automatic", Showing(u"<Automatic>"), kF10},
                {"the save question", Showing(u"Save configuration changes?"), "y"},
                {"automatic saved", Showing(u"<Automatic>"), kF9},
                {"the defaults question", Showing(u"Load default configuration?"), "y"},
                {"mode off again", Showing(u"<Off>"), kF10},
                {"the save question again", Showing(u"Save configuration changes?"), "y"},
                {"off saved", Showing(u"<Off>"), kEscape},
            }),
            EFI_SUCCESS);
  std::vector<UINT8> Data = DemoData(Session.Host());
  ASSERT_GT(Data.size(), kMode);
  EXPECT_EQ(Data[kMode], 0);
  // F9's help is on the key-help bar beside F10's.
  ASSERT_FALSE(Session.Seen.empty());
  bool HelpShown = false;
  for (const std::u16string &Row : Session.Seen[0]) {
    HelpShown |= Row.find(u"F9=Reset to Defaults") != std::u16string::npos &&
                 Row.find(u"F10=Save") != std::u16string::npos;
  }
  EXPECT_TRUE(HelpShown);
}

TEST(FormDisplayBrowser, AStringTooShortIsRefusedAndALongerOneSaved) {
  BrowserSession Session;
  std::string ToName = std::string(kDown) + kDown + kDown + "\r";
  ASSERT_EQ(Session.Run({
                {"the main form", Showing(u"Kest Form Demo"), ToName},
                {"the input box", Showing(u"Please type in your data"), "\b\b\b\bab\r"},
                {"too short", Showing(u"Please enter enough characters"), "\r"},
                {"the name kept", Showing(u"Kest"), "\r"},
                {"the input box again", Showing(u"Please type in your data"), "\b\b\b\bKesty\r"},
                {"the new name", Showing(u"Kesty"), kF10},
                {"the save question", Showing(u"Save configuration changes?"), "y"},
                {"saved", Showing(u"Kesty"), kEscape},
            }),
            EFI_SUCCESS);
  std::vector<UINT8> Data = DemoData(Session.Host());
  ASSERT_GE(Data.size(), kName + 12);
  EXPECT_EQ(std::u16string((const char16_t *)(Data.data() + kName), 5), u"Kesty");
  EXPECT_EQ(Data[kName + 10], 0);
}

}  // namespace
}  // namespace kest::hii::test
