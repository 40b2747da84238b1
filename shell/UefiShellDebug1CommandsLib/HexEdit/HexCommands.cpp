// The hex editor's commands: go to an offset, save, exit, select, cut, paste, open a file, a
// disk or memory, and the help screen. Every question is asked on the input bar.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorFileName.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/InputBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexDraw.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexEditor.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"
#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"
#include "shell/lib/ShellCommandLibState.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Carries out the hex editor's commands, which the menu table and the control-key table below
// reach as functions without arguments. Questions go through Ask and its wrappers, where ESC comes
// back as EFI_NOT_READY; the commands treat that as a normal end, not as an error. The Open
// commands first offer to save a modified buffer, then load the new source, and read the previous
// one again if that load fails. Commands share the buffer image, the selection, the clipboard and
// the draw flags, and mostly request drawing through those flags. This flag is set by HexExit once
// leaving is settled.
constinit BOOLEAN HexExitRequested = FALSE;

// Rows run from F1 to F10, each with its label, key name and handler; the row of zeros closes the
// table.
const MAIN_MENU_ITEM kHexMenuItems[] = {
    {STR_HEXEDIT_LIBMENUBAR_GO_TO_OFFSET, STR_EDIT_LIBMENUBAR_F1, HexGoToOffset},
    {STR_HEXEDIT_LIBMENUBAR_SAVE_BUFFER, STR_EDIT_LIBMENUBAR_F2, HexSaveBuffer},
    {STR_EDIT_LIBMENUBAR_EXIT, STR_EDIT_LIBMENUBAR_F3, HexExit},
    {STR_HEXEDIT_LIBMENUBAR_SELECT_START, STR_EDIT_LIBMENUBAR_F4, HexSelectStart},
    {STR_HEXEDIT_LIBMENUBAR_SELECT_END, STR_EDIT_LIBMENUBAR_F5, HexSelectEnd},
    {STR_HEXEDIT_LIBMENUBAR_CUT, STR_EDIT_LIBMENUBAR_F6, HexCut},
    {STR_HEXEDIT_LIBMENUBAR_PASTE, STR_EDIT_LIBMENUBAR_F7, HexPaste},
    {STR_HEXEDIT_LIBMENUBAR_OPEN_FILE, STR_EDIT_LIBMENUBAR_F8, HexOpenFile},
    {STR_HEXEDIT_LIBMENUBAR_OPEN_DISK, STR_EDIT_LIBMENUBAR_F9, HexOpenDisk},
    {STR_HEXEDIT_LIBMENUBAR_OPEN_MEMORY, STR_EDIT_LIBMENUBAR_F10, HexOpenMemory},
    {0, 0, nullptr},
};

// Slots by letter: D 4, E 5, G 7, I 9, M 13, O 15, Q 17, S 19, T 20, V 22, X 24.
const CONTROL_KEY_ACTIONS kHexControlKeys = {{
    nullptr,       nullptr,     nullptr,     nullptr, HexSelectEnd, HexHelp,       nullptr,
    HexGoToOffset, nullptr,     HexOpenDisk, nullptr, nullptr,      nullptr,       HexOpenMemory,
    nullptr,       HexOpenFile, nullptr,     HexExit, nullptr,      HexSaveBuffer, HexSelectStart,
    nullptr,       HexPaste,    nullptr,     HexCut,  nullptr,      nullptr,
}};

namespace {

enum class Answer { Yes, No, Cancel };

// Also sizes the prompt buffer in HexSaveBuffer, so the two change together.
constexpr UINTN kNameAnswerLength = 100;
constexpr UINTN kShownSavePrompt = 49;

// One question: EFI_SUCCESS with the answer, EFI_NOT_READY for ESC, or why it could not be asked.
[[nodiscard]] EFI_STATUS Ask(const CHAR16 *Prompt, UINTN MaxLength, const CHAR16 **Reply) {
  // Each step runs only if the one before it succeeded. Reply is set even on failure and points to
  // the input bar's own text, which lasts only until the next question.
  EFI_STATUS Status = InputBarSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = InputBarSetMaxLength(MaxLength);
  }
  if (!EFI_ERROR(Status)) {
    Status = InputBarReadLine(MainHexEditor.ScreenRows, MainHexEditor.ScreenColumns);
  }
  *Reply = InputBarGetAnswer();
  return Status;
}

