// The command edit: start, the polling key loop, the pointer, the redraw and the end.
#include "shell/UefiShellDebug1CommandsLib/Edit/MainTextEditor.h"

#include "Protocol/SimpleTextOut.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorFileName.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/InputBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/MainMenu.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/TitleBar.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Runs a full-screen text editor by polling the console. CmdEdit checks the arguments; RunEditor
// sets up screen, input, pointer and bars, loads the file and enters KeyLoop. A pass of the loop
// takes a snapshot of the buffer, applies the pointer and at most one key, then calls
// MainTextEditorRefresh, which compares buffer and snapshot to decide which bars to redraw.
// Changes must therefore fall between snapshot and refresh to be noticed. After the loop EndEditor
// frees the shared state and puts the console back.
constinit MAIN_TEXT_EDITOR MainTextEditor = {};
// Tested between passes, so the pass that sets it still finishes with a refresh. RunEditor clears
// it, or a second run would end at once.
constinit BOOLEAN ExitRequested = FALSE;

namespace {

constexpr const CHAR16 *kCommand = u"edit";
constexpr UINTN kPollStall = 50;  // microseconds per pass of the loop
// Pointer movement per text cell: the resolution (counts per millimetre) times this.
constexpr INT32 kPointerScale = 50;

// F9 and F11 share one action, and F10 and F12 have no entry. The table is handed over without a
// count, so the zero entry has to stay last.
constexpr MAIN_MENU_ITEM kTextEditorItems[] = {
    {STR_EDIT_LIBMENUBAR_GO_TO_LINE, STR_EDIT_LIBMENUBAR_F1, EditGoToLine},
    {STR_EDIT_LIBMENUBAR_SAVE_FILE, STR_EDIT_LIBMENUBAR_F2, EditSaveFile},
    {STR_EDIT_LIBMENUBAR_EXIT, STR_EDIT_LIBMENUBAR_F3, EditExit},
    {STR_EDIT_LIBMENUBAR_SEARCH, STR_EDIT_LIBMENUBAR_F4, EditSearch},
    {STR_EDIT_LIBMENUBAR_SEARCH_REPLACE, STR_EDIT_LIBMENUBAR_F5, EditReplace},
    {STR_EDIT_LIBMENUBAR_CUT_LINE, STR_EDIT_LIBMENUBAR_F6, EditCutLine},
    {STR_EDIT_LIBMENUBAR_PASTE_LINE, STR_EDIT_LIBMENUBAR_F7, EditPasteLine},
    {STR_EDIT_LIBMENUBAR_OPEN_FILE, STR_EDIT_LIBMENUBAR_F8, EditOpenFile},
    {STR_EDIT_LIBMENUBAR_FILE_TYPE, STR_EDIT_LIBMENUBAR_F9, EditFileType},
    {STR_EDIT_LIBMENUBAR_FILE_TYPE, STR_EDIT_LIBMENUBAR_F11, EditFileType},
    {0, 0, nullptr},
};

// A slot's index is the control character's code: 'E' - 'A' + 1 = 5 for Ctrl-E, 19 for Ctrl-S.
// Letters not set here keep an empty slot.
constexpr CONTROL_KEY_ACTIONS kTextEditorControlKeys = [] {
  CONTROL_KEY_ACTIONS Actions = {};
  auto Slot = [](char Letter) { return (UINTN)(Letter - 'A' + 1); };
  Actions.Slot[Slot('E')] = EditHelp;
  Actions.Slot[Slot('F')] = EditSearch;
  Actions.Slot[Slot('G')] = EditGoToLine;
  Actions.Slot[Slot('K')] = EditCutLine;
  Actions.Slot[Slot('O')] = EditOpenFile;
  Actions.Slot[Slot('Q')] = EditExit;
  Actions.Slot[Slot('R')] = EditReplace;
  Actions.Slot[Slot('S')] = EditSaveFile;
  Actions.Slot[Slot('T')] = EditFileType;
  Actions.Slot[Slot('U')] = EditPasteLine;
  return Actions;
}();

// What the console was before the editor: put back at the end.
struct CONSOLE_STATE {
  INT32 Mode;
  UINTN Attribute;
};

VOID SayUnknown() { (VOID) StatusBarSetText(u"Unknown Command"); }

VOID SayReadOnly() { (VOID) StatusBarSetText(u"Read Only File Can Not Be Modified"); }

// When there is no current directory, the first directory named by "path" becomes it.
VOID GuessCurrentDirectory() {
  if (gEfiShellProtocol->GetCurDir(nullptr) != nullptr) {
    return;
  }
  const CHAR16 *Path = ShellEnvGet(u"path");
  // The value's first three characters are skipped; a shorter or missing value names nothing.
  if (Path == nullptr || StrLen(Path) <= 3) {
    return;
  }
  // A private copy, because the loop below cuts the string in place.
  CHAR16 *Directory = (CHAR16 *)AllocatePoolCopy(StrSize(Path + 3), Path + 3);
  if (Directory == nullptr) {
    return;
  }
  for (CHAR16 *Char = Directory; *Char != u'\0'; Char++) {
    // A semicolon before any backslash ends the first entry, which is then taken whole.
    if (*Char == u';') {
      *Char = u'\0';
      break;
    }
    // Keeps the volume's root: ".\;FS0:\efi\tools\;FS1:\" loses its first three characters and is
    // cut after the next backslash, giving "FS0:\". Char[1] is at worst the terminating NUL, so
    // the write stays inside the copy.
    if (*Char == u'\\') {
      Char[1] = u'\0';
      break;
    }
  }
  if (Directory[0] != u'\0') {
    (VOID) gEfiShellProtocol->SetCurDir(nullptr, Directory);
  }
  FreePool(Directory);
}

// One pointer axis: the movement kept in *Accumulator turned into whole cells of Cells each.
INT32 PointerCells(INT32 Movement, UINT64 Resolution, UINTN Cells, INT32 *Accumulator) {
  // An axis the device does not have reports the resolution 0.
  if (Resolution == 0) {
    return 0;
  }
  // With resolution 4 the scale is 200. On 80 cells a movement of 7 gives 7 * 80 = 560, so 560 /
  // 200 = 2 cells; the rest, 160 / 80 = 2, stays in the accumulator, so that slow movement adds up
  // over several calls. Division truncates toward zero, so leftward or upward movement works the
  // same way with negative numbers.
  auto Scale = (INT32)Resolution * kPointerScale;
  *Accumulator += Movement;
  INT32 Moved = (*Accumulator * (INT32)Cells) / Scale;
  *Accumulator = ((*Accumulator * (INT32)Cells) % Scale) / (INT32)Cells;
  return Moved;
}

// Value is signed so that a step past the left or top edge arrives as a negative number and
// becomes Lowest instead of wrapping around. Lowest must not exceed Highest.
UINTN Clamp(INTN Value, UINTN Lowest, UINTN Highest) {
  if (Value < (INTN)Lowest) {
    return Lowest;
  }
  return Value > (INTN)Highest ? Highest : (UINTN)Value;
}

// Needs a pointer device, which KeyLoop ensures by testing MouseSupported first. GetState also
// returns an error when nothing has changed since the last call, and then the pass goes on
// untouched.
VOID HandlePointer() {
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = MainTextEditor.PointerDevice;
  EFI_SIMPLE_POINTER_STATE State = {};
  if (EFI_ERROR(Pointer->GetState(Pointer, &State))) {
    return;
  }
  BOOLEAN Moved = State.RelativeMovementX != 0 || State.RelativeMovementY != 0;
  EDITOR_POSITION &Cell = FileBuffer.MouseCell;
  if (Moved) {
    INT32 Columns = PointerCells(State.RelativeMovementX, Pointer->Mode->ResolutionX,
                                 MainTextEditor.ScreenColumns, &MainTextEditor.MouseAccumulatorX);
    INT32 Rows = PointerCells(State.RelativeMovementY, Pointer->Mode->ResolutionY,
                              MainTextEditor.ScreenRows, &MainTextEditor.MouseAccumulatorY);
    Cell.Column = Clamp((INTN)Cell.Column + Columns, 1, MainTextEditor.ScreenColumns);
    // The first and last screen rows hold no text: with 25 rows the pointer stays within 2 to 24.
    Cell.Row = Clamp((INTN)Cell.Row + Rows, 2, MainTextEditor.ScreenRows - 1);
  }
  if (State.LeftButton) {
    // Turns a screen row into a text row by the cursor's own offset: with the cursor on text row
    // 40 at screen row 10, a click on screen row 13 means 13 + 40 - 10 = 43. Clicks below the text
    // go to the last line.
    UINTN Row = Cell.Row + FileBuffer.Cursor.Row - FileBuffer.ScreenCursor.Row;
    if (Row > FileBuffer.LineCount) {
      Row = FileBuffer.LineCount;
    }
    TEXT_LINE *Line = FileBufferLineAt((INTN)Row - (INTN)FileBuffer.Cursor.Row);
    // Adds the sideways scroll: screen column 5 with column 21 leftmost is text column 25. The
    // limit below is one past the last character, where typing appends.
    UINTN Column = Cell.Column + FileBuffer.TopLeft.Column - 1;
    if (Line != nullptr && Column > Line->Length + 1) {
      Column = Line->Length + 1;
    }
    if (Line != nullptr) {
      FileBufferMoveCursor(Row, Column);
    }
    // The pointer snaps to where the cursor really landed, as the row or column may have been
    // limited above.
    Cell = FileBuffer.ScreenCursor;
  }
  if (Moved || State.LeftButton) {
    MouseActed = TRUE;
    MouseNeedsDraw = TRUE;
  }
}

// The key moves the cursor, runs a function key, or is no command.
[[nodiscard]] EFI_STATUS HandleScanCode(UINT16 ScanCode) {
  EDITOR_POSITION Cursor = FileBuffer.Cursor;
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  UINTN TextRows = MainTextEditor.ScreenRows - 2;
  // Keeps the column where the target line is long enough, else goes just past its end: from
  // column 10 to a line of 4 characters gives column 5.
  auto ColumnIn = [&](const TEXT_LINE *Target) {
    return Cursor.Column < Target->Length + 1 ? Cursor.Column : Target->Length + 1;
  };
  switch (ScanCode) {
    case SCAN_UP:
      // Above row 1 there is no line; past this test FileBufferLineAt(-1) has one to return, as
      // long as row and current line agree.
      if (Cursor.Row > 1) {
        FileBufferMoveCursor(Cursor.Row - 1, ColumnIn(FileBufferLineAt(-1)));
      }
      break;
    case SCAN_DOWN:
      if (Line->Text != nullptr && FileBufferLineAt(1) != nullptr) {
        FileBufferMoveCursor(Cursor.Row + 1, ColumnIn(FileBufferLineAt(1)));
      }
      break;
    case SCAN_RIGHT:
      FileBufferCursorRight();
      break;
    case SCAN_LEFT:
      FileBufferCursorLeft();
      break;
    case SCAN_HOME:
      FileBufferMoveCursor(Cursor.Row, 1);
      break;
    case SCAN_END:
      FileBufferMoveCursor(Cursor.Row, Line->Length + 1);
      break;
    case SCAN_INSERT:
      // No draw flag is needed: the refresh sees InsertMode differ from the snapshot.
      FileBuffer.InsertMode = !FileBuffer.InsertMode;
      break;
    case SCAN_DELETE:
      if (FileBuffer.ReadOnly) {
        SayReadOnly();
        break;
      }
      return FileBufferDelete();
    case SCAN_PAGE_UP: {
      // With 23 text rows, row 50 goes to 27, while row 10 moves by 9 and stops at row 1.
      UINTN Distance = Cursor.Row <= TextRows ? Cursor.Row - 1 : TextRows;
      const TEXT_LINE *Target = FileBufferLineAt(-(INTN)Distance);
      if (Target != nullptr) {
        FileBufferMoveCursor(Cursor.Row - Distance, ColumnIn(Target));
      }
      break;
    }
    case SCAN_PAGE_DOWN: {
      // With 100 lines and 23 text rows, row 90 moves by 100 - 90 = 10 to the last line. The
      // subtraction is unsigned and relies on the cursor's row not exceeding LineCount.
      UINTN Distance = FileBuffer.LineCount >= Cursor.Row + TextRows
                           ? TextRows
                           : FileBuffer.LineCount - Cursor.Row;
      const TEXT_LINE *Target = FileBufferLineAt((INTN)Distance);
      if (Target != nullptr) {
        FileBufferMoveCursor(Cursor.Row + Distance, ColumnIn(Target));
      }
      break;
    }
    default:
      // F1 to F12 have consecutive scan codes, so a range test is enough.
      if (ScanCode >= SCAN_F1 && ScanCode <= SCAN_F12) {
        return MainMenuRunFunctionKey(ScanCode);
      }
      SayUnknown();
      // Takes back the flag HandleKey set, since an unknown key moved nothing.
      MouseNeedsDraw = FALSE;
      break;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS HandleCharacter(CHAR16 Char) {
  // Tested before the character is looked at, so on a read-only file even an ignored key such as
  // Tab brings the message.
  if (FileBuffer.ReadOnly) {
    SayReadOnly();
    return EFI_SUCCESS;
  }
  switch (Char) {
    case 0x00:
    case CHAR_TAB:
      return EFI_SUCCESS;
    case CHAR_BACKSPACE:
      return FileBufferBackspace();
    case CHAR_LINEFEED:
    case CHAR_CARRIAGE_RETURN:
      return FileBufferEnter();
    default:
      if (Char >= 0x20 && Char <= 0x7F) {
        return FileBufferTypeChar(Char);
      }
      SayUnknown();
      return EFI_SUCCESS;
  }
}

// One key: an edit, a cursor move or a command.
[[nodiscard]] EFI_STATUS HandleKey(const EFI_KEY_DATA &Key) {
  // Set before dispatch so that a handler can still withdraw them, as HandleScanCode does.
  MouseNeedsDraw = TRUE;
  StatusNeedsDraw = TRUE;
  BOOLEAN Ran = FALSE;
  // Control keys go first, because the modifier test below would turn them away. Ran tells an
  // action's own status apart from "no action for this key".
  EFI_STATUS Status = MainMenuRunControlKey(Key.Key.UnicodeChar, Key.KeyState.KeyShiftState, &Ran);
  if (Ran) {
    return Status;
  }
  if (EditorKeyHasModifiers(&Key)) {
    SayUnknown();
    return EFI_SUCCESS;
  }
  // A key carries either a scan code or a character; SCAN_NULL marks the character case.
  return Key.Key.ScanCode != SCAN_NULL ? HandleScanCode(Key.Key.ScanCode)
                                       : HandleCharacter(Key.Key.UnicodeChar);
}

// The loop: until Exit, or memory runs out. The input's end also ends it: nothing more can come.
[[nodiscard]] EFI_STATUS KeyLoop() {
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = MainTextEditor.TextInputEx;
  while (Status != EFI_OUT_OF_RESOURCES && !ExitRequested) {
    MouseActed = FALSE;
    // Must precede the pointer and the key, or the refresh would compare the buffer with a state
    // that already holds their changes.
    if (EFI_ERROR(FileBufferTakeSnapshot())) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (MainTextEditor.MouseSupported) {
      HandlePointer();
    }
    EFI_KEY_DATA Key = {};
    // CheckEvent does not wait, so without a key the pass still reaches the refresh, whose stall
    // paces the loop.
    if (gBS->CheckEvent(Input->WaitForKeyEx) == EFI_SUCCESS) {
      EFI_STATUS Read = Input->ReadKeyStrokeEx(Input, &Key);
      if (Read == EFI_DEVICE_ERROR) {
        // Without unsaved changes the end of input counts as a normal exit. Otherwise the error
        // and its message go on to EndEditor, which prints them after the screen is cleared.
        if (!FileBuffer.Modified) {
          return EFI_SUCCESS;
        }
        (VOID) StatusBarSetText(u"Input Ended, Changes Not Saved");
        return EFI_DEVICE_ERROR;
      }
      if (!EFI_ERROR(Read)) {
        Status = HandleKey(Key);
        // A handler's own message wins; the general one fills in when the status bar is empty, as
        // after a save whose write failed. Such errors do not end the loop, so the user can try
        // again.
        if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusBarGetText()[0] == u'\0') {
          (VOID) StatusBarSetText(u"Disk Error. Try Again");
        }
      }
    }
    MainTextEditorRefresh();
  }
  return Status;
}

// The bars and the buffer; prints what failed. FALSE when the editor cannot start.
BOOLEAN InitEditor(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input) {
  // Zero stands for success. The chain stops at the first part that fails, and RunEditor does the
  // teardown.
  EFI_STRING_ID Failed = 0;
  if (EFI_ERROR(TitleBarSetTitle(u"UEFI EDIT"))) {
    Failed = STR_EDIT_INIT_TITLE_BAR_FAILED;
  } else if (EFI_ERROR(MainMenuCreate(kTextEditorItems, &kTextEditorControlKeys))) {
    Failed = STR_EDIT_INIT_MAIN_MENU_FAILED;
  } else if (EFI_ERROR(StatusBarInit())) {
    Failed = STR_EDIT_INIT_STATUS_BAR_FAILED;
  } else {
    InputBarInit(Input);
    // The name comes after FileBufferInit, which resets the whole buffer and would drop it. The
    // buffer then owns it, and FileBufferCleanup frees it.
    if (EFI_ERROR(FileBufferInit()) || (FileBuffer.FileName = MakeNewFileName(u"txt")) == nullptr) {
      Failed = STR_EDIT_INIT_FILE_BUFFER_FAILED;
    }
  }
  if (Failed == 0) {
    return TRUE;
  }
  Debug1Say(Failed);
  (VOID) gST->ConOut->ClearScreen(gST->ConOut);
  EditorShowCursor(TRUE);
  Debug1Say(STR_EDIT_INIT_FAILED);
  return FALSE;
}

VOID EndEditor(EFI_STATUS Status, const CONSOLE_STATE &Console) {
  CHAR16 *Message = nullptr;
  if (Status != EFI_OUT_OF_RESOURCES) {
    // Copied now because the status bar is destroyed before the text can be printed. Out of memory
    // has a fixed message and needs no copy.
    Message = (CHAR16 *)AllocatePoolCopy(StrSize(StatusBarGetText()), StatusBarGetText());
  }
  TitleBarDestroy();
  StatusBarDestroy();
  InputBarDestroy();
  MainMenuDestroy();
  if (EFI_ERROR(FileBufferCleanup())) {
    Debug1Say(STR_EDIT_FILE_BUFFER_CLEANUP_FAILED);
  }
  // The clipboard line is not on the buffer's list, so FileBufferCleanup does not reach it. The
  // pointer is cleared because it outlives this run.
  TextLineFree(ClipboardLine);
  ClipboardLine = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // Mode, then attribute, then clear: ClearScreen fills with the background in force, so the old
  // colours must be back first. Messages follow the clear, which would wipe them.
  if (ConOut->Mode->Mode != Console.Mode) {
    (VOID) ConOut->SetMode(ConOut, (UINTN)Console.Mode);
  }
  (VOID) ConOut->SetAttribute(ConOut, Console.Attribute);
  (VOID) ConOut->ClearScreen(ConOut);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Debug1Say(STR_GEN_OUT_MEM, kCommand);
  } else if (EFI_ERROR(Status)) {
    // Message is null when its copy could not be allocated.
    if (Message != nullptr && Message[0] != u'\0') {
      Debug1Say(STR_EDIT_ERROR, Message);
    } else {
      Debug1Say(STR_EDIT_UNKNOWN_ERROR);
    }
  }
  Debug1FreePool(Message);
}

VOID RunEditor(const CHAR16 *FileArgument) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // Drops what an earlier run left, such as leftover pointer movement.
  MainTextEditor = {};
  MainTextEditor.FileBuffer = &FileBuffer;
  MainTextEditor.ClipboardLine = &ClipboardLine;
  MainTextEditor.ColorAttributes = (UINTN)ConOut->Mode->Attribute;
  // Read before anything is drawn, as EndEditor restores exactly these values.
  CONSOLE_STATE Console = {ConOut->Mode->Mode, (UINTN)ConOut->Mode->Attribute};
  if (EFI_ERROR(ConOut->QueryMode(ConOut, (UINTN)ConOut->Mode->Mode, &MainTextEditor.ScreenColumns,
                                  &MainTextEditor.ScreenRows))) {
    // The size of the standard text mode, used when the console cannot report its own.
    MainTextEditor.ScreenColumns = 80;
    MainTextEditor.ScreenRows = 25;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = nullptr;
  // Control keys need the shift state, which the extended input protocol delivers. Nothing has
  // been created yet, so returning here needs no teardown.
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                    (VOID **)&Input))) {
    (VOID) ConOut->ClearScreen(ConOut);
    EditorShowCursor(TRUE);
    Debug1Say(STR_EDIT_INIT_FAILED);
    return;
  }
  MainTextEditor.TextInputEx = Input;
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = nullptr;
  // The console's own pointer is preferred, then any in the system. Having neither is no error:
  // MouseSupported stays FALSE.
  if (!EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimplePointerProtocolGuid,
                                     (VOID **)&Pointer)) ||
      !EFI_ERROR(gBS->LocateProtocol(&gEfiSimplePointerProtocolGuid, nullptr, (VOID **)&Pointer))) {
    MainTextEditor.MouseSupported = Pointer != nullptr;
    MainTextEditor.PointerDevice = Pointer;
  }
  if (!InitEditor(Input)) {
    // InitEditor releases nothing itself, so whatever it made before failing is released here.
    TitleBarDestroy();
    StatusBarDestroy();
    InputBarDestroy();
    MainMenuDestroy();
    (VOID) FileBufferCleanup();
    return;
  }
  (VOID) ConOut->ClearScreen(ConOut);
  EditorShowCursor(TRUE);
  FirstDraw = TRUE;
  ExitRequested = FALSE;
  MouseActed = FALSE;
  // The refresh before KeyLoop also compares with a snapshot, so one has to exist by then.
  EFI_STATUS Status = FileBufferTakeSnapshot();
  if (!EFI_ERROR(Status) && FileArgument != nullptr) {
    // A refused name keeps the invented one.
    Status = FileBufferSetName(FileArgument);
    Status = Status == EFI_INVALID_PARAMETER ? EFI_SUCCESS : Status;
  }
  // The name is either the argument or the invented one; for a file that does not exist the load
  // leaves a single empty line.
  if (!EFI_ERROR(Status)) {
    Status = FileBufferLoad(FileBuffer.FileName, FALSE);
  }
  if (!EFI_ERROR(Status)) {
    MainTextEditorRefresh();
    // Ctrl-S is the save key here, not the shell's output halt.
    BOOLEAN HaltKey = ShellCommandGetOutputHaltKey();
    ShellCommandSetOutputHaltKey(FALSE);
    Status = KeyLoop();
    // Put back to its former value, whichever way the loop ended.
    ShellCommandSetOutputHaltKey(HaltKey);
  }
  // Also reached when the load failed, so the reason in the status bar still gets printed on the
  // console.
  EndEditor(Status, Console);
}

}  // namespace

