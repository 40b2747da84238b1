// The text editor's commands: each asks its questions on the input bar and works on the buffer.
// ESC ends every question with nothing changed.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/SimpleTextOut.h"
#include "Protocol/UnicodeCollation.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/MainTextEditor.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorFileName.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/InputBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/MainMenu.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/TitleBar.h"
#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"
#include "shell/lib/ShellCommandLibState.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/list/List.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// This limit covers both the search text and its replacement; the input bar allocates one more
// character for the terminator.
constexpr UINTN kSearchLength = 40;
constexpr UINTN kNameLength = 100;
constexpr UINTN kLineNumberLength = 6;
// The save question with the current name, cut to this many characters.
constexpr UINTN kSavePromptLongest = 49;
// "File to Save: [" takes 15 characters, so a 33-character name gives 15 + 33 + 1 = 49 and is
// shown whole. A 34-character name is cut: 31 of its characters stay, followed by "...]".
constexpr UINTN kSavePromptCut = 46;

// InputBarReadLine looks for "Yes/No" in the prompt to take a single key without Enter, so a
// one-key question must keep those words.
constexpr CHAR16 kSaveQuestion[] = u"File modified. Save (Yes/No/Cancel) ?";
constexpr CHAR16 kFindNextQuestion[] = u"Find Next (Yes/No) ?";

// Asks Prompt and reads an answer of at most Max characters; EFI_NOT_READY on ESC.
[[nodiscard]] EFI_STATUS Ask(const CHAR16 *Prompt, UINTN Max) {
  // The order matters: InputBarReadLine refuses to run without a prompt and an answer buffer, and
  // each step runs only when the one before it succeeded.
  EFI_STATUS Status = InputBarSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = InputBarSetMaxLength(Max);
  }
  if (!EFI_ERROR(Status)) {
    Status = InputBarReadLine(MainTextEditor.ScreenRows, MainTextEditor.ScreenColumns);
  }
  // Set on every outcome, ESC included, because the question may already have been drawn over the
  // bottom row.
  StatusNeedsDraw = TRUE;
  return Status;
}

// A one-key question, asked again until the key is one of Letters (either case). *Letter is
// the letter in upper case; EFI_NOT_READY on ESC.
[[nodiscard]] EFI_STATUS AskLetter(const CHAR16 *Prompt, const CHAR16 *Letters, CHAR16 *Letter) {
  EFI_STATUS Status = InputBarSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = InputBarSetMaxLength(1);
  }
  // A key outside Letters falls through to another pass; only an allowed letter or an error leaves
  // the loop. On an error *Letter keeps the caller's value.
  while (!EFI_ERROR(Status)) {
    Status = InputBarReadLine(MainTextEditor.ScreenRows, MainTextEditor.ScreenColumns);
    StatusNeedsDraw = TRUE;
    if (EFI_ERROR(Status)) {
      break;
    }
    // Enter alone leaves an empty answer; its NUL matches no allowed letter, so the question is
    // asked again.
    CHAR16 Typed = InputBarGetAnswer()[0];
    // Only a to z are folded: 'y' is 0x79 - 0x61 + 0x41 = 0x59, which is 'Y'.
    if (Typed >= u'a' && Typed <= u'z') {
      Typed = (CHAR16)(Typed - u'a' + u'A');
    }
    for (const CHAR16 *Allowed = Letters; *Allowed != u'\0'; Allowed++) {
      if (Typed == *Allowed) {
        *Letter = Typed;
        return EFI_SUCCESS;
      }
    }
  }
  return Status;
}

// The answer in new pool memory (the next question reuses the input bar's buffer).
CHAR16 *CopyAnswer() {
  // StrSize counts bytes including the terminator, so "ab" copies 6 bytes and an empty answer
  // still gives a valid string. The caller frees the copy and must check for NULL.
  return (CHAR16 *)AllocatePoolCopy(StrSize(InputBarGetAnswer()), InputBarGetAnswer());
}

VOID Say(const CHAR16 *Text) { (VOID) StatusBarSetText(Text); }