// A question ending in "(Yes/No/Cancel) ? ", asked until one of the three letters comes.
[[nodiscard]] EFI_STATUS AskYesNoCancel(const CHAR16 *Prompt, Answer *Choice) {
  for (;;) {
    const CHAR16 *Reply = nullptr;
    EFI_STATUS Status = Ask(Prompt, 1, &Reply);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An empty reply has only its terminator here, so it reaches the default case and the question
    // is asked again.
    switch (Reply[0]) {
      case u'y':
      case u'Y':
        *Choice = Answer::Yes;
        return EFI_SUCCESS;
      case u'n':
      case u'N':
        *Choice = Answer::No;
        return EFI_SUCCESS;
      case u'c':
      case u'C':
        *Choice = Answer::Cancel;
        return EFI_SUCCESS;
      default:
        break;
    }
  }
}

// A hexadecimal answer: empty answers, answers that are no number and, by Rule, 0 are asked again.
enum class NumberRule { AnyNumber, NotZero };

[[nodiscard]] EFI_STATUS AskNumber(const CHAR16 *Prompt, UINTN MaxLength, NumberRule Rule,
                                   UINT64 *Value) {
  for (;;) {
    const CHAR16 *Reply = nullptr;
    EFI_STATUS Status = Ask(Prompt, MaxLength, &Reply);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The conversion must succeed before Value is tested, since a failed one may leave no usable
    // number there.
    if (Reply[0] != u'\0' && !EFI_ERROR(ShellTextToUint64(Reply, Value, TRUE, FALSE)) &&
        (Rule == NumberRule::AnyNumber || *Value != 0)) {
      return EFI_SUCCESS;
    }
  }
}

// A non-empty answer.
[[nodiscard]] EFI_STATUS AskText(const CHAR16 *Prompt, UINTN MaxLength, const CHAR16 **Reply) {
  for (;;) {
    EFI_STATUS Status = Ask(Prompt, MaxLength, Reply);
    // ESC and errors also leave the loop; only a successful but empty answer repeats the question.
    if (EFI_ERROR(Status) || (*Reply)[0] != u'\0') {
      return Status;
    }
  }
}

BOOLEAN SameNameIgnoringCase(const CHAR16 *First, const CHAR16 *Second) {
  // A missing name or collation protocol makes the names count as different. HexSaveBuffer then
  // takes the path that looks for an existing file and asks before overwriting.
  return First != nullptr && Second != nullptr && gUnicodeCollation != nullptr &&
         gUnicodeCollation->StriColl(gUnicodeCollation, (CHAR16 *)First, (CHAR16 *)Second) == 0;
}

// Whether Name opens for reading, and then whether it is read-only.
BOOLEAN OpensForReading(const CHAR16 *Name, BOOLEAN *ReadOnly) {
  SHELL_FILE_HANDLE Handle = nullptr;
  // Any failure to open gives FALSE, not just a missing file, and ReadOnly then keeps the caller's
  // value.
  if (EFI_ERROR(ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0)) || Handle == nullptr) {
    return FALSE;
  }
  // If the file information cannot be had, the file counts as writable.
  EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
  *ReadOnly = Info != nullptr && (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  Debug1FreePool(Info);
  (VOID) ShellFileClose(&Handle);
  return TRUE;
}

[[nodiscard]] EFI_STATUS StoreBuffer(const CHAR16 *FileName) {
  // Passes the recorded place of every kind of source; BufferImageSave uses only the arguments
  // that fit the current source type.
  return BufferImageSave(FileName, DiskImage.DeviceName, DiskImage.FirstBlock, DiskImage.BlockCount,
                         MemImage.Address, MemImage.Length);
}

// Save as Kept, a pool copy of the name that this frees; a failed write is a load error.
[[nodiscard]] EFI_STATUS StoreBufferAs(CHAR16 *Kept) {
  EFI_STATUS Status = StoreBuffer(Kept);
  FreePool(Kept);
  // Running out of memory keeps its own status, so callers can tell it from a failed write.
  return EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES ? EFI_LOAD_ERROR : Status;
}

[[nodiscard]] EFI_STATUS ReloadSource(HEX_SOURCE_TYPE SourceType) {
  // Works from the recorded names and ranges. DiskImageLoad replaces its record only after the new
  // blocks have been read, so a failed read still leaves the old range to return to.
  return BufferImageLoad(FileImage.FileName, DiskImage.DeviceName, DiskImage.FirstBlock,
                         DiskImage.BlockCount, MemImage.Address, MemImage.Length, SourceType, TRUE);
}

