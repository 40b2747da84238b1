// Whole ShowForm calls on the scripted console: the frame and key help as drawn, moving the
// highlight (wrap, scroll, page), choosing statements, the refresh event and highlight memory,
// hot keys, the banner frame, help paging and the window the browser may give.
#include <gtest/gtest.h>

#include <cstring>

#include "Guid/FrontPageFormSet.h"
#include "Guid/IfrExtension.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/drivers/display-engine/EngineFixture.h"

namespace kest::test {
namespace {

// The top line of a box across the full 80 columns: two corners and 78 dashes.
const std::u16string kBox = u"┌" + std::u16string(78, u'─') + u"┐";

// Id 1 is the title and the items have the ids 2 to Count + 1. The first letter counts through the
// alphabet and the second counts the rounds: id 2 is "Item Aa", id 17 "Item Pa" and id 28 "Item
// Ab". The name on a row thus tells which item it is.
std::map<UINT16, std::u16string> Numbered(UINTN Count) {
  std::map<UINT16, std::u16string> Strings = {{1, u"Main Page"}};
  for (UINT16 Id = 2; Id < 2 + Count; Id++) {
    Strings[Id] = u"Item " + std::u16string(1, u'A' + (Id - 2) % 26) +
                  std::u16string(1, u'a' + (Id - 2) / 26);
  }
  return Strings;
}

TEST(FormDisplaySession, TheBoxFrameTitleAndKeyHelpAreDrawnAndEscLeavesTheForm) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main Page"}, {2, u"Boot Order"}}));
  P.Action(1, 2);
  // ESC is queued before the form is shown, and what the checks below read is the screen as it
  // stood when the form was left.
  M.Key(SCAN_ESC);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.Action, FormActionExitForm);
  EXPECT_EQ(M.Row(0), kBox);
  // (0 + 80 - 10) / 2 = 35: the width counts the position after the title.
  EXPECT_EQ(M.Cells(1, 34, 46), u" Main Page  ");
  EXPECT_EQ(M.Row(1)[0], u'│');
  EXPECT_EQ(M.Row(2)[0], u'└');
  // Attribute takes the column first and then the row, the other way round from Cells, which takes
  // the row and then a range of columns whose end is not included.
  EXPECT_EQ(M.Attribute(0, 0), 0x1F);
  // Footer box: rows 20 to 23 for four footer rows; the help rows 21 and 22.
  EXPECT_EQ(M.Row(20), kBox);
  EXPECT_EQ(M.Row(23)[79], u'┘');
  // The help texts stand in three columns that start at 2, 26 and 52.
  EXPECT_EQ(M.Cells(22, 2, 19), u"↑↓=Move Highlight");
  EXPECT_EQ(M.Cells(22, 26, 46), u"<Enter>=Select Entry");
  EXPECT_EQ(M.Cells(22, 52, 60), u"Esc=Exit");
  EXPECT_EQ(M.Attribute(2, 22), 0x07);
  // The highlighted action: prompt at column 3 of row 4, in 0x07 over its text only.
  EXPECT_EQ(M.Cells(4, 3, 13), u"Boot Order");
  EXPECT_EQ(M.Attribute(3, 4), 0x07);
  // Column 14 lies behind the ten characters in columns 3 to 12, so it keeps the colour of the
  // menu.
  EXPECT_EQ(M.Attribute(14, 4), 0x70);
}

