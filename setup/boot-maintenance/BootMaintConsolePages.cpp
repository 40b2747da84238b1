// The generated console pages of the boot maintenance pages: a console's device and terminal
// check boxes, the list of serial terminals, one terminal's COM attributes and the console
// output mode.
#include "BootMaintStrings.h"
#include "Protocol/SerialIo.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Index must be below SerialTerminalMenu.MenuNumber: the entry found is dereferenced without a
// null check.
BMM_TERMINAL_CONTEXT *TerminalAt(UINTN Index) {
  return (BMM_TERMINAL_CONTEXT *)BmmMenuEntryAt(&SerialTerminalMenu, Index)->Context;
}

// A check box of the console page at position Index of the console's form map array.
VOID AddConsoleCheckBox(const BMM_CONSOLE_KIND *Kind, UINTN Index, const BMM_MENU_ENTRY *Entry,
                        BOOLEAN Selected) {
  // The same Index picks the map byte, the question ID and the variable store offset, so all three
  // must move together. Position 3, for instance, is question FirstQuestion + 3 stored at byte
  // SelectedOffset + 3.
  UINT8 *Map = (UINT8 *)&mBmmCallbackInfo->BmmFakeNvData + Kind->SelectedOffset;
  // The map is set along with the op-code, so the stored value and the check box's default flag
  // agree when the page is shown.
  Map[Index] = Selected;
  (VOID) HiiCreateCheckBoxOpCode(
      BmmStartOpCodeHandle(), (EFI_QUESTION_ID)(Kind->FirstQuestion + Index),
      VARSTORE_ID_BOOT_MAINT, (UINT16)(Kind->SelectedOffset + Index), Entry->DisplayStringToken,
      Entry->HelpStringToken, EFI_IFR_FLAG_CALLBACK, Selected ? EFI_IFR_CHECKBOX_DEFAULT : 0,
      nullptr);
}

// A one-of of terminal Terminal's COM page over option texts; the option at Default is the
// default.
VOID AddComQuestion(EFI_QUESTION_ID FirstQuestion, UINTN Terminal, EFI_STRING_ID Prompt,
                    const EFI_STRING_ID *Texts, UINTN Count, UINTN Default) {
  // The options are collected in an op-code list of their own, which is then handed to the one-of
  // as a whole.
  VOID *Options = HiiNewOpCodeHandle();
  // clang-format off
  ASSERT(Options != ((void *) 0));
  // clang-format on
  if (Options == nullptr) {
    return;
  }
  // An option's value is its position in Texts, not the rate or bit count it shows. One byte is
  // therefore enough even for 115200, and the map's COM arrays hold table positions.
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) HiiCreateOneOfOptionOpCode(Options, Texts[Index],
                                      Index == Default ? EFI_IFR_OPTION_DEFAULT : 0,
                                      EFI_IFR_TYPE_NUM_SIZE_8, Index);
  }
  // Question IDs of the COM page lie QUESTION_ID_OFFSET above the map offset of the byte they
  // edit. Subtracting it from the first ID gives the start of the attribute's array, and Terminal
  // selects the byte within it.
  UINT16 Offset = (UINT16)(FirstQuestion - QUESTION_ID_OFFSET + Terminal);
  (VOID) HiiCreateOneOfOpCode(BmmStartOpCodeHandle(), (EFI_QUESTION_ID)(FirstQuestion + Terminal),
                              VARSTORE_ID_BOOT_MAINT, Offset, Prompt, Prompt, EFI_IFR_FLAG_CALLBACK,
                              EFI_IFR_NUMERIC_SIZE_1, Options);
  HiiDeleteOpCodeHandle(Options);
}

// The option texts of a serial attribute table.
template <UINTN Count>
VOID AddComTable(EFI_QUESTION_ID FirstQuestion, UINTN Terminal, EFI_STRING_ID Prompt,
                 const BMM_SERIAL_VALUE (&Table)[Count], UINT64 DefaultValue) {
  // Count is deduced from the table reference, so the text array and the loop bounds match the
  // table's length.
  EFI_STRING_ID Texts[Count];
  // A default value that is missing from the table leaves position 0 as the default. With the
  // tables used here, 115200 gives position 0 and 8 data bits gives position 3.
  UINTN Default = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Texts[Index] = Table[Index].StringId;
    if (Table[Index].Value == DefaultValue) {
      Default = Index;
    }
  }
  AddComQuestion(FirstQuestion, Terminal, Prompt, Texts, Count, Default);
}

}  // namespace

VOID BmmBuildConsolePage(BMM_PRIVATE *Private, const BMM_CONSOLE_KIND *Kind) {
  Private->AskSave = TRUE;
  BmmUpdatePageStart(Private);
  // At most 100 devices and terminals: those beyond are not shown.
  UINTN Devices = Kind->Menu->MenuNumber;
  // Devices take the first positions and terminals follow. With 98 devices, terminals 0 and 1 get
  // positions 98 and 99 and the rest are left out. BmmFillConsoleSelections and
  // BmmUpdateConsoleContent use the same layout, so a change here must be made there too.
  for (UINTN Index = 0; Index < Devices && Index < MAX_MENU_NUMBER; Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(Kind->Menu, Index);
    AddConsoleCheckBox(Kind, Index, Entry, ((BMM_CONSOLE_CONTEXT *)Entry->Context)->Selected);
  }
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber && Devices + Index < MAX_MENU_NUMBER;
       Index++) {
    // InConsole is a pointer to member: it picks the terminal's flag for this console, such as
    // InConIn for "ConIn".
    AddConsoleCheckBox(Kind, Devices + Index, BmmMenuEntryAt(&SerialTerminalMenu, Index),
                       TerminalAt(Index)->*Kind->InConsole);
  }
  BmmUpdatePageEnd(Private);
}

