// The menu options of the form being shown (one per statement, three per date or time), what
// they take on the screen, which can be chosen, the walks the loop moves the highlight with, and
// the highlight memory that survives between ShowForm calls.
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

// The head links to itself, which is an empty list, so walks and FreeMenuOptions work even before
// BuildMenuOptions has run.
constinit LIST_LINK gMenuOption = {&gMenuOption, &gMenuOption};
// Holds ids, indexes and copied opcodes rather than option pointers, because FreeMenuOptions
// destroys the options. The two opcode copies are owned here and released by FreeSavedOpCodes.
constinit HIGHLIGHT_INFO gHighligthMenuInfo = {};
constinit BOOLEAN RestoreHighlight = FALSE;
constinit DISPLAY_FORM_DATA *gFormData = nullptr;
constinit DISPLAY_USER_INPUT *gUserInput = nullptr;
constinit EFI_HII_HANDLE gLastHiiHandle = nullptr;
constinit EFI_GUID gLastFormSetGuid = {};
constinit UINT16 gLastFormId = 0;

namespace {

BOOLEAN IsQuestionOpCode(UINT8 Op) {
  switch (Op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOLEAN IsDateOrTime(const DISPLAY_MENU_OPTION *MenuOption) {
  UINT8 Op = MenuOption->Statement->OpCode->OpCode;
  return Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP;
}

// Reads low byte first, so the bytes 34 12 give 0x1234. An opcode too short to hold the field
// yields 0, which callers take as no id.
UINT16 ReadUint16(const EFI_IFR_OP_HEADER *OpCode, UINTN Offset) {
  if (OpCode->Length < Offset + 2) {
    return 0;
  }
  const auto *Bytes = (const UINT8 *)OpCode;
  return (UINT16)(Bytes[Offset] | Bytes[Offset + 1] << 8);
}

// Lengths are compared first, so CompareMem stays within both opcodes. Separate statements can
// have equal bytes, which is why an occurrence index goes with this test.
BOOLEAN SameOpCodeBytes(const EFI_IFR_OP_HEADER *First, const EFI_IFR_OP_HEADER *Second) {
  return First->Length == Second->Length && CompareMem(First, Second, First->Length) == 0;
}

// EntryNumber counts statements, not options: a date that comes third gives three options that
// share number 2 and have Sequence 0, 1 and 2.
VOID AddStatementMenuOptions(DISPLAY_STATEMENT *Statement, UINT16 *EntryNumber, BOOLEAN Nested) {
  EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  // A statement without a prompt gets an empty one.
  EFI_STRING_ID Prompt = ReadUint16(OpCode, offsetof(EFI_IFR_SUBTITLE, Statement));
  BOOLEAN DateOrTime = OpCode->OpCode == EFI_IFR_DATE_OP || OpCode->OpCode == EFI_IFR_TIME_OP;
  UINTN Count = DateOrTime ? 3 : 1;
  for (UINTN Sequence = 0; Sequence < Count; Sequence++) {
    auto *MenuOption = (DISPLAY_MENU_OPTION *)AllocateZeroedPool(sizeof(DISPLAY_MENU_OPTION));
    ASSERT(MenuOption != nullptr);
    if (MenuOption == nullptr) {
      return;
    }
    MenuOption->Signature = UI_MENU_OPTION_SIGNATURE;
    // The handle and the form's gray-out come from gFormData, not from a parameter, so that global
    // must be set before BuildMenuOptions runs.
    MenuOption->Handle = gFormData->HiiHandle;
    MenuOption->Statement = Statement;
    MenuOption->EntryNumber = *EntryNumber;
    MenuOption->Description = GetFormString(Prompt);
    MenuOption->Grayed = (Statement->Attribute &
                          (HII_DISPLAY_STATEMENT_GRAYOUT | HII_DISPLAY_STATEMENT_LOCK)) != 0 ||
                         (gFormData->Attribute & HII_DISPLAY_GRAYOUT) != 0;
    MenuOption->ReadOnly = (Statement->Attribute & HII_DISPLAY_STATEMENT_READONLY) != 0;
    MenuOption->IsQuestion = IsQuestionOpCode(OpCode->OpCode);
    MenuOption->Sequence = Sequence;
    MenuOption->Nested = Nested;
    if (DateOrTime) {
      // The three fields share one row. Skips of 0, 0 and 1 make walks that add up Skip count it
      // once.
      MenuOption->Skip = Sequence < 2 ? 0 : 1;
    } else {
      UINT16 Adjust;
      // GetPromptWidth reads Statement and Nested, so both must be set before this call.
      UINTN Lines = CountLines(MenuOption->Description, GetPromptWidth(MenuOption, &Adjust));
      // An empty prompt still takes its row.
      MenuOption->Skip = Lines > 0 ? Lines : 1;
    }
    InsertNodeAtTail(&gMenuOption, &MenuOption->Link);
  }
  (*EntryNumber)++;
}

// The option matching saved identity: question id, else opcode bytes and occurrence index.
BOOLEAN MatchesSaved(DISPLAY_MENU_OPTION *MenuOption, UINT16 QuestionId,
                     const EFI_IFR_OP_HEADER *OpCode, UINTN Index) {
  const EFI_IFR_OP_HEADER *Own = MenuOption->Statement->OpCode;
  if (QuestionId != 0) {
    return QuestionIdOf(Own) == QuestionId;
  }
  if (OpCode == nullptr || !SameOpCodeBytes(Own, OpCode)) {
    return FALSE;
  }
  // Index 0 needs no counting: the callers walk from the head of the list, so the first equal
  // opcode they meet is the first occurrence.
  return Index == 0 || OpCodeOccurrenceIndex(Own) == Index;
}

// The copy outlives the form's own data. If the allocation fails the result is null, and
// MatchesSaved then finds no match.
EFI_IFR_OP_HEADER *CopyOpCode(const EFI_IFR_OP_HEADER *OpCode) {
  return (EFI_IFR_OP_HEADER *)AllocatePoolCopy(OpCode->Length, OpCode);
}

VOID FreeSavedOpCodes() {
  if (gHighligthMenuInfo.HLTOpCode != nullptr) {
    FreePool(gHighligthMenuInfo.HLTOpCode);
  }
  if (gHighligthMenuInfo.TOSOpCode != nullptr) {
    FreePool(gHighligthMenuInfo.TOSOpCode);
  }
  // Cleared pointers let this run again without freeing the same copy twice.
  gHighligthMenuInfo.HLTOpCode = nullptr;
  gHighligthMenuInfo.TOSOpCode = nullptr;
}

}  // namespace

// A question opcode has a 2-byte header and an 11-byte question header, 13 bytes in all, with the
// id at offset 6. Shorter opcodes have no question id and report 0.
UINT16 QuestionIdOf(const EFI_IFR_OP_HEADER *OpCode) {
  return OpCode->Length >= 13 ? ReadUint16(OpCode, 6) : 0;
}

VOID BuildMenuOptions(DISPLAY_FORM_DATA *FormData) {
  // This resets the head without freeing anything, so options from an earlier form must go through
  // FreeMenuOptions first or they leak.
  InitListHeadUnchecked(&gMenuOption);
  UINT16 EntryNumber = 0;
  const LIST_LINK *Head = &FormData->StatementList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    auto *Statement = CR(Link, DISPLAY_STATEMENT, DisplayLink, DISPLAY_STATEMENT_SIGNATURE);
    // Skipping a GUID statement also skips its nested statements and uses up no entry number.
    if (Statement->OpCode->OpCode == EFI_IFR_GUID_OP) {
      continue;
    }
    AddStatementMenuOptions(Statement, &EntryNumber, FALSE);
    const LIST_LINK *Nested = &Statement->NestedStatementList;
    for (LIST_LINK *Inner = Nested->ForwardLink; Inner != Nested; Inner = Inner->ForwardLink) {
      auto *Child = CR(Inner, DISPLAY_STATEMENT, DisplayLink, DISPLAY_STATEMENT_SIGNATURE);
      if (Child->OpCode->OpCode != EFI_IFR_GUID_OP) {
        AddStatementMenuOptions(Child, &EntryNumber, TRUE);
      }
    }
  }
}

// Each option owns its Description, but Statement belongs to the form data and is left alone. Any
// link into the list that a caller still holds is invalid afterwards.
VOID FreeMenuOptions() {
  while (gMenuOption.ForwardLink != &gMenuOption) {
    LIST_LINK *Link = gMenuOption.ForwardLink;
    DISPLAY_MENU_OPTION *MenuOption = MenuOptionFromLink(Link);
    RemoveListNode(Link);
    if (MenuOption->Description != nullptr) {
      FreePool(MenuOption->Description);
    }
    FreePool(MenuOption);
  }
}

// Returns the cells a prompt line may use and reports the layout in AdjustValue: 1 for a prompt
// beside a value, 2 for a prompt across both blocks, 3 for a modal form. With blocks of 30 and 26
// cells, layout 1 gives 29 and layout 2 gives 54.
UINTN GetPromptWidth(DISPLAY_MENU_OPTION *MenuOption, UINT16 *AdjustValue) {
  UINTN AreaWidth = StatementArea.RightColumn - StatementArea.LeftColumn;
  if (IsModalForm(gFormData)) {
    *AdjustValue = 3;
    UINTN Margins = 2u * ModalMargin + 6;
    return AreaWidth > Margins ? AreaWidth - Margins : 1;
  }
  const EFI_IFR_OP_HEADER *OpCode = MenuOption->Statement->OpCode;
  BOOLEAN PromptOnly;
  switch (OpCode->OpCode) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      PromptOnly = TRUE;
      break;
    case EFI_IFR_TEXT_OP:
      // A text statement without a second text has nothing for the value column, so its prompt may
      // spread over it.
      PromptOnly = ReadUint16(OpCode, offsetof(EFI_IFR_TEXT, TextTwo)) == 0;
      break;
    default:
      PromptOnly = FALSE;
      break;
  }
  UINTN Width;
  if (PromptOnly) {
    *AdjustValue = 2;
    Width = PromptBlockWidth + OptionBlockWidth - 2u;
  } else {
    *AdjustValue = 1;
    Width = PromptBlockWidth > 1 ? PromptBlockWidth - 1u : 1u;
  }
  // Nested prompts get two cells less. A width of 3 or less becomes 1, so the subtraction cannot
  // reach 0 or wrap.
  if (MenuOption->Nested) {
    Width = Width > 3 ? Width - 2 : 1;
  }
  return Width;
}