TEST(FormDisplaySession, UpAndDownSkipSubtitlesAndWrapAtBothEnds) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(Numbered(4)));
  // The subtitle comes first on the form but cannot be selected, so the highlight starts on the
  // action below it.
  P.Subtitle(2);
  DISPLAY_STATEMENT &First = P.Action(10, 3);
  P.Action(11, 4);
  DISPLAY_STATEMENT &Last = P.Action(12, 5);
  struct Case {
    const char *Name;
    std::vector<UINT16> Scans;
    DISPLAY_STATEMENT *Chosen;
  };
  // Three actions can be reached, so two Downs end on the last and a third returns to the first.
  // If the subtitle counted as a stop, the wrap in either direction would land on it.
  const Case Cases[] = {
      {"enter on the first selectable", {}, &First},
      {"up from the first wraps to the last", {SCAN_UP}, &Last},
      {"down twice", {SCAN_DOWN, SCAN_DOWN}, &Last},
      {"down from the last wraps to the first", {SCAN_DOWN, SCAN_DOWN, SCAN_DOWN}, &First},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine::Get();
    for (UINT16 Scan : C.Scans) {
      M.Key(Scan);
    }
    // Enter reports where the highlight has ended up, which is how these tests read its position.
    M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    // Each call starts from the first option: no highlight is restored without the browser
    // asking for it.
    P.Form.FormId = (UINT16)(100 + (&C - Cases));
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    EXPECT_EQ(P.Input.SelectedStatement, C.Chosen);
  }
}

// With nothing to select, Enter and space must not return to the browser. Had one of them done so,
// the action would not be that of leaving the form.
TEST(FormDisplaySession, AnEmptyFormIgnoresEnterSpaceAndArrowsButLeavesOnEsc) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Empty"}}));
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  M.Key(SCAN_NULL, u' ');
  M.Key(SCAN_DOWN);
  M.Key(SCAN_UP);
  M.Key(SCAN_ESC);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.Action, FormActionExitForm);
  EXPECT_EQ(P.Input.SelectedStatement, nullptr);
  EXPECT_EQ(M.Cells(22, 52, 60), u"Esc=Exit");
}

// One page of 30 actions is shown three times with different keys: stepping over the bottom edge,
// paging down, and paging down and up again.
TEST(FormDisplaySession, MovingDownPastTheLastRowScrollsAndShowsBothArrows) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(Numbered(30)));
  std::vector<DISPLAY_STATEMENT *> Actions;
  for (UINT16 Index = 0; Index < 30; Index++) {
    Actions.push_back(&P.Action((UINT16)(20 + Index), (UINT16)(2 + Index)));
  }
  // Fifteen option rows (4 to 18): the sixteenth item scrolls the list by one.
  for (int Step = 0; Step < 15; Step++) {
    M.Key(SCAN_DOWN);
  }
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  // Fifteen Downs from item 0 reach item 15. The window then covers items 1 to 15, "Ba" on row 4
  // to "Pa" on row 18.
  EXPECT_EQ(P.Input.SelectedStatement, Actions[15]);
  EXPECT_EQ(M.Cells(4, 3, 10), u"Item Ba");
  EXPECT_EQ(M.Cells(18, 3, 10), u"Item Pa");
  // The arrows sit on the rows just outside the list, 3 and 19, and both appear because there are
  // items hidden above and below.
  EXPECT_EQ(M.Row(3)[55], u'↑');
  EXPECT_EQ(M.Row(19)[55], u'↓');
  EXPECT_EQ(M.Attribute(55, 19), 0x7C);

  // Page down shows the next screenful from the item that crossed the bottom.
  EngineMachine::Get();
  // With a new form id the highlight starts at the first item. Under the same id the engine could
  // take up the old position, and the key would page from there.
  P.Form.FormId = 2;
  M.Key(SCAN_PAGE_DOWN);
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  // Rows 4 to 18 showed items 0 to 14, so the next page begins with item 15, which also gets the
  // highlight.
  EXPECT_EQ(P.Input.SelectedStatement, Actions[15]);
  EXPECT_EQ(M.Cells(4, 3, 10), u"Item Pa");

  // Page up from there goes back to the top.
  EngineMachine::Get();
  // Again a new id, so that the first key pages down from the top and the second has a page to go
  // back.
  P.Form.FormId = 3;
  M.Key(SCAN_PAGE_DOWN);
  M.Key(SCAN_PAGE_UP);
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.SelectedStatement, Actions[0]);
  EXPECT_EQ(M.Cells(4, 3, 10), u"Item Aa");
}

