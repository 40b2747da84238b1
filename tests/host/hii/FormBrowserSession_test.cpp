// Whole sessions of the form demo through the form browser and FormDisplayDriver on the scripted
// console, typed at by a scripted user on a virtual clock.
#include <gtest/gtest.h>

#include "tests/host/hii/BrowserSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;
using Step = BrowserSession::Step;

constexpr char kDown[] = "\x1b[B";
constexpr char kEscape[] = "\x1b";
constexpr char kF10[] = "\x1b[21~";

// Offsets in the demo's store.
constexpr size_t kEnabled = 0, kMode = 1, kCount = 2, kOrder = 40;

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
auto NotShowing(std::u16string Text) {
  return [Text](const Screen &S) { return !Shows(S, Text); };
}
auto Both(std::function<bool(const Screen &)> A, std::function<bool(const Screen &)> B) {
  return [A, B](const Screen &S) { return A(S) && B(S); };
}

// The value column of the row whose prompt is Prompt: what stands right of column 27.
std::u16string ValueOf(const Screen &S, std::u16string_view Prompt) {
  int Row = RowOf(S, Prompt);
  if (Row < 0) return u"";
  std::u16string Line = S.RowText(UINTN(Row)).substr(27, 27);
  size_t First = Line.find_first_not_of(u' ');
  return First == std::u16string::npos
             ? u""
             : Line.substr(First, Line.find_last_not_of(u' ') - First + 1);
}
auto ValueIs(std::u16string Prompt, std::u16string Value) {
  return [Prompt, Value](const Screen &S) { return ValueOf(S, Prompt) == Value; };
}

TEST(FormBrowserSession, FrameAndMenuAreDrawnCellByCell) {
  BrowserSession Session;
  ASSERT_EQ(Session.Run({{"the main form", Showing(u"Kest Form Demo"), kEscape}}), EFI_SUCCESS);
  ASSERT_EQ(Session.Seen.size(), 1u);
  const std::vector<std::u16string> &First = Session.Seen[0];
  // The title box: corners, lines and the centred title, all bright white on blue.
  EXPECT_EQ(First[0], u"┌" + std::u16string(78, u'─') + u"┐");
  EXPECT_EQ(First[1].substr(0, 1) + First[1].substr(79), u"││");
  // Centred on (80 - width) / 2 with the width counting the terminating position: 15.
  EXPECT_EQ(First[1].find(u"Kest Form Demo"), 32u);
  EXPECT_EQ(First[2], u"└" + std::u16string(78, u'─') + u"┘");
  // The first selectable statement is highlighted; the subtitle above it is not selectable.
  EXPECT_EQ(First[4].substr(3, 9), u"Questions");
  EXPECT_EQ(First[5].substr(3, 21), u"Enable extra settings");
  EXPECT_EQ(First[5].substr(30, 3), u"[ ]");
  EXPECT_EQ(First[22].substr(2, 17), u"↑↓=Move Highlight");
}

TEST(FormBrowserSession, ACheckBoxShowsWhatItGuardsAndF10SubmitsIt) {
  BrowserSession Session;
  Step Toggle = {"the main form", Showing(u"Kest Form Demo"), " "};
  Step Save = {"the extra settings",
               Both(Showing(u"Extra settings"), Showing(u"Configuration changed")), kF10};
  Step Confirm = {"the save question", Showing(u"Save configuration changes?"), "y"};
  Step Leave = {"the saved form",
                Both(NotShowing(u"Configuration changed"), ValueIs(u"Enable extra", u"[X]")),
                kEscape};
  ASSERT_EQ(Session.Run({Toggle, Save, Confirm, Leave}), EFI_SUCCESS);
  std::vector<UINT8> Data = DemoData(Session.Host());
  ASSERT_EQ(Data.size(), 44u);
  EXPECT_EQ(Data[kEnabled], 1);
  // Before the toggle the guarded rows were not there.
  for (const std::u16string &Row : Session.Seen[0]) {
    EXPECT_EQ(Row.find(u"Level"), std::u16string::npos);
  }
}