BOOLEAN HasValueColumn(DISPLAY_MENU_OPTION *MenuOption) {
  UINT16 Adjust;
  (VOID) GetPromptWidth(MenuOption, &Adjust);
  return IsModalForm(gFormData) || Adjust == 1;
}

// Works only while Row still has its initial 0. Date and time keep the Skips they were built with.
// Prompt and value stand side by side, so Skip becomes the larger line count: a 2-line prompt with
// a 5-line value takes 5. Since it takes a maximum, repeated calls do not add up.
VOID RefreshOptionLineCount(DISPLAY_MENU_OPTION *MenuOption) {
  if (MenuOption->Row != 0 || IsDateOrTime(MenuOption)) {
    return;
  }
  UINTN Width = OptionBlockWidth > 1 ? OptionBlockWidth - 1u : 1u;
  CHAR16 *Value = nullptr;
  if (!EFI_ERROR(ProcessStatementValue(MenuOption, FALSE, &Value, TRUE)) && Value != nullptr) {
    UINTN Lines = CountLines(Value, Width);
    MenuOption->Skip = Lines > MenuOption->Skip ? Lines : MenuOption->Skip;
  }
  // Value is released whatever the status was, as it may have been set in either case.
  if (Value != nullptr) {
    FreePool(Value);
  }
  const EFI_IFR_OP_HEADER *OpCode = MenuOption->Statement->OpCode;
  if (OpCode->OpCode == EFI_IFR_TEXT_OP) {
    EFI_STRING_ID Second = ReadUint16(OpCode, offsetof(EFI_IFR_TEXT, TextTwo));
    if (Second != 0) {
      CHAR16 *Text = GetFormString(Second);
      UINTN Lines = CountLines(Text, Width);
      MenuOption->Skip = Lines > MenuOption->Skip ? Lines : MenuOption->Skip;
      FreePool(Text);
    }
  }
}