// Timer callback: the context is the event to signal, so the timer can trigger the refresh while
// ShowForm is waiting for a key.
VOID EFIAPI SignalNow(EFI_EVENT Event, VOID *Context) {
  (VOID) gBS->SignalEvent((EFI_EVENT)Context);
}

TEST(FormDisplaySession, TheRefreshEventReturnsNoneAndTheNextCallKeepsHighlightAndScroll) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(Numbered(30)));
  std::vector<DISPLAY_STATEMENT *> Actions;
  for (UINT16 Index = 0; Index < 30; Index++) {
    Actions.push_back(&P.Action((UINT16)(40 + Index), (UINT16)(2 + Index)));
  }
  // A plain event without a callback: it is only signalled and waited for.
  EFI_EVENT Refresh = nullptr;
  ASSERT_EQ(gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Refresh), EFI_SUCCESS);
  // A timer signals the refresh event once the keys are read.
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalNow, Refresh, &Timer),
      EFI_SUCCESS);
  // Timer units are 100 nanoseconds, so 10000 is one millisecond.
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 10000), EFI_SUCCESS);
  P.Form.RefreshEvent = Refresh;
  // Seventeen Downs reach item 17. It stands on the last of the fifteen rows, so the top row shows
  // item 17 - 14 = 3, "Item Da".
  for (int Step = 0; Step < 17; Step++) {
    M.Key(SCAN_DOWN);
  }
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  // The refresh is not a choice by the user, so the action is none, yet the highlighted statement
  // is still reported.
  EXPECT_EQ(P.Input.Action, FormActionNone);
  EXPECT_EQ(P.Input.SelectedStatement, Actions[17]);
  std::u16string Top = M.Cells(4, 3, 10);
  EXPECT_EQ(Top, u"Item Da");

  // The browser shows the form again: same top, same highlight.
  P.Form.RefreshEvent = nullptr;
  // Enter is the only key of this call, so item 17 can be selected only if the highlight was
  // carried over from the call before.
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.SelectedStatement, Actions[17]);
  EXPECT_EQ(M.Cells(4, 3, 10), Top);
  // Row 18 is the last option row, where the highlight was when the refresh came.
  EXPECT_EQ(M.Attribute(3, 18), 0x07);
  (VOID) gBS->CloseEvent(Timer);
  (VOID) gBS->CloseEvent(Refresh);
}

// The three keys cover an action of two combined bits, a default that carries an id, and an action
// the engine has no question for.
TEST(FormDisplaySession, AHotKeyAsksForItsActionsAndReturnsThemWhenConfirmed) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}}));
  P.Action(1, 2);
  P.HotKey(SCAN_F10, FormActionSubmit | FormActionExit, u"F10=Save");
  P.HotKey(SCAN_F9, FormActionDefault, u"F9=Reset to Defaults", 7);
  P.HotKey(SCAN_F4, 0x40, u"F4=Browser's own");
  struct Case {
    const char *Name;
    std::vector<EFI_INPUT_KEY> Keys;
    UINT32 Action;
    UINT16 DefaultId;
  };
  // A refused question leaves the form open, so the second row can press F10 and F9 in one session
  // and still reach the last F9. That one is confirmed by a capital Y and brings its default id 7.
  // F4 returns without a second key.
  const Case Cases[] = {
      {"y confirms", {{SCAN_F10, 0}, {SCAN_NULL, u'y'}}, FormActionSubmit | FormActionExit, 0},
      {"n and ESC refuse",
       {{SCAN_F10, 0}, {SCAN_NULL, u'n'}, {SCAN_F9, 0}, {SCAN_ESC, 0}, {SCAN_F9, 0}, {0, u'Y'}},
       FormActionDefault,
       7},
      {"no question without a known action", {{SCAN_F4, 0}}, 0x40, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine::Get();
    for (const EFI_INPUT_KEY &Key : C.Keys) {
      M.Key(Key.ScanCode, Key.UnicodeChar);
    }
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    EXPECT_EQ(P.Input.Action, C.Action);
    EXPECT_EQ(P.Input.DefaultId, C.DefaultId);
  }
  // Three hot keys: five footer rows, all three on the middle one (row 21), C, B, A.
  EngineMachine::Get();
  // A last session is run to look at the help texts on the screen, which the cases above do not
  // check.
  M.Key(SCAN_F10);
  ASSERT_NE(M.Console.Input().Queued(), 0u);
  M.Key(SCAN_NULL, u'y');
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  // The keys were added in the order F10, F9, F4 and are drawn from right to left, so the last one
  // added stands leftmost.
  EXPECT_EQ(M.Cells(21, 52, 60), u"F10=Save");
  EXPECT_EQ(M.Cells(21, 26, 46), u"F9=Reset to Defaults");
  EXPECT_EQ(M.Cells(21, 2, 18), u"F4=Browser's own");
  // Five footer rows move the top of the footer box to row 19, one higher than with four rows.
  EXPECT_EQ(M.Row(19)[0], u'┌');
}

