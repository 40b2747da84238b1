// if, else and endif: a condition of statements joined by "and" and "or" and closed by "then";
// a FALSE one sends the run past the matching else or endif.
#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/UefiShellLevel1CommandsLib/IfCondition.h"
#include "shell/UefiShellLevel1CommandsLib/Level1Command.h"
#include "shell/UefiShellLevel1CommandsLib/TagSearch.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Evaluates an if condition word by word and moves the script according to the outcome. CmdIf
// checks the surroundings, takes the leading options and passes the rest to RunCondition, which
// cuts the words into statements at and, or and then. EvaluateStatement tries each statement as a
// function first and as a comparison of two items second. ApplyResult then leaves the script in
// place or has IfSkipToElseOrEndif change its current line. CmdElse and CmdEndif check that an if
// stands above them, and CmdElse also jumps over the branch that must not run.
enum class COMPARISON : UINT32 { Gt, Lt, Eq, Ne, Ge, Le, Ugt, Ult, Uge, Ule };

struct OPERATOR_NAME {
  const CHAR16 *Name;
  COMPARISON Comparison;
};

// Tried in this order, each by the beginning of the word: "gte" is gt.
constexpr OPERATOR_NAME kOperators[] = {
    {u"gt", COMPARISON::Gt},   {u"lt", COMPARISON::Lt},   {u"eq", COMPARISON::Eq},
    {u"ne", COMPARISON::Ne},   {u"ge", COMPARISON::Ge},   {u"le", COMPARISON::Le},
    {u"==", COMPARISON::Eq},   {u"ugt", COMPARISON::Ugt}, {u"ult", COMPARISON::Ult},
    {u"uge", COMPARISON::Uge}, {u"ule", COMPARISON::Ule},
};

// The status classes in the top four bits: UEFI errors, PI errors, OEM errors.
constexpr UINT64 kClassBits = 0xFull << 60;

struct ERROR_MAPPING {
  const CHAR16 *Name;
  UINT64 Class;
};

constexpr ERROR_MAPPING kErrorMappings[] = {
    {u"efierror", 0x8ull << 60},
    {u"pierror", 0xAull << 60},
    {u"oemerror", 0xCull << 60},
};

struct IF_OPTIONS {
  BOOLEAN CaseInsensitive;  // /i
  BOOLEAN Strings;          // /s
};

// One side of a comparison: a word as it is, or the text of an error-mapping item.
struct IF_ITEM {
  // Points at the caller's word or into Mapped of this same item. A copied IF_ITEM would still
  // point into the original, so items are passed by pointer.
  const CHAR16 *Text;
  BOOLEAN IsMapped;
  UINT64 Value;       // of a mapped item
  CHAR16 Mapped[20];  // "0x" and up to sixteen digits
};

// Keeps number and text in step, because Compare works from Text alone. The longest text is 2 + 16
// characters and a terminator, 19 of the 20 in Mapped.
VOID SetMappedValue(IF_ITEM *Item, UINT64 Value) {
  Item->IsMapped = TRUE;
  Item->Value = Value;
  UnicodeBufferPrint(Item->Mapped, sizeof(Item->Mapped), u"0x%Lx", Value);
  Item->Text = Item->Mapped;
}

// Folds a failed allocation into "no match". The keywords used in this file are shorter than 16
// characters, so they fit the inline buffer and need no allocation.
BOOLEAN StartsWith(const CHAR16 **Place, const CHAR16 *Keyword) {
  BOOLEAN Match = FALSE;
  return !EFI_ERROR(StatementStartsWith(Place, Keyword, &Match)) && Match;
}

BOOLEAN WordIs(const CHAR16 *Word, const CHAR16 *Keyword) {
  return ShellCommandCompareNames(Word, Keyword) == 0;
}

BOOLEAN IsJoiner(const CHAR16 *Word) {
  return WordIs(Word, u"or") || WordIs(Word, u"and") || WordIs(Word, u"then");
}

VOID ReportSyntax(EFI_STRING_ID Id, const CHAR16 *Text) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel1HiiHandle, Text);
}

