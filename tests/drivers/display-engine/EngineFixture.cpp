// The engine's test machine and the browser stand-in's pages.
#include "tests/drivers/display-engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Protocol/LoadedImage.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/list/List.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/UefiGlobals.h"
#include "tools/strpkg/StringPackage.h"

namespace kest::test {

namespace {

// The form set GUID of each Page, and the base from which AddPage derives a separate GUID for each
// string package list.
constexpr EFI_GUID kPageListGuid = {
    0x6A0C1F32, 0x93D4, 0x4B85, {0xA1, 0x5E, 0x2C, 0x77, 0x0B, 0x94, 0xD1, 0x3F}};

// The console's own OutputString, saved before the hook replaces it; the hook forwards to it, so
// it must be set first.
EFI_TEXT_STRING gPlatformOutputString = nullptr;
EngineMachine *gMachine = nullptr;

// Stands in the console protocol's OutputString slot: it appends the text to the machine's Drawn
// and then lets the console draw it. Drawn therefore keeps text that was later overwritten on the
// screen, without its position.
[[nodiscard]] EFI_STATUS EFIAPI RecordedOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                     const CHAR16 *String) {
  if (gMachine != nullptr && String != nullptr) {
    gMachine->Drawn += String;
  }
  return gPlatformOutputString(This, String);
}

}  // namespace

// Builds one IFR opcode: the opcode byte, a length byte that counts the two header bytes, then the
// fields. Bit 7 of the length byte is the scope flag, so six field bytes give 0x08, or 0x88 with a
// scope. More than 125 field bytes would run into that flag.
std::vector<UINT8> OpCodeBytes(UINT8 OpCode, std::vector<UINT8> Fields, bool Scope) {
  std::vector<UINT8> Bytes = {OpCode, (UINT8)((Fields.size() + 2) | (Scope ? 0x80 : 0))};
  Bytes.insert(Bytes.end(), Fields.begin(), Fields.end());
  return Bytes;
}

// Appends the low Size bytes of Value, lowest byte first, as IFR stores its numbers: 0x1234 in two
// bytes becomes 34 12.
void PutUint(std::vector<UINT8> &Bytes, UINT64 Value, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes.push_back((UINT8)(Value >> (8 * Index)));
  }
}

void PutUint16(std::vector<UINT8> &Bytes, UINT16 Value) { PutUint(Bytes, Value, 2); }

// The 11 bytes that follow the opcode header in every question built here; the order is the layout
// of the IFR question header, and the callers append their own fields after it.
std::vector<UINT8> QuestionHeader(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 QuestionId) {
  std::vector<UINT8> Fields;
  PutUint16(Fields, Prompt);
  PutUint16(Fields, Help);
  PutUint16(Fields, QuestionId);
  PutUint16(Fields, 0);  // varstore
  PutUint16(Fields, 0);  // offset
  Fields.push_back(0);   // question flags
  return Fields;
}