// The three action bits are named in the order discard, save, exit and joined by "and", so one
// question covers all that the key will do.
TEST(FormDisplaySession, TheSaveQuestionNamesEveryActionOfTheKey) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}}));
  P.Action(1, 2);
  P.HotKey(SCAN_F10, FormActionDiscard | FormActionSubmit | FormActionExit, u"F10");
  // F10 raises the question and the y after it answers it; without the second key Show would go on
  // waiting.
  M.Key(SCAN_F10);
  M.Key(SCAN_NULL, u'y');
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_GE(M.FindRow(u"Discard configuration changes and save configuration changes and exit?"),
            0);
  EXPECT_GE(M.FindRow(u"Press 'Y' to confirm, 'N'/'ESC' to ignore."), 0);
}

// Builds a form set opcode: the GUID, the title id 1, no help, the number of class GUIDs and then
// the classes themselves. The fields follow each other without padding.
std::vector<UINT8> FormSetOpCode(const EFI_GUID &Guid, const std::vector<EFI_GUID> &Classes) {
  std::vector<UINT8> Fields(16);
  // Fields starts with 16 bytes for the GUID to be copied into; everything after it is appended,
  // so the order of the calls is the layout of the record.
  std::memcpy(Fields.data(), &Guid, 16);
  PutUint16(Fields, 1);
  PutUint16(Fields, 0);
  // The count comes before the classes, because a reader needs it to know how many GUIDs follow.
  Fields.push_back((UINT8)Classes.size());
  for (const EFI_GUID &Class : Classes) {
    Fields.insert(Fields.end(), (const UINT8 *)&Class, (const UINT8 *)&Class + 16);
  }
  return OpCodeBytes(EFI_IFR_FORM_SET_OP, Fields, true);
}

// Builds a vendor opcode for one banner cell: the extension GUID, the banner code, then the string
// id, the line and the alignment. GUID opcodes are shared by all extensions, so both the GUID and
// the code are needed to recognise it.
std::vector<UINT8> BannerOpCode(EFI_STRING_ID Title, UINT16 Line, UINT8 Alignment) {
  std::vector<UINT8> Fields(16);
  std::memcpy(Fields.data(), &gIfrExtensionGuid, 16);
  Fields.push_back(IFR_EXTEND_OP_BANNER);
  PutUint16(Fields, Title);
  PutUint16(Fields, Line);
  Fields.push_back(Alignment);
  return OpCodeBytes(EFI_IFR_GUID_OP, Fields);
}

