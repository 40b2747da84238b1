// The option parser: words of a command line matched against the command's option table.
#include "shell/lib/ShellOptionParse.h"

#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr UINTN kUnlimitedValues = ~(UINTN)0;

// The collation the shell chose by "PlatformLang", as for every other name.
INTN NamesCompareNoCase(const CHAR16 *First, const CHAR16 *Second) {
  return ShellCommandCompareNames(First, Second);
}

// Whether Word begins with Prefix: exactly, else without regard to case over Prefix's length.
[[nodiscard]] EFI_STATUS WordHasPrefix(const CHAR16 *Word, const CHAR16 *Prefix, BOOLEAN *Matches) {
  UINTN Length = StrLen(Prefix);
  *Matches = StrnCompare(Word, Prefix, Length) == 0;
  if (*Matches || !ShellCommandNamesMayMatch(Word, Prefix) || StrLen(Word) < Length) {
    return EFI_SUCCESS;
  }
  auto *Head = (CHAR16 *)AllocatePoolCopy(Length * sizeof(CHAR16) + sizeof(CHAR16), Word);
  if (Head == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Head[Length] = u'\0';
  *Matches = NamesCompareNoCase(Head, Prefix) == 0;
  FreePool(Head);
  return EFI_SUCCESS;
}

// Whether a table entry or a parsed option of Kind and Name stands for Word.
[[nodiscard]] EFI_STATUS NameMatches(OPTION_KIND Kind, const CHAR16 *Name, const CHAR16 *Word,
                                     BOOLEAN *Matches) {
  if (Kind == OptionPrefixed) {
    return WordHasPrefix(Word, Name, Matches);
  }
  // Most words are no options: they begin with another character than the names.
  *Matches = ShellCommandNamesMayMatch(Word, Name) && NamesCompareNoCase(Word, Name) == 0;
  return EFI_SUCCESS;
}

// The table entry the word stands for, or nullptr; "-?" and "-b" are always flags.
[[nodiscard]] EFI_STATUS FindWordKind(const OPTION_TABLE_ENTRY *CheckList, const CHAR16 *Word,
                                      BOOLEAN *Found, OPTION_KIND *Kind) {
  *Found = FALSE;
  if (Word[0] == u'-' && (StrCompare(Word, u"-?") == 0 || StrCompare(Word, u"-b") == 0)) {
    *Found = TRUE;
    *Kind = OptionFlag;
    return EFI_SUCCESS;
  }
  for (const OPTION_TABLE_ENTRY *Entry = CheckList; Entry->Name != nullptr; Entry++) {
    BOOLEAN Matches = FALSE;
    EFI_STATUS Status = NameMatches(Entry->Kind, Entry->Name, Word, &Matches);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Matches) {
      *Found = TRUE;
      *Kind = Entry->Kind;
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// An option as typed; values, when it takes any, are added as they come.
PARSED_OPTION *NewOption(const CHAR16 *Name, OPTION_KIND Kind) {
  auto *Option = (PARSED_OPTION *)AllocateZeroedPool(sizeof(PARSED_OPTION));
  if (Option == nullptr) {
    return nullptr;
  }
  Option->Kind = Kind;
  Option->Position = -1;
  Option->Name = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  if (Option->Name == nullptr) {
    FreePool(Option);
    return nullptr;
  }
  return Option;
}

// A positional word's text lives in its record, behind it: every word of every command line
// becomes one, and one allocation serves both.
PARSED_OPTION *NewPositional(const CHAR16 *Word, INT64 Position) {
  UINTN WordSize = StrSize(Word);
  auto *Option = (PARSED_OPTION *)AllocatePool(sizeof(PARSED_OPTION) + WordSize);
  if (Option == nullptr) {
    return nullptr;
  }
  *Option = PARSED_OPTION{{}, nullptr, OptionPositional, (CHAR16 *)(Option + 1), Position};
  CopyMem(Option->Value, Word, WordSize);
  return Option;
}

VOID FreeParsedOption(PARSED_OPTION *Option) {
  if (Option->Name != nullptr) {
    FreePool(Option->Name);
    if (Option->Value != nullptr) {
      FreePool(Option->Value);
    }
  }
  FreePool(Option);
}

// Adds one value word to the pending option: the first as it is, later ones after a space.
// ValueSize counts the bytes allocated so far.
[[nodiscard]] EFI_STATUS AppendValueWord(PARSED_OPTION *Option, UINTN *ValueSize,
                                         const CHAR16 *Word) {
  UINTN WordSize = StrSize(Word);
  BOOLEAN First = Option->Value == nullptr;
  UINTN NewSize = *ValueSize + sizeof(CHAR16) + WordSize;
  auto *Value = (CHAR16 *)ResizePool(*ValueSize, NewSize, Option->Value);
  if (Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = StrLen(Value);
  if (!First) {
    Value[Length++] = u' ';
  }
  CopyMem(Value + Length, Word, WordSize);
  Option->Value = Value;
  *ValueSize = NewSize;
  return EFI_SUCCESS;
}

VOID EnableShellPageBreak() {
  if (gEfiShellProtocol != nullptr) {
    gEfiShellProtocol->EnablePageBreak();
  }
}

}  // namespace

BOOLEAN ShellIsOptionWord(const CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers) {
  // clang-format off
  ASSERT(Name != ((void *) 0));
  // clang-format on
  if (Name == nullptr) {
    return FALSE;
  }
  if (Name[0] == u'/') {
    return TRUE;
  }
  if (Name[0] != u'-' && Name[0] != u'+') {
    return FALSE;
  }
  return !(AlwaysAllowNumbers && ShellTextIsHexOrDecimal(Name + 1, FALSE, FALSE, TimeNumbers));
}

EFI_STATUS ShellOptionParseWorker(const OPTION_TABLE_ENTRY *CheckList,
                                  PARSED_OPTION_LIST **CheckPackage, CHAR16 **ProblemParam,
                                  BOOLEAN AutoPageBreak, CHAR16 *const *Argv, UINTN Argc,
                                  BOOLEAN AlwaysAllowNumbers) {
  // clang-format off
  ASSERT(Argv != ((void *) 0));
  // clang-format on
  *CheckPackage = nullptr;
  if (Argv == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *List = (PARSED_OPTION_LIST *)AllocateZeroedPool(sizeof(PARSED_OPTION_LIST));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(List);

  PARSED_OPTION *Pending = nullptr;
  UINTN WantedValues = 0;
  UINTN ValueSize = 0;
  INT64 NextPosition = 0;
  EFI_STATUS Status = EFI_SUCCESS;

  for (UINTN Index = 0; Index < Argc && !EFI_ERROR(Status); Index++) {
    const CHAR16 *Word = Argv[Index];
    if (Word == nullptr) {
      continue;
    }
    BOOLEAN Found = FALSE;
    OPTION_KIND Kind = OptionFlag;
    Status = FindWordKind(CheckList, Word, &Found, &Kind);
    if (EFI_ERROR(Status)) {
      break;
    }

    if (Found) {
      if (Pending != nullptr) {
        InsertNodeAtHead(List, &Pending->Link);
        Pending = nullptr;
      }
      PARSED_OPTION *Option = NewOption(Word, Kind);
      if (Option == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      switch (Kind) {
        case OptionValue:
        case OptionDashValue:
          WantedValues = 1;
          break;
        case OptionTwoValues:
          WantedValues = 2;
          break;
        case OptionRest:
          WantedValues = kUnlimitedValues;
          break;
        default:
          WantedValues = 0;
          break;
      }
      if (WantedValues == 0) {
        InsertNodeAtHead(List, &Option->Link);
      } else {
        Pending = Option;
        ValueSize = 0;
      }
      continue;
    }

    if (Pending != nullptr &&
        !ShellIsOptionWord(Word, AlwaysAllowNumbers, Pending->Kind == OptionDashValue)) {
      Status = AppendValueWord(Pending, &ValueSize, Word);
      if (EFI_ERROR(Status)) {
        break;
      }
      if (WantedValues != kUnlimitedValues && --WantedValues == 0) {
        InsertNodeAtHead(List, &Pending->Link);
        Pending = nullptr;
      }
      continue;
    }

    if (ShellIsOptionWord(Word, AlwaysAllowNumbers, FALSE)) {
      if (ProblemParam != nullptr) {
        *ProblemParam = (CHAR16 *)AllocatePoolCopy(StrSize(Word), Word);
        if (*ProblemParam == nullptr) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
      }
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }

    if (Word[0] == u'^' && (Word[1] == u'-' || Word[1] == u'+' || Word[1] == u'/')) {
      Word++;
    }
    PARSED_OPTION *Positional = NewPositional(Word, NextPosition);
    if (Positional == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    NextPosition++;
    InsertNodeAtHead(List, &Positional->Link);
  }

  if (Pending != nullptr) {
    InsertNodeAtHead(List, &Pending->Link);
  }
  if (EFI_ERROR(Status)) {
    ShellOptionListFree(List);
    return Status;
  }
  if (AutoPageBreak && ShellOptionIsPresent(List, u"-b")) {
    EnableShellPageBreak();
  }
  *CheckPackage = List;
  return EFI_SUCCESS;
}

EFI_STATUS ShellOptionParse(const OPTION_TABLE_ENTRY *CheckList, PARSED_OPTION_LIST **CheckPackage,
                            CHAR16 **ProblemParam, BOOLEAN AlwaysAllowNumbers) {
  // The older shell's argument vector is not carried: without the parameters protocol there is
  // nothing to parse.
  ASSERT(gEfiShellParametersProtocol != nullptr);
  *CheckPackage = nullptr;
  if (gEfiShellParametersProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (gEfiShellParametersProtocol->Argc == 0) {
    return EFI_SUCCESS;
  }
  return ShellOptionParseWorker(CheckList, CheckPackage, ProblemParam, TRUE,
                                gEfiShellParametersProtocol->Argv,
                                gEfiShellParametersProtocol->Argc, AlwaysAllowNumbers);
}

namespace {

// The first non-positional entry from the head that stands for Key.
const PARSED_OPTION *FindOption(const PARSED_OPTION_LIST *CheckPackage, const CHAR16 *KeyString) {
  if (CheckPackage == nullptr || KeyString == nullptr) {
    return nullptr;
  }
  for (const LIST_LINK *Node = CheckPackage->ForwardLink; Node != CheckPackage;
       Node = Node->ForwardLink) {
    const auto *Option = (const PARSED_OPTION *)Node;
    if (Option->Name == nullptr) {
      continue;
    }
    BOOLEAN Matches = FALSE;
    if (EFI_ERROR(NameMatches(Option->Kind, KeyString, Option->Name, &Matches))) {
      return nullptr;
    }
    if (Matches) {
      return Option;
    }
  }
  return nullptr;
}

}  // namespace

BOOLEAN ShellOptionIsPresent(const PARSED_OPTION_LIST *CheckPackage, const CHAR16 *KeyString) {
  return FindOption(CheckPackage, KeyString) != nullptr;
}

const CHAR16 *ShellOptionValue(const PARSED_OPTION_LIST *CheckPackage, const CHAR16 *KeyString) {
  const PARSED_OPTION *Option = FindOption(CheckPackage, KeyString);
  if (Option == nullptr) {
    return nullptr;
  }
  if (Option->Kind == OptionPrefixed) {
    return Option->Name + StrLen(KeyString);
  }
  return Option->Value;
}

const CHAR16 *ShellOptionPositional(const PARSED_OPTION_LIST *CheckPackage, UINTN Position) {
  if (CheckPackage == nullptr) {
    return nullptr;
  }
  // Commands ask for their words one by one, each a walk of the package: the links are
  // followed as they are, without a call per step.
  for (const LIST_LINK *Node = CheckPackage->ForwardLink; Node != CheckPackage;
       Node = Node->ForwardLink) {
    const auto *Option = (const PARSED_OPTION *)Node;
    if (Option->Position == (INT64)Position) {
      return Option->Value;
    }
  }
  return nullptr;
}

UINTN ShellOptionPositionalCount(const PARSED_OPTION_LIST *CheckPackage) {
  if (CheckPackage == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  for (LIST_LINK *Node = GetFirstNode(CheckPackage); !IsListHeadNode(CheckPackage, Node);
       Node = GetNodeAfter(CheckPackage, Node)) {
    if (((const PARSED_OPTION *)Node)->Name == nullptr) {
      Count++;
    }
  }
  return Count;
}

VOID ShellOptionListFree(PARSED_OPTION_LIST *CheckPackage) {
  if (CheckPackage == nullptr) {
    return;
  }
  while (!IsListEmpty(CheckPackage)) {
    LIST_LINK *Node = GetFirstNode(CheckPackage);
    RemoveListNode(Node);
    FreeParsedOption((PARSED_OPTION *)Node);
  }
  FreePool(CheckPackage);
}
