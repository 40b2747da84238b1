// hexedit: the command line, the editor's start, its key loop and what it prints at the end.
#include "Protocol/SimpleTextOut.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorFileName.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/InputBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/TitleBar.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexDraw.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexEditor.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Runs the hexedit command from its words to the restored console. CmdHexedit parses the words
// into a HEX_REQUEST, and RunEditor saves the console state, sets up the shared editor state,
// loads the source and enters the key loop. A pass of that loop takes a snapshot, handles the
// pointer and at most one key, then refreshes the screen by comparing the shared images with the
// snapshot, so the snapshot must come before any change. EndEditor runs after failed starts and
// loads as well as after a normal exit.
constexpr const CHAR16 *kCommand = u"hexedit";

constexpr OPTION_TABLE_ENTRY kOptions[] = {
    {u"-f", OptionFlag}, {u"-d", OptionFlag}, {u"-m", OptionFlag}, {nullptr, OptionEnd}};

// What the command line asks to edit.
struct HEX_REQUEST {
  HEX_SOURCE_TYPE Kind;
  const CHAR16 *Name;  // file or device
  // Set only when no name was given; CmdHexedit frees it after the editor has ended, and Name then
  // points to the same text.
  CHAR16 *InventedName;
  // Start and extent of a disk or memory request; both stay 0 for a file.
  UINTN Offset;
  UINTN Size;
};

// The console state the editor puts back when it ends.
struct HEX_CONSOLE_STATE {
  // RunEditor fills this before StartEditor touches the console.
  INT32 Mode;
  INT32 Attribute;
};

// The words N (the command word counted) must be Wanted; else one line says which way not.
BOOLEAN CountFits(UINTN Count, UINTN Wanted) {
  if (Count < Wanted) {
    Debug1Say(STR_GEN_TOO_FEW, kCommand);
  } else if (Count > Wanted) {
    Debug1Say(STR_GEN_TOO_MANY, kCommand);
  }
  return Count == Wanted;
}

