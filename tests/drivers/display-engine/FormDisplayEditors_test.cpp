// The statement editors through ShowForm with scripted keys: check boxes, numbers, dates and
// times, one-of and ordered-list pop-ups, strings and the password dialogue, and the repair of
// values that no option holds.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "host/vm/Machine.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/drivers/display-engine/EngineFixture.h"

namespace kest::test {
namespace {

// Id 1 is the form's title in the debug log below and 8 is the text stored before an edit. The ids
// stop at 9, so the password test can look up 10 to see whether a string was added.
const std::map<UINT16, std::u16string> kStrings = {
    {1, u"Editors"}, {2, u"Value"},  {3, u"One"},      {4, u"Two"},  {5, u"Three"},
    {6, u"Name"},    {7, u"Secret"}, {8, u"Old text"}, {9, u"Other"}};

// Builds a key sequence by chaining. Each method returns the same object, so a temporary can be
// extended and then copied into a case table within one expression.
struct Keys {
  std::vector<EFI_INPUT_KEY> List;
  // A key without a character, such as an arrow or ESC: the scan code is set and the character
  // stays 0.
  Keys &Scan(UINT16 Code) {
    List.push_back({Code, 0});
    return *this;
  }
  // One key per UTF-16 unit, with no scan code. Control characters go through unchanged, so a '\b'
  // inside a text acts as the backspace key between two digits.
  Keys &Text(std::u16string_view Chars) {
    for (CHAR16 Char : Chars) {
      List.push_back({SCAN_NULL, Char});
    }
    return *this;
  }
  // Enter reaches the engine as the character '\r', not as a scan code.
  Keys &Enter() { return Text(u"\r"); }
};

// The value's 64 bits; the field sits unaligned in the record.
UINT64 Value64(const QUESTION_VALUE &Value) {
  // The whole union is read, whatever the width of the question. A caller that expects a narrower
  // or negative number has to mask the result to that width first.
  UINT64 Bits;
  std::memcpy(&Bits, &Value.Value, sizeof(Bits));
  return Bits;
}

// Show returns only after the session has ended, so the complete script has to be in the queue
// before it is called, including the keys that close a message or leave the form.
void Queue(EngineMachine &M, const Keys &K) {
  for (const EFI_INPUT_KEY &Key : K.List) {
    M.Key(Key.ScanCode, Key.UnicodeChar);
  }
}

TEST(FormDisplayEditors, SpaceAndEnterToggleACheckBox) {
  // Both keys are tried from both starting values, four sessions in all, since either key could be
  // wired to set the box instead of toggling it.
  for (CHAR16 Key : {u' ', u'\r'}) {
    for (bool Value : {false, true}) {
      EngineMachine &M = EngineMachine::Get();
      Page P(M.AddPage(kStrings));
      DISPLAY_STATEMENT &Box = P.CheckBox(1, 2, Value);
      M.Key(SCAN_NULL, Key);
      ASSERT_EQ(P.Show(M), EFI_SUCCESS);
      EXPECT_EQ(P.Input.SelectedStatement, &Box);
      EXPECT_EQ(P.Input.InputValue.Type, EFI_IFR_TYPE_BOOLEAN);
      // The returned value is the opposite of the one shown: a cleared box gives 1 and a ticked
      // one gives 0.
      EXPECT_EQ(P.Input.InputValue.Value.b, Value ? 0 : 1);
    }
  }
}

TEST(FormDisplayEditors, NumbersAreTypedSteppedAndKeptInRange) {
  // One flag byte holds both the storage size and the display format. The format also decides the
  // sign: the same byte 0xF6 is 246 under UINT_DEC and -10 under INT_DEC.
  constexpr UINT8 U8 = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC;
  constexpr UINT8 S8 = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC;
  constexpr UINT8 U16 = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC;
  constexpr UINT8 H8 = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_HEX;
  struct Case {
    const char *Name;
    UINT8 Flags;
    // The limits are raw bit patterns of the question's size even for signed numbers, so a minimum
    // of -10 in one byte is passed as (UINT8)-10, which is 246.
    UINT64 Min, Max, Step, Value;
    Keys Typed;
    UINT64 Expected;
  };
  // Digits are checked as they are typed: of "999" against 100 the 9 and 99 are taken, and the
  // third digit would make 999. "12\b3" goes 1, 12, 1, 13. A step that changes the value returns
  // from Show at once, so those rows need no Enter. With step 0 nothing returns, and two Enters
  // follow to open the editor and accept the old 4.
  const Case Cases[] = {
      {"typed", U8, 0, 100, 1, 5, Keys().Enter().Text(u"42").Enter(), 42},
      {"enter alone keeps the value", U8, 0, 100, 1, 5, Keys().Enter().Enter(), 5},
      {"backspace takes the last digit back", U8, 0, 100, 1, 5,
       Keys().Enter().Text(u"12\b3").Enter(), 13},
      {"a digit past the maximum is refused", U8, 0, 100, 1, 5, Keys().Enter().Text(u"999").Enter(),
       99},
      {"-11 is refused at its second 1 and -1 stays", S8, (UINT8)-10, 10, 1, 0,
       Keys().Enter().Text(u"-11").Enter(), (UINT64)-1},
      {"a maximum of 0 is every value of the size", U8, 0, 0, 1, 0,
       Keys().Enter().Text(u"255").Enter(), 255},
      {"two bytes without a maximum", U16, 0, 0, 1, 0, Keys().Enter().Text(u"65535").Enter(),
       65535},
      {"hexadecimal", H8, 0, 0xFF, 1, 0, Keys().Enter().Text(u"fE").Enter(), 0xFE},
      {"+ steps", U8, 0, 100, 2, 5, Keys().Text(u"+"), 7},
      {"+ stops at the maximum", U8, 0, 10, 2, 9, Keys().Text(u"+"), 10},
      {"+ at the maximum wraps to the minimum", U8, 1, 10, 1, 10, Keys().Text(u"+"), 1},
      {"- at the minimum wraps to the maximum", U8, 1, 10, 1, 1, Keys().Text(u"-"), 10},
      {"- on a signed number", S8, (UINT8)-10, 10, 3, 0, Keys().Text(u"-"), (UINT64)-3},
      {"+ with step 0 does nothing", U8, 0, 10, 0, 4, Keys().Text(u"+").Enter().Enter(), 4},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage(kStrings));
    P.Numeric(1, 2, C.Flags, C.Min, C.Max, C.Step, C.Value);
    Queue(M, C.Typed);
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    // An empty queue shows that the session used the whole script. Had '+' with step 0 returned at
    // once, for example, its two Enters would still be waiting here.
    EXPECT_EQ(M.Console.Input().Queued(), 0u);
    // The size bits are a power of two: 0 means one byte and 1 means two.
    UINTN Size = (UINTN)1 << (C.Flags & EFI_IFR_NUMERIC_SIZE);
    // One byte gives 0xFF and two give 0xFFFF. Eight bytes are handled apart because shifting a
    // 64-bit number by 64 is undefined in C++.
    UINT64 Mask = Size == 8 ? ~0ull : (1ull << (8 * Size)) - 1;
    // Both sides are cut to the question's width, so an expected -3 is compared as 0xFD and the
    // bytes above the number do not matter.
    EXPECT_EQ(Value64(P.Input.InputValue) & Mask, C.Expected & Mask);
  }
}

// The first ESC closes the number editor and drops the typed 7; the second one leaves the form.
// Had the first ended Show, the screen would not have been redrawn with the old value.
TEST(FormDisplayEditors, EscLeavesTheNumberAndTheFormRedrawsWithoutCallingTheBrowser) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(kStrings));
  // No size flag is given, which means one byte, as EFI_IFR_NUMERIC_SIZE_1 is 0.
  P.Numeric(1, 2, EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 1, 5);
  Queue(M, Keys().Enter().Text(u"7").Scan(SCAN_ESC).Scan(SCAN_ESC));
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.Action, FormActionExitForm);
  // Neither the typed 7 nor the old 5 is handed back: a value is returned only with a change.
  EXPECT_EQ(Value64(P.Input.InputValue), 0u);
  EXPECT_EQ(M.Cells(4, 30, 33), u"[5]");
}