BOOLEAN IsOptionSelectable(DISPLAY_MENU_OPTION *MenuOption) {
  const EFI_IFR_OP_HEADER *OpCode = MenuOption->Statement->OpCode;
  if (OpCode->OpCode == EFI_IFR_SUBTITLE_OP || MenuOption->Grayed || MenuOption->ReadOnly) {
    return FALSE;
  }
  // A visible prompt settles the question, so the value is fetched only for options with an empty
  // one.
  if (MenuOption->Description != nullptr && MenuOption->Description[0] != 0) {
    return TRUE;
  }
  CHAR16 *Value = nullptr;
  EFI_STATUS Status = ProcessStatementValue(MenuOption, FALSE, &Value, FALSE);
  BOOLEAN HasValue = !EFI_ERROR(Status) && Value != nullptr && GetDisplayWidth(Value) > 2;
  if (Value != nullptr) {
    FreePool(Value);
  }
  if (HasValue) {
    return TRUE;
  }
  if (OpCode->OpCode == EFI_IFR_TEXT_OP) {
    EFI_STRING_ID Second = ReadUint16(OpCode, offsetof(EFI_IFR_TEXT, TextTwo));
    if (Second != 0) {
      CHAR16 *Text = GetFormString(Second);
      BOOLEAN HasText = Text[0] != 0;
      FreePool(Text);
      return HasText;
    }
  }
  return FALSE;
}