EngineMachine::EngineMachine()
    : Console(Host, {{80, 25}, {80, 50}, {200, 60}, {40, 12}, {30, 7}}), Hii(Host) {
  EXPECT_EQ(console::InstallConsole(Host, Console.Output(), Console.Input(), &ConsoleHandle),
            EFI_SUCCESS);
  EXPECT_EQ(hii::InstallHii(Host, Hii, &HiiHandle), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Console.Output().Protocol();
  // The original pointer is kept before the slot is overwritten; the other way round the hook
  // would forward to itself without end.
  gPlatformOutputString = ConOut->OutputString;
  ConOut->OutputString = RecordedOutputString;
  gMachine = this;
  // The loaded-image protocol goes onto the image handle before the driver starts, and Stop later
  // takes the unload function from this same LoadedImage.
  EXPECT_EQ(Host.Handles.InstallProtocolInterface(&ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &LoadedImage),
            EFI_SUCCESS);
  Start();
}

// The driver entry has to run before the lookups, which find the protocols through gBS. After a
// Stop, a new Start fetches both pointers again.
void EngineMachine::Start() {
  EXPECT_EQ(FormDisplayDriverEntry(ImageHandle, Host.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gBS->LocateProtocol(&gFormDisplayProtocolGuid, nullptr, (VOID **)&Display),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->LocateProtocol(&gEfiHiiPopupProtocolGuid, nullptr, (VOID **)&Popup), EFI_SUCCESS);
}

EngineMachine::~EngineMachine() { Stop(); }

void EngineMachine::Stop() {
  if (LoadedImage.Unload != nullptr) {
    EXPECT_EQ(LoadedImage.Unload(ImageHandle), EFI_SUCCESS);
  }
  // The pointers are dropped with the driver; the next use of Display, Get included, needs a Start
  // first.
  Display = nullptr;
  Popup = nullptr;
}

// Hands out one machine for the whole process, built at the first call, and brings it back to a
// known state: screen mode, colour, empty screen, no waiting keys and no recorded text.
EngineMachine &EngineMachine::Get(UINTN Mode) {
  static EngineMachine Machine;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EXPECT_EQ(ConOut->SetMode(ConOut, Mode), EFI_SUCCESS);
  (VOID) ConOut->SetAttribute(ConOut, EFI_LIGHTGRAY);
  (VOID) ConOut->ClearScreen(ConOut);
  EFI_INPUT_KEY Key;
  // Drains keys an earlier test left unread, which would otherwise drive the next form; the loop
  // ends when the console reports an error, as it does with no key waiting.
  while (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
  }
  Machine.Display->ClearDisplay();
  // Cleared last, so that nothing written during the reset counts as drawn by the test.
  Machine.Drawn.clear();
  return Machine;
}

// Registers the strings as an en-US package list under the IDs the caller chose, so a Page built
// on the returned handle can name the same IDs in its opcodes.
EFI_HII_HANDLE EngineMachine::AddPage(const std::map<UINT16, std::u16string> &Strings) {
  strpkg::StringTable Table;
  Table.Languages = {"en-US"};
  for (const auto &[Id, Text] : Strings) {
    Table.Strings["en-US"][Id] = Text;
  }
  std::vector<uint8_t> Bytes = strpkg::EncodePackageArray(Table);
  // Each page its own package list GUID, as each page of a system has.
  EFI_GUID Guid = kPageListGuid;
  // The counter is raised first: the first page adds 1 to Data1, the second 2.
  Guid.Data1 += ++Pages;
  // The last NULL ends the variable list of packages.
  EFI_HII_HANDLE Handle = HiiAddPackageList(&Guid, nullptr, Bytes.data(), nullptr);
  EXPECT_NE(Handle, nullptr);
  return Handle;
}

// Searches the screen as it stands now, from the top, and gives the first row that holds Text or
// -1. Text broken over two rows is not found.
int EngineMachine::FindRow(const std::u16string &Text) {
  for (UINTN Row = 0; Row < Console.Output().Rows(); Row++) {
    if (Console.Row(Row).find(Text) != std::u16string::npos) {
      return (int)Row;
    }
  }
  return -1;
}

Page::Page(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Title) {
  // The heads must be initialised before the first Add or HotKey links a node to them.
  InitListHead(&Form.StatementList);
  InitListHead(&Form.OutOfScopeStatementList);
  InitListHead(&Form.HotKeyList);
  Form.HiiHandle = HiiHandle;
  Form.FormId = 1;
  Form.FormTitle = Title;
  Form.FormSetGuid = kPageListGuid;
}

// Stores the opcode bytes in the page and links a statement that points at them, under Parent or
// at the end of the form. The list nodes and the returned reference point into Statements_, so its
// elements must stay in place as it grows, and the page must outlive the form's use.
DISPLAY_STATEMENT &Page::Add(std::vector<UINT8> OpCode, DISPLAY_STATEMENT *Parent) {
  OpCodes_.push_back(std::move(OpCode));
  DISPLAY_STATEMENT &Statement = Statements_.emplace_back();
  Statement.Signature = DISPLAY_STATEMENT_SIGNATURE;
  Statement.OpCode = (EFI_IFR_OP_HEADER *)OpCodes_.back().data();
  InitListHead(&Statement.NestedStatementList);
  InitListHead(&Statement.OptionList);
  InsertNodeAtTail(Parent != nullptr ? &Parent->NestedStatementList : &Form.StatementList,
                   &Statement.DisplayLink);
  return Statement;
}

DISPLAY_STATEMENT &Page::OutOfScope(std::vector<UINT8> OpCode) {
  DISPLAY_STATEMENT &Statement = Add(std::move(OpCode));
  // One DisplayLink can be in only one list, so the statement leaves the form's list, where Add
  // put it, before it joins the other.
  RemoveListNode(&Statement.DisplayLink);
  InsertNodeAtTail(&Form.OutOfScopeStatementList, &Statement.DisplayLink);
  return Statement;
}

DISPLAY_STATEMENT &Page::Subtitle(EFI_STRING_ID Prompt) {
  std::vector<UINT8> Fields;
  PutUint16(Fields, Prompt);
  PutUint16(Fields, 0);
  Fields.push_back(0);
  return Add(OpCodeBytes(EFI_IFR_SUBTITLE_OP, Fields));
}

DISPLAY_STATEMENT &Page::Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID Two) {
  std::vector<UINT8> Fields;
  PutUint16(Fields, Prompt);
  PutUint16(Fields, Help);
  PutUint16(Fields, Two);
  return Add(OpCodeBytes(EFI_IFR_TEXT_OP, Fields));
}

DISPLAY_STATEMENT &Page::Action(UINT16 QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, Help, QuestionId);
  PutUint16(Fields, 0);
  return Add(OpCodeBytes(EFI_IFR_ACTION_OP, Fields));
}

