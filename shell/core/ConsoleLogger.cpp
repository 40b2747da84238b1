// The console logger: the shell's text output in place of the system console, with the
// history of the last screens, the pager and the Ctrl-S halt.
#include "shell/core/ConsoleLogger.h"

#include "Protocol/SimpleTextInEx.h"
#include "ShellCoreStrings.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Puts itself between the shell and the system console by replacing gST->ConOut, passing each call
// on to the saved console and mirroring successful output in a ring of character and attribute
// rows. Text enters at LoggerOutputString, waits out a halt, goes through the pager if that is on,
// and reaches LoggerOutputToConsoleAndHistory, which prints first and records second. History rows
// count from the oldest: OriginalStartRow is where the live screen begins and CurrentStartRow
// where the displayed view begins, and they differ only while the view is scrolled back.
// ConsoleLoggerInstall must come before all other use, and ConsoleLoggerUninstall frees the
// record.
EFI_GUID gTextOutGuid = gEfiSimpleTextOutProtocolGuid;
EFI_GUID gTextInExGuid = gEfiSimpleTextInputExProtocolGuid;

// Each stored row ends in two NUL characters, so it reads as a string.
constexpr UINTN kRowPadding = 2;

// Recovers the whole record from the protocol embedded in it, so This must be the OurConOut member
// of a logger record; CR checks the signature in debug builds.
CONSOLE_LOGGER_PRIVATE_DATA *From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return CR(This, CONSOLE_LOGGER_PRIVATE_DATA, OurConOut, CONSOLE_LOGGER_PRIVATE_DATA_SIGNATURE);
}

BOOLEAN NoConsoleOut() {
  return (ShellInfoObject.ShellInitSettings.Bits & SHELL_INIT_NO_CONSOLE_OUT) != 0;
}

UINTN HistoryRows(const CONSOLE_LOGGER_PRIVATE_DATA *Info) {
  return Info->RowsPerScreen * Info->ScreenCount;
}

// Turns a row counted from the oldest into its place in the ring. With 75 rows and FirstRow 70,
// row 10 is stored at (70 + 10) % 75 = 5. The history must have at least one row, or the remainder
// divides by zero.
UINTN StoredRow(const CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row) {
  return (Info->FirstRow + Row) % HistoryRows(Info);
}

// The stride includes the padding, unlike that of RowAttributes: with 80 columns, stored row 5
// begins at character 410 but at attribute 400.
CHAR16 *RowChars(const CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row) {
  return Info->Buffer + StoredRow(Info, Row) * (Info->ColsPerScreen + kRowPadding);
}

INT32 *RowAttributes(const CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row) {
  return Info->Attributes + StoredRow(Info, Row) * Info->ColsPerScreen;
}

// Writes spaces, not NULs: LoggerRedraw skips NUL cells, whereas spaces are painted in the given
// attribute's background. The padding is left alone, so the row keeps its terminator.
VOID BlankRow(CONSOLE_LOGGER_PRIVATE_DATA *Info, UINTN Row, INT32 Attribute) {
  CHAR16 *Chars = RowChars(Info, Row);
  INT32 *Attributes = RowAttributes(Info, Row);
  for (UINTN Column = 0; Column < Info->ColsPerScreen; Column++) {
    Chars[Column] = u' ';
    Attributes[Column] = Attribute;
  }
}

// The pointers are cleared because a null buffer is the sign for "no history" that
// LoggerAppendToHistory, LoggerClearScreen and LoggerRedraw test. It also makes a second call
// harmless.
VOID FreeBuffers(CONSOLE_LOGGER_PRIVATE_DATA *Info) {
  if (Info->Buffer != nullptr) {
    FreePool(Info->Buffer);
    Info->Buffer = nullptr;
  }
  if (Info->Attributes != nullptr) {
    FreePool(Info->Attributes);
    Info->Attributes = nullptr;
  }
  Info->BufferSize = 0;
  Info->AttribSize = 0;
}