// A form set id that is not the front page's. With it, the banner can be selected only through the
// class list.
constexpr EFI_GUID kOtherFormSet = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Two form sets are shown one after the other: one becomes the front page by a class in its list,
// the other by its own GUID. The banner cells are placed by line and by alignment, where 0, 1 and
// 2 start at columns 1, 26 and 52.
TEST(FormDisplaySession, TheFrontPageGetsTheBannerAndIgnoresEsc) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Front"},
                    {2, u"Left Top"},
                    {3, u"Centre"},
                    {4, u"Right Bottom"},
                    {5, u"Continue"},
                    {6, u"Early"}}));
  // A banner line before the style is known is ignored; the class list selects the banner.
  P.OutOfScope(BannerOpCode(6, 1, 0));
  // The style is chosen here, so the banner opcodes that count have to come after this one. The
  // front page class is second in the list, which checks that the search goes beyond the first.
  P.OutOfScope(FormSetOpCode(kOtherFormSet, {kOtherFormSet, gFrontPageFormSetGuid}));
  P.OutOfScope(BannerOpCode(2, 0, 0));
  P.OutOfScope(BannerOpCode(3, 2, 1));
  P.OutOfScope(BannerOpCode(4, 5, 2));
  // Outside the 6 x 3 grid: no cell.
  P.OutOfScope(BannerOpCode(6, 6, 0));
  P.OutOfScope(BannerOpCode(6, 0, 3));
  P.Action(1, 5);
  P.HotKey(SCAN_F4, 0x40, u"F4");
  // If ESC were obeyed, the action would be that of leaving the form and F4 would never be read.
  M.Key(SCAN_ESC);
  M.Key(SCAN_F4);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  // F4's action has no question attached, so the key returns at once.
  EXPECT_EQ(P.Input.Action, 0x40u);
  EXPECT_EQ(M.Cells(0, 1, 9), u"Left Top");
  EXPECT_EQ(M.Cells(2, 26, 32), u"Centre");
  EXPECT_EQ(M.Cells(5, 52, 64), u"Right Bottom");
  EXPECT_EQ(M.FindRow(u"Early"), -1);
  EXPECT_EQ(M.Attribute(0, 0), 0x71);
  // No Esc help on the front page; the menu starts below the banner.
  EXPECT_EQ(M.FindRow(u"Esc=Exit"), -1);
  // The banner fills rows 0 to 5 and the first statement stands on row 7.
  EXPECT_EQ(M.Cells(7, 3, 11), u"Continue");

  // Another form set's banner starts from an empty grid: no id of the first is looked up in it.
  EngineMachine::Get();
  Page Q(M.AddPage({{1, u"Second"}, {2, u"Only Line"}, {5, u"Go"}}));
  Q.OutOfScope(FormSetOpCode(gFrontPageFormSetGuid, {}));
  Q.OutOfScope(BannerOpCode(2, 0, 0));
  Q.Action(1, 5);
  Q.HotKey(SCAN_F4, 0x40, u"F4");
  M.Key(SCAN_F4);
  ASSERT_EQ(Q.Show(M), EFI_SUCCESS);
  EXPECT_EQ(M.Cells(0, 1, 10), u"Only Line");
  // Rows 2 and 5 held "Centre" and "Right Bottom" before. If cells of the first form set were
  // kept, something would be drawn here.
  EXPECT_EQ(M.Row(2).find_first_not_of(u' '), std::u16string::npos);
  EXPECT_EQ(M.Row(5).find_first_not_of(u' '), std::u16string::npos);
}

TEST(FormDisplaySession, HelpLongerThanTheColumnIsPagedWithDAndU) {
  EngineMachine &M = EngineMachine::Get();
  // 15 rows, M = 14: 28 lines take three pages (14, 13, 13 with the "More" rows).
  std::u16string Help;
  for (int Line = 0; Line < 28; Line++) {
    Help +=
        u"L" + std::u16string(1, u'a' + Line % 26) + std::u16string(1, u'0' + Line / 26) + u"\r\n";
  }
  Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}, {3, Help}}));
  P.Action(1, 2, 3);
  struct Case {
    const char *Name;
    std::u16string Keys;
    std::u16string FirstRow;
    std::u16string LastRow;
  };
  // Page 0 has no row to go back and the last page none to go on; a page between has both. Capital
  // and small letters work alike, and a third d stays on page 2, where the u of the last row would
  // otherwise start from a page that does not exist.
  const Case Cases[] = {
      {"page 0", u"", u"La0", u"More (D/d)"},
      {"page 1", u"d", u"More (U/u)", u"More (D/d)"},
      {"page 2 is the last", u"dD", u"More (U/u)", u""},
      {"d does not pass the last page", u"ddd", u"More (U/u)", u""},
      {"u goes back", u"ddu", u"More (U/u)", u"More (D/d)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine::Get();
    M.Keys(C.Keys);
    M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    // Cells come padded with blanks, so they are cut on both sides before the comparison. A row of
    // blanks becomes an empty text, which is what the last page expects at the bottom.
    auto Trim = [](std::u16string Text) {
      size_t First = Text.find_first_not_of(u' ');
      size_t Last = Text.find_last_not_of(u' ');
      return First == std::u16string::npos ? std::u16string()
                                           : Text.substr(First, Last - First + 1);
    };
    EXPECT_EQ(Trim(M.Cells(4, 57, 80)), C.FirstRow);
    EXPECT_EQ(Trim(M.Cells(18, 57, 80)), C.LastRow);
  }
  EXPECT_EQ(M.Cells(5, 57, 60), u"Lo0");
}