DISPLAY_STATEMENT &Page::Ref(UINT16 QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, Help, QuestionId);
  // The target form ID; the page's own form is 1, so the reference leads to a different form.
  PutUint16(Fields, 2);
  return Add(OpCodeBytes(EFI_IFR_REF_OP, Fields));
}

DISPLAY_STATEMENT &Page::CheckBox(UINT16 QuestionId, EFI_STRING_ID Prompt, bool Value) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, 0, QuestionId);
  Fields.push_back(0);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_CHECKBOX_OP, Fields));
  Statement.CurrentValue.Type = EFI_IFR_TYPE_BOOLEAN;
  Statement.CurrentValue.Value.b = Value;
  return Statement;
}

DISPLAY_STATEMENT &Page::Numeric(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Flags, UINT64 Min,
                                 UINT64 Max, UINT64 Step, UINT64 Value, EFI_STRING_ID Help) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, Help, QuestionId);
  Fields.push_back(Flags);
  // The size bits of Flags are a power of two: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes. The three
  // limits are written at that width.
  UINTN Size = (UINTN)1 << (Flags & EFI_IFR_NUMERIC_SIZE);
  PutUint(Fields, Min, Size);
  PutUint(Fields, Max, Size);
  PutUint(Fields, Step, Size);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_NUMERIC_OP, Fields));
  Statement.CurrentValue.Type = Flags & EFI_IFR_NUMERIC_SIZE;
  // Cuts the value to the question's width: 0x1FF in one byte becomes 0xFF. Eight bytes are taken
  // apart because a shift by 64 is undefined.
  Statement.CurrentValue.Value.u64 = Size == 8 ? Value : Value & ((1ull << (8 * Size)) - 1);
  return Statement;
}