// A line feed in the history: the cursor goes a row down, the view following it; on the last
// row the oldest row is dropped instead, which in the ring is a move of its start.
VOID HistoryLineFeed(CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  // With 25 rows and 3 screens LastRow is 74. A feed on row 24 with the view at 0 moves the view
  // to 1 and the cursor to 25; a feed on row 74 leaves both and advances FirstRow.
  auto LastRow = static_cast<INT32>(HistoryRows(ConsoleInfo) - 1);
  SIMPLE_TEXT_OUTPUT_MODE &Mode = ConsoleInfo->HistoryMode;
  if (Mode.CursorRow < LastRow) {
    // Below the last row, output expects the view to be on the live screen; the two starts then
    // move together.
    ASSERT(ConsoleInfo->OriginalStartRow == ConsoleInfo->CurrentStartRow);
    if (static_cast<INTN>(ConsoleInfo->RowsPerScreen) + ConsoleInfo->OriginalStartRow ==
        Mode.CursorRow + 1) {
      ConsoleInfo->OriginalStartRow++;
      ConsoleInfo->CurrentStartRow++;
    }
    Mode.CursorRow++;
    return;
  }
  ASSERT(Mode.CursorRow == LastRow);
  // The slot of the dropped row becomes the new last row, so it must be blanked after FirstRow
  // moves, or the oldest text would reappear at the bottom.
  ConsoleInfo->FirstRow = (ConsoleInfo->FirstRow + 1) % HistoryRows(ConsoleInfo);
  BlankRow(ConsoleInfo, static_cast<UINTN>(LastRow), Mode.Attribute);
}

// While output is halted it waits for a key; another Ctrl-S keeps it halted.
VOID WaitWhileHalted() {
  VOID *Interface = nullptr;
  // Without an extended input protocol no key could be awaited, so output goes on although the
  // flag stays set.
  if (gST->ConsoleInHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gTextInExGuid, &Interface))) {
    return;
  }
  auto *InputEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Interface);
  while (ShellInfoObject.OutputHalted) {
    // The flag is cleared before the wait, so any key ends the halt unless it is found below to be
    // Ctrl-S. A failed read also leaves it cleared.
    ShellInfoObject.OutputHalted = FALSE;
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent(1, &InputEx->WaitForKeyEx, &Index);
    ASSERT_EFI_ERROR(Status);
    EFI_KEY_DATA Key = {};
    if (EFI_ERROR(InputEx->ReadKeyStrokeEx(InputEx, &Key))) {
      break;
    }
    // The shift state is compared whole: Ctrl-S with a further modifier such as Shift does not
    // match and resumes output.
    UINT32 Shift = Key.KeyState.KeyShiftState;
    if (Key.Key.UnicodeChar == u's' &&
        (Shift == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
         Shift == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED))) {
      ShellInfoObject.OutputHalted = TRUE;
    }
  }
}

// Writes Start up to and including Last, leaving the text as it was.
[[nodiscard]] EFI_STATUS WriteThrough(CHAR16 *Start, CHAR16 *Last,
                                      CONSOLE_LOGGER_PRIVATE_DATA *Info) {
  // Last may be the final character, since Last[1] is then the terminator. The text must be
  // writable, which is why OutputWithPageBreak works on a copy.
  CHAR16 Saved = Last[1];
  Last[1] = u'\0';
  EFI_STATUS Status = LoggerOutputToConsoleAndHistory(Start, Info);
  Last[1] = Saved;
  return Status;
}