// Walks from *Position, that option included, to the first selectable one and returns the lines
// covered, the found option's own among them. A 1-line unselectable option followed by a 2-line
// selectable one gives 3 if GapToTop is at least 3. When the list ends first, the result is -1 and
// *Position is the last option visited.
INTN MoveToSelectable(BOOLEAN GoUp, LIST_LINK **Position, UINTN GapToTop, BOOLEAN FindInForm) {
  LIST_LINK *Link = *Position;
  LIST_LINK *Last = Link;
  UINTN Distance = 0;
  while (Link != &gMenuOption) {
    DISPLAY_MENU_OPTION *MenuOption = MenuOptionFromLink(Link);
    // Skip must be up to date before it is measured against the gap, or a long value would count
    // as too few lines.
    RefreshOptionLineCount(MenuOption);
    if (Distance + MenuOption->Skip > GapToTop) {
      // Farther than the gap: stop here, or in the form at the option before it.
      if (FindInForm && Link != *Position) {
        Link = GoUp ? Link->ForwardLink : Link->BackLink;
      }
      *Position = Link;
      return (INTN)Distance;
    }
    Distance += MenuOption->Skip;
    if (IsOptionSelectable(MenuOption)) {
      *Position = Link;
      return (INTN)Distance;
    }
    // Remembered so that running off the list leaves *Position on an option instead of the list
    // head.
    Last = Link;
    Link = GoUp ? Link->BackLink : Link->ForwardLink;
  }
  *Position = Last;
  return -1;
}

