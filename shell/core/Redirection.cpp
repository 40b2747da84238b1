// Redirection of a command line's standard streams: the twenty tokens, the checks on their
// targets, the swap of the parameters record's handles and the system table's consoles, and the
// undo that puts everything back.
#include "shell/core/Redirection.h"

#include "Guid/FileInfo.h"
#include "Guid/ShellVariable.h"
#include "shell/core/CommandLineExpand.h"
#include "shell/core/Environment.h"
#include "shell/core/FileObjects.h"
#include "shell/core/Pipes.h"
#include "shell/core/ShellCoreText.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Turns the redirections in a command line into open files or variables, puts them in place of the
// parameters record's streams and the system table's consoles, and later restores both. Set-up
// takes a snapshot, searches a scratch copy of the line for tokens, cuts the names out of it,
// checks the whole request and only then opens targets. The line itself is cut at its first token,
// so the command does not see the redirections. A running pipe stage supplies its handles through
// ShellCurrentSplit. A successful set-up must be followed by an undo with the same record and
// snapshot, while the same stage is current; a failed one restores the streams itself.
enum class Stream : UINT8 { In, Out, Err };
enum class Kind : UINT8 { File, Variable };

// The six targets of one line, in the order error, output, input for files then variables.
enum Slot : UINTN { ErrFile, OutFile, InFile, ErrVar, OutVar, InVar, SlotCount };

struct REDIRECTION_TOKEN {
  const CHAR16 *Text;  // with the blank before and after
  Slot Target;
  BOOLEAN Append;
  // FALSE sends the file through AsciiFileWrap. It is not consulted for variables.
  BOOLEAN Unicode;
  BOOLEAN Checked;      // refused when the stream's target of this kind is already set
  BOOLEAN Alternative;  // one of ">>v"-like spellings of which only the first present counts
};

// Searched in this order; the order decides which spelling wins where one contains another.
constexpr REDIRECTION_TOKEN kTokens[] = {
    {u" 2>>v ", ErrVar, TRUE, TRUE, FALSE, FALSE},   {u" 1>>v ", OutVar, TRUE, TRUE, FALSE, TRUE},
    {u" >>v ", OutVar, TRUE, TRUE, FALSE, TRUE},     {u" >v ", OutVar, FALSE, TRUE, FALSE, TRUE},
    {u" 1>>a ", OutFile, TRUE, FALSE, FALSE, FALSE}, {u" 1>> ", OutFile, TRUE, TRUE, TRUE, FALSE},
    {u" >> ", OutFile, TRUE, TRUE, TRUE, FALSE},     {u" >>a ", OutFile, TRUE, FALSE, TRUE, FALSE},
    {u" 1>a ", OutFile, FALSE, FALSE, TRUE, FALSE},  {u" >a ", OutFile, FALSE, FALSE, TRUE, FALSE},
    {u" 2>> ", ErrFile, TRUE, TRUE, TRUE, FALSE},    {u" 2>v ", ErrVar, FALSE, TRUE, TRUE, FALSE},
    {u" 1>v ", OutVar, FALSE, TRUE, TRUE, FALSE},    {u" 2>a ", ErrFile, FALSE, FALSE, TRUE, FALSE},
    {u" 2> ", ErrFile, FALSE, TRUE, TRUE, FALSE},    {u" 1> ", OutFile, FALSE, TRUE, TRUE, FALSE},
    {u" > ", OutFile, FALSE, TRUE, TRUE, FALSE},     {u" < ", InFile, FALSE, TRUE, TRUE, FALSE},
    {u" <a ", InFile, FALSE, FALSE, TRUE, FALSE},    {u" <v ", InVar, FALSE, TRUE, TRUE, FALSE},
};
static_assert(sizeof(kTokens) / sizeof(kTokens[0]) == 20);

// An index no line can reach, marking a slot whose token was not found.
constexpr UINTN kNoName = ~static_cast<UINTN>(0);

struct REDIRECTION_REQUEST {
  UINTN NameAt[SlotCount];  // index of the name in the line, or kNoName
  // Points into the scratch copy, so it is valid only until that copy is freed; null for a slot
  // not asked for.
  CHAR16 *Name[SlotCount];
  BOOLEAN Append[SlotCount];
  BOOLEAN Unicode[SlotCount];
};