DISPLAY_STATEMENT &Page::OneOf(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Type,
                               const std::vector<std::pair<EFI_STRING_ID, UINT64>> &Options,
                               UINT64 Value) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, 0, QuestionId);
  Fields.push_back(Type);
  UINTN Size = (UINTN)1 << Type;
  PutUint(Fields, 0, 3 * Size);
  // The scope flag is set because options belong inside the question; here they hang on OptionList
  // instead of following in the same byte vector.
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_ONE_OF_OP, Fields, true));
  for (const auto &[Text, OptionValue] : Options) {
    std::vector<UINT8> Option;
    PutUint16(Option, Text);
    Option.push_back(0);
    Option.push_back(Type);
    PutUint(Option, OptionValue, Size);
    OpCodes_.push_back(OpCodeBytes(EFI_IFR_ONE_OF_OPTION_OP, Option));
    // The entry is linked by address, so Options_ must not move its elements while later options
    // are added.
    QUESTION_OPTION_ENTRY &Entry = Options_.emplace_back();
    Entry.Signature = QUESTION_OPTION_ENTRY_SIGNATURE;
    Entry.OptionOpCode = (EFI_IFR_ONE_OF_OPTION *)OpCodes_.back().data();
    InsertNodeAtTail(&Statement.OptionList, &Entry.Link);
  }
  Statement.CurrentValue.Type = Type;
  // Stored as given: nothing checks that one of the options has this value.
  Statement.CurrentValue.Value.u64 = Value;
  return Statement;
}

DISPLAY_STATEMENT &Page::OrderedList(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Type,
                                     UINT8 MaxContainers,
                                     const std::vector<std::pair<EFI_STRING_ID, UINT64>> &Options,
                                     const std::vector<UINT64> &Entries) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, 0, QuestionId);
  Fields.push_back(MaxContainers);
  Fields.push_back(0);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_ORDERED_LIST_OP, Fields, true));
  UINTN Size = (UINTN)1 << Type;
  for (const auto &[Text, OptionValue] : Options) {
    std::vector<UINT8> Option;
    PutUint16(Option, Text);
    Option.push_back(0);
    Option.push_back(Type);
    PutUint(Option, OptionValue, Size);
    OpCodes_.push_back(OpCodeBytes(EFI_IFR_ONE_OF_OPTION_OP, Option));
    QUESTION_OPTION_ENTRY &Entry = Options_.emplace_back();
    Entry.Signature = QUESTION_OPTION_ENTRY_SIGNATURE;
    Entry.OptionOpCode = (EFI_IFR_ONE_OF_OPTION *)OpCodes_.back().data();
    InsertNodeAtTail(&Statement.OptionList, &Entry.Link);
  }
  std::vector<UINT8> &Array = Buffers_.emplace_back();
  for (UINT64 Entry : Entries) {
    PutUint(Array, Entry, Size);
  }
  // Fills up to MaxContainers elements with zeros, or cuts surplus entries. With two-byte elements
  // and MaxContainers 4, two entries take 4 bytes and the array becomes 8.
  Array.resize(MaxContainers * Size, 0);
  Statement.CurrentValue.Type = EFI_IFR_TYPE_BUFFER;
  // Taken only after the resize, which may move the array's storage.
  Statement.CurrentValue.Buffer = Array.data();
  Statement.CurrentValue.BufferLen = (UINT16)Array.size();
  return Statement;
}

DISPLAY_STATEMENT &Page::Date(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT16 Year, UINT8 Month,
                              UINT8 Day, UINT8 Flags) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, 0, QuestionId);
  Fields.push_back(Flags);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_DATE_OP, Fields));
  Statement.CurrentValue.Type = EFI_IFR_TYPE_DATE;
  Statement.CurrentValue.Value.date = {Year, Month, Day};
  return Statement;
}

DISPLAY_STATEMENT &Page::Time(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 Hour, UINT8 Minute,
                              UINT8 Second) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, 0, QuestionId);
  Fields.push_back(0);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_TIME_OP, Fields));
  Statement.CurrentValue.Type = EFI_IFR_TYPE_TIME;
  Statement.CurrentValue.Value.time = {Hour, Minute, Second};
  return Statement;
}