VOID DrawTitle() {
  TitleBarDraw(FileBuffer.FileName, FileBuffer.FileType, FileBuffer.ReadOnly, FileBuffer.Modified,
               MainTextEditor.ScreenColumns, MainTextEditor.ScreenRows, 0, 0);
}

// Without the collation protocol the comparison is exact, so "A.TXT" and "a.txt" count as
// different names and EditSaveFile takes the path for another file.
BOOLEAN SameNameIgnoringCase(const CHAR16 *First, const CHAR16 *Second) {
  if (gUnicodeCollation != nullptr) {
    return gUnicodeCollation->StriColl(gUnicodeCollation, (CHAR16 *)First, (CHAR16 *)Second) == 0;
  }
  return StrCompare(First, Second) == 0;
}

// Stores the buffer under Name, also when it was not changed.
[[nodiscard]] EFI_STATUS Store(const CHAR16 *Name) {
  FileBuffer.Modified = TRUE;
  return FileBufferSave(Name);
}

// Refusals are shown on the status bar and return EFI_SUCCESS; only a store that was really
// attempted passes its own status on.
[[nodiscard]] EFI_STATUS SaveUnderOtherName(const CHAR16 *Name) {
  // Any answer other than EFI_SUCCESS goes straight to the store, so a presence test that fails is
  // treated like a missing file.
  if (ShellFileIsPresent(Name) != EFI_SUCCESS) {
    return Store(Name);
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  // The file is opened for reading only, just to learn its attributes before anything is
  // overwritten.
  if (EFI_ERROR(ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0))) {
    Say(u"Open Failed");
    return EFI_SUCCESS;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
  (VOID) ShellFileClose(&Handle);
  // The handle is already closed here, so neither this return nor the later ones have to release
  // it.
  if (Info == nullptr) {
    Say(u"Access Denied");
    return EFI_SUCCESS;
  }
  // The attribute is taken out before the record is freed.
  BOOLEAN ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  FreePool(Info);
  if (ReadOnly) {
    Say(u"Access Denied - Read Only");
    return EFI_SUCCESS;
  }
  CHAR16 Letter = 0;
  // ESC, No and Cancel all end the same way, with the existing file left alone.
  if (EFI_ERROR(AskLetter(u"File exists. Overwrite (Yes/No/Cancel) ?", u"YNC", &Letter)) ||
      Letter != u'Y') {
    return EFI_SUCCESS;
  }
  return Store(Name);
}

// Loads the current file again after a failed open; what was not stored is gone.
[[nodiscard]] EFI_STATUS Reload() { return FileBufferLoad(FileBuffer.FileName, TRUE); }

// Stops at the first character that does not fit in one byte: 0xE9 passes, 0x20AC gives TRUE.
BOOLEAN HoldsWideCharacters() {
  // The list is circular and LineList is its head, not a line, so reaching it again ends the walk
  // and an empty list gives FALSE.
  for (LIST_LINK *Link = GetFirstNode(FileBuffer.LineList); Link != FileBuffer.LineList;
       Link = Link->ForwardLink) {
    const TEXT_LINE *Line = TextLineOf(Link);
    for (UINTN Index = 0; Index < Line->Length; Index++) {
      if (Line->Text[Index] > 0xFF) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

// The help screen ends on Ctrl-W: the character 0x17, or 'W' with only a control key held.
BOOLEAN ClosesHelp(const EFI_KEY_DATA &Key) {
  UINT32 State = Key.KeyState.KeyShiftState;
  // The valid bit alone means that no modifier is held; at least one more bit must be set.
  BOOLEAN Modifiers = (State & EFI_SHIFT_STATE_VALID) != 0 && State != EFI_SHIFT_STATE_VALID;
  if (!Modifiers) {
    // Some consoles report Ctrl-W as the bare control character: 'W' is 0x57, less 0x40 gives
    // 0x17.
    return Key.Key.UnicodeChar == 0x17;
  }
  UINT32 Control = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
  // Either control key will do, but another modifier with it, such as Shift, keeps the help open.
  return (State & Control) != 0 && (State & ~(EFI_SHIFT_STATE_VALID | Control)) == 0 &&
         (Key.Key.UnicodeChar == u'w' || Key.Key.UnicodeChar == u'W');
}

// EditHelp puts one entry on each row from row 2, so these 23 entries fill rows 2 to 24. Adding or
// removing one moves every row after it.
constexpr EFI_STRING_ID kHelpLines[] = {
    STR_EDIT_HELP_TITLE,     STR_EDIT_HELP_BLANK,      STR_EDIT_HELP_HEADER,
    STR_EDIT_HELP_RULE,      STR_EDIT_HELP_GO_TO_LINE, STR_EDIT_HELP_SAVE_FILE,
    STR_EDIT_HELP_EXIT,      STR_EDIT_HELP_SEARCH,     STR_EDIT_HELP_SEARCH_REPLACE,
    STR_EDIT_HELP_CUT_LINE,  STR_EDIT_HELP_PASTE_LINE, STR_EDIT_HELP_OPEN_FILE,
    STR_EDIT_HELP_FILE_TYPE, STR_EDIT_HELP_BLANK,      STR_EDIT_HELP_EXIT_HELP,
    STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_BLANK,      STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_BLANK,      STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_RULE,
};

}  // namespace

// ExitRequested becomes TRUE for an unchanged buffer, after a successful save, or when the user
// declines to save. ESC and Cancel leave the editor running.
EFI_STATUS EditExit() {
  if (!FileBuffer.Modified) {
    ExitRequested = TRUE;
    return EFI_SUCCESS;
  }
  CHAR16 Letter = 0;
  if (EFI_ERROR(AskLetter(kSaveQuestion, u"YNC", &Letter))) {
    return EFI_SUCCESS;
  }
  if (Letter == u'Y') {
    EFI_STATUS Status = FileBufferSave(FileBuffer.FileName);
    // A failed save keeps the editor open, so the changed text is still there to be saved
    // elsewhere.
    ExitRequested = !EFI_ERROR(Status);
    return Status;
  }
  ExitRequested = Letter == u'N';
  return EFI_SUCCESS;
}

EFI_STATUS EditGoToLine() {
  EFI_STATUS Status = Ask(u"Go To Line:", kLineNumberLength);
  // An empty answer counts as a change of mind, just like ESC.
  if (Status == EFI_NOT_READY || InputBarGetAnswer()[0] == u'\0') {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Line = ShellTextToUintn(InputBarGetAnswer());
  // Lines count from 1, so with 10 lines the accepted range is 1 to 10 and both 0 and 11 are
  // refused.
  if (Line == 0 || Line > FileBuffer.LineCount) {
    Say(u"No Such Line");
    return EFI_SUCCESS;
  }
  FileBufferMoveCursor(Line, 1);
  return EFI_SUCCESS;
}

// Three outcomes follow the question: a bad name is refused, the current name is stored directly
// unless the buffer is read-only, and another name goes through the checks for an existing file.
EFI_STATUS EditSaveFile() {
  CHAR16 *Prompt = StrCatPrint(nullptr, u"File to Save: [%s]", FileBuffer.FileName);
  if (Prompt == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (StrLen(Prompt) > kSavePromptLongest) {
    Prompt[kSavePromptCut] = u'\0';
    // On success the longer string replaces Prompt with no free here; on failure the old string is
    // still owned by this method and is freed.
    CHAR16 *Cut = StrCatPrint(Prompt, u"...]");
    if (Cut == nullptr) {
      FreePool(Prompt);
      return EFI_OUT_OF_RESOURCES;
    }
    Prompt = Cut;
  }
  EFI_STATUS Status = Ask(Prompt, kNameLength);
  // The input bar formats its own copy of the prompt, so this one can go as soon as the question
  // has been answered.
  FreePool(Prompt);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Enter alone means the current name. Both branches give a pool copy, so the one FreePool at the
  // end fits either.
  CHAR16 *Name = InputBarGetAnswer()[0] == u'\0'
                     ? (CHAR16 *)AllocatePoolCopy(StrSize(FileBuffer.FileName), FileBuffer.FileName)
                     : CopyAnswer();
  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsValidEditorFileName(Name)) {
    Say(u"Invalid File Name");
  } else if (SameNameIgnoringCase(Name, FileBuffer.FileName)) {
    if (FileBuffer.ReadOnly) {
      Say(u"Access Denied");
    } else {
      Status = Store(Name);
    }
  } else {
    Status = SaveUnderOtherName(Name);
  }
  FreePool(Name);
  return Status;
}

EFI_STATUS EditSearch() {
  EFI_STATUS Status = Ask(u"Enter Search String:", kSearchLength);
  if (Status == EFI_NOT_READY || InputBarGetAnswer()[0] == u'\0') {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The copy is needed because each "Find Next" question frees the input bar's answer buffer and
  // allocates a new one.
  CHAR16 *Text = CopyAnswer();
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The first search starts with offset 0; later ones pass the length of the text to step over the
  // match just found. With "abc" the offsets are 0, 3, 3 and so on.
  UINTN Offset = 0;
  for (;;) {
    Status = FileBufferTakeSnapshot();
    if (EFI_ERROR(Status)) {
      break;
    }
    if (FileBufferFind(Text, Offset) == EFI_NOT_FOUND) {
      Say(u"Search String Not Found");
      break;
    }
    CHAR16 Letter = 0;
    if (EFI_ERROR(AskLetter(kFindNextQuestion, u"YN", &Letter)) || Letter == u'N') {
      break;
    }
    Offset = StrLen(Text);
  }
  FreePool(Text);
  // Only running out of memory is reported; any other snapshot error just ends the search.
  return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_SUCCESS;
}

EFI_STATUS EditReplace() {
  EFI_STATUS Status = Ask(u"Enter Search String:", kSearchLength);
  if (Status == EFI_NOT_READY || InputBarGetAnswer()[0] == u'\0') {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Asking for the replacement frees the first answer, so the search text must be copied before
  // that.
  CHAR16 *Search = CopyAnswer();
  if (Search == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Ask(u"Replace With:", kSearchLength);
  // An empty replacement is allowed and deletes the match: CopyAnswer then returns an empty
  // string, not NULL.
  CHAR16 *Replace = EFI_ERROR(Status) ? nullptr : CopyAnswer();
  if (Replace == nullptr) {
    FreePool(Search);
    // ESC is a normal end. Any other failure of the question, like a failed copy, is reported as
    // lack of memory.
    return Status == EFI_NOT_READY ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  UINTN Offset = 0;
  Status = EFI_SUCCESS;
  for (;;) {
    Status = FileBufferTakeSnapshot();
    if (EFI_ERROR(Status)) {
      break;
    }
    if (FileBufferFind(Search, Offset) == EFI_NOT_FOUND) {
      Say(u"Search String Not Found");
      break;
    }
    CHAR16 Letter = 0;
    if (EFI_ERROR(AskLetter(u"Replace (Yes/No/All/Cancel) ?", u"YNAC", &Letter)) ||
        Letter == u'C') {
      break;
    }
    // This is tested only after the answer, so No still lets the user step through the matches of
    // a read-only file.
    if ((Letter == u'Y' || Letter == u'A') && FileBuffer.ReadOnly) {
      Say(u"Read Only File Can Not Be Modified");
      break;
    }
    // All finishes the command without a "Find Next" question.
    if (Letter == u'A') {
      Status = FileBufferReplaceAll(Search, Replace);
      break;
    }
    if (Letter == u'Y') {
      Status = FileBufferReplaceAtCursor(Search, Replace);
      if (EFI_ERROR(Status)) {
        break;
      }
      // The screen is brought up to date now, as the next question would otherwise appear over the
      // text from before the replacement.
      DrawTitle();
      EditorPlaceCursor();
      FileBufferDraw();
      // Stepping over the inserted text keeps it from being searched again: replacing "a" with
      // "aa" would otherwise find its own result without end.
      Offset = Replace[0] == u'\0' ? 1 : StrLen(Replace);
    } else {
      Offset = StrLen(Search);
    }
    if (EFI_ERROR(AskLetter(kFindNextQuestion, u"YN", &Letter)) || Letter == u'N') {
      break;
    }
  }
  FreePool(Search);
  FreePool(Replace);
  return Status;
}

EFI_STATUS EditCutLine() { return FileBufferCutLine(); }

EFI_STATUS EditPasteLine() { return FileBufferPasteLine(); }

EFI_STATUS EditOpenFile() {
  // Yes saves first, No goes on and gives up the changes once a file is loaded, and Cancel or ESC
  // stops here.
  if (FileBuffer.Modified) {
    CHAR16 Letter = 0;
    if (EFI_ERROR(AskLetter(kSaveQuestion, u"YNC", &Letter)) || Letter == u'C') {
      return EFI_SUCCESS;
    }
    if (Letter == u'Y') {
      EFI_STATUS Status = FileBufferSave(FileBuffer.FileName);
      // A failed save ends the command before any load can replace the unsaved text.
      if (EFI_ERROR(Status)) {
        return Status;
      }
      DrawTitle();
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Enter alone repeats the question; ESC is the way out and keeps the current buffer.
  do {
    Status = Ask(u"File Name to Open:", kNameLength);
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      EFI_STATUS Reloaded = Reload();
      // Running out of memory during the reload takes precedence over the error of the question.
      return Reloaded == EFI_OUT_OF_RESOURCES ? Reloaded : Status;
    }
  } while (InputBarGetAnswer()[0] == u'\0');
  CHAR16 *Name = CopyAnswer();
  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsValidEditorFileName(Name)) {
    Status = Reload();
    Say(u"Invalid File Name");
  } else {
    Status = FileBufferLoad(Name, FALSE);
    // Out of memory is passed on without a reload, which would need memory itself.
    if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES) {
      Status = Reload();
      // Even when the old file is back, the caller gets EFI_LOAD_ERROR and so learns that the
      // requested file was not opened.
      Status = Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
    }
  }
  FreePool(Name);
  return Status;
}

EFI_STATUS EditFileType() {
  if (FileBuffer.ReadOnly) {
    Say(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  // The type switches between two values: Unicode becomes ASCII, and anything else becomes
  // Unicode. The lines in memory are not converted.
  if (FileBuffer.FileType == FileTypeUnicode) {
    FileBuffer.FileType = FileTypeAscii;
    // ASCII stores one byte per character: say so before a save loses the high bytes.
    if (HoldsWideCharacters()) {
      Say(u"Characters Above 0xFF Keep Only Their Low Byte");
    }
  } else {
    FileBuffer.FileType = FileTypeUnicode;
  }
  // The text is the same but the file would be written differently, so EditExit and EditOpenFile
  // must offer to save.
  FileBuffer.Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EditHelp() {
  // Rows here count from 1 while the print call counts from 0, hence Row - 1; starting at 2 leaves
  // the top row alone.
  UINTN Row = 2;
  for (EFI_STRING_ID Id : kHelpLines) {
    CHAR16 *Text = HiiGetStringById(gShellDebug1HiiHandle, Id, nullptr);
    if (Text != nullptr) {
      (VOID) ShellPrintFormatted(0, (INT32)(Row - 1), u"%E%s%N", Text);
      FreePool(Text);
    }
    // The row advances even when a string could not be fetched, so the later lines keep their
    // places.
    Row++;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = MainTextEditor.TextInputEx;
  // Keys that do not close the help are read and dropped, so none of them reaches the editor
  // afterwards.
  for (;;) {
    UINTN Index = 0;
    (VOID) gBS->WaitForEvent(1, &Input->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key = {};
    EFI_STATUS Status = Input->ReadKeyStrokeEx(Input, &Key);
    // An input that has ended brings no Ctrl-W: the help closes instead of waiting for ever.
    if (Status == EFI_DEVICE_ERROR || (!EFI_ERROR(Status) && ClosesHelp(Key))) {
      break;
    }
  }
  EditorPlaceCursor();
  // The help covered the text rows, so the whole text must be drawn; redrawing a single line would
  // not be enough.
  TextNeedsDraw = TRUE;
  LineNeedsDraw = FALSE;
  FileBufferDraw();
  return EFI_SUCCESS;
}