// The text between "(" and the ')' that ends Word, Rest being Word past the function's name;
// a pool copy, NULL when the word has no such parenthesis (or memory ran out).
CHAR16 *ParenthesisText(const CHAR16 *Word, const CHAR16 *Rest) {
  UINTN Length = StrLen(Word);
  // StartsWith moves Rest past the parenthesis and the blanks after it, so blanks before the
  // argument are dropped while those before the closing one stay.
  if (!StartsWith(&Rest, u"(") || Length == 0 || Word[Length - 1] != u')') {
    return nullptr;
  }
  const CHAR16 *Close = Word + Length - 1;
  if (Rest > Close) {
    return nullptr;
  }
  // For isint(12) Close is at index 8 and Rest at index 6, which gives 2 characters. Empty
  // parentheses give 0 and so an empty string, not NULL.
  UINTN Inner = static_cast<UINTN>(Close - Rest);
  auto *Text = static_cast<CHAR16 *>(AllocatePool((Inner + 1) * sizeof(CHAR16)));
  if (Text != nullptr) {
    CopyMem(Text, Rest, Inner * sizeof(CHAR16));
    Text[Inner] = u'\0';
  }
  return Text;
}

BOOLEAN ProfileIsRegistered(const CHAR16 *Name) {
  const CHAR16 *Profiles = ShellEnvGet(u"profiles");
  if (Profiles == nullptr) {
    return FALSE;
  }
  // The list is ";" then each name and ";": the name counts only as a whole entry.
  UINTN Length = StrLen(Name);
  // Room for the name, two semicolons and the terminator. With both semicolons in the sought text,
  // a name that is only part of a longer entry does not match.
  auto *Entry = static_cast<CHAR16 *>(AllocatePool((Length + 3) * sizeof(CHAR16)));
  if (Entry == nullptr) {
    return FALSE;
  }
  Entry[0] = u';';
  CopyMem(Entry + 1, Name, Length * sizeof(CHAR16));
  Entry[Length + 1] = u';';
  Entry[Length + 2] = u'\0';
  // An empty name would make the entry two semicolons in a row, which says nothing about a
  // profile, so it is refused before the search.
  BOOLEAN Found = Length > 0 && StrStr(Profiles, Entry) != nullptr;
  FreePool(Entry);
  return Found;
}

// The name is tried as given before the search path is consulted. What the search returns is
// tested again and then freed here, so only a path that passes the file test counts.
BOOLEAN IsAvailable(const CHAR16 *Name) {
  if (!EFI_ERROR(ShellPathIsFile(Name))) {
    return TRUE;
  }
  CHAR16 *Found = ShellFileFindInPath(Name);
  if (Found == nullptr) {
    return FALSE;
  }
  BOOLEAN IsFile = !EFI_ERROR(ShellPathIsFile(Found));
  FreePool(Found);
  return IsFile;
}

enum class FUNCTION_RESULT : UINT32 { NotAFunction, Evaluated, Failed };
enum class FUNCTION_KIND : UINT32 { IsInt, Exist, Available, Profile };

struct FUNCTION_NAME {
  const CHAR16 *Name;
  // The spelling shown in syntax messages; both forms of exist share one.
  const CHAR16 *Reported;
  FUNCTION_KIND Kind;
};

// "exists" before "exist", as both are recognised by the beginning of the word.
constexpr FUNCTION_NAME kFunctions[] = {
    {u"isint", u"isint", FUNCTION_KIND::IsInt},
    {u"exists", u"exist(s)", FUNCTION_KIND::Exist},
    {u"exist", u"exist(s)", FUNCTION_KIND::Exist},
    {u"available", u"available", FUNCTION_KIND::Available},
    {u"profile", u"profile", FUNCTION_KIND::Profile},
};

BOOLEAN FunctionValue(FUNCTION_KIND Kind, const CHAR16 *Argument) {
  switch (Kind) {
    case FUNCTION_KIND::IsInt:
      return ShellTextIsNumber(Argument, FALSE);
    case FUNCTION_KIND::Exist:
      return !EFI_ERROR(ShellFileIsPresent(Argument));
    case FUNCTION_KIND::Available:
      return IsAvailable(Argument);
    case FUNCTION_KIND::Profile:
      return ProfileIsRegistered(Argument);
  }
  return FALSE;
}