TEST(FormDisplayEditors, DateAndTimeFieldsAreEditedOneByOne) {
  struct Case {
    const char *Name;
    bool Date;
    // The union serves both kinds of question; the Date flag says which member of Value and
    // Expected is filled.
    EFI_IFR_TYPE_VALUE Value;
    Keys Typed;
    EFI_IFR_TYPE_VALUE Expected;
  };
  // The record holds year, month, day, while the screen shows month, day, year. The arguments
  // follow the record, the key scripts follow the screen.
  auto D = [](UINT16 Year, UINT8 Month, UINT8 Day) {
    EFI_IFR_TYPE_VALUE Value{};
    Value.date = {Year, Month, Day};
    return Value;
  };
  auto T = [](UINT8 Hour, UINT8 Minute, UINT8 Second) {
    EFI_IFR_TYPE_VALUE Value{};
    Value.time = {Hour, Minute, Second};
    return Value;
  };
  // The highlight starts on the month or the hour, so one Right reaches the day and two reach the
  // year or the second. A day that no longer exists is treated in two ways: a new month cuts it to
  // that month's last day (March 31 to April 30), a new year sends February 29 to the 1st. Of "13"
  // the 1 is taken and the 3 refused, which leaves January.
  const Case Cases[] = {
      {"+ on the day", true, D(2024, 5, 7), Keys().Scan(SCAN_RIGHT).Text(u"+"), D(2024, 5, 8)},
      {"the year of February 29 made 2023", true, D(2024, 2, 29),
       Keys().Scan(SCAN_RIGHT).Scan(SCAN_RIGHT).Enter().Text(u"2023").Enter(), D(2023, 2, 1)},
      {"March 31 made April", true, D(2024, 3, 31), Keys().Enter().Text(u"4").Enter(),
       D(2024, 4, 30)},
      {"a month past 12 is refused", true, D(2024, 3, 1), Keys().Enter().Text(u"13").Enter(),
       D(2024, 1, 1)},
      {"+ on hour 23 wraps to 0", false, T(23, 4, 5), Keys().Text(u"+"), T(0, 4, 5)},
      {"- on second 0 wraps to 59", false, T(1, 2, 0),
       Keys().Scan(SCAN_RIGHT).Scan(SCAN_RIGHT).Text(u"-"), T(1, 2, 59)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage(kStrings));
    // Each kind has its own builder, because a date and a time are different statements with
    // different fields.
    if (C.Date) {
      P.Date(1, 2, C.Value.date.Year, C.Value.date.Month, C.Value.date.Day);
    } else {
      P.Time(1, 2, C.Value.time.Hour, C.Value.time.Minute, C.Value.time.Second);
    }
    Queue(M, C.Typed);
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    // Only the bytes of the member in use are compared: 4 for a date (a two-byte year, month and
    // day) and 3 for a time. The rest of the union is left out of the comparison.
    EXPECT_EQ(std::memcmp(&P.Input.InputValue.Value, &C.Expected, C.Date ? 4 : 3), 0);
  }
}