EFI_SHELL_PROTOCOL *Shell() { return ShellInfoObject.NewEfiShellProtocol; }

// OpenOutputFile gives these names no delete, no mark and no seek, and AppendRefused does not
// check their encoding.
BOOLEAN IsNulName(const CHAR16 *Name) {
  return ShellCommandCompareNames(Name, u"NUL") == 0 ||
         ShellCommandCompareNames(Name, u"NULL") == 0;
}

// Characters inside double quotes become blanks, so no token is found there.
VOID BlankQuotedText(CHAR16 *Copy) {
  BOOLEAN Inside = FALSE;
  for (UINTN Index = 0; Copy[Index] != u'\0'; Index++) {
    // The quote marks stay and each other character is replaced one for one, so an index found in
    // the copy is also right for the line. A quote after '^' neither opens nor closes.
    if (Copy[Index] == u'"' && (Index == 0 || Copy[Index - 1] != u'^')) {
      Inside = !Inside;
    } else if (Inside) {
      Copy[Index] = u' ';
    }
  }
}

// Looks for each table entry in turn and records where its name starts. In "echo a > f" the token
// " > " is found at 6 and is 3 long, so the name is at 9 and Earliest drops to 6. Copy is changed
// on the way, so the caller must restore it before names are cut.
[[nodiscard]] EFI_STATUS FindTokens(CHAR16 *Copy, REDIRECTION_REQUEST *Request, UINTN *Earliest) {
  BOOLEAN AlternativeTaken = FALSE;
  for (const REDIRECTION_TOKEN &Token : kTokens) {
    // Once " 1>>v " is found, " >>v " and " >v " are not searched for.
    if (Token.Alternative && AlternativeTaken) {
      continue;
    }
    CHAR16 *Found = StrStr(Copy, Token.Text);
    if (Found == nullptr) {
      continue;
    }
    AlternativeTaken = AlternativeTaken || Token.Alternative;
    UINTN At = static_cast<UINTN>(Found - Copy);
    UINTN Length = StrLen(Token.Text);
    if (At < *Earliest) {
      *Earliest = At;
    }
    // Blanks rather than a shift keep later indexes true, and a blanked token cannot match again,
    // so the second search below finds only a real repeat.
    for (UINTN Index = 0; Index < Length; Index++) {
      Found[Index] = u' ';
    }
    // Two spellings for one target clash: in "ls 1> a > b" the entry " 1> " fills the slot and " >
    // " is refused. Unchecked entries are those whose slot no earlier entry can have filled.
    if (Token.Checked && Request->NameAt[Token.Target] != kNoName) {
      return EFI_INVALID_PARAMETER;
    }
    Request->NameAt[Token.Target] = At + Length;
    Request->Append[Token.Target] = Token.Append;
    Request->Unicode[Token.Target] = Token.Unicode;
    // The same spelling twice, as in "ls > a > b", has a status of its own, which
    // ShellRedirectionSetUp turns into the message for a redundant redirection.
    if (StrStr(Copy, Token.Text) != nullptr) {
      return EFI_NOT_FOUND;
    }
  }
  return EFI_SUCCESS;
}

