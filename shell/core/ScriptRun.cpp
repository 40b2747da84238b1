// Running a script: the file read whole into lines, then each line with its comments cut, its
// positional parameters replaced, echoed or not, and run until the end, an error, a break or an
// exit.
#include "shell/core/ScriptRun.h"

#include "Protocol/SimpleFileSystem.h"
#include "shell/core/CommandLineExpand.h"
#include "shell/core/Environment.h"
#include "shell/core/ShellCoreText.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// How many scripts run now, one inside the other.
constinit UINTN mScriptDepth = 0;

// The copy includes the closing NUL and belongs to the caller; NULL means the pool ran out.
CHAR16 *CopyOf(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// Every word of the command line is kept, so shift can bring the eleventh into reach and no
// entry below Argc is ever missing.
SCRIPT_RECORD *NewScriptRecord(const CHAR16 *ScriptPath,
                               const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  auto *Script = static_cast<SCRIPT_RECORD *>(AllocateZeroedPool(sizeof(SCRIPT_RECORD)));
  if (Script == nullptr) {
    return nullptr;
  }
  // Both list heads are set up before any step that can fail, so the failure path below hands over
  // a record whose lists can be walked.
  InitListHead(&Script->CommandList);
  InitListHead(&Script->SubstList);
  Script->ScriptName = CopyOf(ScriptPath);
  BOOLEAN Failed = Script->ScriptName == nullptr;
  // With no words Argv stays NULL, which ReplacePositional tests before it reads the array.
  if (!Failed && Parameters->Argc != 0) {
    Script->Argv = static_cast<CHAR16 **>(AllocateZeroedPool(Parameters->Argc * sizeof(CHAR16 *)));
    Failed = Script->Argv == nullptr;
    for (UINTN Index = 0; !Failed && Index < Parameters->Argc; Index++) {
      // Entry 0 is the script's own path rather than the word as typed, so "%0" gives the path
      // that was opened.
      Script->Argv[Index] = CopyOf(Index == 0 ? Script->ScriptName : Parameters->Argv[Index]);
      Failed = Script->Argv[Index] == nullptr;
      // Argc grows with each slot tried, even one whose copy failed. That slot is NULL from the
      // zeroed array, and the copies made before it stay counted for the release.
      Script->Argc = Index + 1;
    }
  }
  if (Failed) {
    ShellCommandFreeScript(Script);
    return nullptr;
  }
  return Script;
}

[[nodiscard]] EFI_STATUS AddScriptLine(SCRIPT_RECORD *Script, UINTN Number, const CHAR16 *Text,
                                       UINTN Length) {
  // Lines are cut at the line feed only, so the carriage return of a "\r\n" ending is still here:
  // "dir\r" goes from length 4 to 3.
  while (Length > 0 && Text[Length - 1] == u'\r') {
    Length--;
  }
  // Empty lines and comment lines are dropped, but counted.
  if (Length == 0 || Text[0] == u'#') {
    return EFI_SUCCESS;
  }
  auto *Line = static_cast<SCRIPT_LINE *>(AllocateZeroedPool(sizeof(SCRIPT_LINE)));
  auto *Copy = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  // Both allocations are tried before the one test, so either may have succeeded alone and has to
  // be given back.
  if (Line == nullptr || Copy == nullptr) {
    if (Line != nullptr) {
      FreePool(Line);
    }
    if (Copy != nullptr) {
      FreePool(Copy);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, Text, Length * sizeof(CHAR16));
  Copy[Length] = u'\0';
  // The number is the line's place in the file, not in the list, so that error messages still
  // point at the right line after dropped ones.
  Line->Line = Number;
  Line->Cl = Copy;
  InsertNodeAtTail(&Script->CommandList, &Line->Link);
  return EFI_SUCCESS;
}

// The file is read whole, in one read, then cut into lines: UCS-2 when it starts with the mark,
// 8-bit text otherwise, as the line reader tells them apart. A NUL ends the text.
[[nodiscard]] EFI_STATUS ReadScriptLines(SHELL_FILE_HANDLE Handle, SCRIPT_RECORD *Script) {
  UINT64 FileSize = 0;
  EFI_STATUS Status = ShellFileGetSize(Handle, &FileSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = static_cast<UINTN>(FileSize);
  // The two extra bytes keep the request above zero for an empty file.
  auto *Bytes = static_cast<UINT8 *>(AllocatePool(Size + sizeof(CHAR16)));
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ShellFileRead(Handle, &Size, Bytes);
  // The size is tested first, so that a file of one byte is not searched for a two-byte mark.
  BOOLEAN Unicode = Size >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE;
  UINTN Start = Unicode ? 2 : 0;
  // Size is now what the read returned. A marked file of 8 bytes gives (8 - 2) / 2 = 3 characters;
  // with 7 bytes the odd last byte is left out and 2 remain.
  UINTN Count = Unicode ? (Size - 2) / sizeof(CHAR16) : Size;
  auto *Text = static_cast<CHAR16 *>(AllocatePool((Count + 1) * sizeof(CHAR16)));
  if (Text == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // The low byte comes first in the file: 0x41 0x00 gives 0x0041, 'A'. Without the mark each
      // byte widens to one character.
      Text[Index] =
          Unicode
              ? static_cast<CHAR16>(Bytes[Start + 2 * Index] | (Bytes[Start + 2 * Index + 1] << 8))
              : static_cast<CHAR16>(Bytes[Index]);
      // A NUL is no script text: the script is refused with the line that holds it, never run
      // up to it.
      if (Text[Index] == u'\0') {
        // Lines count from 1, so the number is one more than the line feeds before the NUL: in
        // "a", line feed, "b", NUL it is 2.
        UINTN Line = 1;
        for (UINTN Before = 0; Before < Index; Before++) {
          Line += Text[Before] == u'\n' ? 1 : 0;
        }
        (VOID) ShellPrintCoreString(STR_SHELL_ERROR_SCRIPT, EFI_INVALID_PARAMETER, Line);
        Status = EFI_INVALID_PARAMETER;
        break;
      }
    }
    UINTN Number = 0;
    // For "a\n\nb" the ranges are 0-1, 2-2 and 3-4, numbered 1, 2 and 3; the empty second one is
    // dropped by AddScriptLine, yet "b" keeps number 3. A line feed at the very end starts no
    // further line.
    for (UINTN Begin = 0; Begin < Count && !EFI_ERROR(Status);) {
      UINTN End = Begin;
      while (End < Count && Text[End] != u'\n') {
        End++;
      }
      Status = AddScriptLine(Script, ++Number, Text + Begin, End - Begin);
      Begin = End + 1;
    }
  }
  if (Text != nullptr) {
    FreePool(Text);
  }
  // Each list entry holds its own copy of its text, so both buffers can go. Lines added before a
  // failure stay in Script, which the caller frees.
  FreePool(Bytes);
  return Status;
}

// "^:" gives ':'; "^#" keeps the '#' as text; any other '#' outside double quotes ends the line.
VOID CutScriptComment(CHAR16 *Line) {
  // Target never passes Walk, so the line can be rewritten in place. For example, echo "a#b" c#d
  // becomes echo "a#b" c, because the first '#' lies inside quotes.
  BOOLEAN Inside = FALSE;
  CHAR16 *Target = Line;
  for (CHAR16 *Walk = Line; *Walk != u'\0'; Walk++) {
    // Only the caret is skipped here; the next turn copies the ':' as plain text.
    if (Walk[0] == u'^' && Walk[1] == u':') {
      continue;
    }
    if (Walk[0] == u'^' && Walk[1] == u'#') {
      *Target++ = *Walk++;
      *Target++ = *Walk;
      continue;
    }
    // A quote after a caret is text and does not open or close a quoted part.
    if (*Walk == u'"' && (Walk == Line || Walk[-1] != u'^')) {
      Inside = !Inside;
    } else if (*Walk == u'#' && !Inside) {
      break;
    }
    *Target++ = *Walk;
  }
  *Target = u'\0';
}

// %0 to %9 from the script's words, then every "%1" to "%9" left as an empty quoted word.
[[nodiscard]] EFI_STATUS ReplacePositional(const SCRIPT_RECORD *Script, CHAR16 *First,
                                           CHAR16 *Second, UINTN Size, CHAR16 **Result) {
  // Source and Target trade places after each replacement, so the result may end in either buffer.
  // The caller has to use *Result and not assume First.
  CHAR16 *Source = First;
  CHAR16 *Target = Second;
  // The digits that follow a '%' in Source, found in one walk and again after each replacement,
  // so that a line spares the search for each of the nineteen names it does not hold.
  UINT16 Digits = 0;
  auto FindDigits = [&]() {
    Digits = 0;
    for (const CHAR16 *Walk = Source; *Walk != u'\0'; Walk++) {
      if (Walk[0] == u'%' && Walk[1] >= u'0' && Walk[1] <= u'9') {
        // Bit n stands for "%n": a line with "%1" and "%3" gives 0x000A.
        Digits |= static_cast<UINT16>(1U << (Walk[1] - u'0'));
      }
    }
  };
  FindDigits();
  auto Replace = [&](const CHAR16 *Find, const CHAR16 *With) -> EFI_STATUS {
    if ((Digits & (1U << (Find[1] - u'0'))) == 0) {
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = StrCopyReplacing(Source, Target, Size, Find, With, FALSE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CHAR16 *Swap = Source;
    Source = Target;
    Target = Swap;
    // The inserted word may itself hold a '%' and a digit, and the replaced name is gone, so the
    // set has to be built again from the new text.
    FindDigits();
    return EFI_SUCCESS;
  };
  CHAR16 Name[3] = {u'%', u'0', u'\0'};
  if (Script->Argv != nullptr) {
    // One digit reaches ten words at most. The loop runs downwards: with Argc 3 it replaces "%2",
    // then "%1", then "%0".
    UINTN Count = Script->Argc < 10 ? Script->Argc : 10;
    for (UINTN Index = Count; Index > 0; Index--) {
      Name[1] = static_cast<CHAR16>(u'0' + Index - 1);
      EFI_STATUS Status = Replace(Name, Script->Argv[Index - 1]);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  // Names still present here had no word to take. The empty quoted pair keeps their place in the
  // command line, so later arguments do not move up.
  for (CHAR16 Digit = u'1'; Digit <= u'9'; Digit++) {
    Name[1] = Digit;
    EFI_STATUS Status = Replace(Name, u"\"\"");
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  *Result = Source;
  return EFI_SUCCESS;
}

// The prompt shows the current directory when "cwd" holds more than one character, and the plain
// shell prompt otherwise.
VOID EchoLine(const CHAR16 *Line) {
  const CHAR16 *Current = ShellInfoObject.NewEfiShellProtocol->GetEnv(u"cwd");
  if (Current != nullptr && StrLen(Current) > 1) {
    (VOID) ShellPrintCoreString(STR_SHELL_CURDIR, Current);
  } else {
    (VOID) ShellPrintCoreString(STR_SHELL_SHELL);
  }
  (VOID) ShellPrintFormatted(-1, -1, u"%s\r\n", Line);
}

// Runs one line of the script; the line's text is in First (Size bytes, as Second).
[[nodiscard]] EFI_STATUS RunScriptLine(const SCRIPT_RECORD *Script, const SCRIPT_LINE *Line,
                                       CHAR16 *First, CHAR16 *Second, UINTN Size) {
  CHAR16 *Text = nullptr;
  EFI_STATUS Status = ReplacePositional(Script, First, Second, Size, &Text);
  if (EFI_ERROR(Status)) {
    // A line that no longer fits is refused whole rather than run cut short.
    (VOID) ShellPrintCoreString(STR_SHELL_ERROR_SCRIPT, EFI_BUFFER_TOO_SMALL, Line->Line);
    return EFI_BUFFER_TOO_SMALL;
  }
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  // Labels and lines left blank do nothing when reached. This comes after the replacement, so a
  // line that turns blank or gains a leading ':' through a parameter is skipped as well.
  if (*Text == u':' || *Text == u'\0') {
    return EFI_SUCCESS;
  }
  if (*Text == u'@') {
    BOOLEAN Before = ShellCommandGetEchoState();
    // Echo is off while the command runs, so commands it starts are not echoed either.
    ShellCommandSetEchoState(FALSE);
    Status = ShellRunCommandLine(Text + 1, nullptr);
    // These two commands exist to change the echo state, so putting the earlier state back would
    // undo them.
    if (StrCompare(Text, u"@echo -off") != 0 && StrCompare(Text, u"@echo -on") != 0) {
      ShellCommandSetEchoState(Before);
    }
    return Status;
  }
  if (ShellCommandGetEchoState()) {
    EchoLine(Text);
  }
  return ShellRunCommandLine(Text, nullptr);
}

// The list is circular, so after the last line CurrentCommand points at the list head. That is no
// SCRIPT_LINE: only its link may be used, and Reset must not be written. The cast needs Link to be
// the first member.
VOID StepToNextLine(SCRIPT_RECORD *Script) {
  LIST_LINK *Next = Script->CurrentCommand->Link.ForwardLink;
  Script->CurrentCommand = reinterpret_cast<SCRIPT_LINE *>(Next);
  if (Next != &Script->CommandList) {
    Script->CurrentCommand->Reset = TRUE;
  }
}

[[nodiscard]] EFI_STATUS RunLines(SCRIPT_RECORD *Script) {
  // Room for 7999 characters and the NUL, 16000 bytes for each buffer.
  static constexpr UINTN kBufferSize = (SCRIPT_LINE_CHARACTERS + 1) * sizeof(CHAR16);
  auto *First = static_cast<CHAR16 *>(AllocateZeroedPool(kBufferSize));
  auto *Second = static_cast<CHAR16 *>(AllocateZeroedPool(kBufferSize));
  if (First == nullptr || Second == nullptr) {
    if (First != nullptr) {
      FreePool(First);
    }
    if (Second != nullptr) {
      FreePool(Second);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // For an empty list this is the head itself, and the loop below does not run.
  Script->CurrentCommand = reinterpret_cast<SCRIPT_LINE *>(Script->CommandList.ForwardLink);
  while (&Script->CurrentCommand->Link != &Script->CommandList) {
    SCRIPT_LINE *Running = Script->CurrentCommand;
    // Each line gets a free-later list of its own, so what it leaves behind is freed after it and
    // the buffers of the command that started the script survive.
    LIST_LINK SavedBuffers = ShellInfoObject.BufferToFreeList;
    InitListHead(&ShellInfoObject.BufferToFreeList);
    EFI_STATUS Status = EFI_SUCCESS;
    if (StrLen(Running->Cl) > SCRIPT_LINE_CHARACTERS) {
      (VOID) ShellPrintCoreString(STR_SHELL_ERROR_SCRIPT, EFI_BUFFER_TOO_SMALL, Running->Line);
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      // The work is done on a copy, as cutting and replacing change the text and a jump back may
      // run the stored line again.
      CopyMem(First, Running->Cl, StrSize(Running->Cl));
      CutScriptComment(First);
      if (*First != u'\0') {
        Status = RunScriptLine(Script, Running, First, Second, kBufferSize);
      }
    }
    BOOLEAN Stop = FALSE;
    // Leaving the script by exit counts as success: Result is untouched, and the code goes to the
    // two variables, 3 as "0x3". The request is cancelled here so that it ends this script and not
    // the calling one.
    if (ShellCommandGetScriptExit()) {
      CHAR16 Text[50] = {};
      UnicodeBufferPrint(Text, sizeof(Text), u"0x%Lx", ShellCommandGetExitCode());
      (VOID) ShellEnvSetInternal(u"debuglasterror", Text, TRUE);
      (VOID) ShellEnvSetInternal(u"lasterror", Text, TRUE);
      ShellCommandCancelExit();
      Stop = TRUE;
    } else if (EFI_ERROR(Status) || ShellBreakRequested() || ShellCommandGetExit()) {
      Stop = TRUE;
      Result = Status;
    }
    // A command may have moved CurrentCommand to another line; stepping then would skip the line
    // it chose.
    if (!Stop && Script->CurrentCommand == Running) {
      StepToNextLine(Script);
    }
    ShellRestoreBufferList(&SavedBuffers);
    if (Stop) {
      break;
    }
  }
  FreePool(First);
  FreePool(Second);
  return Result;
}

}  // namespace

// The stopping line's status is dropped, so callers of this form see EFI_SUCCESS for a script that
// a failing line ended, unless memory ran out.
EFI_STATUS ShellRunScriptFile(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  EFI_STATUS Stopped = EFI_SUCCESS;
  return ShellRunScript(ScriptPath, CmdLine, Parameters, &Stopped);
}

EFI_STATUS ShellRunScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *Stopped) {
  *Stopped = EFI_SUCCESS;
  if (ScriptPath == nullptr || EFI_ERROR(ShellPathIsFile(ScriptPath))) {
    return EFI_INVALID_PARAMETER;
  }
  // With 64 scripts running, the next one is refused before Parameters is touched, so nothing has
  // to be put back.
  if (mScriptDepth >= SCRIPT_DEPTH_MAX) {
    (VOID) ShellPrintCoreString(STR_SHELL_SCRIPT_DEPTH, SCRIPT_DEPTH_MAX, ScriptPath);
    return EFI_ABORTED;
  }
  ASSERT(Parameters != nullptr);
  if (Parameters == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  // The caller's words are set aside while the script's own fill Parameters. From here on each
  // return has to go through Restore, which frees the script's words and puts the caller's back.
  Parameters->Argv = nullptr;
  Parameters->Argc = 0;
  auto Restore = [&] {
    ShellFreeArguments(Parameters->Argv, Parameters->Argc);
    Parameters->Argv = SavedArgv;
    Parameters->Argc = SavedArgc;
  };
  EFI_STATUS Status = ShellSplitArguments(CmdLine, FALSE, &Parameters->Argv, &Parameters->Argc);
  if (EFI_ERROR(Status)) {
    Restore();
    return Status;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  Status = ShellFileOpenByName(ScriptPath, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    Restore();
    return Status;
  }
  ASSERT(!ShellCommandGetScriptExit());
  BOOLEAN EchoBefore = ShellCommandGetEchoState();
  SCRIPT_RECORD *Script = NewScriptRecord(ScriptPath, Parameters);
  Status = Script == nullptr ? EFI_OUT_OF_RESOURCES : ReadScriptLines(Handle, Script);
  // The record becomes the current script only after all its lines were read, so a file that fails
  // to read never runs in part.
  if (!EFI_ERROR(Status) && ShellCommandSwitchScript(Script) == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    ShellCommandFreeScript(Script);
  } else {
    // A failing line ends this script only: it was reported, and the caller goes on.
    mScriptDepth++;
    *Stopped = RunLines(Script);
    mScriptDepth--;
    // Lack of memory is the one line status passed on as the result; others reach the caller
    // through *Stopped alone.
    Status = *Stopped == EFI_OUT_OF_RESOURCES ? *Stopped : EFI_SUCCESS;
    // The echo state is put back only when the switch returns NULL; otherwise the change a script
    // made stays in force after it.
    if (ShellCommandSwitchScript(nullptr) == nullptr) {
      ShellCommandSetEchoState(EchoBefore);
    }
  }
  (VOID) ShellFileClose(&Handle);
  Restore();
  return Status;
}
