// Running one command line: comment cut, expansion, pipes, redirection around the run, the
// five kinds of first word, error reports, "lasterror" and the current-directory check.
#include "shell/core/CommandDispatch.h"

#include "Protocol/ShellDynamicCommand.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/core/CommandLineExpand.h"
#include "shell/core/Environment.h"
#include "shell/core/Pipes.h"
#include "shell/core/Redirection.h"
#include "shell/core/ScriptRun.h"
#include "shell/core/ShellCoreText.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/MapList.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Takes one command line from raw text to a finished run. ShellRunCommandLine copies it, cuts the
// comment, expands it and hands it to RunExpandedLine, which sends pipelines elsewhere and
// otherwise classifies the first word as a drive change, an internal command, a script, an
// application or nothing known. Commands and files run between setting up and undoing redirection.
// Two results travel back separately: the returned status says whether the line could be carried
// out, while CommandStatus holds what the command itself reported. The shared parameters protocol
// is changed during an internal command and must be restored on every way out.
constexpr UINT64 kCommandStatusBit = 1ull << 63;

EFI_SHELL_PROTOCOL *Shell() { return ShellInfoObject.NewEfiShellProtocol; }

// Cuts the line at the first '#' that is neither escaped by '^' nor inside double quotes.
VOID CutComment(CHAR16 *Line) {
  BOOLEAN Inside = FALSE;
  for (UINTN Index = 0; Line[Index] != u'\0'; Index++) {
    // Only the one character before is looked at. In `echo a^#b #c` the first '#' is kept and the
    // line is cut at the second; the caret itself stays until DropCaretsBeforeHash removes it.
    BOOLEAN Escaped = Index > 0 && Line[Index - 1] == u'^';
    if (Line[Index] == u'"' && !Escaped) {
      Inside = !Inside;
    } else if (Line[Index] == u'#' && !Escaped && !Inside) {
      Line[Index] = u'\0';
      return;
    }
  }
}

// Each '^' right before a '#' goes; the '#' stays.
VOID DropCaretsBeforeHash(CHAR16 *Line) {
  CHAR16 *Target = Line;
  // Target never gets ahead of Source, so the line can be compacted in place: `a^#b` becomes
  // `a#b`.
  for (const CHAR16 *Source = Line; *Source != u'\0'; Source++) {
    if (!(Source[0] == u'^' && Source[1] == u'#')) {
      *Target++ = *Source;
    }
  }
  *Target = u'\0';
}

// Line is the run's own copy, and is changed.
[[nodiscard]] EFI_STATUS RunInternalCommand(const CHAR16 *Word, COMMAND_REGISTRATION *Registration,
                                            CHAR16 *Line, UINT64 *CommandStatus) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  DropCaretsBeforeHash(Line);
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  // Emptied because ShellRestoreArguments frees whatever is current. If the split fails without
  // setting new arguments, the saved ones would otherwise be freed and then put back.
  Parameters->Argv = nullptr;
  Parameters->Argc = 0;
  EFI_STATUS Status = ShellSplitArguments(Line, TRUE, &Parameters->Argv, &Parameters->Argc);
  if (EFI_ERROR(Status)) {
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return Status;
  }
  // Any status but SHELL_SUCCESS is handed back with bit 63 set, so 2 becomes 0x8000000000000002,
  // which EFI_ERROR recognises on a 64-bit build.
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  BOOLEAN LastError = FALSE;
  if (Registration != nullptr) {
    LastError = Registration->LastError;
    ShellStatus = Registration->CommandHandler(nullptr, gST);
  } else if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = ShellCommandLookupDynamic(Word);
             Dynamic != nullptr) {
    ShellStatus = Dynamic->Handler(Dynamic, gST, Parameters, Shell());
  } else {
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return EFI_NOT_FOUND;
  }
  *CommandStatus = ShellStatus == SHELL_SUCCESS ? 0 : (ShellStatus | kCommandStatusBit);
  // Only a registered command can ask for this; a dynamic command leaves LastError FALSE and the
  // variables as they were.
  if (LastError) {
    SetLastErrorVariable(ShellStatus);
  }
  BOOLEAN ScriptOnly = ShellIsScriptOnlyCommand(Word);
  BOOLEAN InScript = ShellCommandCurrentScript() != nullptr;
  // An ordinary command's failure is not a failure of the line: it shows only in CommandStatus.
  // EFI_ABORTED is kept for a failing script-only word and for SHELL_ABORTED inside a script.
  // After an exit request the raw shell status is passed on, without an error bit.
  if (ShellCommandGetExit()) {
    Status = static_cast<EFI_STATUS>(ShellStatus);
  } else if (ShellStatus != SHELL_SUCCESS && ScriptOnly) {
    Status = EFI_ABORTED;
  } else if (InScript && ShellStatus == SHELL_ABORTED) {
    Status = EFI_ABORTED;
  } else {
    Status = EFI_SUCCESS;
  }
  ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
  // Within a script, an ordinary command can return nothing but success or EFI_ABORTED, so an exit
  // status does not leave through this path.
  if (InScript && !ScriptOnly && Status != EFI_ABORTED) {
    Status = EFI_SUCCESS;
  }
  return Status;
}