TEST(FormDisplayEditors, ADateIsDrawnAsThreeFieldsAndLeftRightMoveBetweenThem) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(kStrings));
  P.Date(1, 2, 2024, 5, 7);
  // A second statement to land on: if Down merely moved within the date, Enter would open a date
  // field and this one would not come back as selected.
  DISPLAY_STATEMENT &After = P.Action(2, 3);
  // Right twice, Left once: the day; Down leaves the date from any field.
  Queue(M, Keys().Scan(SCAN_RIGHT).Scan(SCAN_RIGHT).Scan(SCAN_LEFT).Scan(SCAN_DOWN).Enter());
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.SelectedStatement, &After);
  EXPECT_EQ(M.Cells(4, 30, 42), u"[05/07/2024]");
  // The text is 17 cells long and 19 are compared, so the tail of a longer help text drawn earlier
  // in this place would be noticed.
  EXPECT_EQ(M.Cells(22, 2, 21), u"↑↓=Move Highlight  ");
}

// The pop-up opens on the option that matches the current value, here 20, so a single Down reaches
// 30.
TEST(FormDisplayEditors, OneOfPopUpChoosesAnotherOptionAndEnterOnTheCurrentOneChangesNothing) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(kStrings));
  P.OneOf(1, 2, EFI_IFR_TYPE_NUM_SIZE_16, {{3, 10}, {4, 20}, {5, 30}}, 20);
  Queue(M, Keys().Enter().Scan(SCAN_DOWN).Enter());
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.InputValue.Type, EFI_IFR_TYPE_NUM_SIZE_16);
  EXPECT_EQ(P.Input.InputValue.Value.u16, 30);
  // The form still shows the old option. The engine hands the new value back and leaves it to the
  // browser to store it and show the form again.
  EXPECT_EQ(M.Cells(4, 30, 35), u"<Two>");

  // The second round reuses the page. The result of Get is dropped because M goes on referring to
  // the same machine.
  EngineMachine::Get();
  // The 30 of the first round must be cleared, or the check for 0 at the end could not tell a
  // stale value from a new one.
  P.Input = {};
  // Enter on the current option closes the pop-up without ending the session, which is why an ESC
  // is needed to get out of Show.
  Queue(M, Keys().Enter().Enter().Scan(SCAN_ESC));
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.Action, FormActionExitForm);
  EXPECT_EQ(P.Input.InputValue.Value.u16, 0);
}