// "-d" before "-f" before "-m" before a name alone; the first check that fails says why, in
// one line, and ends the command.
SHELL_STATUS ParseRequest(const PARSED_OPTION_LIST *Package, HEX_REQUEST *Request) {
  UINTN Count = ShellOptionPositionalCount(Package);
  const CHAR16 *Word1 = ShellOptionPositional(Package, 1);
  const CHAR16 *Word2 = ShellOptionPositional(Package, 2);
  if (ShellOptionIsPresent(Package, u"-d")) {
    // Four words are the command, the device, the offset and the size. Counting them first means
    // the conversions below have a word to work on.
    if (!CountFits(Count, 4)) {
      return SHELL_INVALID_PARAMETER;
    }
    *Request = {HexSourceDisk, Word1, nullptr, ShellTextToUintn(Word2),
                ShellTextToUintn(ShellOptionPositional(Package, 3))};
    // An all-ones result is taken as text that gave no number, so that value cannot be used as an
    // offset or size.
    if (Request->Offset == (UINTN)-1 || Request->Size == (UINTN)-1) {
      Debug1Say(STR_GEN_NO_VALUE, kCommand, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  // With both -m and -f present the request falls through to the file branch.
  if (ShellOptionIsPresent(Package, u"-m") && !ShellOptionIsPresent(Package, u"-f")) {
    if (!CountFits(Count, 3)) {
      return SHELL_INVALID_PARAMETER;
    }
    *Request = {HexSourceMemory, nullptr, nullptr, ShellTextToUintn(Word1),
                ShellTextToUintn(Word2)};
    // The whole address is edited, not its low 32 bits; only a range that wraps is refused.
    if (Request->Size != 0 && Request->Offset > (UINTN)-1 - (Request->Size - 1)) {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, Word2);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  if (ShellOptionIsPresent(Package, u"-f") || Word1 != nullptr) {
    // With -f exactly one name is required. Without it Word1 exists, so Count is at least 2: 2 is
    // compared with itself and passes, while 3 or more is compared with 2 and reported as too
    // many. Past this check Word1 is never null.
    if (!CountFits(Count, ShellOptionIsPresent(Package, u"-f") || Count > 2 ? 2 : Count)) {
      return SHELL_INVALID_PARAMETER;
    }
    if (!IsValidEditorFileName(Word1)) {
      Debug1Say(STR_GEN_PARAM_INV, kCommand, Word1);
      return SHELL_INVALID_PARAMETER;
    }
    *Request = {HexSourceFile, Word1, nullptr, 0, 0};
  } else {
    if (gEfiShellProtocol->GetCurDir(nullptr) == nullptr) {
      Debug1Say(STR_GEN_NO_CWD, kCommand);
      return SHELL_NOT_FOUND;
    }
    Request->Kind = HexSourceFile;
    // The name is stored in the request before the last check below, so the caller can free it
    // even when that check fails.
    Request->InventedName = MakeNewFileName(u"bin");
    Request->Name = Request->InventedName;
  }
  // Only file requests get here; disk and memory requests have returned already and need no
  // current directory.
  if (ShellCurDirGet(nullptr) == nullptr) {
    Debug1Say(STR_GEN_NO_CWD, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Start-up steps 1 to 6; the step that failed has printed its message.
[[nodiscard]] EFI_STATUS StartEditor() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Clears what an earlier run of the command may have left in the shared state, so it must come
  // before the fields are filled.
  MainHexEditor = {};
  MainHexEditor.BufferImage = &BufferImage;
  // The colours of a text attribute lie in its low byte. The editor keeps the colours the shell
  // was using.
  MainHexEditor.ColorAttributes = (UINTN)Out->Mode->Attribute & 0xFF;
  (VOID) Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &MainHexEditor.ScreenColumns,
                        &MainHexEditor.ScreenRows);
  EFI_STATUS Status = gBS->OpenProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                        (VOID **)&MainHexEditor.TextInputEx, gImageHandle, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The pointer on the console's own input handle is preferred, and any other pointer in the
  // system is the fallback. Finding neither is no error: the editor then runs with the keyboard
  // alone.
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimplePointerProtocolGuid,
                                    (VOID **)&Pointer))) {
    Pointer = nullptr;
    (VOID) gBS->LocateProtocol(&gEfiSimplePointerProtocolGuid, nullptr, (VOID **)&Pointer);
  }
  MainHexEditor.PointerDevice = Pointer;
  MainHexEditor.MouseSupported = Pointer != nullptr;
  HexResetPointerGesture();
  if (EFI_ERROR(TitleBarSetTitle(u"UEFI HEXEDIT"))) {
    Debug1Say(STR_HEXEDIT_INIT_TITLE_BAR_FAILED);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(MainMenuCreate(kHexMenuItems, &kHexControlKeys))) {
    Debug1Say(STR_HEXEDIT_INIT_MAIN_MENU_FAILED);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(StatusBarInit())) {
    Debug1Say(STR_HEXEDIT_INIT_STATUS_BAR_FAILED);
    return EFI_LOAD_ERROR;
  }
  InputBarInit(MainHexEditor.TextInputEx);
  // The CPU I/O protocol is required at the start whatever the source, so without it a file cannot
  // be edited either.
  if (EFI_ERROR(BufferImageInit()) ||
      EFI_ERROR(gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, (VOID **)&MemImage.CpuIo))) {
    Debug1Say(STR_HEXEDIT_INIT_BUFFER_IMAGE_FAILED);
    return EFI_LOAD_ERROR;
  }
  (VOID) Out->ClearScreen(Out);
  (VOID) Out->EnableCursor(Out, TRUE);
  // Makes the first refresh paint the title and the rows even though little may differ from the
  // snapshot taken below.
  HexDrawFlags.FirstDraw = TRUE;
  HexExitRequested = FALSE;
  HexDrawFlags.MouseActed = FALSE;
  BufferImageTakeSnapshot();
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS LoadRequest(const HEX_REQUEST &Request) {
  switch (Request.Kind) {
    case HexSourceMemory:
      return MemImageLoad(Request.Offset, Request.Size, FALSE);
    case HexSourceDisk:
      return DiskImageLoad(Request.Name, Request.Offset, Request.Size, FALSE);
    default:
      // A null name, as when none could be made up, is passed on as an empty text instead of a
      // null pointer.
      return FileImageLoad(Request.Name == nullptr ? u"" : Request.Name, FALSE);
  }
}

// Key loop step 8: the warning shows once each time a disk or memory buffer's size leaves
// its source's.
VOID CheckLength(HEX_SOURCE_TYPE SourceBefore, BOOLEAN *WarningPending) {
  // Opening another source during the pass brings a new length to compare with, so an earlier
  // warning no longer counts.
  if (BufferImage.SourceType != SourceBefore) {
    *WarningPending = FALSE;
    return;
  }
  if (BufferImage.SourceType != HexSourceDisk && BufferImage.SourceType != HexSourceMemory) {
    return;
  }
  // The flag is rearmed only when the sizes agree again. A 512-byte memory buffer grown to 513
  // warns, growing on to 514 stays quiet, and after a return to 512 the next change warns once
  // more.
  if (BufferImageTotalSize() == BufferImageSourceLength()) {
    *WarningPending = FALSE;
  } else if (!*WarningPending) {
    (VOID) HexStatusText(u"Disk/Mem Buffer Length should not be changed");
    *WarningPending = TRUE;
  }
}

// One key of a pass (steps 4 to 7).
[[nodiscard]] EFI_STATUS RunKey(const EFI_KEY_DATA &Key) {
  HexDrawFlags.MouseNeedsDraw = TRUE;
  StatusNeedsDraw = TRUE;
  BOOLEAN ActionRan = FALSE;
  // Control-key commands get the key first. Only a key they did not take goes on to the modifier
  // test and then to HexHandleKey, so plain typing never competes with a command.
  EFI_STATUS Status =
      MainMenuRunControlKey(Key.Key.UnicodeChar, Key.KeyState.KeyShiftState, &ActionRan);
  if (!ActionRan) {
    if (EditorKeyHasModifiers(&Key)) {
      HexDrawFlags.MouseNeedsDraw = FALSE;
      Status = HexStatusText(u"Unknown Command");
    } else {
      Status = HexHandleKey(&Key);
    }
  }
  // The general text appears only if the failed action left the status bar empty; a more exact
  // message is kept. Running out of memory is left for EndEditor to report.
  if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusBarGetText()[0] == u'\0') {
    (VOID) HexStatusText(u"Disk Error. Try Again");
  }
  return Status;
}

[[nodiscard]] EFI_STATUS KeyLoop() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = MainHexEditor.TextInputEx;
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN WarningPending = FALSE;
  // Only lack of memory or an exit request ends the loop here. Other errors stay in Status until
  // the next key replaces it, and the user can go on editing.
  while (Status != EFI_OUT_OF_RESOURCES && !HexExitRequested) {
    HexDrawFlags.MouseActed = FALSE;
    // The snapshot and SourceBefore must precede the pointer and key handling, or the refresh and
    // CheckLength would compare the new state with itself.
    BufferImageTakeSnapshot();
    HEX_SOURCE_TYPE SourceBefore = BufferImage.SourceType;
    if (MainHexEditor.MouseSupported) {
      EFI_SIMPLE_POINTER_STATE State = {};
      if (!EFI_ERROR(MainHexEditor.PointerDevice->GetState(MainHexEditor.PointerDevice, &State))) {
        HexHandlePointer(&State);
      }
    }
    // CheckEvent polls without waiting, so the pointer is still read while no key is pressed. The
    // short stall in the refresh spaces the passes.
    if (!EFI_ERROR(gBS->CheckEvent(Input->WaitForKeyEx))) {
      EFI_KEY_DATA Key = {};
      EFI_STATUS Read = Input->ReadKeyStrokeEx(Input, &Key);
      // An input that has ended brings no more keys: waiting for Exit would never end.
      if (Read == EFI_DEVICE_ERROR) {
        break;
      }
      if (!EFI_ERROR(Read)) {
        Status = RunKey(Key);
      }
      CheckLength(SourceBefore, &WarningPending);
    }
    MainHexEditorRefresh();
  }
  return Status;
}