VOID ReportNotFound(const CHAR16 *Word) {
  (VOID) ShellPrintCoreString(STR_SHELL_NOT_FOUND, Word);
  SetLastErrorVariable(SHELL_NOT_FOUND);
}

// The file a kind 1 or 2 word names; NULL when it is gone or is a directory.
CHAR16 *FindCommandFile(const CHAR16 *Word) {
  // A word with a colon that already names a file is taken as it stands; anything else goes
  // through the search with extensions. Either way the caller frees the result.
  if (StrStr(Word, u":") != nullptr && !EFI_ERROR(ShellPathIsFile(Word))) {
    return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Word), Word));
  }
  return ShellFileFindWithExtensions(Word);
}

[[nodiscard]] EFI_STATUS RunFile(SHELL_OPERATION_TYPE Type, const CHAR16 *Word, const CHAR16 *Line,
                                 UINT64 *CommandStatus) {
  CHAR16 *Path = FindCommandFile(Word);
  // clang-format off
  ASSERT(Path != ((void *) 0));
  // clang-format on
  if (Path == nullptr || !EFI_ERROR(ShellPathIsDirectory(Path))) {
    if (Path != nullptr) {
      FreePool(Path);
    }
    ReportNotFound(Word);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Type == Script_File_Name) {
    // The full path is preferred, but if it cannot be built the script still runs under the path
    // that was found.
    CHAR16 *Full = ShellFullPath(Path);
    EFI_STATUS Stopped = EFI_SUCCESS;
    Status = ShellRunScript(Full != nullptr ? Full : Path, Line,
                            ShellInfoObject.NewShellParametersProtocol, &Stopped);
    // A script that a failing line stopped failed, though its caller goes on.
    *CommandStatus = static_cast<UINT64>(EFI_ERROR(Status) ? Status : Stopped) & 0xFFFFFFFFull;
    if (Full != nullptr) {
      FreePool(Full);
    }
  } else {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = Shell()->GetDevicePathFromFilePath(Path);
    if (DevicePath == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      EFI_STATUS StartStatus = EFI_SUCCESS;
      EFI_HANDLE Parent = gImageHandle;
      Status = ShellStartImage(&Parent, DevicePath, Line, nullptr, &StartStatus);
      // Masking drops the error bit and keeps the low 32 bits: EFI_NOT_FOUND, 0x800000000000000E,
      // becomes 0xE. A failure to start the image takes the place of the image's own status.
      UINT64 Code = (EFI_ERROR(Status) ? Status : StartStatus) & 0xFFFFFFFFull;
      *CommandStatus = Code;
      SetLastErrorVariable(static_cast<SHELL_STATUS>(Code));
      FreePool(DevicePath);
    }
  }
  FreePool(Path);
  return Status;
}

VOID ReportError(EFI_STATUS Status) {
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  // When CurrentCommand is the list head, it stands for no real line, and its Line must not be
  // read. The plain message is used then.
  if (Script != nullptr && Script->CurrentCommand != nullptr &&
      &Script->CurrentCommand->Link != &Script->CommandList) {
    (VOID) ShellPrintCoreString(STR_SHELL_ERROR_SCRIPT, Status, Script->CurrentCommand->Line);
  } else {
    (VOID) ShellPrintCoreString(STR_SHELL_ERROR, Status);
  }
}