// Finds the option that is Gap lines above Position. SkipValue is the number of its first lines
// that are scrolled off: with Gap 5 and options of 2 and then 4 lines above, 2 + 4 - 5 gives 1.
LIST_LINK *FindTopOfScreen(LIST_LINK *Position, UINTN Gap, UINTN *SkipValue) {
  *SkipValue = 0;
  if (Gap == 0) {
    return Position;
  }
  UINTN Used = 0;
  for (LIST_LINK *Link = Position->BackLink; Link != &gMenuOption; Link = Link->BackLink) {
    DISPLAY_MENU_OPTION *MenuOption = MenuOptionFromLink(Link);
    RefreshOptionLineCount(MenuOption);
    if (Used + MenuOption->Skip >= Gap && MenuOption->Skip > 0) {
      *SkipValue = Used + MenuOption->Skip - Gap;
      return Link;
    }
    Used += MenuOption->Skip;
  }
  // Fewer than Gap lines lie above, so the screen starts at the first option with nothing skipped.
  return gMenuOption.ForwardLink;
}

VOID AdjustDateTimeField(BOOLEAN Up, LIST_LINK **Position) {
  if (*Position == nullptr || *Position == &gMenuOption) {
    return;
  }
  DISPLAY_MENU_OPTION *MenuOption = MenuOptionFromLink(*Position);
  if (!IsDateOrTime(MenuOption)) {
    return;
  }
  // Goes to the first field when Up, else to the last: from Sequence 2 that is two steps back or
  // none forward. It relies on the three options being neighbours, as AddStatementMenuOptions
  // inserts them.
  UINTN Steps = Up ? MenuOption->Sequence : 2 - MenuOption->Sequence;
  for (; Steps > 0; Steps--) {
    *Position = Up ? (*Position)->BackLink : (*Position)->ForwardLink;
  }
}

UINTN OpCodeOccurrenceIndex(const EFI_IFR_OP_HEADER *OpCode) {
  UINTN Index = 0;
  for (LIST_LINK *Link = gMenuOption.ForwardLink; Link != &gMenuOption; Link = Link->ForwardLink) {
    const EFI_IFR_OP_HEADER *Other = MenuOptionFromLink(Link)->Statement->OpCode;
    // The pointer test comes before the byte test so that the opcode does not count itself. The
    // third of three identical statements gets 2.
    if (Other == OpCode) {
      break;
    }
    if (SameOpCodeBytes(Other, OpCode)) {
      Index++;
    }
  }
  return Index;
}

VOID ClearHighlightInfo() {
  // The copies must be freed before the structure is zeroed, or their pointers would be lost.
  FreeSavedOpCodes();
  ZeroMem(&gHighligthMenuInfo, sizeof(gHighligthMenuInfo));
}

VOID SaveHighlightInfo(LIST_LINK *Highlight, LIST_LINK *Top, UINTN SkipValue) {
  if (Highlight == nullptr || Highlight == &gMenuOption || Top == nullptr) {
    ClearHighlightInfo();
    if (gUserInput != nullptr) {
      gUserInput->SelectedStatement = nullptr;
    }
    return;
  }
  // This also leaves both opcode pointers null, so a statement saved by question id carries no
  // stale copy.
  FreeSavedOpCodes();
  HIGHLIGHT_INFO &Info = gHighligthMenuInfo;
  Info.HiiHandle = gFormData->HiiHandle;
  Info.FormId = gFormData->FormId;
  Info.SkipValue = (UINT16)SkipValue;
  DISPLAY_MENU_OPTION *Option = MenuOptionFromLink(Highlight);
  const EFI_IFR_OP_HEADER *OpCode = Option->Statement->OpCode;
  Info.HLTQuestionId = QuestionIdOf(OpCode);
  Info.HLTIndex = 0;
  if (Info.HLTQuestionId == 0) {
    Info.HLTOpCode = CopyOpCode(OpCode);
    Info.HLTIndex = OpCodeOccurrenceIndex(OpCode);
  }
  // The three fields of a date or time have the same question id, so only Sequence tells which one
  // was highlighted.
  Info.HLTSequence = Option->Sequence;
  const EFI_IFR_OP_HEADER *TopOpCode = MenuOptionFromLink(Top)->Statement->OpCode;
  Info.TOSQuestionId = QuestionIdOf(TopOpCode);
  Info.TOSIndex = 0;
  if (Info.TOSQuestionId == 0) {
    Info.TOSOpCode = CopyOpCode(TopOpCode);
    Info.TOSIndex = OpCodeOccurrenceIndex(TopOpCode);
  }
  gUserInput->SelectedStatement = Option->Statement;
}