// isint(), exists()/exist(), exist NAME, available() and profile(): the whole statement.
FUNCTION_RESULT EvaluateFunction(CHAR16 *const *Words, UINTN Count, BOOLEAN *Value) {
  const CHAR16 *Word = Words[0];
  for (const FUNCTION_NAME &Function : kFunctions) {
    // A fresh copy for each candidate, as a match moves the pointer. If exist were tried first,
    // exists(a) would leave "s(a)" here and its parenthesis would not be found.
    const CHAR16 *Rest = Word;
    if (!StartsWith(&Rest, Function.Name)) {
      continue;
    }
    CHAR16 *Argument = ParenthesisText(Word, Rest);
    // A function is a whole statement: a word after it is a mistake, not ignored.
    BOOLEAN Valid = Argument != nullptr && Count == 1;
    const CHAR16 *Name = Argument;
    // Only exist and exists may take their name as a separate word. Rest must be at its end, so
    // that this form is not mixed with a parenthesis that failed to parse.
    if (Argument == nullptr && Function.Kind == FUNCTION_KIND::Exist && *Rest == u'\0' &&
        Count == 2) {
      Name = Words[1];
      Valid = TRUE;
    }
    if (Valid) {
      *Value = FunctionValue(Function.Kind, Name);
    } else {
      ReportSyntax(STR_SYNTAX_IN, Function.Reported);
    }
    // Name may point at the caller's word instead, so the release goes by Argument, which is the
    // only text owned here.
    if (Argument != nullptr) {
      FreePool(Argument);
    }
    // Failed means the message has already been printed; the caller must not go on to read the
    // words as a comparison.
    return Valid ? FUNCTION_RESULT::Evaluated : FUNCTION_RESULT::Failed;
  }
  return FUNCTION_RESULT::NotAFunction;
}

// efierror(n), pierror(n), oemerror(n), or the word itself. FALSE after reporting a broken
// error-mapping item.
BOOLEAN ReadItem(const CHAR16 *Word, IF_ITEM *Item) {
  Item->Text = Word;
  Item->IsMapped = FALSE;
  for (const ERROR_MAPPING &Mapping : kErrorMappings) {
    const CHAR16 *Rest = Word;
    if (!StartsWith(&Rest, Mapping.Name)) {
      continue;
    }
    const CHAR16 *Close = nullptr;
    CHAR16 *Number = nullptr;
    // The number runs to the first closing parenthesis. A missing parenthesis and a failed
    // allocation both leave Number NULL and end in the syntax report below.
    if (StartsWith(&Rest, u"(") && (Close = StrStr(Rest, u")")) != nullptr) {
      UINTN Length = static_cast<UINTN>(Close - Rest);
      Number = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
      if (Number != nullptr) {
        CopyMem(Number, Rest, Length * sizeof(CHAR16));
        Number[Length] = u'\0';
      }
    }
    // efierror(5) becomes 0x8000000000000005 and pierror(5) becomes 0xA000000000000005, so the
    // same code in two classes compares unequal.
    BOOLEAN Valid = Number != nullptr && ShellTextIsNumber(Number, FALSE);
    if (Valid) {
      // Each class keeps its own top bits, so the three mappings of one code differ.
      SetMappedValue(Item, ShellTextToUintn(Number) | Mapping.Class);
    } else {
      ReportSyntax(STR_SYNTAX_IN, Mapping.Name);
    }
    if (Number != nullptr) {
      FreePool(Number);
    }
    return Valid;
  }
  return TRUE;
}

// A negative number is returned as its two's complement bits: -1 gives all 64 bits set. Compare
// then chooses whether to read those bits as signed or unsigned.
UINT64 NumberValue(const CHAR16 *Text) {
  if (*Text == u'-') {
    return static_cast<UINT64>(-static_cast<INT64>(ShellTextToUintn(Text + 1)));
  }
  return ShellTextToUintn(Text);
}

// The signed and unsigned operators share their cases, because the difference lies in T. Callers
// must pick T to suit the operator.
template <typename T>
BOOLEAN Holds(COMPARISON Comparison, T First, T Second) {
  switch (Comparison) {
    case COMPARISON::Gt:
    case COMPARISON::Ugt:
      return First > Second;
    case COMPARISON::Lt:
    case COMPARISON::Ult:
      return First < Second;
    case COMPARISON::Eq:
      return First == Second;
    case COMPARISON::Ne:
      return First != Second;
    case COMPARISON::Ge:
    case COMPARISON::Uge:
      return First >= Second;
    case COMPARISON::Le:
    case COMPARISON::Ule:
      return First <= Second;
  }
  return FALSE;
}

BOOLEAN IsUnsigned(COMPARISON Comparison) {
  return Comparison == COMPARISON::Ugt || Comparison == COMPARISON::Ult ||
         Comparison == COMPARISON::Uge || Comparison == COMPARISON::Ule;
}