// A current directory that no longer exists is forgotten.
VOID CheckCurrentDirectory() {
  const CHAR16 *Current = Shell()->GetCurDir(nullptr);
  if (Current == nullptr) {
    return;
  }
  // This runs after every command line: a plain open of the directory settles the common case
  // without the search, sort and map lookups of a file-list open.
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(Shell()->OpenFileByName(Current, &Handle, EFI_FILE_MODE_READ))) {
    (VOID) Shell()->CloseFile(Handle);
    return;
  }
  // A failed open alone does not prove the directory is gone, so cwd and the current map are
  // cleared only when the presence check fails too.
  if (EFI_ERROR(ShellFileIsPresent(Current))) {
    (VOID) ShellEnvSetInternal(u"cwd", u"", TRUE);
    gShellCurMap = nullptr;
  }
}

[[nodiscard]] EFI_STATUS RunExpandedLine(CHAR16 *Line, UINT64 *CommandStatus) {
  if (ShellHasPipe(Line)) {
    EFI_STATUS Status = ShellVerifyPipeline(Line);
    if (!EFI_ERROR(Status)) {
      // When a split is already current, its two ends are passed to the new pipeline; otherwise
      // both are NULL.
      SPLIT_LIST *Split = ShellCurrentSplit();
      Status = ShellRunPipeline(Line, Split == nullptr ? nullptr : Split->SplitStdIn,
                                Split == nullptr ? nullptr : Split->SplitStdOut);
      if (EFI_ERROR(Status)) {
        (VOID) ShellPrintCoreString(STR_SHELL_INVALID_SPLIT);
      }
    }
    return Status;
  }
  UINTN Size = StrSize(Line);
  CHAR16 Short[128];
  // No argument is longer than its line, so the line's size is enough. Lines of up to 127
  // characters plus the terminator fit the 256-byte stack buffer and need no allocation.
  auto *Word = Size <= sizeof(Short) ? Short : static_cast<CHAR16 *>(AllocatePool(Size));
  if (Word == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Word[0] = u'\0';
  EFI_STATUS Status = EFI_SUCCESS;
  const CHAR16 *Walker = Line;
  SHELL_OPERATION_TYPE Type = Unknown_Invalid;
  COMMAND_REGISTRATION *Registration = nullptr;
  if (!EFI_ERROR(ShellNextArgument(&Walker, Word, Size, TRUE)) && Word[0] != u'\0') {
    // Internal and dynamic commands are looked up before the file search, so they win over a file
    // of the same name.
    Registration = ShellCommandFindRegistration(Word);
    Type = Registration != nullptr || ShellCommandLookupDynamic(Word) != nullptr
               ? Internal_Command
               : ShellCommandType(Word);
  }
  if (Type == File_Sys_Change) {
    Status = Shell()->SetCurDir(nullptr, Word);
    if (EFI_ERROR(Status)) {
      (VOID) ShellPrintCoreString(STR_SHELL_INVALID_MAPPING, Word);
    }
  } else if (Type == Unknown_Invalid) {
    // An unknown word is reported and recorded in "lasterror", but the line still returns
    // EFI_SUCCESS.
    ReportNotFound(Word);
  } else {
    SHELL_REDIRECTION Saved = {};
    EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
    // Word was copied out beforehand, so the run does not depend on what the set-up does to Line.
    Status = ShellRedirectionSetUp(Parameters, Line, &Saved);
    if (!EFI_ERROR(Status)) {
      TrimBlanks(Line);
      Status = Type == Internal_Command
                   ? RunInternalCommand(Word, Registration, Line, CommandStatus)
                   : RunFile(Type, Word, Line, CommandStatus);
    }
    // The error is reported before the undo, while the redirection is still in place. The undo
    // also runs after a failed set-up, which is why Saved starts zeroed.
    if (EFI_ERROR(Status)) {
      ReportError(Status);
    }
    ShellRedirectionUndo(Parameters, &Saved);
  }
  CheckCurrentDirectory();
  if (Word != Short) {
    FreePool(Word);
  }
  return Status;
}

}  // namespace