LIST_LINK *FindHighlightOption(DISPLAY_STATEMENT *Statement) {
  for (LIST_LINK *Link = gMenuOption.ForwardLink; Link != &gMenuOption; Link = Link->ForwardLink) {
    DISPLAY_MENU_OPTION *MenuOption = MenuOptionFromLink(Link);
    // A given Statement overrides the saved highlight, and its first option is returned, which for
    // a date or time is the first field.
    if (Statement != nullptr) {
      if (MenuOption->Statement == Statement) {
        return Link;
      }
      continue;
    }
    const HIGHLIGHT_INFO &Info = gHighligthMenuInfo;
    if (MenuOption->Sequence == Info.HLTSequence &&
        MatchesSaved(MenuOption, Info.HLTQuestionId, Info.HLTOpCode, Info.HLTIndex)) {
      return Link;
    }
  }
  return nullptr;
}

LIST_LINK *FindSavedTopOfScreen(LIST_LINK *Highlight) {
  const HIGHLIGHT_INFO &Info = gHighligthMenuInfo;
  UINTN Rows = StatementArea.BottomRow - StatementArea.TopRow - 2;
  for (LIST_LINK *Link = gMenuOption.ForwardLink; Link != &gMenuOption; Link = Link->ForwardLink) {
    DISPLAY_MENU_OPTION *MenuOption = MenuOptionFromLink(Link);
    if (!MatchesSaved(MenuOption, Info.TOSQuestionId, Info.TOSOpCode, Info.TOSIndex)) {
      continue;
    }
    // The highlight must lie within a screen from it.
    UINTN Lines = 0;
    // Adds up the lines from the candidate through the highlight. With TopRow 4 and BottomRow 22
    // there are 16 rows: 18 lines with SkipValue 2 just fit, while 19 do not and give null.
    for (LIST_LINK *Walk = Link; Walk != &gMenuOption; Walk = Walk->ForwardLink) {
      DISPLAY_MENU_OPTION *Option = MenuOptionFromLink(Walk);
      RefreshOptionLineCount(Option);
      Lines += Option->Skip;
      if (Walk == Highlight) {
        UINTN Shown = Lines > Info.SkipValue ? Lines - Info.SkipValue : 0;
        return Shown <= Rows ? Link : nullptr;
      }
    }
    // The highlight was not met on the way down, so it lies above the saved top and that top
    // cannot be used.
    return nullptr;
  }
  return nullptr;
}

// Applies the same identity test as MatchesSaved but to a statement, so the field of a date or
// time plays no part. A nonzero index is checked against gMenuOption, which must therefore be
// built.
BOOLEAN StatementMatchesSavedHighlight(DISPLAY_STATEMENT *Statement) {
  const HIGHLIGHT_INFO &Info = gHighligthMenuInfo;
  if (Info.HLTQuestionId != 0) {
    return QuestionIdOf(Statement->OpCode) == Info.HLTQuestionId;
  }
  if (Info.HLTOpCode == nullptr || !SameOpCodeBytes(Statement->OpCode, Info.HLTOpCode)) {
    return FALSE;
  }
  return Info.HLTIndex == 0 || OpCodeOccurrenceIndex(Statement->OpCode) == Info.HLTIndex;
}