TEST(FormBrowserSession, ARefusedCountIsReportedAndAHighOneWarnsWithACountdown) {
  BrowserSession Session;
  std::string ToCount = std::string(kDown) + kDown;
  ASSERT_EQ(
      Session.Run({
          {"the main form", Showing(u"Kest Form Demo"), ToCount + "\r13\r"},
          {"the refusal", Showing(u"13 is not a count this demo takes."), "\r"},
          {"the count kept", Both(NotShowing(u"13 is not"), ValueIs(u"Count", u"[10]")), "\r95\r"},
          // The warning closes itself: 3, 2, 1 seconds on the clock, no key.
          {"3", [](const Screen &S) { return DialogLine(S, u"3"); }, ""},
          {"2", [](const Screen &S) { return DialogLine(S, u"2"); }, ""},
          {"1", [](const Screen &S) { return DialogLine(S, u"1"); }, ""},
          {"the count taken",
           Both(NotShowing(u"A count above 90 is high."), ValueIs(u"Count", u"[95]")), kEscape},
          {"the save question", Showing(u"Changes have not saved."), "n"},
      }),
      EFI_SUCCESS);
  // The warning's box held the message while it counted.
  bool Warned = false;
  for (const std::u16string &Row : Session.Seen[3]) {
    Warned |= Row.find(u"A count above 90 is high.") != std::u16string::npos;
  }
  EXPECT_TRUE(Warned);
  // Discarded on the way out: nothing was stored.
  EXPECT_TRUE(DemoData(Session.Host()).empty());
}

TEST(FormBrowserSession, TheOrderedListOfTheSecondFormIsReorderedAndSaved) {
  BrowserSession Session;
  // From the check box down to the goto: mode, count, name, password, date, time and the goto
  // (the mask is grey while the mode is off, and up and down leave a date or time whole).
  std::string ToMore;
  for (int Index = 0; Index < 7; Index++) ToMore += kDown;
  ASSERT_EQ(
      Session.Run({
          {"the main form", Showing(u"Kest Form Demo"), ToMore},
          {"the goto", Showing(u"A goto to the second"), "\r"},
          {"the second form", Showing(u"More Statements"), "\r"},
          // Shell, the third, moves up one place ('+').
          {"the list's pop-up", Showing(u"Shell"), std::string(kDown) + kDown + "+\r"},
          {"the new order", Showing(u"Configuration changed"), kEscape},
          // The goto is highlighted again; below it, past the blank line, the save action.
          {"back on the main form", Showing(u"A goto to the second"), std::string(kDown) + "\r"},
      }),
      EFI_SUCCESS);
  std::vector<UINT8> Data = DemoData(Session.Host());
  ASSERT_EQ(Data.size(), 44u);
  EXPECT_EQ(Data[kOrder], 1);
  EXPECT_EQ(Data[kOrder + 1], 3);
  EXPECT_EQ(Data[kOrder + 2], 2);
  EXPECT_EQ(Data[kCount], 10);
}

// A stored value that no option has: the engine reports it (reading the form set's title from the
// package list the database exports), tells the user, and hands the first option's value to the
// browser, which takes it as a change.
TEST(FormBrowserSession, AValueWithoutOptionIsRepairedToTheFirstOption) {
  BrowserSession Session;
  std::vector<UINT8> Stored(44, 0);
  Stored[kMode] = 7;
  Stored[kCount] = 10;
  SetDemoData(Session.Host(), Stored);
  ASSERT_EQ(Session.Run({
                {"the mismatch", Showing(u"Question value mismatch with Option value!"), "\r"},
                {"the repaired form",
                 Both(ValueIs(u"Mode", u"<Off>"), Showing(u"Configuration changed")), kF10},
                {"the save question", Showing(u"Save configuration changes?"), "y"},
                {"saved", NotShowing(u"Configuration changed"), kEscape},
            }),
            EFI_SUCCESS);
  std::vector<UINT8> Data = DemoData(Session.Host());
  ASSERT_EQ(Data.size(), 44u);
  EXPECT_EQ(Data[kMode], 0);
}

TEST(FormBrowserSession, APasswordIsSetThenAskedFor) {
  BrowserSession Session;
  std::string ToPassword;
  for (int Index = 0; Index < 4; Index++) ToPassword += kDown;
  ASSERT_EQ(
      Session.Run({
          {"the main form", Showing(u"Kest Form Demo"), ToPassword + "\r"},
          {"the new password", Showing(u"Please type in your new password"), "abcd\r"},
          {"the confirmation", Showing(u"Please confirm your new password"), "abcd\r"},
          {"the form again", Both(Showing(u"Kest Form Demo"), NotShowing(u"Please")), "\r"},
          {"the old password", Showing(u"Please type in your password"), "abce\r"},
          {"the refusal", Showing(u"Incorrect password"), "\r"},
          {"the form at last", Both(Showing(u"Kest Form Demo"), NotShowing(u"Incorrect")), kEscape},
      }),
      EFI_SUCCESS);
  // No screen ever showed the password's text.
  for (const auto &Screen : Session.Seen) {
    for (const std::u16string &Row : Screen) {
      EXPECT_EQ(Row.find(u"abcd"), std::u16string::npos);
    }
  }
}

}  // namespace
}  // namespace kest::hii::test