TEST(FormDisplaySession, TheBrowsersWindowIsAcceptedOnlyWhereTheFrameFits) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}}));
  P.Action(1, 2);
  struct Case {
    const char *Name;
    // Left, right, top and bottom, in that order. Right and bottom are the first column and row
    // outside the window, so 80 and 25 are still inside the limits of an 80 by 25 console.
    SCREEN_AREA Area;
    EFI_STATUS Status;
  };
  // No hot keys: footer height 4, so a window needs more than 14 rows.
  const Case Cases[] = {
      {"the whole console", {0, 80, 0, 25}, EFI_SUCCESS},
      {"three columns wide", {10, 13, 0, 25}, EFI_SUCCESS},
      {"two columns wide", {10, 12, 0, 25}, EFI_INVALID_PARAMETER},
      {"fifteen rows high", {0, 80, 5, 20}, EFI_SUCCESS},
      {"fourteen rows high", {0, 80, 5, 19}, EFI_INVALID_PARAMETER},
      {"past the right edge", {0, 81, 0, 25}, EFI_INVALID_PARAMETER},
      {"past the bottom", {0, 80, 0, 26}, EFI_INVALID_PARAMETER},
      {"left of its left", {40, 30, 0, 25}, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine::Get();
    // The form holds a pointer to the area, so the copy in the page is changed and has to stay
    // alive while Show runs.
    P.Area = C.Area;
    P.Form.ScreenArea = &P.Area;
    // A refused window returns without reading keys. An ESC queued for it would remain in the
    // queue and fail the check below.
    if (C.Status == EFI_SUCCESS) {
      M.Key(SCAN_ESC);
    }
    EXPECT_EQ(P.Show(M), C.Status);
    EXPECT_EQ(M.Console.Input().Queued(), 0u);
  }
  // A console too small for the frame is refused as such a window is.
  EngineMachine::Get(EngineMachine::kMode30x7);
  // Without a window from the browser the whole console is used, and its seven rows are fewer than
  // the fifteen the frame needs.
  P.Form.ScreenArea = nullptr;
  EXPECT_EQ(P.Show(M), EFI_INVALID_PARAMETER);
}

// No key is queued, because the call has to return before it waits for input.
TEST(FormDisplaySession, ANullFormRecordIsRefused) {
  EngineMachine &M = EngineMachine::Get();
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(M.Display->ShowForm(nullptr, &Input), EFI_INVALID_PARAMETER);
}

TEST(FormDisplaySession, AMissingStringIsShownAsABang) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}}));
  // The package holds only string 1, so the lookup of prompt 77 finds nothing. The statement still
  // gets its row, with a mark in place of the prompt.
  P.Action(1, 77);
  M.Key(SCAN_ESC);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(M.Cells(4, 3, 5), u"! ");
}