BOOLEAN Compare(IF_ITEM *First, IF_ITEM *Second, COMPARISON Comparison, const IF_OPTIONS &Options) {
  // A status code that carries no class ("lasterror" of a command is the code alone) matches
  // a mapped item of any class; two classes never match each other.
  if (First->IsMapped != Second->IsMapped) {
    IF_ITEM *Mapped = First->IsMapped ? First : Second;
    const IF_ITEM *Other = First->IsMapped ? Second : First;
    // With "0x5 eq efierror(5)" the plain side has no class bits, so the mapped side drops from
    // 0x8000000000000005 to 0x5 and the two are equal. A plain 0x8000000000000005 keeps the class
    // in the comparison, and so does -1, whose top bits are set.
    if (ShellTextIsNumber(Other->Text, FALSE) && (NumberValue(Other->Text) & kClassBits) == 0) {
      SetMappedValue(Mapped, Mapped->Value & ~kClassBits);
    }
  }
  // Both sides must be numbers; one that is not makes the whole comparison textual. So 10 lt 9 is
  // FALSE as numbers, but TRUE under /s, where the character 1 sorts before 9.
  if (!Options.Strings && ShellTextIsNumber(First->Text, FALSE) &&
      ShellTextIsNumber(Second->Text, FALSE)) {
    UINT64 A = NumberValue(First->Text);
    UINT64 B = NumberValue(Second->Text);
    // For -1 and 1, lt holds in the signed reading, while ult does not, since -1 is then the
    // largest 64-bit value.
    return IsUnsigned(Comparison)
               ? Holds<UINT64>(Comparison, A, B)
               : Holds<INT64>(Comparison, static_cast<INT64>(A), static_cast<INT64>(B));
  }
  // With /i only the comparison without case counts: "a ne A" is FALSE then.
  INTN Order = Options.CaseInsensitive ? ShellCommandCompareNames(First->Text, Second->Text)
                                       : StrCompare(First->Text, Second->Text);
  // The sign of Order stands for the relation, so it is compared with 0. It stays signed even for
  // ugt and its kin, which on text therefore act like gt and the rest.
  return Holds<INTN>(Comparison, Order, 0);
}

// Words [First, End): FALSE after reporting a syntax error.
BOOLEAN EvaluateStatement(CHAR16 *const *Argv, UINTN First, UINTN End, const IF_OPTIONS &Options,
                          BOOLEAN *Value) {
  UINTN Index = First;
  const CHAR16 *Word = Argv[Index];
  BOOLEAN Negate = StartsWith(&Word, u"not");
  Index += Negate ? 1 : 0;
  UINTN Count = End - Index;
  // A lone "not" leaves no words to evaluate. This must come before EvaluateFunction, which reads
  // the first word without checking the count.
  if (Count == 0) {
    ReportSyntax(STR_SYNTAX_IN, Argv[First]);
    return FALSE;
  }
  BOOLEAN Result = FALSE;
  FUNCTION_RESULT Function = EvaluateFunction(Argv + Index, Count, &Result);
  if (Function == FUNCTION_RESULT::Failed) {
    return FALSE;
  }
  if (Function == FUNCTION_RESULT::NotAFunction) {
    if (Count < 3) {
      ReportSyntax(STR_SYNTAX_IN, Argv[Index]);
      return FALSE;
    }
    IF_ITEM Item1;
    IF_ITEM Item2;
    if (!ReadItem(Argv[Index], &Item1)) {
      return FALSE;
    }
    // Set instead of returning at once, so that surplus words, an unknown operator and a broken
    // second item can all be reported in one run.
    BOOLEAN Failed = FALSE;
    if (Count > 3) {
      ReportSyntax(STR_SYNTAX_AFTER, Argv[Index + 2]);
      Failed = TRUE;
    }
    const OPERATOR_NAME *Operator = nullptr;
    for (const OPERATOR_NAME &Candidate : kOperators) {
      // Taken afresh each time round, so that every candidate is tested from the start of the
      // word.
      const CHAR16 *Rest = Argv[Index + 1];
      if (StartsWith(&Rest, Candidate.Name)) {
        Operator = &Candidate;
        break;
      }
    }
    if (Operator == nullptr) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_OPERATOR_NOT_FOUND, gShellLevel1HiiHandle,
                                Argv[Index + 1]);
      Failed = TRUE;
    }
    // ReadItem stands first so that its report is printed even when Failed is set. Past this line
    // Operator is not NULL.
    if (!ReadItem(Argv[Index + 2], &Item2) || Failed) {
      return FALSE;
    }
    Result = Compare(&Item1, &Item2, Operator->Comparison, Options);
  }
  *Value = Negate ? !Result : Result;
  return TRUE;
}