// Reads one entry per byte, so it suits lists of one-byte values only. The length is that of the
// whole array and includes unused entries at its end. Callers check first that a buffer was
// returned.
std::vector<UINT8> ArrayOf(const QUESTION_VALUE &Value) {
  return std::vector<UINT8>(Value.Buffer, Value.Buffer + Value.BufferLen);
}

// Follows the statement's circular option list from its head until it comes round again; an empty
// list gives an empty result. Values are read as one byte, as in ArrayOf.
std::vector<UINT64> OptionOrder(DISPLAY_STATEMENT &Statement) {
  std::vector<UINT64> Order;
  for (LIST_LINK *Link = Statement.OptionList.ForwardLink; Link != &Statement.OptionList;
       Link = Link->ForwardLink) {
    // The links point at the Link member inside each entry, so its offset is subtracted to get to
    // the entry itself.
    auto *Option = (QUESTION_OPTION_ENTRY *)((UINT8 *)Link - offsetof(QUESTION_OPTION_ENTRY, Link));
    Order.push_back(Option->OptionOpCode->Value.u8);
  }
  return Order;
}

TEST(FormDisplayEditors, OrderedListEntriesMoveWithPlusAndMinus) {
  const std::vector<std::pair<EFI_STRING_ID, UINT64>> Options = {{3, 1}, {4, 2}, {5, 3}};
  {
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage(kStrings));
    P.OrderedList(1, 2, EFI_IFR_TYPE_NUM_SIZE_8, 3, Options, {1, 2, 3});
    // '-' moves the highlighted entry one place down: 1, 2, 3 becomes 2, 1, 3. The second Enter
    // accepts the new order.
    Queue(M, Keys().Enter().Text(u"-").Enter());
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    ASSERT_NE(P.Input.InputValue.Buffer, nullptr);
    EXPECT_EQ(ArrayOf(P.Input.InputValue), (std::vector<UINT8>{2, 1, 3}));
    // The array is a pool buffer that belongs to the caller once Show has returned, so the test
    // has to free it.
    FreePool(P.Input.InputValue.Buffer);
  }
  {
    // '+' on the first entry does nothing, so the order is unchanged and nothing returns.
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage(kStrings));
    // The options are linked as 1, 2, 3 but the array says 3, 1, 2, so the two orders can be told
    // apart in the checks below.
    DISPLAY_STATEMENT &List = P.OrderedList(1, 2, EFI_IFR_TYPE_NUM_SIZE_8, 3, Options, {3, 1, 2});
    // The first visit to the pop-up changes nothing and does not end Show. In the second, Down and
    // '-' turn 3, 1, 2 into 3, 2, 1, ESC drops that order, and the last ESC leaves the form.
    Queue(M,
          Keys().Enter().Text(u"+").Enter().Enter().Scan(SCAN_DOWN).Text(u"-").Scan(SCAN_ESC).Scan(
              SCAN_ESC));
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    EXPECT_EQ(P.Input.Action, FormActionExitForm);
    EXPECT_EQ(P.Input.InputValue.Buffer, nullptr);
    // ESC after moving puts the options back in the array's order.
    EXPECT_EQ(OptionOrder(List), (std::vector<UINT64>{3, 1, 2}));
    // The closed list takes one row per entry, in the order of the array and not in that of the
    // options.
    EXPECT_EQ(M.Cells(4, 30, 37), u"<Three>");
    EXPECT_EQ(M.Cells(5, 30, 35), u"<One>");
    EXPECT_EQ(M.Cells(6, 30, 35), u"<Two>");
  }
}

TEST(FormDisplayEditors, AStringIsTypedIntoTheInputBoxAndHandedOver) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(kStrings));
  DISPLAY_STATEMENT &Name = P.String(1, 6, 0, 10, u"ab");
  // The question's string id is set to 8, so the typed text has an existing string to replace.
  Name.CurrentValue.Value.string = 8;
  // The cursor starts behind the old text: "ab" becomes "abc", two Lefts put the cursor after the
  // a, and X is inserted there, not written over the b.
  Queue(M, Keys().Enter().Text(u"c").Scan(SCAN_LEFT).Scan(SCAN_LEFT).Text(u"X").Enter());
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  ASSERT_NE(P.Input.InputValue.Buffer, nullptr);
  EXPECT_EQ(std::u16string((CHAR16 *)P.Input.InputValue.Buffer), u"aXbc");
  // Eleven CHAR16: the maximum of ten characters and the terminator. The length is that of the
  // buffer, not of the four characters typed.
  EXPECT_EQ(P.Input.InputValue.BufferLen, 22);
  EXPECT_GE(M.FindRow(u"Please type in your data"), 0);
  // The text comes back twice, in the buffer and as the string behind the returned id. The lookup
  // gives a pool copy that the test frees.
  CHAR16 *Stored = HiiGetStringById(P.Form.HiiHandle, P.Input.InputValue.Value.string);
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(std::u16string(Stored), u"aXbc");
  FreePool(Stored);
  FreePool(P.Input.InputValue.Buffer);
}

