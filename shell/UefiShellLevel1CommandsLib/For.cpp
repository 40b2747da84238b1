// for and endfor: a loop over words and file names or over a range of numbers, its state kept
// on the for line and its variable in the running script's substitution list.
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/UefiShellLevel1CommandsLib/ForLoop.h"
#include "shell/UefiShellLevel1CommandsLib/Level1Command.h"
#include "shell/UefiShellLevel1CommandsLib/TagSearch.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Longer bounds are refused: the loop counts in small steps through a script.
constexpr UINTN kNumberCharacters = 6;

BOOLEAN IsDigit(CHAR16 Character) { return Character >= u'0' && Character <= u'9'; }

BOOLEAN IsLetter(CHAR16 Character) {
  return (Character >= u'A' && Character <= u'Z') || (Character >= u'a' && Character <= u'z');
}

BOOLEAN HasWildcard(const CHAR16 *Word) {
  for (; *Word != u'\0'; Word++) {
    if (*Word == u'*' || *Word == u'?' || *Word == u'[' || *Word == u']') {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN IsEscapedInFileName(CHAR16 Character) {
  return Character == u'^' || Character == u'%' || Character == u'#' || Character == u'|' ||
         Character == u' ';
}

ALIAS_REGISTRATION *FindSubst(const CHAR16 *Name, const LIST_LINK *List) {
  // clang-format off
  ASSERT(Name != ((void *) 0));
  // clang-format on
  if (Name == nullptr) {
    return nullptr;
  }
  for (LIST_LINK *Link = List->ForwardLink; Link != List; Link = Link->ForwardLink) {
    auto *Node = reinterpret_cast<ALIAS_REGISTRATION *>(Link);
    // clang-format off
    ASSERT(Node->CommandString != ((void *) 0));
    ASSERT(Node->Alias != ((void *) 0));
    // clang-format on
    if (Node->Alias != nullptr && StrCompare(Node->Alias, Name) == 0) {
      return Node;
    }
  }
  return nullptr;
}

CHAR16 *CopyOf(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// The set of the list form: every word, or every file a pattern names, as a blank and the item
// in double quotes. NULL when memory ran out.
// The set keeps its length and doubles its room: a pattern may name many thousands of files.
CHAR16 *BuildSet(CHAR16 *const *Words, UINTN Count) {
  CHAR16 *Set = nullptr;
  UINTN Length = 0;    // characters, without the NUL
  UINTN Capacity = 0;  // characters the pool block holds
  BOOLEAN Grown = TRUE;
  auto Append = [&](const CHAR16 *Text) {
    UINTN Added = StrLen(Text);
    if (!Grown) {
      return;
    }
    if (Length + Added + 1 > Capacity) {
      UINTN Wanted = Capacity == 0 ? 256 : Capacity;
      while (Wanted < Length + Added + 1) {
        Wanted *= 2;
      }
      auto *Larger = static_cast<CHAR16 *>(
          ResizePool(Capacity * sizeof(CHAR16), Wanted * sizeof(CHAR16), Set));
      if (Larger == nullptr) {
        Grown = FALSE;
        return;
      }
      Set = Larger;
      Capacity = Wanted;
    }
    CopyMem(Set + Length, Text, Added * sizeof(CHAR16));
    Length += Added;
    Set[Length] = u'\0';
  };
  auto AppendQuoted = [&](const CHAR16 *Text) {
    Append(u" \"");
    Append(Text);
    Append(u"\"");
  };
  for (UINTN Index = 0; Grown && Index < Count; Index++) {
    const CHAR16 *Word = Words[Index];
    UINTN WordLength = StrLen(Word);
    if (HasWildcard(Word)) {
      EFI_SHELL_FILE_INFO *Files = nullptr;
      BOOLEAN Found = FALSE;
      if (!EFI_ERROR(ShellFileListOpen(Word, EFI_FILE_MODE_READ, &Files)) && Files != nullptr) {
        for (LIST_LINK *Link = Files->Link.ForwardLink; Grown && Link != &Files->Link;
             Link = Link->ForwardLink) {
          CHAR16 *Escaped =
              ForEscapeFileName(reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link)->FullName);
          Grown = Escaped != nullptr;
          if (Grown) {
            AppendQuoted(Escaped);
            FreePool(Escaped);
            Found = TRUE;
          }
        }
      }
      if (Files != nullptr) {
        (VOID) ShellFileListFree(&Files);
      }
      if (!Found) {
        AppendQuoted(Word);
      }
    } else if (WordLength >= 2 && Word[0] == u'"' && Word[WordLength - 1] == u'"') {
      Append(u" ");
      Append(Word);
    } else {
      AppendQuoted(Word);
    }
  }
  if (!Grown || Set == nullptr) {
    if (Set != nullptr) {
      FreePool(Set);
    }
    return nullptr;
  }
  return Set;
}

// A bound or step of the range: an optional '-' and a number; *Place moves to its end.
BOOLEAN ReadRangeNumber(const CHAR16 **Place, INT64 *Value) {
  const CHAR16 *Text = *Place;
  if (!ForNumberValid(Text)) {
    return FALSE;
  }
  BOOLEAN Negative = *Text == u'-';
  *Value = Negative ? -ForNumberValue(Text + 1) : ForNumberValue(Text);
  while (*Text != u'\0' && *Text != u' ') {
    Text++;
  }
  *Place = Text;
  return TRUE;
}

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (*Text == u' ') {
    Text++;
  }
  return Text;
}

// "(start end [step])" with blanks allowed inside the parentheses but none after the step.
BOOLEAN ParseRange(CHAR16 *Text, FOR_LOOP_INFO *Info) {
  if (Text[0] != u'(') {
    return FALSE;
  }
  CHAR16 *Close = StrStr(Text, u")");
  if (Close == nullptr || *SkipBlanks(Close + 1) != u'\0') {
    return FALSE;
  }
  *Close = u'\0';
  const CHAR16 *Walk = SkipBlanks(Text + 1);
  if (!ReadRangeNumber(&Walk, &Info->Current) || *Walk != u' ') {
    return FALSE;
  }
  Walk = SkipBlanks(Walk);
  if (!ReadRangeNumber(&Walk, &Info->End)) {
    return FALSE;
  }
  Info->Step = Info->Current < Info->End ? 1 : -1;
  Walk = SkipBlanks(Walk);
  if (*Walk != u'\0') {
    if (!ReadRangeNumber(&Walk, &Info->Step) || *Walk != u'\0') {
      return FALSE;
    }
    // A step of 0 would never reach the end.
    if (Info->Step == 0) {
      return FALSE;
    }
  }
  return TRUE;
}

FOR_LOOP_INFO *NewLoop(const CHAR16 *Name, const CHAR16 *Set) {
  UINTN SetSize = Set == nullptr ? 0 : StrSize(Set);
  auto *Info = static_cast<FOR_LOOP_INFO *>(
      AllocateZeroedPool(sizeof(FOR_LOOP_INFO) + SetSize + StrSize(Name)));
  if (Info == nullptr) {
    return nullptr;
  }
  Info->Signature = FOR_LOOP_INFO_SIGNATURE;
  auto *Texts = reinterpret_cast<CHAR16 *>(Info + 1);
  if (Set != nullptr) {
    Info->Set = Texts;
    CopyMem(Info->Set, Set, SetSize);
    Info->CurrentValue = Info->Set;
  }
  Info->ReplacementName = Texts + SetSize / sizeof(CHAR16);
  CopyMem(Info->ReplacementName, Name, StrSize(Name));
  return Info;
}

SHELL_STATUS BeginListLoop(const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, const CHAR16 *Name,
                           FOR_LOOP_INFO **Info) {
  CHAR16 *Set = BuildSet(Parameters->Argv + 3, Parameters->Argc - 3);
  if (Set == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  *Info = NewLoop(Name, Set);
  FreePool(Set);
  return *Info == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}

SHELL_STATUS BeginRangeLoop(const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, const CHAR16 *Name,
                            FOR_LOOP_INFO **Info) {
  CHAR16 *Range = nullptr;
  UINTN Size = 0;
  BOOLEAN Grown = TRUE;
  for (UINTN Index = 3; Index < Parameters->Argc; Index++) {
    if (Index + 1 < Parameters->Argc && StrStr(Parameters->Argv[Index], u")") != nullptr) {
      if (Range != nullptr) {
        FreePool(Range);
      }
      return SHELL_INVALID_PARAMETER;
    }
    Grown = Grown && (Index == 3 || StrAppendGrow(&Range, &Size, u" ", 0) != nullptr) &&
            StrAppendGrow(&Range, &Size, Parameters->Argv[Index], 0) != nullptr;
  }
  if (!Grown || Range == nullptr) {
    if (Range != nullptr) {
      FreePool(Range);
    }
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  *Info = NewLoop(Name, nullptr);
  CHAR16 *Parsed = CopyOf(Range);
  if (*Info == nullptr || Parsed == nullptr) {
    Result = SHELL_OUT_OF_RESOURCES;
  } else if (!ParseRange(Parsed, *Info)) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PROBLEM_SCRIPT, gShellLevel1HiiHandle, Range,
                              ScriptCurrentLineNumber());
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Result != SHELL_SUCCESS && *Info != nullptr) {
    FreePool(*Info);
    *Info = nullptr;
  }
  if (Parsed != nullptr) {
    FreePool(Parsed);
  }
  FreePool(Range);
  return Result;
}

BOOLEAN IsVariableName(const CHAR16 *Name) {
  return StrLen(Name) == 2 && Name[0] == u'%' && IsLetter(Name[1]);
}

// A loop that a goto left keeps its variable, so the expansion of a later for line of the same
// variable put the value in its place. The variable is taken from the line as written when it
// is such a left-over one: not the variable of a loop still running around this line, whose
// reuse stays an error.
BOOLEAN LeftOverVariable(SCRIPT_RECORD *Script, SCRIPT_LINE *Line, CHAR16 *Name) {
  const CHAR16 *Walk = Line->Cl;
  while (*Walk == u' ' || *Walk == u'\t') {
    Walk++;
  }
  while (*Walk != u'\0' && *Walk != u' ') {
    Walk++;
  }
  while (*Walk == u' ') {
    Walk++;
  }
  if (Walk[0] != u'%' || !IsLetter(Walk[1]) || (Walk[2] != u' ' && Walk[2] != u'\0')) {
    return FALSE;
  }
  Name[0] = Walk[0];
  Name[1] = Walk[1];
  Name[2] = u'\0';
  if (!SubstListHas(Name, &Script->SubstList)) {
    return FALSE;
  }
  UINTN Depth = 0;
  for (LIST_LINK *Link = Line->Link.BackLink; Link != &Script->CommandList; Link = Link->BackLink) {
    auto *Above = reinterpret_cast<SCRIPT_LINE *>(Link);
    SCRIPT_LINE_WORD Word(Above);
    if (Word.Is(u"endfor")) {
      Depth++;
    } else if (Word.Is(u"for") && Depth > 0) {
      Depth--;
    } else if (Word.Is(u"for")) {
      auto *Running = static_cast<const FOR_LOOP_INFO *>(Above->Data);
      if (Running != nullptr && StrCompare(Running->ReplacementName, Name) == 0) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

// The first run of the for line: the words checked and the loop record made.
SHELL_STATUS BeginLoop(SCRIPT_RECORD *Script, const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                       FOR_LOOP_INFO **Info) {
  *Info = nullptr;
  if (!ScriptMoveToTag(ScriptNextLines, u"endfor", u"for", nullptr, Script, TRUE, TRUE, FALSE)) {
    Level1ReportNoMatch(u"EndFor", u"For");
    return SHELL_DEVICE_ERROR;
  }
  CHAR16 LeftOver[3];
  const CHAR16 *Name = Parameters->Argv[1];
  if (!IsVariableName(Name) && LeftOverVariable(Script, Script->CurrentCommand, LeftOver)) {
    Name = LeftOver;
  }
  if (!IsVariableName(Name)) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_INV_VAR, gShellLevel1HiiHandle, Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellCommandCompareNames(Parameters->Argv[2], u"in") == 0) {
    return BeginListLoop(Parameters, Name, Info);
  }
  if (ShellCommandCompareNames(Parameters->Argv[2], u"run") == 0) {
    return BeginRangeLoop(Parameters, Name, Info);
  }
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PROBLEM_SCRIPT, gShellLevel1HiiHandle,
                            Parameters->Argv[2], ScriptCurrentLineNumber());
  return SHELL_INVALID_PARAMETER;
}

// The list form's next item into the variable; FALSE at the end of the set.
BOOLEAN NextListItem(FOR_LOOP_INFO *Info, LIST_LINK *SubstList, SHELL_STATUS *Result) {
  const CHAR16 *Item = Info->CurrentValue;
  if (Item == nullptr || *Item == u'\0') {
    return FALSE;
  }
  Item += *Item == u' ' ? 1 : 0;
  Item += *Item == u'"' ? 1 : 0;
  // An item ends where the next one begins, or with the closing quote of the last. The scan
  // stops there: a search through the whole rest of the set on every pass is quadratic.
  const CHAR16 *Next = Item;
  while (*Next != u'\0' && !(Next[0] == u'"' && Next[1] == u' ' && Next[2] == u'"')) {
    Next++;
  }
  UINTN Length = static_cast<UINTN>(Next - Item);
  Next = *Next == u'\0' ? nullptr : Next;
  if (Next == nullptr && Length > 0 && Item[Length - 1] == u'"') {
    Length--;
  }
  auto *Value = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Value == nullptr) {
    *Result = SHELL_OUT_OF_RESOURCES;
    return TRUE;
  }
  CopyMem(Value, Item, Length * sizeof(CHAR16));
  Value[Length] = u'\0';
  *Result = EFI_ERROR(SubstListSet(Info->ReplacementName, Value, SubstList))
                ? SHELL_OUT_OF_RESOURCES
                : SHELL_SUCCESS;
  FreePool(Value);
  Info->CurrentValue = const_cast<CHAR16 *>(Item + Length);
  Info->CurrentValue += *Info->CurrentValue == u'"' ? 1 : 0;
  return TRUE;
}

// The range form's next value into the variable; FALSE once it is past the end.
BOOLEAN NextRangeValue(FOR_LOOP_INFO *Info, BOOLEAN FirstPass, LIST_LINK *SubstList,
                       SHELL_STATUS *Result) {
  if (!FirstPass) {
    Info->Current += Info->Step;
  }
  CHAR16 Value[50];
  UnicodeBufferPrint(Value, sizeof(Value), u"%Ld", Info->Current);
  *Result = EFI_ERROR(SubstListSet(Info->ReplacementName, Value, SubstList))
                ? SHELL_OUT_OF_RESOURCES
                : SHELL_SUCCESS;
  return Info->Step > 0 ? Info->Current <= Info->End : Info->Current >= Info->End;
}

// The loop is done: the run goes on after its endfor, and a variable the loop made goes.
SHELL_STATUS EndLoop(SCRIPT_RECORD *Script, SCRIPT_LINE *Line, FOR_LOOP_INFO *Info) {
  Line->Data = nullptr;
  BOOLEAN Found =
      ScriptMoveToTag(ScriptNextLines, u"endfor", u"for", nullptr, Script, TRUE, FALSE, FALSE);
  if (Info->RemoveSubstAlias) {
    (VOID) SubstListRemove(Info->ReplacementName, &Script->SubstList);
  }
  FreePool(Info);
  if (!Found) {
    Level1ReportNoMatch(u"EndFor", u"For");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

BOOLEAN ForNumberValid(const CHAR16 *Text) {
  if (Text == nullptr || *Text == u'\0') {
    return FALSE;
  }
  Text += *Text == u'-' ? 1 : 0;
  UINTN Length = 0;
  while (Text[Length] != u'\0' && Text[Length] != u' ') {
    Length++;
  }
  if (Length == 0 || Length > kNumberCharacters || !IsDigit(Text[0])) {
    return FALSE;
  }
  // The whole word is the number: "5x" is no 5.
  return ShellTextToUint64(Text, nullptr, FALSE, TRUE) == EFI_NOT_FOUND;
}

INT64 ForNumberValue(const CHAR16 *Text) {
  UINT64 Value = 0;
  if (EFI_ERROR(ShellTextToUint64(Text, &Value, FALSE, TRUE))) {
    return -1;
  }
  return static_cast<INT64>(Value);
}

BOOLEAN SubstListHas(const CHAR16 *Name, const LIST_LINK *List) {
  return FindSubst(Name, List) != nullptr;
}

[[nodiscard]] EFI_STATUS SubstListSet(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List) {
  CHAR16 *Copy = CopyOf(Value);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (ALIAS_REGISTRATION *Node = FindSubst(Name, List); Node != nullptr) {
    FreePool(Node->CommandString);
    Node->CommandString = Copy;
    return EFI_SUCCESS;
  }
  auto *Node = static_cast<ALIAS_REGISTRATION *>(AllocateZeroedPool(sizeof(ALIAS_REGISTRATION)));
  CHAR16 *NameCopy = CopyOf(Name);
  if (Node == nullptr || NameCopy == nullptr) {
    FreePool(Copy);
    if (Node != nullptr) {
      FreePool(Node);
    }
    if (NameCopy != nullptr) {
      FreePool(NameCopy);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Node->CommandString = Copy;
  Node->Alias = NameCopy;
  InsertNodeAtTail(List, &Node->Link);
  return EFI_SUCCESS;
}

BOOLEAN SubstListRemove(const CHAR16 *Name, LIST_LINK *List) {
  ALIAS_REGISTRATION *Node = FindSubst(Name, List);
  if (Node == nullptr) {
    return FALSE;
  }
  RemoveListNode(&Node->Link);
  FreePool(Node->CommandString);
  FreePool(Node->Alias);
  FreePool(Node);
  return TRUE;
}

CHAR16 *ForEscapeFileName(const CHAR16 *Name) {
  UINTN Length = 0;
  for (const CHAR16 *Walk = Name; *Walk != u'\0'; Walk++) {
    Length += IsEscapedInFileName(*Walk) ? 2 : 1;
  }
  auto *Escaped = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Escaped == nullptr) {
    return nullptr;
  }
  CHAR16 *Target = Escaped;
  for (const CHAR16 *Walk = Name; *Walk != u'\0'; Walk++) {
    if (IsEscapedInFileName(*Walk)) {
      *Target++ = u'^';
    }
    *Target++ = *Walk;
  }
  *Target = u'\0';
  return Escaped;
}

SHELL_STATUS EFIAPI CmdFor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  if (!Level1InScript()) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"for");
    return SHELL_UNSUPPORTED;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = gEfiShellParametersProtocol;
  if (Parameters->Argc <= 3) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  ASSERT(Script != nullptr);
  if (Script == nullptr || Script->CurrentCommand == nullptr ||
      &Script->CurrentCommand->Link == &Script->CommandList) {
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_LINE *Line = Script->CurrentCommand;
  auto *Info = static_cast<FOR_LOOP_INFO *>(Line->Data);
  BOOLEAN FirstPass = FALSE;
  // Reached again by the normal flow while a loop that a goto left is still on the line: the
  // loop starts over, keeping whether the variable was there before it first began.
  BOOLEAN HadVariable = FALSE;
  if (Info != nullptr && Line->Reset) {
    HadVariable = !Info->RemoveSubstAlias;
    FreePool(Info);
    Line->Data = Info = nullptr;
  }
  if (Info == nullptr) {
    SHELL_STATUS Result = BeginLoop(Script, Parameters, &Info);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
    Info->RemoveSubstAlias =
        !HadVariable && !SubstListHas(Info->ReplacementName, &Script->SubstList);
    Line->Data = Info;
    FirstPass = TRUE;
  }
  ASSERT(Info != nullptr && Info->Signature == FOR_LOOP_INFO_SIGNATURE);
  if (Info == nullptr || Info->Signature != FOR_LOOP_INFO_SIGNATURE) {
    return SHELL_DEVICE_ERROR;
  }
  if (Line->Reset) {
    Info->CurrentValue = Info->Set;
    FirstPass = TRUE;
    Line->Reset = FALSE;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Runs = Info->Step != 0 ? NextRangeValue(Info, FirstPass, &Script->SubstList, &Result)
                                 : NextListItem(Info, &Script->SubstList, &Result);
  if (Runs || Result != SHELL_SUCCESS) {
    return Result;
  }
  return EndLoop(Script, Line, Info);
}

SHELL_STATUS EFIAPI CmdEndfor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  if (!Level1InScript()) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (gEfiShellParametersProtocol->Argc > 1) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  if (!ScriptMoveToTag(ScriptPreviousLines, u"for", u"endfor", nullptr, ShellCommandCurrentScript(),
                       FALSE, FALSE, FALSE)) {
    Level1ReportNoMatch(u"For", u"EndFor");
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