TEST(FormDisplaySession, APromptTallerThanTheMenuIsPagedLineByLine) {
  EngineMachine &M = EngineMachine::Get();
  // 40 one-word lines of a subtitle-wide prompt, then an action below it.
  std::u16string Tall;
  // The lines are numbered with two digits, "W00" to "W39", so the top row tells how far the
  // prompt has been scrolled.
  for (int Line = 0; Line < 40; Line++) {
    Tall +=
        u"W" + std::u16string(1, u'0' + Line / 10) + std::u16string(1, u'0' + Line % 10) + u"\r\n";
  }
  Page P(M.AddPage({{1, u"Main"}, {2, Tall}, {3, u"After"}}));
  // This one statement needs 40 rows where the menu has fifteen, so paging has to move within it
  // and not from one statement to the next.
  DISPLAY_STATEMENT &Text = P.Action(1, 2);
  P.Action(2, 3);
  struct Case {
    const char *Name;
    std::vector<UINT16> Scans;
    std::u16string Top;
    DISPLAY_STATEMENT *Chosen;
  };
  // Each page moves by the fifteen visible lines: W00, W15, W30. After two pages down the last ten
  // lines, W30 to W39, are still part of the same statement, so it keeps the highlight. A page up
  // at the top stays at W00.
  const Case Cases[] = {
      {"the first screenful", {}, u"W00", &Text},
      {"page down: the next fifteen lines", {SCAN_PAGE_DOWN}, u"W15", &Text},
      {"twice", {SCAN_PAGE_DOWN, SCAN_PAGE_DOWN}, u"W30", &Text},
      {"and back up", {SCAN_PAGE_DOWN, SCAN_PAGE_DOWN, SCAN_PAGE_UP}, u"W15", &Text},
      {"to the top", {SCAN_PAGE_DOWN, SCAN_PAGE_UP, SCAN_PAGE_UP}, u"W00", &Text},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine::Get();
    // The ids 10 to 14 come from the index of the case, so none of them takes up the scroll
    // position of the one before.
    P.Form.FormId = (UINT16)(10 + (&C - Cases));
    for (UINT16 Scan : C.Scans) {
      M.Key(Scan);
    }
    M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    EXPECT_EQ(M.Cells(4, 3, 6), C.Top);
    EXPECT_EQ(P.Input.SelectedStatement, C.Chosen);
  }
}

TEST(FormDisplaySession, NestedStatementsAreIndentedReferencesMarkedAndTextsPaired) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"},
                    {2, u"Parent"},
                    {3, u"Child"},
                    {4, u"Go there"},
                    {5, u"Left"},
                    {6, u"Right"}}));
  DISPLAY_STATEMENT &Parent = P.Subtitle(2);
  // The child is built by hand because it has to be added under a parent: prompt 3, no help and
  // question id 7.
  std::vector<UINT8> Fields = QuestionHeader(3, 0, 7);
  // An action opcode ends with the id of a configuration string, and 0 stands for none.
  PutUint16(Fields, 0);
  // Passing the parent nests the statement in the subtitle, and that is what indents it by two
  // columns on the screen.
  DISPLAY_STATEMENT &Child = P.Add(OpCodeBytes(EFI_IFR_ACTION_OP, Fields), &Parent);
  P.Ref(8, 4);
  P.Text(5, 0, 6);
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  // The subtitle above cannot take the highlight, so Enter falls on its child.
  EXPECT_EQ(P.Input.SelectedStatement, &Child);
  EXPECT_EQ(M.Cells(4, 3, 9), u"Parent");
  EXPECT_EQ(M.Attribute(3, 4), 0x71);
  EXPECT_EQ(M.Cells(5, 3, 10), u"  Child");
  // The mark of a reference starts at column 1, left of the prompts, so the prompt itself still
  // begins at column 3 like the others.
  EXPECT_EQ(M.Cells(6, 1, 11), u"► Go there");
  // Both halves of a text statement share a row: the prompt at column 3 and the second text at
  // column 30, where the values of questions stand.
  EXPECT_EQ(M.Cells(7, 3, 7), u"Left");
  EXPECT_EQ(M.Cells(7, 30, 35), u"Right");
}
// Of the four keys only Enter has an effect. ESC and F10 are ignored on a modal form, and Up has
// nowhere to go, since the greyed action above cannot be selected.
TEST(FormDisplaySession, AModalFormHasNoFrameAndIgnoresEscAndHotKeys) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Question"}, {2, u"Yes, go on"}, {3, u"Grey"}}));
  // The modal bit removes the frame and narrows the menu: 80 / 6 is 13 in whole columns, and the
  // usual prompt column 3 moves to 16.
  P.Form.Attribute = HII_DISPLAY_MODAL;
  P.Action(1, 3).Attribute = HII_DISPLAY_STATEMENT_GRAYOUT;
  DISPLAY_STATEMENT &Go = P.Action(2, 2);
  P.HotKey(SCAN_F10, FormActionSubmit, u"F10=Save");
  M.Key(SCAN_ESC);
  M.Key(SCAN_F10);
  M.Key(SCAN_UP);
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.SelectedStatement, &Go);
  // No action means that neither ESC nor the hot key ended the session. F10 would otherwise have
  // brought up its question and taken the keys after it.
  EXPECT_EQ(P.Input.Action, 0u);
  EXPECT_EQ(M.FindRow(u"┌"), -1);
  EXPECT_EQ(M.FindRow(u"Esc=Exit"), -1);
  EXPECT_EQ(M.FindRow(u"F10=Save"), -1);
  // The menu narrowed by a sixth of the width on the left: the prompts from column 16.
  EXPECT_EQ(M.Cells(4, 16, 20), u"Grey");
  // A greyed statement is still drawn in its place, only in another colour.
  EXPECT_EQ(M.Attribute(16, 4), 0x78);
  EXPECT_EQ(M.Cells(5, 16, 26), u"Yes, go on");
}