// Works on the copy with its quoted text back in place, or a quoted name would be blanks. Each
// name is reached by its own index, so the NUL written behind one does not hide another.
[[nodiscard]] EFI_STATUS CutNames(CHAR16 *Copy, REDIRECTION_REQUEST *Request) {
  for (UINTN Target = 0; Target < SlotCount; Target++) {
    if (Request->NameAt[Target] == kNoName) {
      continue;
    }
    CHAR16 *Text = Copy + Request->NameAt[Target];
    // Relies on the order of Slot, where the variable targets start at ErrVar.
    Request->Name[Target] =
        Target >= ErrVar ? RedirectionVariableName(Text) : RedirectionTargetName(Text);
    // A token with nothing after it, as in "ls > ", has no name to cut.
    if (Request->Name[Target] == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// A missing name matches nothing, so two unused slots are not a clash.
BOOLEAN SameName(const CHAR16 *First, const CHAR16 *Second) {
  return First != nullptr && Second != nullptr && ShellCommandCompareNames(First, Second) == 0;
}

// A variable the command may not write through redirection: a non-volatile one, or one of the
// names only the shell itself sets.
BOOLEAN VariableRefused(const CHAR16 *Name) {
  if (Name == nullptr) {
    return FALSE;
  }
  BOOLEAN Volatile = TRUE;
  // A failed lookup refuses the variable too, since nothing then shows that it is volatile.
  return EFI_ERROR(EnvVarIsVolatile(Name, &Volatile)) || !Volatile || ShellEnvIsReadOnly(Name);
}

// An append must keep the file's encoding: UCS-2 onto a file with the mark, 8-bit onto one
// without.
BOOLEAN AppendRefused(const CHAR16 *Name, BOOLEAN Append, BOOLEAN Unicode) {
  // A missing file has no encoding to keep, so either one may be appended to it.
  if (Name == nullptr || !Append || IsNulName(Name) || EFI_ERROR(ShellFileIsPresent(Name))) {
    return FALSE;
  }
  // A file that cannot be read counts as unmarked. " >>a " onto a marked file compares FALSE with
  // TRUE and is refused.
  BOOLEAN Marked = !EFI_ERROR(FileHasUnicodeMark(Name));
  return Unicode != Marked;
}

// Runs before any target is opened, because opening an output without append deletes the old file
// or variable; a request refused here leaves them as they were.
[[nodiscard]] EFI_STATUS CheckRequest(const CHAR16 *Line, const REDIRECTION_REQUEST *Request,
                                      const SPLIT_LIST *Split) {
  CHAR16 *const *Name = Request->Name;
  // Files are compared with files and variables with variables; a file and a variable may share a
  // name.
  if (SameName(Name[ErrFile], Name[OutFile]) || SameName(Name[ErrFile], Name[InFile]) ||
      SameName(Name[OutFile], Name[InFile]) || SameName(Name[ErrVar], Name[OutVar]) ||
      SameName(Name[ErrVar], Name[InVar]) || SameName(Name[OutVar], Name[InVar])) {
    return EFI_INVALID_PARAMETER;
  }
  // The pipe already supplies these streams. The left side of a pipe may not use '>' and the right
  // side may not use '<', but the right side of the last bar may use '>' because its SplitStdOut
  // is null.
  if (Split != nullptr &&
      ((Split->SplitStdIn != nullptr && (Name[InFile] != nullptr || Name[InVar] != nullptr)) ||
       (Split->SplitStdOut != nullptr && (Name[OutFile] != nullptr || Name[OutVar] != nullptr)))) {
    return EFI_INVALID_PARAMETER;
  }
  // One stream has one target, so "> f >v x" is refused.
  if ((Name[ErrFile] != nullptr && Name[ErrVar] != nullptr) ||
      (Name[OutFile] != nullptr && Name[OutVar] != nullptr) ||
      (Name[InFile] != nullptr && Name[InVar] != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (VariableRefused(Name[OutVar]) || VariableRefused(Name[ErrVar])) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Output = Name[ErrFile] != nullptr || Name[OutFile] != nullptr ||
                   Name[ErrVar] != nullptr || Name[OutVar] != nullptr;
  // Line has been cut at its first token by now, so only the command part is searched and not a
  // target's name.
  if (Output && StrStr(Line, u"connect -r") != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (AppendRefused(Name[OutFile], Request->Append[OutFile], Request->Unicode[OutFile]) ||
      AppendRefused(Name[ErrFile], Request->Append[ErrFile], Request->Unicode[ErrFile])) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Opens an output or error file as the redirection asks: a new file (with the mark for UCS-2)
// or the end of an existing one, wrapped for 8-bit text.
[[nodiscard]] EFI_STATUS OpenOutputFile(const CHAR16 *Name, BOOLEAN Append, BOOLEAN Unicode,
                                        SHELL_FILE_HANDLE *Handle) {
  BOOLEAN Nul = IsNulName(Name);
  // A directory is never a target: the delete below would remove an empty one.
  if (!Nul && !EFI_ERROR(ShellPathIsDirectory(Name))) {
    return EFI_ACCESS_DENIED;
  }
  // Without the delete, a shorter output would leave the tail of the old file behind it. The
  // result is ignored because the file may not exist.
  if (!Append && !Nul) {
    (VOID) Shell()->DeleteFileByName(Name);
  }
  EFI_STATUS Status = Shell()->OpenFileByName(
      Name, Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (*Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Nul) {
    if (!Append) {
      if (Unicode) {
        Status = WriteUnicodeMark(*Handle);
      }
    } else {
      // Appending to a file that was just created finds size 0, so a UCS-2 file still gets its
      // mark; otherwise writing continues at the end.
      UINT64 Size = 0;
      Status = Shell()->GetFileSize(*Handle, &Size);
      if (!EFI_ERROR(Status)) {
        Status = Size == 0 && Unicode ? WriteUnicodeMark(*Handle)
                                      : Shell()->SetFilePosition(*Handle, Size);
      }
    }
  }
  // The wrap comes after the mark and the seek, which must act on the file itself. If it fails,
  // *Handle is still the plain file, which the block below closes.
  if (!EFI_ERROR(Status) && !Unicode) {
    EFI_FILE_PROTOCOL *Wrapped = AsciiFileWrap(static_cast<EFI_FILE_PROTOCOL *>(*Handle));
    ASSERT(Wrapped != nullptr);
    if (Wrapped == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      *Handle = Wrapped;
    }
  }
  if (EFI_ERROR(Status)) {
    (VOID) Shell()->CloseFile(*Handle);
    *Handle = nullptr;
  }
  return Status;
}

[[nodiscard]] EFI_STATUS OpenOutputVariable(const CHAR16 *Name, BOOLEAN Append,
                                            SHELL_FILE_HANDLE *Handle) {
  if (!Append) {
    // Setting a variable with size 0 deletes it. The result is ignored because the variable may
    // not exist. The service takes a non-const GUID, hence the local copy.
    EFI_GUID Guid = gShellVariableGuid;
    (VOID) gRT->SetVariable(const_cast<CHAR16 *>(Name), &Guid, ENV_VOLATILE_ATTRIBUTES, 0, nullptr);
    // The cache must not keep answering for the value just deleted.
    (VOID) EnvVarListRemove(Name);
  }
  *Handle = EnvVarFileCreate(Name);
  ASSERT(*Handle != nullptr);
  return *Handle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// A variable serves as input only when it exists and holds something.
[[nodiscard]] EFI_STATUS OpenInputVariable(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle) {
  EFI_GUID Guid = gShellVariableGuid;
  UINTN Size = 0;
  // With no room offered, a variable that holds data answers EFI_BUFFER_TOO_SMALL, while a missing
  // one answers with another error.
  if (gRT->GetVariable(const_cast<CHAR16 *>(Name), &Guid, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return EFI_INVALID_PARAMETER;
  }
  *Handle = EnvVarFileCreate(Name);
  if (*Handle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The file object is asked the same question, with size 0 and no buffer. Any other answer means
  // it has nothing to serve, and it is closed again.
  UINTN Probe = 0;
  if (Shell()->ReadFile(*Handle, &Probe, nullptr) != EFI_BUFFER_TOO_SMALL) {
    (VOID) Shell()->CloseFile(*Handle);
    *Handle = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS OpenInputFile(const CHAR16 *Name, BOOLEAN Unicode,
                                       SHELL_FILE_HANDLE *Handle) {
  EFI_STATUS Status = Shell()->OpenFileByName(Name, Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Unicode) {
    EFI_FILE_PROTOCOL *Wrapped = AsciiFileWrap(static_cast<EFI_FILE_PROTOCOL *>(*Handle));
    if (Wrapped == nullptr) {
      (VOID) Shell()->CloseFile(*Handle);
      *Handle = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
    *Handle = Wrapped;
  }
  return EFI_SUCCESS;
}

// A text output over Handle in place of one of the system table's outputs.
[[nodiscard]] EFI_STATUS SwapTextOut(SHELL_FILE_HANDLE Handle,
                                     EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Console,
                                     EFI_HANDLE *ConsoleHandle,
                                     EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real) {
  // On failure *Console keeps its old value, unlike in SwapTextIn, which clears the input.
  FILE_TEXT_OUT *TextOut = FileTextOutCreate(Handle, ConsoleHandle, Real);
  if (TextOut == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Console = &TextOut->TextOut;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SwapTextIn(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii) {
  FILE_TEXT_IN *TextIn = FileTextInCreate(Handle, &gST->ConsoleInHandle, Ascii);
  if (TextIn == nullptr) {
    // The null marks the input as failed. Undo sees that it differs from the saved pointer, closes
    // nothing and puts the saved one back.
    gST->ConIn = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  gST->ConIn = &TextIn->TextIn;
  return EFI_SUCCESS;
}

// The output targets in the order they are opened: error file, output file, output variable,
// error variable.
constexpr Slot kOutputTargets[] = {ErrFile, OutFile, OutVar, ErrVar};

// Stops at the first failure and leaves earlier targets open and swapped in; the caller must undo
// them.
[[nodiscard]] EFI_STATUS OpenTargets(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                     const REDIRECTION_REQUEST *Request,
                                     const SHELL_REDIRECTION *Saved) {
  CHAR16 *const *Name = Request->Name;
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  for (Slot Target : kOutputTargets) {
    if (Name[Target] == nullptr) {
      continue;
    }
    BOOLEAN Error = Target == ErrFile || Target == ErrVar;
    Status = Target == ErrVar || Target == OutVar
                 ? OpenOutputVariable(Name[Target], Request->Append[Target], &Handle)
                 : OpenOutputFile(Name[Target], Request->Append[Target], Request->Unicode[Target],
                                  &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    (Error ? Parameters->StdErr : Parameters->StdOut) = Handle;
    // The handle is already in Parameters, so undo closes it even when this swap fails. The real
    // console comes from the snapshot, because gST->ConOut may by now be the text output made for
    // an earlier target.
    Status = SwapTextOut(Handle, Error ? &gST->StdErr : &gST->ConOut,
                         Error ? &gST->StandardErrorHandle : &gST->ConsoleOutHandle, Saved->ConOut);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Name[InVar] != nullptr || Name[InFile] != nullptr) {
    // Only "<a" reads 8-bit text; a variable is read as UCS-2.
    BOOLEAN Ascii = Name[InVar] == nullptr && !Request->Unicode[InFile];
    Status = Name[InVar] != nullptr ? OpenInputVariable(Name[InVar], &Handle)
                                    : OpenInputFile(Name[InFile], !Ascii, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Parameters->StdIn = Handle;
    Status = SwapTextIn(Handle, Ascii);
  }
  return Status;
}

// Cuts the name in place and returns a pointer into Text. After an opening quote the name runs to
// the next quote, so `"my file" x` gives `my file`, or to the end of the text if none follows.
// Otherwise it ends at the first blank or tab. An empty name gives NULL.
CHAR16 *CutName(CHAR16 *Text, CHAR16 Quote) {
  CHAR16 *Start = Text;
  CHAR16 *End = nullptr;
  if (*Start == Quote) {
    Start++;
    End = StrStr(Start, u"\"");
  } else {
    while (*Start == u' ' || *Start == u'\t') {
      Start++;
    }
    End = Start;
    while (*End != u'\0' && *End != u' ' && *End != u'\t') {
      End++;
    }
  }
  if (End != nullptr) {
    *End = u'\0';
  }
  return *Start == u'\0' ? nullptr : Start;
}

}  // namespace

CHAR16 *RedirectionTargetName(CHAR16 *Text) {
  return Text == nullptr ? nullptr : CutName(Text, u'"');
}

CHAR16 *RedirectionVariableName(CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  // A name may be written as %name%: the first '%' is skipped and the closing one becomes a NUL,
  // so "%out% x" gives "out".
  if (*Text == u'%') {
    Text++;
    if (CHAR16 *Close = StrStr(Text, u"%"); Close != nullptr) {
      *Close = u'\0';
    }
  }
  return CutName(Text, u'"');
}

// EFI_SUCCESS means the mark is there. A failed read, a file shorter than two bytes or any other
// first character gives EFI_BUFFER_TOO_SMALL, and a failed open returns its own status.
[[nodiscard]] EFI_STATUS FileHasUnicodeMark(const CHAR16 *FileName) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = Shell()->OpenFileByName(FileName, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Position = 0;
  (VOID) Shell()->GetFilePosition(Handle, &Position);
  (VOID) Shell()->SetFilePosition(Handle, 0);
  UINT16 Mark = 0;
  UINTN Size = sizeof(Mark);
  Status = Shell()->ReadFile(Handle, &Size, &Mark);
  (VOID) Shell()->SetFilePosition(Handle, Position);
  (VOID) Shell()->CloseFile(Handle);
  return !EFI_ERROR(Status) && Size == sizeof(Mark) && Mark == 0xFEFF ? EFI_SUCCESS
                                                                      : EFI_BUFFER_TOO_SMALL;
}

// Writes at the current position, so the callers use it only on a new or empty file.
[[nodiscard]] EFI_STATUS WriteUnicodeMark(SHELL_FILE_HANDLE FileHandle) {
  UINT16 Mark = 0xFEFF;
  UINTN Size = sizeof(Mark);
  EFI_STATUS Status = Shell()->WriteFile(FileHandle, &Size, &Mark);
  ASSERT(EFI_ERROR(Status) || Size == sizeof(Mark));
  return Status;
}

// Changes Line: "ls > f" becomes "ls", and whatever follows the first token is dropped from it.
// The snapshot is taken before the first change, since undo tells what was swapped by comparing
// with it.
[[nodiscard]] EFI_STATUS ShellRedirectionSetUp(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                               CHAR16 *Line, SHELL_REDIRECTION *Saved) {
  if (Parameters == nullptr || Line == nullptr || Saved == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Saved = {Parameters->StdIn,       Parameters->StdOut, Parameters->StdErr,    gST->ConIn,
            gST->ConsoleInHandle,    gST->ConOut,        gST->ConsoleOutHandle, gST->StdErr,
            gST->StandardErrorHandle};
  SPLIT_LIST *Split = ShellCurrentSplit();
  // Every token holds '<' or '>': without them only a pipe stage's handles change.
  if (!HasCharacter(Line, u'>') && !HasCharacter(Line, u'<')) {
    // The consoles stay as they are on this path, so the system table needs no new checksum.
    if (Split != nullptr) {
      Parameters->StdIn = Split->SplitStdIn != nullptr ? Split->SplitStdIn : Parameters->StdIn;
      Parameters->StdOut = Split->SplitStdOut != nullptr ? Split->SplitStdOut : Parameters->StdOut;
    }
    return EFI_SUCCESS;
  }
  UINTN Size = StrSize(Line);
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(Size, Line));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BlankQuotedText(Copy);
  // The pipe's handles go in first. A target opened later replaces only a stream the pipe leaves
  // alone, because CheckRequest refuses the others.
  if (Split != nullptr) {
    if (Split->SplitStdIn != nullptr) {
      Parameters->StdIn = Split->SplitStdIn;
    }
    if (Split->SplitStdOut != nullptr) {
      Parameters->StdOut = Split->SplitStdOut;
    }
  }
  REDIRECTION_REQUEST Request = {};
  for (UINTN &At : Request.NameAt) {
    At = kNoName;
  }
  // Starts at the index of the NUL: "ls > f" takes 14 bytes, which gives 6. If no token is found
  // it stays there and the line is not cut.
  UINTN Earliest = Size / sizeof(CHAR16) - 1;
  EFI_STATUS Status = FindTokens(Copy, &Request, &Earliest);
  // Only a repeated token is reported as redundant: a target that cannot be opened may fail
  // with the same status.
  BOOLEAN Redundant = Status == EFI_NOT_FOUND;
  // Brings back the quoted text and the tokens that were blanked. It must come before the line is
  // cut, or the names would be lost from the copy as well.
  CopyMem(Copy, Line, Size);
  if (Earliest < StrLen(Line)) {
    Line[Earliest] = u'\0';
  }
  if (!EFI_ERROR(Status)) {
    Status = CutNames(Copy, &Request);
  }
  if (!EFI_ERROR(Status)) {
    Status = CheckRequest(Line, &Request, Split);
  }
  if (!EFI_ERROR(Status)) {
    Status = OpenTargets(Parameters, &Request, Saved);
  }
  // The names point into the copy, so it has to last until the targets are open.
  FreePool(Copy);
  // The table header's checksum covers the console pointers and handles, so it is renewed after
  // the swaps, even when one failed.
  RecomputeTableCrc(&gST->Hdr);
  if (!EFI_ERROR(Status) && (gST->ConIn == nullptr || gST->ConOut == nullptr)) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    // What was swapped goes back first, so the message reaches the user and not the target
    // (or the pipe) that could not be set up.
    ShellRedirectionUndo(Parameters, Saved);
    (VOID) ShellPrintCoreString(Redundant ? STR_SHELL_REDUNDA_REDIR : STR_SHELL_INVALID_REDIR);
  }
  return Status;
}

// Closes and restores only what differs from the snapshot, so a second call with the same snapshot
// closes nothing more.
VOID ShellRedirectionUndo(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                          const SHELL_REDIRECTION *Saved) {
  // Worked out before anything is restored; afterwards the pointers are equal and the change could
  // not be seen.
  BOOLEAN Consoles =
      gST->ConIn != Saved->ConIn || gST->ConOut != Saved->ConOut || gST->StdErr != Saved->StdErrOut;
  SPLIT_LIST *Split = ShellCurrentSplit();
  SHELL_FILE_HANDLE SplitIn = Split == nullptr ? nullptr : Split->SplitStdIn;
  SHELL_FILE_HANDLE SplitOut = Split == nullptr ? nullptr : Split->SplitStdOut;
  if (Parameters->StdIn != Saved->StdIn) {
    // A pipe stage's handles are not closed here: ShellRunPipeline still needs the memory file for
    // the next stage and closes it at the end.
    if (Parameters->StdIn != SplitIn && Parameters->StdIn != nullptr) {
      (VOID) Shell()->CloseFile(Parameters->StdIn);
    }
    Parameters->StdIn = Saved->StdIn;
  }
  if (Parameters->StdOut != Saved->StdOut) {
    if (Parameters->StdOut != SplitOut && Parameters->StdOut != nullptr) {
      (VOID) Shell()->CloseFile(Parameters->StdOut);
    }
    Parameters->StdOut = Saved->StdOut;
  }
  if (Parameters->StdErr != Saved->StdErr) {
    // A pipe does not supply the error stream, so there is no stage handle to spare.
    if (Parameters->StdErr != nullptr) {
      (VOID) Shell()->CloseFile(Parameters->StdErr);
    }
    Parameters->StdErr = Saved->StdErr;
  }
  // The cast back needs TextIn to be at the start of FILE_TEXT_IN, since SwapTextIn stored the
  // address of that member. The same holds for TextOut in FILE_TEXT_OUT below.
  if (gST->ConIn != Saved->ConIn) {
    if (gST->ConIn != nullptr) {
      (VOID) FileTextInClose(reinterpret_cast<FILE_TEXT_IN *>(gST->ConIn));
    }
    gST->ConIn = Saved->ConIn;
    gST->ConsoleInHandle = Saved->ConsoleInHandle;
  }
  if (gST->ConOut != Saved->ConOut) {
    if (gST->ConOut != nullptr) {
      (VOID) FileTextOutClose(reinterpret_cast<FILE_TEXT_OUT *>(gST->ConOut));
    }
    gST->ConOut = Saved->ConOut;
    gST->ConsoleOutHandle = Saved->ConsoleOutHandle;
  }
  if (gST->StdErr != Saved->StdErrOut) {
    if (gST->StdErr != nullptr) {
      (VOID) FileTextOutClose(reinterpret_cast<FILE_TEXT_OUT *>(gST->StdErr));
    }
    gST->StdErr = Saved->StdErrOut;
    gST->StandardErrorHandle = Saved->StandardErrorHandle;
  }
  // Each restored console changed the table again, so its checksum is renewed once, after the last
  // of them.
  if (Consoles) {
    RecomputeTableCrc(&gST->Hdr);
  }
}