TEST(FormDisplayEditors, AStringShorterThanItsMinimumIsRefused) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(kStrings));
  P.String(1, 6, 3, 10, u"");
  // The second Enter submits two characters where three are needed, and the third closes the
  // message. One ESC then leaves the form, so the input box did not stay open after the refusal.
  Queue(M, Keys().Enter().Text(u"ab").Enter().Enter().Scan(SCAN_ESC));
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_EQ(P.Input.Action, FormActionExitForm);
  EXPECT_EQ(P.Input.InputValue.Buffer, nullptr);
  // The message is searched in M.Drawn and not on the final screen, because it has been dismissed
  // and the form redrawn by the time Show returns.
  EXPECT_NE(M.Drawn.find(u"Please enter enough characters"), std::u16string::npos);
  // With nothing stored, the value is drawn as a single underscore.
  EXPECT_EQ(M.Cells(4, 30, 31), u"_");
}

TEST(FormDisplayEditors, AStringFillsItsMaximumWhateverTheBrowsersBufferLength) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(kStrings));
  // A 4-byte buffer for a question of up to 20 characters: typing 20 stays in bounds.
  // The text takes all twenty; the browser's copy is as long as its buffer.
  P.String(1, 6, 0, 20, u"", 4).CurrentValue.Value.string = 8;
  // All 26 letters are typed and the last six, u to z, find no room.
  Queue(M, Keys().Enter().Text(u"abcdefghijklmnopqrstuvwxyz").Enter());
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  ASSERT_NE(P.Input.InputValue.Buffer, nullptr);
  EXPECT_EQ(P.Input.InputValue.BufferLen, 4);
  // Four bytes hold two characters and leave no space for a terminator, so the length is given
  // explicitly; reading up to a zero would run past the buffer.
  EXPECT_EQ(std::u16string((CHAR16 *)P.Input.InputValue.Buffer, 2), u"ab");
  FreePool(P.Input.InputValue.Buffer);
  // The string behind id 8 is not bound to the short buffer and holds all twenty letters, a to t.
  CHAR16 *Stored = HiiGetStringById(P.Form.HiiHandle, 8);
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(std::u16string(Stored), u"abcdefghijklmnopqrst");
  FreePool(Stored);
}

// The browser's password check as a script: what it answers for each call, and what it saw.
struct PasswordScript {
  std::vector<EFI_STATUS> Answers;
  std::vector<std::u16string> Seen;  // "(null)" for a NULL password
  // Index of the next answer. It advances with each call until the answers are used up.
  size_t Next = 0;
};
// The check callback has no context parameter of its own, so the script reaches it through this
// pointer. It has to be set before Show, since ScriptedCheck uses it without testing it.
PasswordScript *gScript = nullptr;

// Copies the password during the call, because the engine wipes its buffer afterwards. NULL and an
// empty text are recorded differently: the engine uses both, with different meanings. Once the
// answers run out it returns success, as for the NULL call after two passwords that differ.
[[nodiscard]] EFI_STATUS EFIAPI ScriptedCheck(DISPLAY_FORM_DATA *, DISPLAY_STATEMENT *,
                                              CHAR16 *Password) {
  gScript->Seen.push_back(Password == nullptr ? u"(null)" : std::u16string(Password));
  return gScript->Next < gScript->Answers.size() ? gScript->Answers[gScript->Next++] : EFI_SUCCESS;
}

// Pool buffers freed while a secret is in them.
std::map<VOID *, UINTN> gPoolSizes;
// The text WatchedFree looks for. It must not be empty when the count matters, because an empty
// text is found in any buffer.
std::u16string gSecret;
int gSecretsFreed = 0;
// The real services, kept so that the hooks can pass calls on and the table can be put back
// afterwards.
EFI_ALLOCATE_POOL gPlatformAllocate = nullptr;
EFI_FREE_POOL gPlatformFree = nullptr;

// Notes the size of each allocation, since FreePool is given only the address. A failed call is
// not noted, as its output pointer means nothing.
[[nodiscard]] EFI_STATUS EFIAPI WatchedAllocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  EFI_STATUS Status = gPlatformAllocate(Type, Size, Buffer);
  if (!EFI_ERROR(Status)) {
    gPoolSizes[*Buffer] = Size;
  }
  return Status;
}