// A full screen asks whether to go on. EFI_SUCCESS goes on.
[[nodiscard]] EFI_STATUS PageBreak(CONSOLE_LOGGER_PRIVATE_DATA *Info) {
  // With the pager off, anything printed through the logger during the prompt takes the plain path
  // in LoggerOutputString and cannot open a prompt within the prompt.
  ShellInfoObject.PageBreakEnabled = FALSE;
  VOID *Response = nullptr;
  EFI_STATUS Status = ShellPromptUserStringId(PromptQuitContinue, STR_SHELL_QUIT_CONT,
                                              ShellInfoObject.HiiHandle, &Response);
  ShellInfoObject.PageBreakEnabled = TRUE;
  // The response is pool memory owned by this function, so it is freed on the failure path too.
  if (EFI_ERROR(Status) || Response == nullptr) {
    if (Response != nullptr) {
      FreePool(Response);
    }
    return EFI_DEVICE_ERROR;
  }
  PROMPT_ANSWER Answer = *static_cast<PROMPT_ANSWER *>(Response);
  FreePool(Response);
  if (Answer == AnswerQuit) {
    // From here LoggerOutputString refuses all text with EFI_DEVICE_ERROR until Enabled is set
    // again. The signalled event tells the rest of the shell to break off execution, and the error
    // returned stops the string now being written.
    Info->Enabled = FALSE;
    (VOID) gBS->SignalEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);
    return EFI_DEVICE_ERROR;
  }
  if (Answer != AnswerContinue) {
    ASSERT_FALSE();
  }
  // The count must restart here, or the test in OutputWithPageBreak would still hold and prompt
  // again at the next character.
  Info->RowCounter = 0;
  return EFI_SUCCESS;
}

// The pager counts rows as it writes them: a line feed ends one, and so does the character
// one column before the right edge.
[[nodiscard]] EFI_STATUS OutputWithPageBreak(const CHAR16 *String,
                                             CONSOLE_LOGGER_PRIVATE_DATA *Info) {
  // WriteThrough puts temporary terminators into the text, which the caller's constant string does
  // not allow.
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(String), String));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Output may begin in the middle of a row, so counting starts at the console's cursor column.
  // OurConOut shares the old console's mode record, so the value is current.
  UINTN Column = Info->OurConOut.Mode->CursorColumn < 0
                     ? 0
                     : static_cast<UINTN>(Info->OurConOut.Mode->CursorColumn);
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 *Segment = Copy;
  for (CHAR16 *Walk = Copy;; Walk++) {
    BOOLEAN RowEnded = FALSE;
    if (*Walk == u'\0') {
      // The unfinished row at the end is written but not counted; the next call picks up its
      // column from the cursor.
      if (*Segment != u'\0') {
        Status = LoggerOutputToConsoleAndHistory(Segment, Info);
      }
      break;
    }
    if (*Walk == u'\n') {
      RowEnded = TRUE;
    } else if (*Walk == u'\r') {
      Column = 0;
    } else if (*Walk == u'\b') {
      if (Column > 0) {
        Column--;
      }
    } else {
      Column++;
      // With 80 columns the 79th character brings Column to 79, and 79 + 1 ends the row.
      if (Column + 1 == Info->ColsPerScreen) {
        RowEnded = TRUE;
        Column = 0;
      }
    }
    if (RowEnded) {
      Status = WriteThrough(Segment, Walk, Info);
      if (EFI_ERROR(Status)) {
        break;
      }
      Info->RowCounter++;
      Segment = Walk + 1;
    }
    // On a 25-row screen the prompt comes after 24 rows, which leaves the last row for it. The
    // test runs at each character, not just at row ends, so a counter already at the limit on
    // entry prompts before more text is written.
    if (Info->RowCounter + 1 == Info->RowsPerScreen) {
      Status = PageBreak(Info);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
  }
  FreePool(Copy);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            BOOLEAN ExtendedVerification) {
  // Either kind of reset empties the history, since LoggerResetBuffers allocates it afresh; only
  // an extended one moves the view back to the top.
  CONSOLE_LOGGER_PRIVATE_DATA *Info = From(This);
  EFI_STATUS Status = Info->OldConOut->Reset(Info->OldConOut, ExtendedVerification);
  if (!EFI_ERROR(Status)) {
    // Without buffers the logger goes on without history.
    (VOID) LoggerResetBuffers(Info);
    if (ExtendedVerification) {
      Info->OriginalStartRow = 0;
      Info->CurrentStartRow = 0;
    }
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   const CHAR16 *String) {
  CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo = From(This);
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  ASSERT(ShellInfoObject.ConsoleInfo == ConsoleInfo);
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The halt comes before the test of Enabled, so a change made while waiting still counts.
  WaitWhileHalted();
  if (!ConsoleInfo->Enabled) {
    return EFI_DEVICE_ERROR;
  }
  if (!ShellInfoObject.PageBreakEnabled) {
    return LoggerOutputToConsoleAndHistory(String, ConsoleInfo);
  }
  return OutputWithPageBreak(String, ConsoleInfo);
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                 const CHAR16 *String) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = From(This)->OldConOut;
  return Old->TestString(Old, String);
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = From(This)->OldConOut;
  return Old->QueryMode(Old, ModeNumber, Columns, Rows);
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

[[nodiscard]] EFI_STATUS EFIAPI LoggerSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                              UINTN ModeNumber) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = From(This);
  EFI_STATUS Status = Info->OldConOut->SetMode(Info->OldConOut, ModeNumber);
  if (!EFI_ERROR(Status)) {
    // Clients read the mode through OurConOut, so its pointer is taken again from the console
    // after the switch.
    Info->OurConOut.Mode = Info->OldConOut->Mode;
    (VOID) LoggerResetBuffers(Info);
    // The starts are zeroed before the clear because LoggerClearScreen places the history cursor
    // at OriginalStartRow. That replaces the cursor row LoggerResetBuffers worked out from the old
    // start.
    Info->OriginalStartRow = 0;
    Info->CurrentStartRow = 0;
    (VOID) LoggerClearScreen(This);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   UINTN Attribute) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = From(This);
  EFI_STATUS Status = Info->OldConOut->SetAttribute(Info->OldConOut, Attribute);
  if (!EFI_ERROR(Status)) {
    // Characters recorded from now on carry this attribute, so a redraw can show each in its own
    // colour. If the console refuses the attribute, the history keeps the former one.
    Info->HistoryMode.Attribute = static_cast<INT32>(Attribute);
  }
  return Status;
}

EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = From(This);
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Info->OldConOut->ClearScreen(Info->OldConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The live screen's rows are blanked, also while the view is scrolled back: the rows shown
  // then are earlier history, which the clear does not touch.
  if (Info->Buffer != nullptr && Info->Attributes != nullptr) {
    for (auto Row = static_cast<UINTN>(Info->OriginalStartRow); Row < HistoryRows(Info); Row++) {
      BlankRow(Info, Row, Info->OldConOut->Mode->Attribute);
    }
  }
  Info->HistoryMode.CursorColumn = 0;
  Info->HistoryMode.CursorRow = static_cast<INT32>(Info->OriginalStartRow);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                        UINTN Column, UINTN Row) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = From(This);
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Info->OldConOut->SetCursorPosition(Info->OldConOut, Column, Row);
  if (!EFI_ERROR(Status)) {
    Info->HistoryMode.CursorColumn = static_cast<INT32>(Column);
    // Callers count rows from the top of the screen, the history from its oldest row: with the
    // live screen at row 50, screen row 3 is history row 53.
    Info->HistoryMode.CursorRow =
        static_cast<INT32>(Row + static_cast<UINTN>(Info->OriginalStartRow));
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI LoggerEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   BOOLEAN Visible) {
  CONSOLE_LOGGER_PRIVATE_DATA *Info = From(This);
  EFI_STATUS Status = Info->OldConOut->EnableCursor(Info->OldConOut, Visible);
  if (!EFI_ERROR(Status)) {
    Info->HistoryMode.CursorVisible = Visible;
  }
  return Status;
}

}  // namespace