// The question the Open commands ask first. *GoOn FALSE ends the command with the status.
[[nodiscard]] EFI_STATUS SaveBeforeOpening(BOOLEAN *GoOn) {
  *GoOn = TRUE;
  if (!BufferImage.Modified) {
    return EFI_SUCCESS;
  }
  Answer Choice = Answer::Cancel;
  EFI_STATUS Status = AskYesNoCancel(u"Buffer modified. Save (Yes/No/Cancel) ? ", &Choice);
  // ESC and Cancel mean the same: the command stops without an error and the buffer stays as it
  // is.
  if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && Choice == Answer::Cancel)) {
    *GoOn = FALSE;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    *GoOn = FALSE;
    return Status;
  }
  // After No, Modified stays set while the command goes on; BufferImageLoadDone clears it when a
  // load completes.
  if (Choice == Answer::Yes) {
    Status = StoreBuffer(FileImage.FileName);
    if (EFI_ERROR(Status)) {
      *GoOn = FALSE;
      return Status;
    }
    HexDrawTitleBar();
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HexGoToOffset() {
  const CHAR16 *Reply = nullptr;
  // Eight hexadecimal digits reach up to FFFFFFFF.
  EFI_STATUS Status = AskText(u"Go To Offset: ", 8, &Reply);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Offset = 0;
  // An offset equal to the total size is refused too, so an empty buffer accepts none.
  if (EFI_ERROR(ShellTextToUint64(Reply, &Offset, TRUE, FALSE)) ||
      Offset >= BufferImageTotalSize()) {
    return HexStatusText(u"Invalid Offset");
  }
  // Rows and columns count from 1: hexadecimal offset 25 is 37, which gives row 37 / 16 + 1 = 3
  // and column 37 % 16 + 1 = 6. TRUE puts the cursor on the byte's high digit.
  BufferImageMoveCursor((UINTN)Offset / HEX_LINE_BYTES + 1, (UINTN)Offset % HEX_LINE_BYTES + 1,
                        TRUE);
  HexDrawFlags.TextNeedsDraw = TRUE;
  HexDrawFlags.MouseNeedsDraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexSaveBuffer() {
  // A disk or memory buffer goes back to where it was read, so it needs confirmation but no name,
  // and nothing is done when it is unmodified. A file goes on to the name question even then,
  // because it can be stored under another name.
  if (BufferImage.SourceType != HexSourceFile) {
    if (!BufferImage.Modified) {
      return EFI_SUCCESS;
    }
    Answer Choice = Answer::Cancel;
    EFI_STATUS Status =
        AskYesNoCancel(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", &Choice);
    if (Status == EFI_NOT_READY || (!EFI_ERROR(Status) && Choice != Answer::Yes)) {
      return EFI_SUCCESS;
    }
    if (!EFI_ERROR(Status)) {
      // No name is needed, as the source is not a file.
      Status = StoreBuffer(nullptr);
    }
    // A refused size change has said why already.
    if (EFI_ERROR(Status) && Status != EFI_BAD_BUFFER_SIZE) {
      (VOID) HexStatusText(u"BufferSave: Problems Writing");
    }
    return Status;
  }
  const CHAR16 *Name = FileImage.FileName == nullptr ? u"" : FileImage.FileName;
  // The length is given in bytes, and a longer name is cut to fit.
  CHAR16 Prompt[kNameAnswerLength + 20];
  (VOID) UnicodeBufferPrint(Prompt, sizeof(Prompt), u"File to Save: [%s]", Name);
  // The prompt text takes 16 characters besides the name, so names of up to 33 characters show
  // whole. With 40 the prompt would have 56; its first 46 stay and "...]" ends it at 50. The size
  // of 5 counts the terminator.
  if (StrLen(Prompt) > kShownSavePrompt) {
    (VOID) UnicodeBufferPrint(Prompt + kShownSavePrompt - 3, 5 * sizeof(CHAR16), u"...]");
  }
  const CHAR16 *Reply = nullptr;
  EFI_STATUS Status = Ask(Prompt, kNameAnswerLength, &Reply);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty answer accepts the name shown in the prompt.
  const CHAR16 *Target = Reply[0] == u'\0' ? Name : Reply;
  if (!IsValidEditorFileName(Target)) {
    return HexStatusText(u"Invalid File Name");
  }
  BOOLEAN ReadOnly = FALSE;
  // Saving under the loaded name asks nothing more and relies on the read-only flag kept with the
  // file image. Another name is checked on the file system instead.
  if (SameNameIgnoringCase(Target, FileImage.FileName)) {
    if (FileImage.ReadOnly) {
      return HexStatusText(u"Access Denied");
    }
  } else if (OpensForReading(Target, &ReadOnly)) {
    if (ReadOnly) {
      return HexStatusText(u"Access Denied");
    }
    // The answer is kept: the next question empties the input bar's.
    CHAR16 *Kept = (CHAR16 *)AllocatePoolCopy(StrSize(Target), Target);
    if (Kept == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Answer Choice = Answer::Cancel;
    Status = AskYesNoCancel(u"File exists. Overwrite (Yes/No/Cancel) ? ", &Choice);
    if (!EFI_ERROR(Status) && Choice == Answer::Yes) {
      return StoreBufferAs(Kept);
    }
    // Reached by No, Cancel, ESC and errors. StoreBufferAs did not get the copy, so it is freed
    // here.
    FreePool(Kept);
    return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
  }
  // Target points into the input bar's answer or at the loaded file's name. StoreBufferAs takes
  // over this copy and frees it whether or not the save succeeds.
  CHAR16 *Kept = (CHAR16 *)AllocatePoolCopy(StrSize(Target), Target);
  if (Kept == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return StoreBufferAs(Kept);
}

EFI_STATUS HexExit() {
  if (!BufferImage.Modified) {
    HexExitRequested = TRUE;
    return EFI_SUCCESS;
  }
  Answer Choice = Answer::Cancel;
  EFI_STATUS Status = AskYesNoCancel(u"Buffer modified. Save (Yes/No/Cancel) ? ", &Choice);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Choice == Answer::Yes) {
    Status = StoreBuffer(FileImage.FileName);
    // A failed save returns before the exit flag is set, so the editor stays open with its
    // changes.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  HexExitRequested = Choice != Answer::Cancel;
  return EFI_SUCCESS;
}

EFI_STATUS HexSelectStart() {
  // Selection offsets count from 1, which leaves 0 to mean that no start or end is set. The first
  // byte gives 1.
  UINTN Offset = BufferImageCursorOffset() + 1;
  BOOLEAN PastTheEnd = HexIsLastLine(BufferImage.CurrentLine) &&
                       BufferImage.Cursor.Column > BufferImage.CurrentLine->Used;
  // The cursor can stand behind the last byte, for example at column 6 of a last line with 5 bytes
  // used, where there is nothing to select. A start equal to the end is allowed and selects one
  // byte.
  if (PastTheEnd || (MainHexEditor.SelectEnd != 0 && Offset > MainHexEditor.SelectEnd)) {
    (VOID) HexStatusText(u"Invalid Block Start");
    return EFI_LOAD_ERROR;
  }
  MainHexEditor.SelectStart = Offset;
  HexDrawFlags.TextNeedsDraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexSelectEnd() {
  UINTN Offset = BufferImageCursorOffset() + 1;
  if (HexIsLastLine(BufferImage.CurrentLine) &&
      BufferImage.Cursor.Column > BufferImage.CurrentLine->Used) {
    (VOID) HexStatusText(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  // With no start set, SelectStart is 0 and this test lets any end through, so the end may be
  // marked first. HexSelectStart then checks the start against it.
  if (Offset < MainHexEditor.SelectStart) {
    return HexStatusText(u"Invalid Block End");
  }
  MainHexEditor.SelectEnd = Offset;
  HexDrawFlags.TextNeedsDraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexCut() {
  if (MainHexEditor.SelectStart == 0 || MainHexEditor.SelectEnd == 0) {
    return HexStatusText(u"No Block is Selected");
  }
  // Both ends belong to the block: start 3 and end 5 give 3 bytes, taken from 0-based offset 2.
  UINTN Count = MainHexEditor.SelectEnd - MainHexEditor.SelectStart + 1;
  auto *Bytes = (UINT8 *)AllocateZeroedPool(Count);
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The old clipboard is given up only after this succeeds, so a failed cut leaves its contents in
  // place.
  EFI_STATUS Status = BufferImageDeleteBytes(MainHexEditor.SelectStart - 1, Count, Bytes);
  if (EFI_ERROR(Status)) {
    FreePool(Bytes);
    return Status;
  }
  Debug1FreePool(ClipBoard.Buffer);
  // The clipboard now owns the pool buffer, and the next successful cut frees it.
  ClipBoard = {Bytes, Count};
  HexDrawFlags.TextNeedsDraw = TRUE;
  BufferImage.Modified = TRUE;
  // The marked bytes are gone, so the old offsets would select others.
  MainHexEditor.SelectStart = 0;
  MainHexEditor.SelectEnd = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HexPaste() {
  if (ClipBoard.Buffer == nullptr || ClipBoard.Size == 0) {
    return HexStatusText(u"Nothing to Paste");
  }
  EFI_STATUS Status = BufferImageInsertBytes(ClipBoard.Buffer, ClipBoard.Size);
  // Set whatever the insert returned, so a later exit or open asks about saving even after a
  // failed paste. The clipboard is kept and can be pasted again.
  BufferImage.Modified = TRUE;
  return Status;
}

EFI_STATUS HexOpenFile() {
  // Taken before anything is loaded, because a loader may set the source type before it fails, as
  // DiskImageLoad does.
  HEX_SOURCE_TYPE Previous = BufferImage.SourceType;
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = SaveBeforeOpening(&GoOn);
  if (!GoOn) {
    return Status;
  }
  const CHAR16 *Reply = nullptr;
  Status = AskText(u"File Name to Open: ", kNameAnswerLength, &Reply);
  if (Status == EFI_NOT_READY) {
    // ESC at this question reads the previous source again, whereas HexOpenDisk and HexOpenMemory
    // leave the buffer untouched on ESC.
    return ReloadSource(Previous);
  }
  if (EFI_ERROR(Status)) {
    (VOID) ReloadSource(Previous);
    return Status;
  }
  if (!IsValidEditorFileName(Reply)) {
    // Reloading comes first so that the message about the name is the last one set.
    Status = ReloadSource(Previous);
    (VOID) HexStatusText(u"Invalid File Name");
    return Status;
  }
  CHAR16 *Name = (CHAR16 *)AllocatePoolCopy(StrSize(Reply), Reply);
  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // FALSE marks a fresh load, which clears the selection and reports the line count.
  Status = FileImageLoad(Name, FALSE);
  FreePool(Name);
  if (EFI_ERROR(Status)) {
    (VOID) ReloadSource(Previous);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexOpenDisk() {
  HEX_SOURCE_TYPE Previous = BufferImage.SourceType;
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = SaveBeforeOpening(&GoOn);
  if (!GoOn) {
    return Status;
  }
  const CHAR16 *Reply = nullptr;
  Status = AskText(u"Block Device to Open: ", kNameAnswerLength, &Reply);
  // The name is copied at once, since the two number questions that follow reuse the input bar.
  CHAR16 *Device = EFI_ERROR(Status) ? nullptr : (CHAR16 *)AllocatePoolCopy(StrSize(Reply), Reply);
  if (!EFI_ERROR(Status) && Device == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 First = 0;
  UINT64 Count = 0;
  // Each question is asked only while the status is good, so ESC at any of the three leads to the
  // one exit below, before the buffer has been touched.
  if (!EFI_ERROR(Status)) {
    Status = AskNumber(u"First Block No.: ", 16, NumberRule::AnyNumber, &First);
  }
  if (!EFI_ERROR(Status)) {
    // Whether the range lies on the device is checked in DiskImageLoad, which knows the last
    // block.
    Status = AskNumber(u"Number of Blocks: ", 8, NumberRule::NotZero, &Count);
  }
  if (EFI_ERROR(Status)) {
    Debug1FreePool(Device);
    return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
  }
  Status = DiskImageLoad(Device, (UINTN)First, (UINTN)Count, FALSE);
  FreePool(Device);
  if (EFI_ERROR(Status)) {
    // The load's message is the one to keep.
    CHAR16 *Message = (CHAR16 *)AllocatePoolCopy(StrSize(StatusBarGetText()), StatusBarGetText());
    (VOID) ReloadSource(Previous);
    // Without memory for the copy only the message is lost; the previous source has been reloaded
    // already.
    if (Message != nullptr) {
      (VOID) HexStatusText(Message);
      FreePool(Message);
    }
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexOpenMemory() {
  HEX_SOURCE_TYPE Previous = BufferImage.SourceType;
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = SaveBeforeOpening(&GoOn);
  if (!GoOn) {
    return Status;
  }
  UINT64 Offset = 0;
  UINT64 Size = 0;
  Status = AskNumber(u"Starting Offset: ", 8, NumberRule::AnyNumber, &Offset);
  if (!EFI_ERROR(Status)) {
    Status = AskNumber(u"Buffer Size: ", 8, NumberRule::NotZero, &Size);
  }
  if (EFI_ERROR(Status)) {
    return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
  }
  // The last address must fit in 32 bits: offset FFFFFFFF with size 1 passes, with size 2 it is
  // refused. Both values have at most eight digits and Size is not 0, so the 64-bit sum neither
  // overflows nor drops below zero.
  if (Offset + Size - 1 > 0xFFFFFFFF) {
    (VOID) HexStatusText(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  Status = MemImageLoad((UINTN)Offset, (UINTN)Size, FALSE);
  if (EFI_ERROR(Status)) {
    (VOID) HexStatusText(u"Read Device Error!");
    (VOID) ReloadSource(Previous);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexHelp() {
  // One entry for each screen row from 1 to 23. The blank entries are needed too, as they
  // overwrite editor text in their rows.
  constexpr EFI_STRING_ID kLines[] = {
      STR_HEXEDIT_HELP_TITLE,     STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_HEADER,
      STR_HEXEDIT_HELP_RULE,      STR_HEXEDIT_HELP_GO_TO_OFFSET, STR_HEXEDIT_HELP_SAVE_BUFFER,
      STR_HEXEDIT_HELP_EXIT,      STR_HEXEDIT_HELP_SELECT_START, STR_HEXEDIT_HELP_SELECT_END,
      STR_HEXEDIT_HELP_CUT,       STR_HEXEDIT_HELP_PASTE,        STR_HEXEDIT_HELP_OPEN_FILE,
      STR_HEXEDIT_HELP_OPEN_DISK, STR_HEXEDIT_HELP_OPEN_MEMORY,  STR_HEXEDIT_HELP_BLANK,
      STR_HEXEDIT_HELP_EXIT_HELP, STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_BLANK,
      STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_BLANK,
      STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_RULE,
  };
  INT32 Row = 1;
  for (EFI_STRING_ID Id : kLines) {
    EFI_STRING Line = HiiGetStringById(gShellDebug1HiiHandle, Id, nullptr);
    if (Line != nullptr) {
      (VOID) ShellPrintFormatted(0, Row, u"%E%s%N", Line);
      FreePool(Line);
    }
    // Advances even when a string is missing, so the later lines keep their rows.
    Row++;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = MainHexEditor.TextInputEx;
  for (;;) {
    UINTN Index = 0;
    (VOID) gBS->WaitForEvent(1, &Input->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key = {};
    EFI_STATUS Status = Input->ReadKeyStrokeEx(Input, &Key);
    // An input that has ended brings no Ctrl-W.
    if (Status == EFI_DEVICE_ERROR) {
      break;
    }
    // Other errors, such as no key being ready, just lead back to the wait.
    if (EFI_ERROR(Status)) {
      continue;
    }
    UINT32 Shift = Key.KeyState.KeyShiftState;
    // Plain means that the console reports no shift state, or a valid one with no modifier held.
    BOOLEAN Plain = (Shift & EFI_SHIFT_STATE_VALID) == 0 || Shift == EFI_SHIFT_STATE_VALID;
    // The mask covers all bits except the valid bit and the two Control bits, so Ctrl-Shift-W does
    // not count.
    BOOLEAN ControlOnly = (Shift & EFI_SHIFT_STATE_VALID) != 0 &&
                          (Shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0 &&
                          (Shift & 0x7FFFFFF3) == 0;
    // Ctrl-W can arrive as the control character 0x17 without modifiers, or as the letter W with
    // Control reported; both close the help.
    if ((Key.Key.UnicodeChar == 0x17 && Plain) ||
        ((Key.Key.UnicodeChar == u'w' || Key.Key.UnicodeChar == u'W') && ControlOnly)) {
      break;
    }
  }
  // The help lines have overwritten the text area, so it is marked for a full redraw and drawn
  // before returning.
  HexDrawFlags.TextNeedsDraw = TRUE;
  HexDrawFlags.LineNeedsDraw = FALSE;
  BufferImageDraw();
  return EFI_SUCCESS;
}