SHELL_STATUS ApplyResult(BOOLEAN Result, const CHAR16 *Word) {
  if (EFI_ERROR(IfSkipToElseOrEndif(Result))) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_IF_SYNTAX_AFTER, gShellLevel1HiiHandle, u"if",
                              Word);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Works strictly from left to right, with no precedence between and and or. Result holds the value
// of all statements so far.
SHELL_STATUS RunCondition(CHAR16 *const *Argv, UINTN Argc, UINTN Start, const IF_OPTIONS &Options) {
  BOOLEAN Result = FALSE;
  BOOLEAN First = TRUE;
  BOOLEAN JoinedByOr = FALSE;
  for (UINTN Index = Start; Index < Argc;) {
    if (WordIs(Argv[Index], u"then")) {
      if (Index + 1 != Argc) {
        (VOID)
            ShellPrintStringId(-1, -1, nullptr, STR_IF_THEN_NOT_LAST, gShellLevel1HiiHandle, u"if");
        return SHELL_INVALID_PARAMETER;
      }
      return ApplyResult(Result, Argv[Index]);
    }
    // The first word of a statement is not tested as a joining word, so each statement has at
    // least one word for EvaluateStatement to read.
    UINTN End = Index + 1;
    while (End < Argc && !IsJoiner(Argv[End])) {
      End++;
    }
    // The words ran out before a joining word, so the last statement is not evaluated and the
    // missing then is reported below.
    if (End == Argc) {
      break;
    }
    BOOLEAN Value = FALSE;
    if (!EvaluateStatement(Argv, Index, End, Options, &Value)) {
      return SHELL_INVALID_PARAMETER;
    }
    Result = First ? Value : (JoinedByOr ? (Result || Value) : (Result && Value));
    First = FALSE;
    BOOLEAN Or = WordIs(Argv[End], u"or");
    BOOLEAN And = !Or && WordIs(Argv[End], u"and");
    // A TRUE value before or, or a FALSE one before and, settles the condition at once and the
    // later statements are not evaluated. In "1 eq 2 and 1 eq 1 or 1 eq 1 then" the first
    // statement already makes it FALSE, whatever follows the or.
    if ((Or && Result) || (And && !Result)) {
      return ApplyResult(Result, Argv[Index]);
    }
    JoinedByOr = Or;
    // A then is not stepped over: the next turn of the loop must see it to check its place and
    // apply the result.
    Index = Or || And ? End + 1 : End;
  }
  // Also a condition whose last joining word leaves it open: it has no "then" to end it.
  Level1ReportNoMatch(u"Then", u"If");
  return SHELL_INVALID_PARAMETER;
}

// else and endif take no words and must close an if above them.
SHELL_STATUS CheckClosingWord(const CHAR16 *Name) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  // Argv[0] is the command itself, so any count above one means extra words. The binding has to
  // come first, since it provides the parameters read here.
  if (gEfiShellParametersProtocol->Argc > 1) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!Level1InScript()) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, Name);
    return SHELL_UNSUPPORTED;
  }
  return SHELL_SUCCESS;
}

}  // namespace