// The contents are examined before the real free, after which the memory may no longer be read.
// Buffers from before the hooks were installed have no known size and are passed on unexamined.
[[nodiscard]] EFI_STATUS EFIAPI WatchedFree(VOID *Buffer) {
  auto Found = gPoolSizes.find(Buffer);
  if (Found != gPoolSizes.end()) {
    // The string is built with its length, so zeros inside the buffer do not end the search and a
    // secret behind them is still found.
    std::u16string Contents((CHAR16 *)Buffer, Found->second / 2);
    if (Contents.find(gSecret) != std::u16string::npos) {
      gSecretsFreed++;
    }
    // The address can be given out again. What stays in the map is what has been allocated and not
    // yet freed, which the last test of these editors relies on.
    gPoolSizes.erase(Found);
  }
  return gPlatformFree(Buffer);
}

TEST(FormDisplayEditors, ThePasswordDialogueFollowsTheBrowsersCheck) {
  struct Case {
    const char *Name;
    std::vector<EFI_STATUS> Answers;
    Keys Typed;
    bool Returned;  // ShowForm went back to the browser with the statement chosen
    std::u16string NewPassword;
    std::vector<std::u16string> Seen;
    std::u16string Shown;
  };
  // The dialogue opens by calling the check with an empty text. Success means that there is no
  // password, and EFI_ALREADY_STARTED that the old one must be typed and checked. EFI_NOT_READY
  // then rejects it. EFI_NOT_AVAILABLE_YET returns the statement without a value. A NULL call
  // follows when a new password is abandoned or its two entries differ, but not after a wrong old
  // one.
  const Case Cases[] = {
      {"no password yet: the new one twice",
       {EFI_SUCCESS},
       Keys().Enter().Text(u"Secr3t").Enter().Text(u"Secr3t").Enter(),
       true,
       u"Secr3t",
       {u""},
       u"Please confirm your new password"},
      {"the two differ",
       {EFI_SUCCESS},
       Keys().Enter().Text(u"Secr3t").Enter().Text(u"Other").Enter().Enter().Scan(SCAN_ESC),
       false,
       u"",
       {u"", u"(null)"},
       u"Passwords are not the same"},
      {"the old one is wrong",
       {EFI_ALREADY_STARTED, EFI_NOT_READY},
       Keys().Enter().Text(u"guess").Enter().Enter().Scan(SCAN_ESC),
       false,
       u"",
       {u"", u"guess"},
       u"Incorrect password"},
      {"the old one is right",
       {EFI_ALREADY_STARTED, EFI_SUCCESS},
       Keys().Enter().Text(u"old").Enter().Text(u"Secr3t").Enter().Text(u"Secr3t").Enter(),
       true,
       u"Secr3t",
       {u"", u"old"},
       u"Please confirm your new password"},
      {"the check fails otherwise: no success without a value",
       {EFI_ALREADY_STARTED, EFI_DEVICE_ERROR},
       Keys().Enter().Text(u"old").Enter().Scan(SCAN_ESC),
       false,
       u"",
       {u"", u"old"},
       u"Please type in your password"},
      {"the browser asks itself", {EFI_NOT_AVAILABLE_YET}, Keys().Enter(), true, u"", {u""}, u""},
      {"not supported: told, and no success",
       {EFI_UNSUPPORTED},
       Keys().Enter().Enter().Scan(SCAN_ESC),
       false,
       u"",
       {u""},
       u"Unsupported! Because no interactieve flag or no ConfigAccess protocol!"},
      {"ESC on the new password abandons the change",
       {EFI_SUCCESS},
       Keys().Enter().Scan(SCAN_ESC).Scan(SCAN_ESC),
       false,
       u"",
       {u"", u"(null)"},
       u"Please type in your new password"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage(kStrings));
    PasswordScript Script;
    Script.Answers = C.Answers;
    gScript = &Script;
    DISPLAY_STATEMENT &Password = P.Password(1, 7, 0, 16, ScriptedCheck);
    // Id 8 holds "Old text", so a password written to the question's string would show up in the
    // lookup at the end.
    Password.CurrentValue.Value.string = 8;
    Queue(M, C.Typed);

    gSecret = u"Secr3t";
    gSecretsFreed = 0;
    // The hooks go in after the page is built, so only allocations made while Show runs are noted.
    gPlatformAllocate = gBS->AllocatePool;
    gPlatformFree = gBS->FreePool;
    gBS->AllocatePool = WatchedAllocate;
    gBS->FreePool = WatchedFree;
    EFI_STATUS Status = P.Show(M);
    // The services are restored before the first assertion: a failed ASSERT returns from the test,
    // and the hooks would stay in the table for the tests after it.
    gBS->AllocatePool = gPlatformAllocate;
    gBS->FreePool = gPlatformFree;
    // The returned buffer is still listed and is freed later without the hook, so the entries have
    // to go before the next case.
    gPoolSizes.clear();

    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(M.Console.Input().Queued(), 0u);
    // A return to the browser with a chosen statement carries no action, hence 0.
    EXPECT_EQ(P.Input.Action, C.Returned ? 0u : FormActionExitForm);
    EXPECT_EQ(Script.Seen, C.Seen);
    if (!C.Shown.empty()) {
      EXPECT_NE(M.Drawn.find(C.Shown), std::u16string::npos);
    }
    // Every copy the engine freed was zeroed first.
    EXPECT_EQ(gSecretsFreed, 0);
    if (C.NewPassword.empty()) {
      EXPECT_EQ(P.Input.InputValue.Buffer, nullptr);
    } else {
      ASSERT_NE(P.Input.InputValue.Buffer, nullptr);
      EXPECT_EQ(std::u16string((CHAR16 *)P.Input.InputValue.Buffer), C.NewPassword);
      // The value is the last copy of the password, and the test wipes it before giving the memory
      // back, as the engine must do with its own.
      ZeroMem(P.Input.InputValue.Buffer, P.Input.InputValue.BufferLen);
      FreePool(P.Input.InputValue.Buffer);
    }
    // The password never becomes a string of the form's package.
    CHAR16 *Stored = HiiGetStringById(P.Form.HiiHandle, 8);
    ASSERT_NE(Stored, nullptr);
    EXPECT_EQ(std::u16string(Stored), u"Old text");
    FreePool(Stored);
    // The package ends at id 9, so a string added during the session would be expected under 10.
    EXPECT_EQ(HiiGetStringById(P.Form.HiiHandle, 10), nullptr);
    gScript = nullptr;
  }
}