DISPLAY_STATEMENT &Page::String(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT8 MinSize,
                                UINT8 MaxSize, const std::u16string &Value, UINT16 BufferLen) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, 0, QuestionId);
  Fields.push_back(MinSize);
  Fields.push_back(MaxSize);
  Fields.push_back(0);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_STRING_OP, Fields));
  // Without an explicit length the buffer holds MaxSize characters and a NUL: MaxSize 10 gives 22
  // bytes.
  UINT16 Bytes = BufferLen != 0 ? BufferLen : (UINT16)((MaxSize + 1) * 2);
  std::vector<UINT8> &Buffer = Buffers_.emplace_back(Bytes, 0);
  // A longer text is cut at the buffer's end and then has no NUL; a shorter one is ended by the
  // zeros already there.
  std::memcpy(Buffer.data(), Value.data(), std::min<size_t>(Value.size() * 2, Bytes));
  Statement.CurrentValue.Type = EFI_IFR_TYPE_STRING;
  Statement.CurrentValue.Buffer = Buffer.data();
  Statement.CurrentValue.BufferLen = Bytes;
  return Statement;
}

DISPLAY_STATEMENT &Page::Password(UINT16 QuestionId, EFI_STRING_ID Prompt, UINT16 MinSize,
                                  UINT16 MaxSize, PASSWORD_CHECK Check) {
  std::vector<UINT8> Fields = QuestionHeader(Prompt, 0, QuestionId);
  PutUint16(Fields, MinSize);
  PutUint16(Fields, MaxSize);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_PASSWORD_OP, Fields));
  Statement.CurrentValue.Type = EFI_IFR_TYPE_STRING;
  // Only the length is set, for MaxSize characters and a NUL; unlike String, no buffer is
  // attached, and the typed password is left to the Check callback.
  Statement.CurrentValue.BufferLen = (UINT16)((MaxSize + 1) * 2);
  Statement.PasswordCheck = Check;
  return Statement;
}

DISPLAY_STATEMENT &Page::WarningIf(EFI_STRING_ID Warning, UINT8 TimeOut) {
  std::vector<UINT8> Fields;
  PutUint16(Fields, Warning);
  Fields.push_back(TimeOut);
  DISPLAY_STATEMENT &Statement = Add(OpCodeBytes(EFI_IFR_WARNING_IF_OP, Fields));
  // A check, not a line of the form.
  RemoveListNode(&Statement.DisplayLink);
  // The statement is in no list on return, so the caller has to link it where the check is wanted.
  InitListHead(&Statement.DisplayLink);
  return Statement;
}

DISPLAY_HOT_KEY &Page::HotKey(UINT16 ScanCode, UINT32 Action, const std::u16string &Help,
                              UINT16 DefaultId) {
  EFI_INPUT_KEY &Key = Keys_.emplace_back();
  Key = {ScanCode, 0};
  // The hot key holds only pointers, so the page keeps the key and the text. A short string stores
  // its characters inside the object itself, so Texts_ must not move its elements either.
  std::u16string &Text = Texts_.emplace_back(Help);
  DISPLAY_HOT_KEY &HotKey = HotKeys_.emplace_back();
  HotKey.Signature = DISPLAY_HOT_KEY_SIGNATURE;
  HotKey.KeyData = &Key;
  HotKey.Action = Action;
  HotKey.DefaultId = DefaultId;
  HotKey.HelpString = Text.data();
  InsertNodeAtTail(&Form.HotKeyList, &HotKey.Link);
  return HotKey;
}

EFI_STATUS Page::Show(EngineMachine &Machine) {
  // Clears the answer of an earlier Show, so that what Input holds afterwards comes from this one.
  Input = {};
  return Machine.Display->ShowForm(&Form, &Input);
}

}  // namespace kest::test