VOID MainTextEditorRefresh() {
  (VOID) gBS->Stall(kPollStall);
  const FILE_BUFFER &Now = FileBuffer;
  const FILE_BUFFER &Then = FileBufferSnapshot;
  // StrCompare runs only when both names are present: the first test catches one missing, the
  // second skips two missing.
  BOOLEAN NameChanged = (Now.FileName == nullptr) != (Then.FileName == nullptr) ||
                        (Now.FileName != nullptr && StrCompare(Now.FileName, Then.FileName) != 0);
  if (FirstDraw || NameChanged || Now.FileType != Then.FileType || Now.Modified != Then.Modified ||
      Now.ReadOnly != Then.ReadOnly) {
    TitleBarDraw(Now.FileName, Now.FileType, Now.ReadOnly, Now.Modified,
                 MainTextEditor.ScreenColumns, MainTextEditor.ScreenRows, 0, 0);
    // Drawing a bar moves the console's cursor, so it is set back to the editing position.
    EditorPlaceCursor();
  }
  // The bar shows row, column and insert mode, so a change in these redraws it. StatusNeedsDraw,
  // set by HandleKey, brings out new messages when none of them changed.
  if (!(Now.Cursor == Then.Cursor) || Now.InsertMode != Then.InsertMode || FirstDraw ||
      StatusNeedsDraw) {
    StatusBarDraw(MainTextEditor.ScreenRows, MainTextEditor.ScreenColumns, Now.Cursor.Row,
                  Now.Cursor.Column, Now.InsertMode);
    EditorPlaceCursor();
  }
  FileBufferDraw();
  // Cleared last, so that both bars and FileBufferDraw run while it is still set.
  FirstDraw = FALSE;
}

SHELL_STATUS EFIAPI CmdEdit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, gDebug1NoOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Accepts no argument or a single file name.
  Result = Debug1CheckWordCount(Package, kCommand, 0, 1);
  if (Result == SHELL_SUCCESS) {
    GuessCurrentDirectory();
    // Position 0 is the command's own name; a missing file name arrives as null. The package is
    // freed after the editor returns, since the argument is read inside. Result stays that of the
    // argument check, as EndEditor reports editing errors as text.
    RunEditor(ShellOptionPositional(Package, 1));
  }
  ShellOptionListFree(Package);
  return Result;
}