// *CommandStatus is written only once the line has been run. Empty lines, pure comments and early
// failures leave it alone, so a caller that reads it must set it first.
EFI_STATUS ShellRunCommandLine(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus) {
  // clang-format off
  ASSERT(CmdLine != ((void *) 0));
  // clang-format on
  if (CmdLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*CmdLine == u'\0') {
    return EFI_SUCCESS;
  }
  auto *Line = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(CmdLine), CmdLine));
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  TrimBlanks(Line);
  CutComment(Line);
  // Cutting the comment can leave blanks at the end: `ls  # all` becomes `ls  ` and only now `ls`.
  // A line that held only a comment is empty here and counts as success.
  TrimBlanks(Line);
  if (*Line == u'\0') {
    FreePool(Line);
    return EFI_SUCCESS;
  }
  // Takes the address of Line because expansion can put another buffer in its place; the later
  // free applies to whatever Line then points to.
  EFI_STATUS Status = ShellExpandCommandLine(&Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Code = 0;
  Status = RunExpandedLine(Line, &Code);
  if (CommandStatus != nullptr) {
    *CommandStatus = static_cast<EFI_STATUS>(Code);
  }
  FreePool(Line);
  return Status;
}

// Knows nothing of internal commands, so callers must rule those out first. A trailing colon means
// a drive change only if it is the sole colon and there is no space: `fs0:` passes, `a:b:` is
// invalid.
SHELL_OPERATION_TYPE ShellCommandType(const CHAR16 *Word) {
  UINTN Length = StrLen(Word);
  if (Length == 0) {
    return Unknown_Invalid;
  }
  if (Word[Length - 1] == u':') {
    const CHAR16 *Colon = StrStr(Word, u":");
    if (StrStr(Word, u" ") != nullptr || StrLen(Colon) > 1) {
      return Unknown_Invalid;
    }
    return File_Sys_Change;
  }
  CHAR16 *Found = ShellFileFindWithExtensions(Word);
  if (Found == nullptr) {
    return Unknown_Invalid;
  }
  UINTN FoundLength = StrLen(Found);
  // The length test keeps the offset from going below zero and demands a name before the
  // extension: `a.nsh` has 5 characters and is compared from index 1, while a bare `.nsh` is not a
  // script.
  BOOLEAN Script =
      FoundLength > 4 && ShellCommandCompareNames(Found + FoundLength - 4, u".NSH") == 0;
  FreePool(Found);
  return Script ? Script_File_Name : Efi_Application;
}

BOOLEAN ShellIsScriptOnlyCommand(const CHAR16 *Word) {
  static constexpr const CHAR16 *kScriptOnly[] = {u"for",  u"endfor", u"if",
                                                  u"else", u"endif",  u"goto"};
  for (const CHAR16 *Name : kScriptOnly) {
    // Both checks must agree; the first can rule a name out before the full comparison.
    if (ShellCommandNamesMayMatch(Word, Name) && ShellCommandCompareNames(Word, Name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID SetLastErrorVariable(SHELL_STATUS Status) {
  // Room for "0x", 16 hex digits and the terminator, though the mask leaves at most 8 digits. A
  // status of 2 is stored as "0x2" in both variables.
  CHAR16 Text[19] = {};
  UnicodeBufferPrint(Text, sizeof(Text), u"0x%Lx", static_cast<UINT64>(Status) & 0xFFFFFFFFull);
  (VOID) ShellEnvSetInternal(u"debuglasterror", Text, TRUE);
  (VOID) ShellEnvSetInternal(u"lasterror", Text, TRUE);
}

// Frees the current arguments before putting the saved ones back, so the two arrays must never be
// the same. The saved pair is emptied afterwards, as Parameters holds it again.
VOID ShellRestoreArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, CHAR16 ***SavedArgv,
                           UINTN *SavedArgc) {
  ASSERT(Parameters != nullptr);
  if (Parameters == nullptr) {
    return;
  }
  ShellFreeArguments(Parameters->Argv, Parameters->Argc);
  Parameters->Argv = *SavedArgv;
  Parameters->Argc = *SavedArgc;
  *SavedArgv = nullptr;
  *SavedArgc = 0;
}