VOID BmmBuildComListPage(BMM_PRIVATE *Private) {
  BmmCleanUpPage(FORM_CON_COM_ID, Private);
  Private->AskSave = TRUE;
  BmmUpdatePageStart(Private);
  // Each link leads to the same form; the terminal's index is carried in the question ID,
  // COM_PAGE_QUESTION + Index.
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(&SerialTerminalMenu, Index);
    (VOID) HiiCreateRefOpCode(BmmStartOpCodeHandle(), FORM_CON_COM_SETUP_ID,
                              Entry->DisplayStringToken, STR_BLANK, EFI_IFR_FLAG_CALLBACK,
                              (EFI_QUESTION_ID)(COM_PAGE_QUESTION + Index));
  }
  BmmUpdatePageEnd(Private);
}

VOID BmmBuildComPage(BMM_PRIVATE *Private, UINTN Terminal) {
  Private->CurrentTerminal = Terminal;
  BmmCleanUpPage(FORM_CON_COM_SETUP_ID, Private);
  Private->AskSave = TRUE;
  BmmUpdatePageStart(Private);
  if (Terminal >= SerialTerminalMenu.MenuNumber || Terminal >= MAX_MENU_NUMBER) {
    return;
  }
  // The defaults are fixed at 115200 baud, 8 data bits, no parity and 1 stop bit. They don't
  // depend on the terminal's present settings, which reach the map through BmmFillComAttributes.
  AddComTable(COM_BAUD_RATE_QUESTION, Terminal, STR_COM_BAUD_RATE, BaudRateList, 115200);
  AddComTable(COM_DATA_RATE_QUESTION, Terminal, STR_COM_DATA_BITS, DataBitsList, 8);
  AddComTable(COM_PARITY_QUESTION, Terminal, STR_COM_PARITY, ParityList, NoParity);
  AddComTable(COM_STOP_BITS_QUESTION, Terminal, STR_COM_STOP_BITS, StopBitsList, OneStopBit);
  EFI_STRING_ID Types[TERMINAL_TYPE_COUNT];
  // The type strings must have consecutive IDs in the order of TerminalTypeGuid, because the
  // chosen position is later used as the index into that table.
  for (UINTN Index = 0; Index < TERMINAL_TYPE_COUNT; Index++) {
    Types[Index] = (EFI_STRING_ID)(STR_COM_TYPE_0 + Index);
  }
  AddComQuestion(COM_TERMINAL_QUESTION, Terminal, STR_COM_TERMI_TYPE, Types, TERMINAL_TYPE_COUNT,
                 0);
  // The first option borrows the text of the parity table's NoParity row, so rewording that string
  // changes both questions.
  const EFI_STRING_ID FlowControl[] = {STR_COM_PARITY_0, STR_COM_FLOW_CONTROL_HARDWARE};
  AddComQuestion(COM_FLOW_CONTROL_QUESTION, Terminal, STR_COM_FLOW_CONTROL, FlowControl, 2, 0);
  BmmUpdatePageEnd(Private);
}

VOID BmmBuildModePage(BMM_PRIVATE *Private) {
  BmmCleanUpPage(FORM_CON_MODE_ID, Private);
  Private->AskSave = TRUE;
  BmmUpdatePageStart(Private);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Answering = 0;
  // A first pass counts the modes that can be queried, so that no one-of without options is built.
  for (INT32 Mode = 0; Out != nullptr && Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    Answering += !EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows));
  }
  if (Answering == 0) {
    return;
  }
  // This must run before the options are created: ConOutModeIndex decides which of them is marked
  // as the default.
  BmmFindConOutModeIndex(Private);
  VOID *Options = HiiNewOpCodeHandle();
  // clang-format off
  ASSERT(Options != ((void *) 0));
  // clang-format on
  if (Options == nullptr) {
    return;
  }
  // Out is not null here, since at least one mode has answered. The option value is the mode
  // number itself, so skipped modes do no harm: if modes 0 and 2 answer, the values are 0 and 2.
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows))) {
      continue;
    }
    // Two 32-bit numbers of at most 11 characters each, the separator and the terminator need 26
    // characters, so 48 leave room. The size passed to the print call is in bytes.
    CHAR16 Text[48];
    (VOID) UnicodeBufferPrint(Text, sizeof(Text), u"%d x %d", (UINT32)Columns, (UINT32)Rows);
    EFI_STRING_ID ModeToken = HiiSetStringById(Private->BmmHiiHandle, 0, Text);
    (VOID) HiiCreateOneOfOptionOpCode(
        Options, ModeToken,
        (UINT16)Mode == Private->BmmFakeNvData.ConOutModeIndex ? EFI_IFR_OPTION_DEFAULT : 0,
        EFI_IFR_TYPE_NUM_SIZE_16, (UINT64)Mode);
  }
  (VOID) HiiCreateOneOfOpCode(BmmStartOpCodeHandle(), CON_MODE_QUESTION, VARSTORE_ID_BOOT_MAINT,
                              offsetof(BMM_FAKE_NV_DATA, ConOutModeIndex), STR_CON_MODE_SETUP,
                              STR_CON_MODE_SETUP, EFI_IFR_FLAG_RESET_REQUIRED,
                              EFI_IFR_NUMERIC_SIZE_2, Options);
  HiiDeleteOpCodeHandle(Options);
  BmmUpdatePageEnd(Private);
}