TEST(FormDisplaySession, TheBrowsersHighlightedStatementIsShownOnTheLastRowOrTheFirstIfUnknown) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(Numbered(30)));
  std::vector<DISPLAY_STATEMENT *> Actions;
  for (UINT16 Index = 0; Index < 30; Index++) {
    Actions.push_back(&P.Action((UINT16)(80 + Index), (UINT16)(2 + Index)));
  }
  // A record that is never added to the form, so its address matches none of the statements there.
  DISPLAY_STATEMENT Stranger{};
  struct Case {
    const char *Name;
    DISPLAY_STATEMENT *Highlighted;
    DISPLAY_STATEMENT *Chosen;
    std::u16string Top;
    UINTN Row;
  };
  // Item 20 on row 18 puts item 20 - 14 = 6, "Item Ga", at the top. Item 2 fits on the first
  // screen, so the list is not scrolled and it stands on row 4 + 2 = 6. The unknown statement
  // falls back to the first item.
  const Case Cases[] = {
      {"far down: it ends on the last row", Actions[20], Actions[20], u"Item Ga", 18},
      {"near the top: the list from its start", Actions[2], Actions[2], u"Item Aa", 6},
      {"a statement the form does not have", &Stranger, Actions[0], u"Item Aa", 4},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine::Get();
    // The ids differ from case to case, so the position comes from the browser's request and not
    // from the session before.
    P.Form.FormId = (UINT16)(50 + (&C - Cases));
    P.Form.HighlightedStatement = C.Highlighted;
    M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    EXPECT_EQ(P.Input.SelectedStatement, C.Chosen);
    EXPECT_EQ(M.Cells(4, 3, 10), C.Top);
    // Column 3 is the first cell of the prompt, so its colour shows which row is highlighted.
    EXPECT_EQ(M.Attribute(3, C.Row), 0x07);
  }
}

TEST(FormDisplaySession, AStatementWithoutPromptKeepsItsRow) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}, {2, u"Below the gap"}}));
  // The opcode is given no fields, so there is no prompt id to look up.
  P.Add(OpCodeBytes(EFI_IFR_SUBTITLE_OP, {}));
  DISPLAY_STATEMENT &Below = P.Action(1, 2);
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.SelectedStatement, &Below);
  // The empty subtitle takes row 4, so the action is drawn one row lower, on row 5.
  EXPECT_EQ(M.Cells(5, 3, 16), u"Below the gap");
}

}  // namespace
}  // namespace kest::test
