// Command-line expansion and splitting: aliases, environment and loop variables, the removal of
// unknown references, "^%", help requests; words with quotes and the '^' escape.
#include "shell/core/CommandLineExpand.h"

#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Whether Text begins with all of Search.
BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Search) {
  UINTN Index = 0;
  while (Search[Index] != u'\0' && Text[Index] == Search[Index]) {
    Index++;
  }
  return Search[Index] == u'\0';
}

// As FindUnescaped, searching from From but judging the character before a match within Line.
// A line is searched a dozen times as it expands and runs, so each search walks it once where
// StrStr would first measure it for its checks.
CHAR16 *FindUnescapedFrom(const CHAR16 *Line, const CHAR16 *From, const CHAR16 *Search) {
  for (const CHAR16 *Walk = From;; Walk++) {
    if (StartsWith(Walk, Search) && (Walk == Line || Walk[-1] != u'^')) {
      return const_cast<CHAR16 *>(Walk);
    }
    if (*Walk == u'\0') {
      return nullptr;
    }
  }
}

// Whether Line holds "%" Key "%" anywhere, escaped or not.
BOOLEAN NamesVariable(const CHAR16 *Line, const CHAR16 *Key, UINTN KeyLength) {
  for (const CHAR16 *Walk = Line; *Walk != u'\0'; Walk++) {
    if (*Walk != u'%') {
      continue;
    }
    UINTN Index = 0;
    while (Index < KeyLength && Walk[Index + 1] == Key[Index]) {
      Index++;
    }
    if (Index == KeyLength && Walk[KeyLength + 1] == u'%') {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN IsBlank(CHAR16 Character) { return Character == u' ' || Character == u'\t'; }

CHAR16 *CopyString(const CHAR16 *Text, UINTN Length) {
  auto *Copy = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
    Copy[Length] = u'\0';
  }
  return Copy;
}

// Every occurrence of Find in *Line not right after a '^' becomes With, in a new pool line.
[[nodiscard]] EFI_STATUS ReplaceUnescaped(CHAR16 **Line, const CHAR16 *Find, const CHAR16 *With) {
  UINTN FindLength = StrLen(Find);
  UINTN WithLength = StrLen(With);
  UINTN Count = 0;
  for (CHAR16 *Found = FindUnescapedFrom(*Line, *Line, Find); Found != nullptr;
       Found = FindUnescapedFrom(*Line, Found + FindLength, Find)) {
    Count++;
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  UINTN Length = StrLen(*Line) - Count * FindLength + Count * WithLength;
  auto *Result = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Target = Result;
  const CHAR16 *Source = *Line;
  for (CHAR16 *Found = FindUnescapedFrom(*Line, Source, Find); Found != nullptr;
       Found = FindUnescapedFrom(*Line, Source, Find)) {
    CopyMem(Target, Source, static_cast<UINTN>(Found - Source) * sizeof(CHAR16));
    Target += Found - Source;
    CopyMem(Target, With, WithLength * sizeof(CHAR16));
    Target += WithLength;
    Source = Found + FindLength;
  }
  UINTN Rest = StrLen(Source);
  CopyMem(Target, Source, (Rest + 1) * sizeof(CHAR16));
  FreePool(*Line);
  *Line = Result;
  return EFI_SUCCESS;
}

// "%" Name "%" of every cached variable, in list order, each pass over the previous result. A
// variable is looked for without building its pattern: most lines name none.
[[nodiscard]] EFI_STATUS SubstituteVariables(CHAR16 **Line) {
  CHAR16 Pattern[64];
  for (LIST_LINK *Link = gShellEnvVarList.ForwardLink; Link != &gShellEnvVarList;
       Link = Link->ForwardLink) {
    auto *Node = reinterpret_cast<ENV_VAR_NODE *>(Link);
    UINTN KeyLength = StrLen(Node->Key);
    if (!NamesVariable(*Line, Node->Key, KeyLength)) {
      continue;
    }
    CHAR16 *Find = KeyLength + 3 <= sizeof(Pattern) / sizeof(CHAR16)
                       ? Pattern
                       : static_cast<CHAR16 *>(AllocatePool((KeyLength + 3) * sizeof(CHAR16)));
    if (Find == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Find[0] = u'%';
    CopyMem(Find + 1, Node->Key, KeyLength * sizeof(CHAR16));
    Find[KeyLength + 1] = u'%';
    Find[KeyLength + 2] = u'\0';
    EFI_STATUS Status = ReplaceUnescaped(Line, Find, Node->Val == nullptr ? u"" : Node->Val);
    if (Find != Pattern) {
      FreePool(Find);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SubstituteScriptNames(CHAR16 **Line) {
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    return EFI_SUCCESS;
  }
  for (LIST_LINK *Link = Script->SubstList.ForwardLink; Link != &Script->SubstList;
       Link = Link->ForwardLink) {
    auto *Entry = reinterpret_cast<ALIAS_REGISTRATION *>(Link);
    if (Entry->Alias == nullptr || Entry->Alias[0] == u'\0') {
      continue;
    }
    EFI_STATUS Status = ReplaceUnescaped(
        Line, Entry->Alias, Entry->CommandString == nullptr ? u"" : Entry->CommandString);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN IsVariableName(const CHAR16 *Start, const CHAR16 *End) {
  if (Start == End || (*Start >= u'0' && *Start <= u'9')) {
    return FALSE;
  }
  for (const CHAR16 *Walk = Start; Walk < End; Walk++) {
    CHAR16 C = *Walk;
    if (!((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') ||
          C == u'_')) {
      return FALSE;
    }
  }
  return TRUE;
}

// References to variables that do not exist vanish; those inside quotes stay.
VOID RemoveUnknownReferences(CHAR16 *Line) {
  CHAR16 *Cursor = Line;
  while (*Cursor != u'\0') {
    CHAR16 *Quote = FindUnescapedFrom(Line, Cursor, u"\"");
    CHAR16 *First = FindUnescapedFrom(Line, Cursor, u"%");
    CHAR16 *Second = First == nullptr ? nullptr : FindUnescapedFrom(Line, First + 1, u"%");
    if (Second == nullptr) {
      break;
    }
    if (Quote != nullptr && Quote < First) {
      CHAR16 *Close = FindUnescapedFrom(Line, Quote + 1, u"\"");
      if (Close != nullptr) {
        Cursor = Close + 1;
        continue;
      }
      // An unclosed quote protects nothing: the scan goes on at the percent sign.
      Quote = nullptr;
    }
    if (Quote != nullptr && Quote < Second) {
      Cursor = Quote;
    } else if (IsVariableName(First + 1, Second)) {
      CopyMem(First, Second + 1, StrSize(Second + 1));
      Cursor = First;
    } else {
      Cursor = Second + 1;
    }
  }
}

// "^%" becomes "%" unless its caret is itself escaped.
VOID UnescapePercent(CHAR16 *Line) {
  CHAR16 *Target = Line;
  for (UINTN Index = 0; Line[Index] != u'\0'; Index++) {
    BOOLEAN Drop =
        Line[Index] == u'^' && Line[Index + 1] == u'%' && (Index == 0 || Line[Index - 1] != u'^');
    if (!Drop) {
      *Target++ = Line[Index];
    }
  }
  *Target = u'\0';
}

// The first word (up to the first blank) replaced by its alias, when it is one.
[[nodiscard]] EFI_STATUS ReplaceAlias(CHAR16 **Line) {
  UINTN WordLength = 0;
  while ((*Line)[WordLength] != u' ' && (*Line)[WordLength] != u'\0') {
    WordLength++;
  }
  // Most first words fit here, and the line's first word is looked at for every line run.
  CHAR16 Short[64];
  CHAR16 *Word =
      WordLength < sizeof(Short) / sizeof(CHAR16) ? Short : CopyString(*Line, WordLength);
  if (Word == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Word == Short) {
    CopyMem(Short, *Line, WordLength * sizeof(CHAR16));
    Short[WordLength] = u'\0';
  }
  EFI_STATUS Status = EFI_SUCCESS;
  const CHAR16 *Alias = nullptr;
  if (!ShellCommandIsKnown(Word) && ShellInfoObject.NewEfiShellProtocol != nullptr) {
    Alias = ShellInfoObject.NewEfiShellProtocol->GetAlias(Word, nullptr);
  }
  if (Alias != nullptr) {
    UINTN AliasLength = StrLen(Alias);
    UINTN RestLength = StrLen(*Line + WordLength);
    auto *Result =
        static_cast<CHAR16 *>(AllocatePool((AliasLength + RestLength + 1) * sizeof(CHAR16)));
    if (Result == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem(Result, Alias, AliasLength * sizeof(CHAR16));
      CopyMem(Result + AliasLength, *Line + WordLength, (RestLength + 1) * sizeof(CHAR16));
      FreePool(*Line);
      *Line = Result;
    }
  }
  if (Word != Short) {
    FreePool(Word);
  }
  return Status;
}

// A word that begins with "-?" makes the line a help request. Words keep their quotes, so a
// quoted "-?" is a word like any other. Without a help command the line stays as it is: "help"
// would otherwise be looked for along the path and whatever image bears the name would start.
VOID TurnIntoHelpRequest(CHAR16 **Line) {
  if (!HasCharacter(*Line, u'?') || !ShellCommandIsKnown(u"help")) {
    return;
  }
  UINTN Size = StrSize(*Line);
  auto *Word = static_cast<CHAR16 *>(AllocatePool(Size));
  if (Word == nullptr) {
    return;
  }
  BOOLEAN Help = FALSE;
  const CHAR16 *Walker = *Line;
  while (!Help && Walker != nullptr && *Walker != u'\0' &&
         !EFI_ERROR(ShellNextArgument(&Walker, Word, Size, FALSE))) {
    Help = Word[0] == u'-' && Word[1] == u'?';
  }
  FreePool(Word);
  if (!Help) {
    return;
  }
  static constexpr CHAR16 kHelp[] = u"help ";
  UINTN Length = StrLen(*Line);
  auto *Result = static_cast<CHAR16 *>(AllocatePool(sizeof(kHelp) + Length * sizeof(CHAR16)));
  if (Result == nullptr) {
    return;
  }
  CopyMem(Result, kHelp, sizeof(kHelp) - sizeof(CHAR16));
  CopyMem(Result + 5, *Line, (Length + 1) * sizeof(CHAR16));
  FreePool(*Line);
  *Line = Result;
}

[[nodiscard]] EFI_STATUS ExpandWorker(CHAR16 **CmdLine) {
  TrimBlanks(*CmdLine);
  EFI_STATUS Status = ReplaceAlias(CmdLine);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  TrimBlanks(*CmdLine);
  // Without a percent sign no variable pass can change anything.
  BOOLEAN Percent = HasCharacter(*CmdLine, u'%');
  if (Percent) {
    Status = SubstituteVariables(CmdLine);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = SubstituteScriptNames(CmdLine);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Percent) {
    RemoveUnknownReferences(*CmdLine);
    UnescapePercent(*CmdLine);
  }
  TrimBlanks(*CmdLine);
  TurnIntoHelpRequest(CmdLine);
  TrimBlanks(*CmdLine);
  return EFI_SUCCESS;
}

}  // namespace

VOID TrimBlanks(CHAR16 *Line) {
  // clang-format off
  ASSERT(Line != ((void *) 0));
  // clang-format on
  if (Line == nullptr) {
    return;
  }
  UINTN Start = 0;
  while (IsBlank(Line[Start])) {
    Start++;
  }
  UINTN Length = StrLen(Line + Start);
  if (Start != 0) {
    CopyMem(Line, Line + Start, (Length + 1) * sizeof(CHAR16));
  }
  while (Length > 0 && IsBlank(Line[Length - 1])) {
    Line[--Length] = u'\0';
  }
}

EFI_STATUS ShellExpandCommandLine(CHAR16 **CmdLine) {
  ASSERT(CmdLine != nullptr && *CmdLine != nullptr);
  if (CmdLine == nullptr || *CmdLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ExpandWorker(CmdLine);
  if (EFI_ERROR(Status)) {
    FreePool(*CmdLine);
    *CmdLine = nullptr;
  }
  return Status;
}

BOOLEAN HasCharacter(const CHAR16 *Text, CHAR16 Character) {
  for (; *Text != u'\0'; Text++) {
    if (*Text == Character) {
      return TRUE;
    }
  }
  return FALSE;
}

CHAR16 *FindUnescaped(const CHAR16 *Text, const CHAR16 *Search) {
  return Text == nullptr ? nullptr : FindUnescapedFrom(Text, Text, Search);
}

CHAR16 *FindFirstOf(const CHAR16 *Text, const CHAR16 *Set, CHAR16 Escape) {
  const CHAR16 *Walk = Text;
  for (; *Walk != u'\0'; Walk++) {
    if (*Walk == Escape) {
      if (Walk[1] == u'\0') {
        break;
      }
      Walk++;
      continue;
    }
    for (const CHAR16 *Member = Set; *Member != u'\0'; Member++) {
      if (*Walk == *Member) {
        return const_cast<CHAR16 *>(Walk);
      }
    }
  }
  while (*Walk != u'\0') {
    Walk++;
  }
  return const_cast<CHAR16 *>(Walk);
}

EFI_STATUS ShellNextArgument(const CHAR16 **Walker, CHAR16 *Word, UINTN Size, BOOLEAN StripQuotes) {
  if (Walker == nullptr || *Walker == nullptr || Word == nullptr || Size < sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Start = *Walker;
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == u'\0') {
    *Walker = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *End = FindFirstOf(Start, u" \"", u'^');
  while (*End == u'"') {
    CHAR16 *Close = FindUnescaped(End + 1, u"\"");
    if (Close == nullptr) {
      *Walker = nullptr;
      return EFI_NOT_FOUND;
    }
    End = FindFirstOf(Close + 1, u" \"", u'^');
  }
  UINTN Length = static_cast<UINTN>(End - Start);
  UINTN Room = Size / sizeof(CHAR16) - 1;
  if (Length > Room) {
    Length = Room;
  }
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 C = Start[Index];
    if (C == u'^' && Index + 1 < Length) {
      Word[Out++] = Start[++Index];
    } else if (C == u'^') {
      continue;
    } else if (C == u'"' && StripQuotes) {
      continue;
    } else {
      Word[Out++] = C;
    }
  }
  Word[Out] = u'\0';
  *Walker = End;
  return EFI_SUCCESS;
}

EFI_STATUS ShellSplitArguments(const CHAR16 *Line, BOOLEAN StripQuotes, CHAR16 ***Argv,
                               UINTN *Argc) {
  // clang-format off
  ASSERT(Argv != ((void *) 0));
  // clang-format on
  if (Argv == nullptr || Argc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Argv = nullptr;
  *Argc = 0;
  if (Line == nullptr || *Line == u'\0') {
    return EFI_SUCCESS;
  }
  UINTN Size = StrSize(Line);
  UINTN Length = Size / sizeof(CHAR16) - 1;
  // A line that needs no trimming is walked as it is, and a short one's words fit on the stack:
  // every command line is split.
  BOOLEAN Trim = Line[0] == u'\t' || Line[Length - 1] == u' ' || Line[Length - 1] == u'\t';
  CHAR16 Short[256];
  auto *Copy =
      Trim ? static_cast<CHAR16 *>(AllocatePoolCopy(Size, Line)) : const_cast<CHAR16 *>(Line);
  auto *Word = Size <= sizeof(Short) ? Short : static_cast<CHAR16 *>(AllocatePool(Size));
  if (Copy == nullptr || Word == nullptr) {
    if (Copy != nullptr && Trim) {
      FreePool(Copy);
    }
    if (Word != nullptr && Word != Short) {
      FreePool(Word);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  if (Trim) {
    TrimBlanks(Copy);
  }
  UINTN Count = 0;
  for (const CHAR16 *Walker = Copy; Walker != nullptr && *Walker != u'\0' &&
                                    !EFI_ERROR(ShellNextArgument(&Walker, Word, Size, TRUE));) {
    Count++;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Count != 0) {
    *Argv = static_cast<CHAR16 **>(AllocateZeroedPool(Count * sizeof(CHAR16 *)));
    if (*Argv == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  const CHAR16 *Walker = Copy;
  while (!EFI_ERROR(Status) && Walker != nullptr && *Walker != u'\0') {
    // Blanks alone after the last word end the walk without a word.
    const CHAR16 *Rest = Walker;
    while (*Rest == u' ') {
      Rest++;
    }
    if (*Rest == u'\0') {
      break;
    }
    if (EFI_ERROR(ShellNextArgument(&Walker, Word, Size, StripQuotes))) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    ASSERT(Count > *Argc);
    if (Count <= *Argc) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    (*Argv)[*Argc] = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Word), Word));
    if ((*Argv)[*Argc] == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    (*Argc)++;
  }
  if (*Argc == 0 && *Argv != nullptr && EFI_ERROR(Status)) {
    // The words before the failure stay; with none there is no vector either.
    FreePool(*Argv);
    *Argv = nullptr;
  }
  if (Trim) {
    FreePool(Copy);
  }
  if (Word != Short) {
    FreePool(Word);
  }
  return Status;
}

VOID ShellFreeArguments(CHAR16 **Argv, UINTN Argc) {
  if (Argv == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Argv[Index] != nullptr) {
      FreePool(Argv[Index]);
    }
  }
  FreePool(Argv);
}