VOID EndEditor(EFI_STATUS Status, BOOLEAN InitFailed, const HEX_CONSOLE_STATE &Console) {
  CHAR16 *Message = nullptr;
  // The status text is copied before StatusBarDestroy ends the bar. After a failed start the bar
  // may not have been set up, so it is not read.
  if (Status != EFI_OUT_OF_RESOURCES && !InitFailed) {
    const CHAR16 *Text = StatusBarGetText();
    // StrSize already counts the terminator and the two extra characters hold the line end: a
    // 15-character text needs 32 + 4 = 36 bytes.
    UINTN Size = StrSize(Text) + 2 * sizeof(CHAR16);
    Message = (CHAR16 *)AllocateZeroedPool(Size);
    if (Message != nullptr) {
      (VOID) UnicodeBufferPrint(Message, Size, u"%s\r\n", Text);
    }
  }
  TitleBarDestroy();
  MainMenuDestroy();
  StatusBarDestroy();
  InputBarDestroy();
  if (EFI_ERROR(BufferImageCleanup())) {
    Debug1Say(STR_HEXEDIT_BUFFER_IMAGE_CLEANUP_FAILED);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // The mode is set only if it differs, and the attribute comes before ClearScreen because
  // clearing fills the screen with the current background colour.
  if (Out->Mode->Mode != Console.Mode) {
    (VOID) Out->SetMode(Out, (UINTN)Console.Mode);
  }
  (VOID) Out->SetAttribute(Out, (UINTN)Console.Attribute);
  (VOID) Out->ClearScreen(Out);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Debug1Say(STR_GEN_OUT_MEM, kCommand);
  } else if (EFI_ERROR(Status)) {
    // A leading carriage return means the status text was empty, as the line end directly follows
    // it.
    if (Message == nullptr || Message[0] == u'\r') {
      Debug1Say(STR_HEXEDIT_UNKNOWN_ERROR);
    } else {
      (VOID) ShellPrintFormatted(-1, -1, u"%s", Message);
    }
  }
  Debug1FreePool(Message);
}