[[nodiscard]] EFI_STATUS StatementStartsWith(const CHAR16 **Place, const CHAR16 *Keyword,
                                             BOOLEAN *Match) {
  *Match = FALSE;
  const CHAR16 *Word = *Place;
  UINTN Length = StrLen(Keyword);
  // Makes sure the word is at least as long as the keyword, so that the copy below cannot read
  // past its terminator. A shorter word is simply no match, not an error.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Word[Index] == u'\0') {
      return EFI_SUCCESS;
    }
  }
  CHAR16 Inline[16];
  // The comparison takes whole strings, so the beginning of the word is copied out and terminated.
  // Keywords of up to 15 characters use the stack.
  CHAR16 *Copy = Length < sizeof(Inline) / sizeof(Inline[0])
                     ? Inline
                     : static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, Word, Length * sizeof(CHAR16));
  Copy[Length] = u'\0';
  *Match = ShellCommandCompareNames(Copy, Keyword) == 0;
  if (Copy != Inline) {
    FreePool(Copy);
  }
  if (*Match) {
    Word += Length;
    while (*Word == u' ') {
      Word++;
    }
    *Place = Word;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS IfSkipToElseOrEndif(BOOLEAN Result) {
  if (Result) {
    return EFI_SUCCESS;
  }
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr || Script->CurrentCommand == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Depth = 1;
  LIST_LINK *Head = &Script->CommandList;
  // Starts below the current if, which Depth already counts as 1. In "if, if, else, endif, else"
  // after it are one nested if at depth 2, whose else is passed over, and the endif that brings
  // Depth back to 1 before the final else matches.
  for (LIST_LINK *Link = Script->CurrentCommand->Link.ForwardLink; Link != Head && Link != nullptr;
       Link = Link->ForwardLink) {
    SCRIPT_LINE_WORD Word(reinterpret_cast<SCRIPT_LINE *>(Link));
    BOOLEAN Sought = FALSE;
    if (Word.Is(u"if")) {
      Depth++;
    } else if (Depth == 1 && Word.Is(u"else")) {
      Sought = TRUE;
    } else if (Word.Is(u"endif")) {
      Sought = --Depth == 0;
    }
    if (Sought) {
      // The else or endif itself is stepped over and does not run. This is also why CmdElse is not
      // reached after a FALSE condition.
      Script->CurrentCommand = reinterpret_cast<SCRIPT_LINE *>(Link->ForwardLink);
      // When the match is the last line, the next link is the list head, which is no SCRIPT_LINE,
      // so Reset must not be written through it.
      if (Link->ForwardLink != Head) {
        Script->CurrentCommand->Reset = TRUE;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

SHELL_STATUS EFIAPI CmdIf(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  if (!Level1InScript()) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"if");
    return SHELL_UNSUPPORTED;
  }
  CHAR16 *const *Argv = gEfiShellParametersProtocol->Argv;
  UINTN Argc = gEfiShellParametersProtocol->Argc;
  if (Argc <= 2) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  // Checked before the condition is evaluated, so an if without its endif fails even when the
  // condition would be TRUE.
  if (!ScriptMoveToTag(ScriptNextLines, u"endif", u"if", nullptr, ShellCommandCurrentScript(), TRUE,
                       TRUE, FALSE)) {
    Level1ReportNoMatch(u"EndIf", u"If");
    return SHELL_DEVICE_ERROR;
  }
  // Options lead the words; the third word counts only when more follow.
  IF_OPTIONS Options = {};
  UINTN Start = 1;
  // In "if /i /s a eq b then" Start stops at 3, on the first word of the condition. The same
  // option may be repeated, and the first word that is neither ends the options.
  while (Start <= 3 && Start < Argc && (Start < 3 || Argc > 3)) {
    if (WordIs(Argv[Start], u"/i")) {
      Options.CaseInsensitive = TRUE;
    } else if (WordIs(Argv[Start], u"/s")) {
      Options.Strings = TRUE;
    } else {
      break;
    }
    Start++;
  }
  return RunCondition(Argv, Argc, Start, Options);
}

SHELL_STATUS EFIAPI CmdElse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SHELL_STATUS Result = CheckClosingWord(u"Else");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  // Both upward searches must succeed: one pairs each if with an endif, the other pairs it with an
  // else.
  if (!ScriptMoveToTag(ScriptPreviousLines, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE) ||
      !ScriptMoveToTag(ScriptPreviousLines, u"if", u"else", nullptr, Script, FALSE, TRUE, FALSE)) {
    Level1ReportNoMatch(u"If", u"Else");
    return SHELL_DEVICE_ERROR;
  }
  // Reached by the run only after the TRUE branch: on to the endif, which runs next.
  if (!ScriptMoveToTag(ScriptNextLines, u"endif", u"if", nullptr, Script, FALSE, FALSE, FALSE)) {
    Level1ReportNoMatch(u"EndIf", u"Else");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// Only checks that an if stands above; after a TRUE branch without else the run simply passes
// through here.
SHELL_STATUS EFIAPI CmdEndif(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SHELL_STATUS Result = CheckClosingWord(u"Endif");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (!ScriptMoveToTag(ScriptPreviousLines, u"if", u"endif", nullptr, ShellCommandCurrentScript(),
                       FALSE, TRUE, FALSE)) {
    Level1ReportNoMatch(u"If", u"EndIf");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