// Discards the history and builds an empty one for the console's current mode. ScreenCount and
// OldConOut must be set beforehand. On failure both buffers are null, and output still reaches the
// console but is not recorded.
[[nodiscard]] EFI_STATUS LoggerResetBuffers(CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  FreeBuffers(ConsoleInfo);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = ConsoleInfo->OldConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = Old->QueryMode(Old, static_cast<UINTN>(Old->Mode->Mode), &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Cells is a number of rows, not of characters. For 80 by 25 and 3 screens it is 75, giving 75 *
  // 82 * 2 = 12300 bytes of text and 75 * 80 * 4 = 24000 bytes of attributes. The zeroed text
  // makes unwritten cells NUL, which a redraw skips.
  UINTN Cells = Rows * ConsoleInfo->ScreenCount;
  ConsoleInfo->BufferSize = Cells * (Columns + kRowPadding) * sizeof(CHAR16);
  ConsoleInfo->Buffer = static_cast<CHAR16 *>(AllocateZeroedPool(ConsoleInfo->BufferSize));
  if (ConsoleInfo->Buffer == nullptr) {
    FreeBuffers(ConsoleInfo);
    return EFI_OUT_OF_RESOURCES;
  }
  ConsoleInfo->AttribSize = Cells * Columns * sizeof(INT32);
  ConsoleInfo->Attributes = static_cast<INT32 *>(AllocateZeroedPool(ConsoleInfo->AttribSize));
  if (ConsoleInfo->Attributes == nullptr) {
    FreeBuffers(ConsoleInfo);
    return EFI_OUT_OF_RESOURCES;
  }
  ConsoleInfo->RowsPerScreen = Rows;
  ConsoleInfo->ColsPerScreen = Columns;
  ConsoleInfo->FirstRow = 0;
  // A copy, not a pointer: the history cursor moves on its own and must not alter the console's
  // mode record.
  ConsoleInfo->HistoryMode = *Old->Mode;
  // The history cursor counts from the top of the history, whose view may start further down.
  ConsoleInfo->HistoryMode.CursorRow += static_cast<INT32>(ConsoleInfo->OriginalStartRow);
  return EFI_SUCCESS;
}

VOID LoggerAppendToHistory(const CHAR16 *String, CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  // These tests also protect the ring arithmetic, which takes a remainder by HistoryRows.
  if (ConsoleInfo->Buffer == nullptr || ConsoleInfo->Attributes == nullptr ||
      ConsoleInfo->ColsPerScreen == 0 || HistoryRows(ConsoleInfo) == 0) {
    return;
  }
  SIMPLE_TEXT_OUTPUT_MODE &Mode = ConsoleInfo->HistoryMode;
  const CHAR16 *Walk = String;
  while (*Walk != u'\0') {
    switch (*Walk) {
      case u'\n':
        // A line feed keeps the column; only a carriage return sets it to zero.
        HistoryLineFeed(ConsoleInfo);
        Walk++;
        continue;
      case u'\r':
        Mode.CursorColumn = 0;
        Walk++;
        continue;
      case u'\b':
        if (Mode.CursorColumn >= 1) {
          Mode.CursorColumn--;
        }
        Walk++;
        continue;
      default:
        break;
    }
    // A run of characters on the cursor's row.
    auto Row = static_cast<UINTN>(Mode.CursorRow);
    CHAR16 *Chars = RowChars(ConsoleInfo, Row);
    INT32 *Attributes = RowAttributes(ConsoleInfo, Row);
    auto Column = static_cast<UINTN>(Mode.CursorColumn);
    // The run stops at the right edge. If the cursor is already there nothing is stored, and the
    // wrap below lets the next pass store the character on the following row.
    while (*Walk != u'\0' && *Walk != u'\n' && *Walk != u'\r' && *Walk != u'\b' &&
           Column < ConsoleInfo->ColsPerScreen) {
      Chars[Column] = *Walk;
      Attributes[Column] = Mode.Attribute;
      Column++;
      Walk++;
    }
    Mode.CursorColumn = static_cast<INT32>(Column);
    // The history wraps where the screen wraps.
    if (Column >= ConsoleInfo->ColsPerScreen) {
      // The wrap happens as soon as the last column is filled, so a line feed coming right after
      // it moves down one more row.
      Mode.CursorColumn = 0;
      HistoryLineFeed(ConsoleInfo);
    }
  }
}

[[nodiscard]] EFI_STATUS LoggerOutputToConsoleAndHistory(const CHAR16 *String,
                                                         CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = ConsoleInfo->OldConOut;
  // Text the console rejects is not recorded, which keeps the history equal to what was shown. A
  // warning status is no error: the text is recorded and the caller gets EFI_SUCCESS.
  EFI_STATUS Status = Old->OutputString(Old, String);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LoggerAppendToHistory(String, ConsoleInfo);
  return EFI_SUCCESS;
}

// Paints the view from CurrentStartRow directly on the old console; going through the logger would
// record the text a second time. NUL cells are skipped, so a caller that changes the view clears
// the screen first, as LoggerScroll does.
[[nodiscard]] EFI_STATUS LoggerRedraw(CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Old = ConsoleInfo->OldConOut;
  if (ConsoleInfo->Buffer == nullptr || ConsoleInfo->Attributes == nullptr) {
    return EFI_SUCCESS;
  }
  // Read before the loop, which changes the console's attribute with each run.
  auto Remembered = static_cast<UINTN>(Old->Mode->Attribute);
  (VOID) Old->EnableCursor(Old, FALSE);
  (VOID) Old->SetCursorPosition(Old, 0, 0);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Columns = ConsoleInfo->ColsPerScreen;
  for (UINTN Row = 0; Row < ConsoleInfo->RowsPerScreen; Row++) {
    UINTN HistoryRow = static_cast<UINTN>(ConsoleInfo->CurrentStartRow) + Row;
    CHAR16 *Chars = RowChars(ConsoleInfo, HistoryRow);
    const INT32 *Attributes = RowAttributes(ConsoleInfo, HistoryRow);
    // The last cell of the screen is left alone: writing it would scroll the screen.
    UINTN End = Row + 1 == ConsoleInfo->RowsPerScreen && Columns > 0 ? Columns - 1 : Columns;
    for (UINTN Column = 0; Column < End;) {
      if (Chars[Column] == u'\0') {
        Column++;
        continue;
      }
      UINTN Start = Column;
      INT32 Attribute = Attributes[Column];
      // Cells are written in runs of equal attribute, since OutputString uses one attribute for
      // the whole text. Five cells in one colour followed by 75 in another take two calls.
      while (Column < End && Chars[Column] != u'\0' && Attributes[Column] == Attribute) {
        Column++;
      }
      // The run is ended by a NUL placed over the next cell and then put back. For a run reaching
      // the last column that cell is the row's padding, so the write stays within the row.
      CHAR16 Saved = Chars[Column];
      Chars[Column] = u'\0';
      (VOID) Old->SetAttribute(Old, static_cast<UINTN>(Attribute));
      (VOID) Old->SetCursorPosition(Old, Start, Row);
      Status = Old->OutputString(Old, Chars + Start);
      ASSERT_EFI_ERROR(Status);
      Chars[Column] = Saved;
    }
  }
  // Scrolled back, the cursor has no place on the screen: it stays hidden, and only the attribute
  // is restored. On the live view the history cursor is converted back to a screen row, such as 53
  // - 50 = 3.
  if (ConsoleInfo->CurrentStartRow != ConsoleInfo->OriginalStartRow) {
    (VOID) Old->SetAttribute(Old, Remembered);
    return EFI_SUCCESS;
  }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode = ConsoleInfo->HistoryMode;
  Status = Old->SetAttribute(Old, static_cast<UINTN>(Mode.Attribute));
  if (!EFI_ERROR(Status)) {
    Status = Old->SetCursorPosition(
        Old, static_cast<UINTN>(Mode.CursorColumn),
        static_cast<UINTN>(Mode.CursorRow - static_cast<INT32>(ConsoleInfo->OriginalStartRow)));
  }
  if (!EFI_ERROR(Status)) {
    Status = Old->EnableCursor(Old, Mode.CursorVisible);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS LoggerScroll(BOOLEAN Forward, CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  // Moves half a screen, or less near either end: with 25 rows a step is 12, and from row 5 a
  // backward scroll moves 5 and stops at 0. With no room left the screen is not even cleared.
  auto Half = static_cast<INTN>(ConsoleInfo->RowsPerScreen / 2);
  INTN Room = Forward ? ConsoleInfo->OriginalStartRow - ConsoleInfo->CurrentStartRow
                      : ConsoleInfo->CurrentStartRow;
  INTN Move = Half < Room ? Half : Room;
  if (Move <= 0) {
    return EFI_SUCCESS;
  }
  (VOID) ConsoleInfo->OldConOut->ClearScreen(ConsoleInfo->OldConOut);
  // The clear above goes to the old console because LoggerClearScreen would also blank the live
  // rows in the history.
  ConsoleInfo->CurrentStartRow += Forward ? Move : -Move;
  return LoggerRedraw(ConsoleInfo);
}

// Points into the ring rather than at a copy, so the text is valid only until the buffers are
// reset or the row is reused. The buffers must exist.
const CHAR16 *LoggerHistoryRow(const CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo, UINTN Row) {
  return RowChars(ConsoleInfo, Row);
}

const INT32 *LoggerHistoryAttributes(const CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo, UINTN Row) {
  return RowAttributes(ConsoleInfo, Row);
}

[[nodiscard]] EFI_STATUS ConsoleLoggerInstall(UINTN ScreensToKeep,
                                              CONSOLE_LOGGER_PRIVATE_DATA **ConsoleInfo) {
  ASSERT(ConsoleInfo != nullptr);
  if (ConsoleInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Info = static_cast<CONSOLE_LOGGER_PRIVATE_DATA *>(
      AllocateZeroedPool(sizeof(CONSOLE_LOGGER_PRIVATE_DATA)));
  if (Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Info->Signature = CONSOLE_LOGGER_PRIVATE_DATA_SIGNATURE;
  // The old console is saved first: LoggerResetBuffers queries it, and OurConOut borrows its mode
  // record.
  Info->OldConOut = gST->ConOut;
  Info->OldConHandle = gST->ConsoleOutHandle;
  Info->ScreenCount = ScreensToKeep;
  Info->OurConOut = {LoggerReset,          LoggerOutputString,      LoggerTestString,
                     LoggerQueryMode,      LoggerSetMode,           LoggerSetAttribute,
                     LoggerClearScreen,    LoggerSetCursorPosition, LoggerEnableCursor,
                     Info->OldConOut->Mode};
  Info->HistoryMode.MaxMode = 1;
  Info->Enabled = TRUE;
  EFI_STATUS Status = LoggerResetBuffers(Info);
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&gImageHandle, &gTextOutGuid, EFI_NATIVE_INTERFACE,
                                           &Info->OurConOut);
  }
  // The system table is still untouched here, so a failure needs only the logger's own memory
  // released.
  if (EFI_ERROR(Status)) {
    FreeBuffers(Info);
    FreePool(Info);
    return Status;
  }
  gST->ConsoleOutHandle = gImageHandle;
  gST->ConOut = &Info->OurConOut;
  // The table header holds a checksum over its contents, so changing the console fields calls for
  // a new one.
  RecomputeTableCrc(&gST->Hdr);
  *ConsoleInfo = Info;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ConsoleLoggerUninstall(CONSOLE_LOGGER_PRIVATE_DATA *ConsoleInfo) {
  if (ConsoleInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FreeBuffers(ConsoleInfo);
  // The old console returns to the system table before the record is freed, because gST->ConOut
  // points into that record.
  gST->ConsoleOutHandle = ConsoleInfo->OldConHandle;
  gST->ConOut = ConsoleInfo->OldConOut;
  RecomputeTableCrc(&gST->Hdr);
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(gImageHandle, &gTextOutGuid, &ConsoleInfo->OurConOut);
  FreePool(ConsoleInfo);
  return Status;
}