SHELL_STATUS RunEditor(const HEX_REQUEST &Request) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  HEX_CONSOLE_STATE Console = {Out->Mode->Mode, Out->Mode->Attribute};
  EFI_STATUS Status = StartEditor();
  BOOLEAN InitFailed = EFI_ERROR(Status);
  if (InitFailed) {
    (VOID) Out->ClearScreen(Out);
    (VOID) Out->EnableCursor(Out, TRUE);
    Debug1Say(STR_HEXEDIT_INIT_FAILED);
  } else {
    Status = LoadRequest(Request);
    // After a failed load the loop is skipped, and EndEditor prints the message the loader left in
    // the status bar.
    if (!EFI_ERROR(Status)) {
      MainHexEditorRefresh();
      // Ctrl-S is the save key here, not the shell's output halt.
      BOOLEAN HaltKey = ShellCommandGetOutputHaltKey();
      ShellCommandSetOutputHaltKey(FALSE);
      Status = KeyLoop();
      ShellCommandSetOutputHaltKey(HaltKey);
    }
  }
  EndEditor(Status, InitFailed, Console);
  // Status is the last key's result, so leaving by Exit gives success when that action succeeded;
  // any error becomes the same shell status.
  return EFI_ERROR(Status) ? SHELL_UNSUPPORTED : SHELL_SUCCESS;
}

}  // namespace

