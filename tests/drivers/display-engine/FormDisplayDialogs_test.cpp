// The engine's boxes: the pop-up protocol's message box, the save question, and the browser's
// status reports, with the warning that counts itself down on the virtual clock.
#include <gtest/gtest.h>

#include "support/uefi/UefiGlobals.h"
#include "tests/drivers/display-engine/EngineFixture.h"

namespace kest::test {
namespace {

// Each test gets the shared machine from Get(), which clears the screen, the key queue and the
// record of drawn text. It then registers strings as a page and queues its keys before calling the
// engine, because the call comes back only when the box has been answered or needs no answer.
// Results are read afterwards from the returned selection or action, the screen cells, the keys
// left over and the virtual clock. Expected rows and columns follow from centring the box in the
// console mode the test picked. Trim and Inside reduce a screen row to its text, so those checks
// need not count padding.
std::u16string Trim(const std::u16string &Text) {
  size_t First = Text.find_first_not_of(u' ');
  size_t Last = Text.find_last_not_of(u' ');
  return First == std::u16string::npos ? std::u16string() : Text.substr(First, Last - First + 1);
}

// A box row's text without its borders and blanks.
std::u16string Inside(std::u16string Text) {
  // The borders go first: they stand outside the padding, so trimming first would leave the blanks
  // between border and text.
  std::erase(Text, u'│');
  return Trim(Text);
}

// The selection pointer is null and no key is queued, so the call must draw the box and return
// without waiting for an answer.
TEST(FormDisplayDialogs, APopUpWithoutSelectionIsDrawnAndReturnsAtOnce) {
  EngineMachine &M = EngineMachine::Get();
  EFI_HII_HANDLE Page = M.AddPage({{1, u"Disk removed"}});
  ASSERT_EQ(
      M.Popup->CreatePopup(M.Popup, EfiHiiPopupStyleWarning, EfiHiiPopupTypeOk, Page, 1, nullptr),
      EFI_SUCCESS);
  // Width 12 (the widest line), one line: columns 33 to 46, rows 8 to 14.
  EXPECT_EQ(M.Cells(8, 33, 47), u"┌────────────┐");
  // Seven letters in twelve columns leave five blanks; the odd one goes to the right, two before
  // and three after.
  EXPECT_EQ(M.Cells(9, 33, 47), u"│  WARNING   │");
  EXPECT_EQ(M.Cells(11, 33, 47), u"│Disk removed│");
  EXPECT_EQ(M.Cells(13, 33, 47), u"│   [ Ok ]   │");
  EXPECT_EQ(M.Cells(14, 33, 47), u"└────────────┘");
  // Column 37 is the button's opening bracket: border at 33, three blanks, then "[". It is light
  // grey on black (0x07), while the message, from column 34 of row 11, is light grey on blue
  // (0x17).
  EXPECT_EQ(M.Attribute(37, 13), 0x07);
  EXPECT_EQ(M.Attribute(34, 11), 0x17);
}

TEST(FormDisplayDialogs, PopUpButtonsAnswerToLettersArrowsAndEnter) {
  struct Case {
    const char *Name;
    EFI_HII_POPUP_TYPE Type;
    std::vector<EFI_INPUT_KEY> Keys;
    EFI_HII_POPUP_SELECTION Expected;
  };
  // Two rights in a yes-no box go from Yes to No and back to Yes, and one left from Yes in the
  // three-button box lands on Cancel. Letters count in either case, but only for a button the box
  // has; other keys, such as down, are passed over.
  const Case Cases[] = {
      {"enter takes the first", EfiHiiPopupTypeOkCancel, {{0, u'\r'}}, EfiHiiPopupSelectionOk},
      {"c chooses cancel", EfiHiiPopupTypeOkCancel, {{0, u'C'}}, EfiHiiPopupSelectionCancel},
      {"c means nothing in a yes-no box",
       EfiHiiPopupTypeYesNo,
       {{0, u'c'}, {0, u'n'}},
       EfiHiiPopupSelectionNo},
      {"right on the last goes to the first",
       EfiHiiPopupTypeYesNo,
       {{SCAN_RIGHT, 0}, {SCAN_RIGHT, 0}, {0, u'\r'}},
       EfiHiiPopupSelectionYes},
      {"left on the first goes to the last",
       EfiHiiPopupTypeYesNoCancel,
       {{SCAN_LEFT, 0}, {0, u'\r'}},
       EfiHiiPopupSelectionCancel},
      {"y in a three-button box",
       EfiHiiPopupTypeYesNoCancel,
       {{SCAN_DOWN, 0}, {0, u'y'}},
       EfiHiiPopupSelectionYes},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    EFI_HII_HANDLE Page = M.AddPage({{1, u"Apply the change?"}});
    for (const EFI_INPUT_KEY &Key : C.Keys) {
      M.Key(Key.ScanCode, Key.UnicodeChar);
    }
    // 99 is no button's value, so a call that succeeds without writing the selection cannot match
    // the expected one.
    EFI_HII_POPUP_SELECTION Selection = (EFI_HII_POPUP_SELECTION)99;
    ASSERT_EQ(M.Popup->CreatePopup(M.Popup, EfiHiiPopupStyleInfo, C.Type, Page, 1, &Selection),
              EFI_SUCCESS);
    EXPECT_EQ(Selection, C.Expected);
    // An empty queue shows that the ignored keys were read too, such as the c before n in the
    // yes-no box.
    EXPECT_EQ(M.Console.Input().Queued(), 0u);
  }
}

TEST(FormDisplayDialogs, PopUpArgumentsAreCheckedBeforeAnythingIsDrawn) {
  EngineMachine &M = EngineMachine::Get();
  EFI_HII_HANDLE Page = M.AddPage({{1, u"Text"}});
  struct Case {
    const char *Name;
    // Held as a plain integer so that the table can carry 4, the first value past the last pop-up
    // type, and cast only at the call.
    UINT32 Type;
    EFI_HII_HANDLE Handle;
    EFI_STRING_ID Message;
  };
  const Case Cases[] = {
      {"type 4", 4, Page, 1},
      {"no handle", EfiHiiPopupTypeOk, nullptr, 1},
      {"message 0", EfiHiiPopupTypeOk, Page, 0},
      {"a message the package lacks", EfiHiiPopupTypeOk, Page, 9},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(M.Popup->CreatePopup(M.Popup, EfiHiiPopupStyleError, (EFI_HII_POPUP_TYPE)C.Type,
                                   C.Handle, C.Message, nullptr),
              EFI_INVALID_PARAMETER);
    // Drawn gathers text since the single Get() above, so output from one case would also fail the
    // cases after it.
    EXPECT_TRUE(M.Drawn.empty());
  }
}

TEST(FormDisplayDialogs, LongPopUpLinesAreCutAndExtraLinesMarked) {
  EngineMachine &M = EngineMachine::Get(EngineMachine::kMode40x12);
  std::u16string Lines;
  for (int Line = 0; Line < 7; Line++) {
    Lines += u"line " + std::u16string(1, u'0' + Line) + u"\r\n";
  }
  EFI_HII_HANDLE Page =
      M.AddPage({{1, u"This line is much wider than the forty columns of the screen"}, {2, Lines}});
  ASSERT_EQ(
      M.Popup->CreatePopup(M.Popup, EfiHiiPopupStyleError, EfiHiiPopupTypeOk, Page, 1, nullptr),
      EFI_SUCCESS);
  // 38 columns at most: the line is cut where it reaches them, less three, and "..." ends it.
  EXPECT_EQ(M.Cells(5, 0, 40), u"│This line is much wider than the fo...│");
  // The box spans the whole width, so columns 1 to 38 are the title row between the borders.
  EXPECT_EQ(Trim(M.Cells(3, 1, 39)), u"ERROR");
  // Twelve rows hold five lines; the sixth row says there are more.
  EngineMachine::Get(EngineMachine::kMode40x12);
  ASSERT_EQ(
      M.Popup->CreatePopup(M.Popup, EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, Page, 2, nullptr),
      EFI_SUCCESS);
  // The box fills the screen: border, title and blank on rows 0 to 2, text on rows 3 to 8, then
  // blank, button and border.
  EXPECT_EQ(Inside(M.Row(3)), u"line 0");
  EXPECT_EQ(Inside(M.Row(7)), u"line 4");
  EXPECT_EQ(Inside(M.Row(8)), u"......");
  EXPECT_EQ(M.FindRow(u"line 5"), -1);
}

// A short message that fits elsewhere is refused here, and before any output, so the caller's
// screen stays as it was.
TEST(FormDisplayDialogs, AConsoleWithoutRoomForTheBoxIsRefused) {
  EngineMachine &M = EngineMachine::Get(EngineMachine::kMode30x7);
  EFI_HII_HANDLE Page = M.AddPage({{1, u"Text"}});
  EXPECT_EQ(
      M.Popup->CreatePopup(M.Popup, EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, Page, 1, nullptr),
      EFI_UNSUPPORTED);
  EXPECT_TRUE(M.Drawn.empty());
}

TEST(FormDisplayDialogs, TheSaveQuestionIgnoresAStrayKeyAndAnswersInAnyCase) {
  struct Case {
    const char *Name;
    std::u16string Keys;
    UINTN Expected;
  };
  // The first key of each case is dropped whatever it is: in "yn" the y does not submit and the n
  // decides. After it, a key that is no answer is skipped, so "yqN" discards.
  const Case Cases[] = {
      {"y", u"xy", FormActionSubmit},
      {"Y", u"xY", FormActionSubmit},
      {"n", u"xn", FormActionDiscard},
      {"another key asks again", u"yqN", FormActionDiscard},
      {"the stray key is y", u"yn", FormActionDiscard},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    M.Keys(C.Keys);
    EXPECT_EQ(M.Display->AskSubmitChanges(), C.Expected);
    EXPECT_EQ(M.Console.Input().Queued(), 0u);
    EXPECT_GE(M.FindRow(u"Changes have not saved. Save Changes and exit?"), 0);
  }
  EngineMachine &M = EngineMachine::Get();
  M.Keys(u"x");
  // Esc comes second, after the dropped x, and leaves the question without choosing to save or
  // discard.
  M.Key(SCAN_ESC);
  EXPECT_EQ(M.Display->AskSubmitChanges(), (UINTN)FormActionNone);
}

TEST(FormDisplayDialogs, BrowserStatusChoicesAnswerInTheUserInput) {
  struct Case {
    const char *Name;
    UINT32 Status;
    std::vector<EFI_INPUT_KEY> Keys;
    UINT32 Action;
    std::u16string Shown;
  };
  // Keys ahead of the answer are ones that box must pass over, such as Esc on reconnect or x after
  // a failed save. Action 0 is expected where Enter merely acknowledges the report. The warning
  // case sets no highlighted statement, so it falls back to the same text as an unknown status.
  const Case Cases[] = {
      {"reconnect: y keeps",
       BROWSER_RECONNECT_SAVE_CHANGES,
       {{SCAN_ESC, 0}, {0, u'y'}},
       FormActionKeep,
       u"Press 'Y' to save, 'N' to discard"},
      {"reconnect: n discards",
       BROWSER_RECONNECT_SAVE_CHANGES,
       {{0, u'N'}},
       FormActionDiscard,
       u"Reconnect is required, confirm the changes then exit and reconnect"},
      {"save failed: g goes to the form",
       BROWSER_SUBMIT_FAIL,
       {{0, u'x'}, {0, u'g'}},
       FormActionKeep,
       u"Failed to Save"},
      {"no-submit-if: d discards",
       BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF,
       {{0, u'd'}},
       FormActionDiscard,
       u"NO_SUBMIT_IF check fail."},
      {"form not found: Enter",
       BROWSER_FORM_NOT_FOUND,
       {{0, u'x'}, {0, u'\r'}},
       0,
       u"Form not found, return!"},
      {"an unknown status", 0x800000FF, {{0, u'\r'}}, 0, u"Browser met some error, return!"},
      {"a warning without its opcode",
       BROWSER_WARNING_IF,
       {{0, u'\r'}},
       0,
       u"Browser met some error, return!"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}}));
    P.Action(1, 2);
    P.Form.BrowserStatus = C.Status;
    for (const EFI_INPUT_KEY &Key : C.Keys) {
      M.Key(Key.ScanCode, Key.UnicodeChar);
    }
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    EXPECT_EQ(P.Input.Action, C.Action);
    EXPECT_EQ(M.Console.Input().Queued(), 0u);
    EXPECT_GE(M.FindRow(C.Shown), 0);
    // The form itself is not drawn: ShowForm returns after the report.
    EXPECT_EQ(M.FindRow(u"Item"), -1);
  }
}