TEST(FormDisplayEditors, AOneOfValueWithoutOptionIsReportedToldAndRepaired) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage(kStrings));
  // The value 9 matches neither option, 1 nor 2.
  DISPLAY_STATEMENT &Choice = P.OneOf(1, 2, EFI_IFR_TYPE_NUM_SIZE_8, {{3, 1}, {4, 2}}, 9);
  // Drops what earlier tests logged, so the messages found below come from this session.
  vm::TheMachine().Debug.ClearOutput();
  // This Enter only closes the message. The repaired value is then returned without any choice by
  // the user.
  M.Key(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(P.Show(M), EFI_SUCCESS);
  EXPECT_GE(M.FindRow(u"Question value mismatch with Option value!"), 0);
  EXPECT_EQ(P.Input.SelectedStatement, &Choice);
  EXPECT_EQ(P.Input.InputValue.Type, EFI_IFR_TYPE_NUM_SIZE_8);
  // The value of the first option takes the place of the one that matched none.
  EXPECT_EQ(P.Input.InputValue.Value.u8, 1);
  const std::string &Log = vm::TheMachine().Debug.Output();
  EXPECT_NE(Log.find("[FormDisplayDriver]: Mismatch Form       : FormId = 1,  Form title = "
                     "Editors."),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find("[FormDisplayDriver]: Mismatch OneOf      : Name = Value."),
            std::string::npos);
  EXPECT_NE(Log.find("[FormDisplayDriver]: Mismatch OneOf      : OneOf value = 9."),
            std::string::npos);
  // Options are numbered from 0 in the log, so Option 1 is the second one, "Two" with value 2.
  EXPECT_NE(Log.find("[FormDisplayDriver]: Option 1            : Option Value = 2,  Option Name = "
                     "Two."),
            std::string::npos);
}