VOID HexDrawTitleBar() {
  const CHAR16 *Name = BufferImage.SourceType == HexSourceFile   ? FileImage.FileName
                       : BufferImage.SourceType == HexSourceDisk ? DiskImage.DeviceName
                                                                 : nullptr;
  // The disk pair is used for a disk and the memory pair otherwise. A file passes the memory pair
  // too, together with its own source type.
  UINTN Offset = BufferImage.SourceType == HexSourceDisk ? DiskImage.FirstBlock : MemImage.Address;
  UINTN Size = BufferImage.SourceType == HexSourceDisk ? DiskImage.BlockCount : MemImage.Length;
  TitleBarDraw(Name, BufferImage.SourceType, FileImage.ReadOnly, BufferImage.Modified,
               MainHexEditor.ScreenColumns, MainHexEditor.ScreenRows, Offset, Size);
}

VOID MainHexEditorRefresh() {
  (VOID) gBS->Stall(50);
  const HEX_BUFFER_IMAGE_SNAPSHOT &Shot = BufferImageSnapshot;
  // A missing name on either side counts as unchanged, so a failed snapshot copy does not force a
  // redraw on each pass.
  auto Differ = [](const CHAR16 *First, const CHAR16 *Second) {
    return First != nullptr && Second != nullptr && StrCompare(First, Second) != 0;
  };
  BOOLEAN SourceChanged = false;
  switch (BufferImage.SourceType) {
    case HexSourceFile:
      SourceChanged = Differ(FileImage.FileName, Shot.FileImage.FileName);
      break;
    case HexSourceDisk:
      SourceChanged = Differ(DiskImage.DeviceName, Shot.DiskImage.DeviceName) ||
                      DiskImage.FirstBlock != Shot.DiskImage.FirstBlock ||
                      DiskImage.BlockCount != Shot.DiskImage.BlockCount;
      break;
    case HexSourceMemory:
      SourceChanged =
          MemImage.Address != Shot.MemImage.Address || MemImage.Length != Shot.MemImage.Length;
      break;
    default:
      break;
  }
  // The title and rows are repainted here only when something the title shows has changed;
  // ordinary edits and moves rely on the draw flags further down.
  if (HexDrawFlags.FirstDraw || BufferImage.SourceType != Shot.SourceType ||
      BufferImage.Modified != Shot.Modified || SourceChanged ||
      FileImage.ReadOnly != Shot.ReadOnly) {
    HexDrawTitleBar();
    BufferImageDraw();
  }
  StatusBarDraw(MainHexEditor.ScreenRows, MainHexEditor.ScreenColumns, kStatusBarNoPosition,
                kStatusBarNoPosition, FALSE);
  // Comes after the status bar because BufferImageDraw ends by placing the cursor, which leaves it
  // in the hex area. When nothing asks for rows, this costs only the pointer and cursor steps.
  BufferImageDraw();
  if (HexDrawFlags.FirstDraw) {
    BufferImageDraw();
  }
  // Cleared last, since the draws above still read it to paint all rows.
  HexDrawFlags.FirstDraw = FALSE;
}

SHELL_STATUS EFIAPI CmdHexedit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The null InventedName lets the cleanup below run the same way whether parsing failed or no
  // name was made up.
  HEX_REQUEST Request = {HexSourceNone, nullptr, nullptr, 0, 0};
  Result = ParseRequest(Package, &Request);
  if (Result == SHELL_SUCCESS) {
    Result = RunEditor(Request);
  }
  // Freed only after RunEditor has returned, because Request.Name may be a word taken from this
  // list.
  ShellOptionListFree(Package);
  Debug1FreePool(Request.InventedName);
  return Result;
}