TEST(FormDisplayDialogs, TheStatusMessageComesFromTheCheckOpCodeOrTheBrowsersText) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}, {3, u"Value out of range"}}));
  P.Action(1, 2);
  std::vector<UINT8> Fields;
  // String id 3 is the opcode's only field, and the engine must reach it through the highlighted
  // statement to show the message.
  PutUint16(Fields, 3);
  DISPLAY_STATEMENT &Check = P.Add(OpCodeBytes(EFI_IFR_INCONSISTENT_IF_OP, Fields));
  P.Form.BrowserStatus = BROWSER_INCONSISTENT_IF;
  P.Form.HighlightedStatement = &Check;
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_GE(M.FindRow(u"Value out of range"), 0);

  EngineMachine::Get();
  std::u16string Text = u"The browser's own words";
  P.Form.BrowserStatus = BROWSER_ERROR;
  // With no statement to read a message from, the text can come only from ErrorString. That
  // pointer refers to the local Text, which has to outlive Show.
  P.Form.HighlightedStatement = nullptr;
  P.Form.ErrorString = Text.data();
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_GE(M.FindRow(Text), 0);
}

// Samples the countdown's row half a second into each of the first three seconds.
struct Sampler {
  EngineMachine *Machine;
  int Row;
  std::vector<std::u16string> Seen;
};