TEST(FormDisplayEditors, AnOrderedListArrayIsRepairedWithinItsLength) {
  const std::vector<std::pair<EFI_STRING_ID, UINT64>> Options = {{3, 1}, {4, 2}, {5, 3}};
  struct Case {
    const char *Name;
    UINT8 MaxContainers;
    std::vector<UINT64> Entries;
    bool Repaired;
    std::vector<UINT8> Expected;
  };
  // In the first row option 2 is missing and goes into the first free place, and the fourth stays
  // 0. With two places, {2, 1} is full and is left alone although option 3 is absent, and {1}
  // takes only option 2. The 9 matches no option, so the array is rebuilt as 1, 2, 3.
  const Case Cases[] = {
      {"a missing option is appended", 4, {1, 3}, true, {1, 3, 2, 0}},
      {"a full array is never searched", 2, {2, 1}, false, {}},
      {"the repair stops at the array's end", 2, {1}, true, {1, 2}},
      {"a value without option: the options in list order", 3, {1, 9}, true, {1, 2, 3}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage(kStrings));
    DISPLAY_STATEMENT &List =
        P.OrderedList(1, 2, EFI_IFR_TYPE_NUM_SIZE_8, C.MaxContainers, Options, C.Entries);
    // A repair shows a message that Enter closes, and then Show returns by itself. Without a
    // repair the form waits for a key, and ESC leaves it.
    M.Key(C.Repaired ? SCAN_NULL : SCAN_ESC, C.Repaired ? CHAR_CARRIAGE_RETURN : 0);
    ASSERT_EQ(P.Show(M), EFI_SUCCESS);
    if (!C.Repaired) {
      EXPECT_EQ(P.Input.Action, FormActionExitForm);
      EXPECT_EQ(P.Input.InputValue.Buffer, nullptr);
      // No array was returned, so there is nothing to compare or free.
      continue;
    }
    EXPECT_EQ(P.Input.SelectedStatement, &List);
    ASSERT_NE(P.Input.InputValue.Buffer, nullptr);
    EXPECT_EQ(ArrayOf(P.Input.InputValue), C.Expected);
    FreePool(P.Input.InputValue.Buffer);
  }
}

TEST(FormDisplayEditors, ASessionGivesBackEveryPoolBufferButTheValueHandedOver) {
  struct Case {
    const char *Name;
    Keys Typed;
  };
  // The highlight starts on the check box. Down leads to the number and the one-of; Up wraps to
  // the string at the end, and a second Up reaches the ordered list. In the refused case the
  // backspace leaves "a", one character short of the minimum of two.
  const Case Cases[] = {
      {"moving and leaving", Keys().Scan(SCAN_DOWN).Scan(SCAN_DOWN).Scan(SCAN_UP).Scan(SCAN_ESC)},
      {"a number typed", Keys().Scan(SCAN_DOWN).Enter().Text(u"7").Enter()},
      {"a one-of chosen", Keys().Scan(SCAN_DOWN).Scan(SCAN_DOWN).Enter().Scan(SCAN_DOWN).Enter()},
      {"a one-of left with ESC",
       Keys().Scan(SCAN_DOWN).Scan(SCAN_DOWN).Enter().Scan(SCAN_ESC).Scan(SCAN_ESC)},
      {"a string typed", Keys().Scan(SCAN_UP).Enter().Text(u"xyz").Enter()},
      {"a string refused", Keys().Scan(SCAN_UP).Enter().Text(u"\b").Enter().Enter().Scan(SCAN_ESC)},
      {"an ordered list moved", Keys().Scan(SCAN_UP).Scan(SCAN_UP).Enter().Text(u"-").Enter()},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EngineMachine &M = EngineMachine::Get();
    Page P(M.AddPage(kStrings));
    P.CheckBox(1, 2, false);
    P.Numeric(2, 2, EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 1, 5);
    P.OneOf(3, 2, EFI_IFR_TYPE_NUM_SIZE_8, {{3, 1}, {4, 2}}, 1);
    P.OrderedList(4, 2, EFI_IFR_TYPE_NUM_SIZE_8, 3, {{3, 1}, {4, 2}, {5, 3}}, {1, 2, 3});
    P.String(5, 6, 2, 10, u"ab").CurrentValue.Value.string = 8;
    Queue(M, C.Typed);
    // WatchedFree goes on searching for gSecret here, but this test does not read its count, only
    // the list of live buffers.
    gSecret = u"\xFFFF";
    gPlatformAllocate = gBS->AllocatePool;
    gPlatformFree = gBS->FreePool;
    gBS->AllocatePool = WatchedAllocate;
    gBS->FreePool = WatchedFree;
    EFI_STATUS Status = P.Show(M);
    gBS->AllocatePool = gPlatformAllocate;
    gBS->FreePool = gPlatformFree;
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(M.Console.Input().Queued(), 0u);
    // A copy is taken and the shared map cleared at once, so a failure further down leaves no
    // entries behind for the next case.
    std::map<VOID *, UINTN> Live = gPoolSizes;
    gPoolSizes.clear();
    if (P.Input.InputValue.Buffer != nullptr) {
      // The handed-over value must itself be a pool buffer allocated during Show. Removing it from
      // the list checks that, and leaves only buffers nobody would free.
      EXPECT_EQ(Live.erase(P.Input.InputValue.Buffer), 1u);
      FreePool(P.Input.InputValue.Buffer);
    }
    EXPECT_TRUE(Live.empty()) << Live.size() << " buffers kept";
  }
}

}  // namespace
}  // namespace kest::test