VOID EFIAPI Sample(EFI_EVENT Event, VOID *Context) {
  auto *S = (Sampler *)Context;
  S->Seen.push_back(Inside(S->Machine->Row(S->Row)));
  // Timer units are 100 ns, so 10000000 is one second: samples fall at 0.5, 1.5 and 2.5 seconds,
  // and after the third the timer is not set again.
  if (S->Seen.size() < 3) {
    (VOID) gBS->SetTimer(Event, TimerRelative, 10000000);
  }
}

// Every event closed while the warning is shown, in order.
std::vector<EFI_EVENT> gClosed;
// The real CloseEvent, kept so that WatchedClose can still close each event it records and the
// table can be restored.
EFI_CLOSE_EVENT gPlatformClose = nullptr;
[[nodiscard]] EFI_STATUS EFIAPI WatchedClose(EFI_EVENT Event) {
  gClosed.push_back(Event);
  return gPlatformClose(Event);
}

// No key is queued, so only the countdown can end the box: 3 at the start, 2 after one second, 1
// after two, closed after three.
TEST(FormDisplayDialogs, ATimedWarningCountsDownAndClosesItself) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}, {3, u"Fan speed is low"}}));
  P.Action(1, 2);
  DISPLAY_STATEMENT &Warning = P.WarningIf(3, 3);
  P.Form.BrowserStatus = BROWSER_WARNING_IF;
  P.Form.HighlightedStatement = &Warning;
  // Five lines on 25 rows: the box from row 8, the count on row 13.
  Sampler S{&M, 13, {}};
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Sample, &S, &Timer),
            EFI_SUCCESS);
  UINT64 Start = M.Host.Time.Now();
  // Half a second puts each sample midway between two changes of the count, never on the tick that
  // redraws it.
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 5000000), EFI_SUCCESS);
  gClosed.clear();
  gPlatformClose = gBS->CloseEvent;
  // The hook goes in after the sampling timer is made and stays just for Show, so only events
  // closed during the call are recorded.
  gBS->CloseEvent = WatchedClose;
  EFI_STATUS Status = P.Show(M);
  // Restored before Status is asserted, since a failing assertion leaves the test and would leave
  // the hook in the shared boot services table.
  gBS->CloseEvent = gPlatformClose;
  ASSERT_EQ(Status, EFI_SUCCESS);
  UINT64 Elapsed = M.Host.Time.Now() - Start;
  // The timer and the wait event, each once.
  ASSERT_EQ(gClosed.size(), 2u);
  EXPECT_NE(gClosed[0], gClosed[1]);
  (VOID) gBS->CloseEvent(Timer);
  EXPECT_EQ(S.Seen, (std::vector<std::u16string>{u"3", u"2", u"1"}));
  // Closed one second after showing 1.
  EXPECT_EQ(Elapsed, 30000000u);
  EXPECT_GE(M.FindRow(u"Fan speed is low"), 0);
  EXPECT_GE(M.FindRow(u"Press ENTER to continue"), 0);
}

TEST(FormDisplayDialogs, EnterClosesATimedWarningEarly) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"Main"}, {2, u"Item"}, {3, u"Fan speed is low"}}));
  P.Action(1, 2);
  DISPLAY_STATEMENT &Warning = P.WarningIf(3, 5);
  P.Form.BrowserStatus = BROWSER_WARNING_IF;
  P.Form.HighlightedStatement = &Warning;
  UINT64 Start = M.Host.Time.Now();
  M.Keys(u"x\r");
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  // The x is ignored and Enter is already waiting, so the box closes without the virtual clock
  // moving at all, with five seconds still to count.
  EXPECT_EQ(M.Host.Time.Now(), Start);
  EXPECT_EQ(M.Console.Input().Queued(), 0u);
}

}  // namespace
}  // namespace kest::test
