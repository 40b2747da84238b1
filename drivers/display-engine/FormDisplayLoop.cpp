// ShowForm: the menu drawn under the frame, the highlight moved and scrolled by the keys, the
// help of the highlighted statement paged beside it, and the return to the browser as soon as
// something happened that it must act on. The states are those of a small machine, numbered
// as the loop's design names them.
#include "DisplayEngineStrings.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Step runs one state and returns the next, and ShowForm's loop ends at Exit. A plain key press
// goes ReadKey, MapOperation, one of the action states, Draw, Highlight, Help, ResetOperation and
// back to ReadKey. Nothing has no case of its own in Step and falls to the default, which goes to
// Draw.
enum class Control {
  ClearArea = 0,
  Draw = 2,
  Highlight = 3,
  Help = 4,
  ResetOperation = 5,
  ReadKey = 6,
  MapOperation = 7,
  Choose = 8,
  Escape = 9,
  Left = 10,
  Right = 11,
  Up = 12,
  PageUp = 13,
  PageDown = 14,
  Down = 15,
  Nothing = 16,
  Exit = 17,
  HotKey = 18,
};

// The request decoded from a key, held in ScreenOperation between ReadKey and MapOperation.
// ResetOperation sets it back to None, so an ignored key maps to Nothing instead of repeating the
// previous request.
enum class Operation { None, Select, Up, Down, Left, Right, Reset, PageUp, PageDown, HotKey };

// Working state of one ShowForm call. The defaults make the first pass paint the whole menu and
// build the help text. The links point into gMenuOption, so they are valid until FreeMenuOptions
// runs.
struct Loop {
  LIST_LINK *NewPos = nullptr;       // highlighted option, NULL with an empty menu
  LIST_LINK *TopOfScreen = nullptr;  // first option on screen
  UINTN SkipValue = 0;               // lines of TopOfScreen hidden above the screen
  // The option that now carries the highlight on the console, NULL when none does. After a move
  // without a repaint it differs from NewPos, and the Highlight state then redraws these two
  // options instead of the whole menu.
  LIST_LINK *DrawnHighlight = nullptr;
  // Repaint asks DrawMenu for the full menu and NewLine asks UpdateHelp for a new help text. Both
  // are cleared after the Help state, since UpdateHelp still reads them.
  BOOLEAN Repaint = TRUE;
  BOOLEAN NewLine = TRUE;
  Operation ScreenOperation = Operation::None;
  // Points into the form's HotKeyList and is not owned here. ReadKey sets it before it requests
  // Operation::HotKey, which is what the HotKey state relies on.
  DISPLAY_HOT_KEY *HotKey = nullptr;
  // One pool buffer holding HelpLineCount lines spaced HelpLineWidth characters apart, so line n
  // starts at HelpLines + n * HelpLineWidth. FreeHelp releases it.
  CHAR16 *HelpLines = nullptr;
  UINTN HelpLineCount = 0;
  UINTN HelpLineWidth = 0;
  // Counts from 0 and stays below HelpPageCount. UpdateHelp sets it back to 0 when it builds a new
  // text.
  UINTN HelpPage = 0;
  UINTN HelpPageCount = 1;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The top row holds the up arrow and row Bm - 1 the down arrow, with the options between them.
// With a TopRow of 4 and a BottomRow of 20, options use rows 5 to 18, so R is 14 and M is 13. The
// arithmetic is unsigned, so the area needs at least one option row for M not to wrap.
UINTN Tm() { return StatementArea.TopRow; }
UINTN Bm() { return StatementArea.BottomRow; }
// Option rows (Tm + 1 to Bm - 2) and one less.
UINTN R() { return Bm() - 2 - Tm(); }
UINTN M() { return R() - 1; }

BOOLEAN MenuEmpty() { return gMenuOption.ForwardLink == &gMenuOption; }
LIST_LINK *FirstOption() { return gMenuOption.ForwardLink; }
LIST_LINK *LastOption() { return gMenuOption.BackLink; }
DISPLAY_MENU_OPTION *Option(LIST_LINK *Link) { return MenuOptionFromLink(Link); }

UINTN Margin() { return IsModalForm(gFormData) ? ModalMargin : 0; }
UINTN MenuLeft() { return StatementArea.LeftColumn + Margin(); }
// One past the last column of the menu rows, the help column left out.
UINTN MenuRight() {
  // A modal form has no help column, so its menu runs to the right margin.
  if (IsModalForm(gFormData)) {
    return StatementArea.RightColumn - Margin();
  }
  // The comparison keeps the unsigned subtraction from wrapping when the help column is as wide as
  // the screen.
  return ScreenWindow.RightColumn > gHelpBlockWidth ? ScreenWindow.RightColumn - gHelpBlockWidth
                                                    : ScreenWindow.RightColumn;
}
UINTN ArrowColumn() {
  return StatementArea.LeftColumn + PromptBlockWidth + OptionBlockWidth + 1 + Margin();
}

// Line of Link's first line relative to row Tm + 1 (negative above the screen).
INTN OptionStart(Loop &State, LIST_LINK *Link) {
  // The hidden lines of the top option lie above the screen, so counting starts below zero. With
  // SkipValue 2 and a top option of 5 lines, the top option starts at -2 and the next one at 3.
  // TopOfScreen must not be NULL here.
  INTN Offset = -(INTN)State.SkipValue;
  for (LIST_LINK *Walk = State.TopOfScreen; Walk != &gMenuOption; Walk = Walk->ForwardLink) {
    if (Walk == Link) {
      return Offset;
    }
    RefreshOptionLineCount(Option(Walk));
    Offset += (INTN)Option(Walk)->Skip;
  }
  // Link is not at or below the top, so the walk goes upwards. The lines are subtracted before the
  // comparison because the result is the first line of Link, not its end.
  Offset = -(INTN)State.SkipValue;
  for (LIST_LINK *Walk = State.TopOfScreen->BackLink; Walk != &gMenuOption; Walk = Walk->BackLink) {
    RefreshOptionLineCount(Option(Walk));
    Offset -= (INTN)Option(Walk)->Skip;
    if (Walk == Link) {
      return Offset;
    }
  }
  // Reached when Link is not in the list at all.
  return 0;
}

// One past the last line, so an option ends on the screen when this is at most R(). OptionStart
// does not refresh the line count of Link itself; a caller that needs a current count refreshes it
// first, as MoveDown does for the next option.
INTN OptionEnd(Loop &State, LIST_LINK *Link) {
  return OptionStart(State, Link) + (INTN)Option(Link)->Skip;
}

// The list head is not embedded in a menu option, so it has to be ruled out before Option converts
// the link.
BOOLEAN Selectable(LIST_LINK *Link) {
  return Link != nullptr && Link != &gMenuOption && IsOptionSelectable(Option(Link));
}

// Reads a little-endian 16-bit field byte by byte, because opcode fields need not be aligned:
// bytes 0x34, 0x12 give 0x1234. An opcode that ends before the field yields 0, which the callers
// take as no string.
UINT16 OpCodeUint16(const EFI_IFR_OP_HEADER *OpCode, UINTN Offset) {
  if (OpCode->Length < Offset + 2) {
    return 0;
  }
  const auto *Bytes = (const UINT8 *)OpCode;
  return (UINT16)(Bytes[Offset] | Bytes[Offset + 1] << 8);
}

BOOLEAN IsDateTime(DISPLAY_MENU_OPTION *MenuOption) {
  UINT8 Op = MenuOption->Statement->OpCode->OpCode;
  return Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP;
}

// Text at Column, the highlight on the text only, padded to Width cells in the line attribute.
VOID DrawMenuText(DISPLAY_MENU_OPTION *MenuOption, const CHAR16 *Text, UINTN Row, UINTN Width,
                  BOOLEAN Highlight, UINTN Column) {
  if (!Highlight) {
    SetMenuLineAttribute(MenuOption, FALSE);
    DrawTextAtWidth(Column, Row, Text, Width);
    return;
  }
  // The text is drawn in the highlight attribute, then the line attribute is set again before the
  // padding, so the bar ends with the text.
  SetAttribute(ATTR_HIGHLIGHT);
  DrawTextAt(Column, Row, Text);
  SetMenuLineAttribute(MenuOption, FALSE);
  // Halving the display width and taking off one gives the cells of the text: a width of 12 is 5
  // cells. With a Width of 20 that leaves 15 cells to pad; a text that already fills Width gets no
  // padding.
  UINTN Cells = GetDisplayWidth(Text) / 2 - 1;
  if (Width > Cells) {
    DrawFormattedAt(Width - Cells, (UINTN)-1, 0, u"");
  }
}

// Draws Text's lines in the value column from the option's row; returns how many it has.
UINTN DrawValueLines(DISPLAY_MENU_OPTION *MenuOption, const CHAR16 *Text, UINTN SkipLine,
                     UINTN LastRow, UINTN Width, BOOLEAN Highlight) {
  // Glyph and Index carry the splitter's position from one call to the next, so they are set once
  // before the loop.
  UINTN Glyph = 1;
  UINTN Index = 0;
  UINTN Count = 0;
  UINTN Row = MenuOption->Row;
  CHAR16 *Line = nullptr;
  // Lines are split one cell narrower than the block. The lower limit of 1 keeps the width from
  // becoming zero or wrapping when the block is that narrow.
  UINTN SplitWidth = OptionBlockWidth > 1 ? OptionBlockWidth - 1u : 1u;
  while (NextLineByWidth(Text, SplitWidth, &Glyph, &Index, &Line) != 0) {
    // Lines above the screen or below LastRow are counted but not drawn, because the caller needs
    // the full height. Row advances with drawn lines alone, so the first visible line lands on the
    // option's row.
    if (Count >= SkipLine && Row <= LastRow) {
      DrawMenuText(MenuOption, Line, Row, Width, Highlight, MenuOption->OptCol);
      Row++;
    }
    // The splitter hands over a separate buffer per line, which is freed whether or not the line
    // was drawn.
    FreePool(Line);
    Count++;
  }
  return Count;
}

// Removes the blanks that place a date or time field, moving OptCol over them, and blanks a
// field its opcode hides.
VOID PlaceDateTimeField(DISPLAY_MENU_OPTION *MenuOption, CHAR16 *Text, BOOLEAN UpdateCol) {
  // Leading width control characters stay where they are; the blanks to remove come after them.
  UINTN Read = 0;
  while (Text[Read] == NARROW_CHAR || Text[Read] == WIDE_CHAR) {
    Read++;
  }
  UINTN Blanks = 0;
  while (Text[Read + Blanks] == u' ') {
    Blanks++;
  }
  // DrawMenu passes TRUE right after it has reset OptCol. RedrawOption passes FALSE because OptCol
  // already includes the blanks, and adding them again would shift the field to the right at each
  // redraw.
  if (UpdateCol) {
    MenuOption->OptCol += Blanks;
  }
  // The rest of the text, terminator included, moves left in the same buffer. Four blanks before
  // "05" leave "05" at the front, and an OptCol of 40 becomes 44 when it is updated.
  UINTN Write = Read;
  for (UINTN From = Read + Blanks;; From++) {
    Text[Write++] = Text[From];
    if (Text[From] == 0) {
      break;
    }
  }
  const UINT8 *OpCode = (const UINT8 *)MenuOption->Statement->OpCode;
  // Byte 13 follows the opcode header and the question header and holds the date or time flags. A
  // shorter opcode counts as having no flags, so nothing is hidden.
  UINT8 Flags = MenuOption->Statement->OpCode->Length > 13 ? OpCode[13] : 0;
  static constexpr UINT8 kDateBits[] = {EFI_QF_DATE_MONTH_SUPPRESS, EFI_QF_DATE_DAY_SUPPRESS,
                                        EFI_QF_DATE_YEAR_SUPPRESS};
  static constexpr UINT8 kTimeBits[] = {EFI_QF_TIME_HOUR_SUPPRESS, EFI_QF_TIME_MINUTE_SUPPRESS,
                                        EFI_QF_TIME_SECOND_SUPPRESS};
  BOOLEAN Date = MenuOption->Statement->OpCode->OpCode == EFI_IFR_DATE_OP;
  // Sequence must be 0, 1 or 2; it picks the suppress bit of month, day, year or of hour, minute,
  // second.
  UINT8 Bit = (Date ? kDateBits : kTimeBits)[MenuOption->Sequence];
  if ((Flags & Bit) == 0) {
    return;
  }
  // Characters are replaced by blanks rather than removed, so the width of the field and the place
  // of its separators stay the same.
  for (CHAR16 *Walk = Text; *Walk != 0; Walk++) {
    if ((*Walk >= u'0' && *Walk <= u'9') || *Walk == u'?' || *Walk == u'[') {
      *Walk = u' ';
    }
  }
}

// Draws the value, then the prompt, then the second text of a text opcode, and finally blanks what
// the shorter column leaves. Row, Col and OptCol must be set beforehand. SkipLine is the number of
// the option's lines hidden above the screen and SkipWidth the blank cells before the prompt. Skip
// may grow to the lines found here, which DrawMenu uses to place the next option.
[[nodiscard]] EFI_STATUS DrawMenuOption(DISPLAY_MENU_OPTION *MenuOption, UINTN SkipWidth,
                                        UINTN BeginCol, UINTN SkipLine, UINTN LastRow,
                                        BOOLEAN Highlight, BOOLEAN UpdateCol) {
  SetMenuLineAttribute(MenuOption, FALSE);
  CHAR16 *Value = nullptr;
  // With Selected FALSE this asks for the text to show; RunEditor makes the same call with TRUE to
  // edit. A failure returns before any text of the option is drawn.
  EFI_STATUS Status = ProcessStatementValue(MenuOption, FALSE, &Value, FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN DateOrTime = IsDateTime(MenuOption);
  if (Value != nullptr && DateOrTime) {
    PlaceDateTimeField(MenuOption, Value, UpdateCol);
  }
  // A display width of 2 is zero cells by the same halving as in DrawMenuText, so such a text
  // counts as no value and leaves the highlight to the prompt.
  BOOLEAN HasValue = Value != nullptr && GetDisplayWidth(Value) > 2;
  const EFI_IFR_OP_HEADER *OpCode = MenuOption->Statement->OpCode;
  EFI_STRING_ID SecondId =
      OpCode->OpCode == EFI_IFR_TEXT_OP ? OpCodeUint16(OpCode, offsetof(EFI_IFR_TEXT, TextTwo)) : 0;
  // One text gets the highlight: the value if there is one, else a non-empty prompt, else the
  // second text.
  BOOLEAN PromptHighlight = Highlight && !HasValue && MenuOption->Description != nullptr &&
                            MenuOption->Description[0] != 0;
  BOOLEAN SecondHighlight = Highlight && !HasValue && !PromptHighlight;

  UINTN ValueLines = 0;
  if (Value != nullptr) {
    UINTN Width = OptionBlockWidth;
    if (DateOrTime) {
      // The first two fields are padded to exactly their own cells, since wider padding would
      // overwrite the next field on the row. The last field may pad further to the right: a block
      // of 30 gives it 23 cells.
      Width = MenuOption->Sequence == 2 ? (OptionBlockWidth > 7 ? OptionBlockWidth - 7u : 1u)
                                        : GetDisplayWidth(Value) / 2 - 1;
    }
    ValueLines = DrawValueLines(MenuOption, Value, SkipLine, LastRow, Width, Highlight && HasValue);
    // Date and time fields keep the Skip they came with. Their fields are separate options on a
    // shared line, and raising it here could make DrawMenu step down a row between them.
    if (!DateOrTime && ValueLines > MenuOption->Skip) {
      MenuOption->Skip = ValueLines;
    }
    FreePool(Value);
  }

  UINT16 Adjust;
  UINTN PromptWidth = GetPromptWidth(MenuOption, &Adjust);
  UINTN PromptLines = 0;
  // The later fields of a date or time share the prompt of the first, so they draw none.
  if (MenuOption->Sequence == 0) {
    const CHAR16 *Prompt = MenuOption->Description;
    if (Prompt == nullptr || Prompt[0] == 0) {
      if (SkipLine == 0 && MenuOption->Row <= LastRow) {
        SetMenuLineAttribute(MenuOption, FALSE);
        // An empty prompt still clears its cells, from BeginCol to the end of the prompt column,
        // and counts as one line. With Col 5, BeginCol 2, a prompt width of 30 and no adjustment,
        // that is 33 cells.
        DrawFormattedAt(MenuOption->Col + PromptWidth + Adjust - BeginCol, BeginCol,
                        MenuOption->Row, u"");
      }
      PromptLines = 1;
    } else {
      UINTN Glyph = 1;
      UINTN Index = 0;
      UINTN Row = MenuOption->Row;
      BOOLEAN First = TRUE;
      CHAR16 *Line = nullptr;
      while (NextLineByWidth(Prompt, PromptWidth, &Glyph, &Index, &Line) != 0) {
        if (PromptLines >= SkipLine && Row <= LastRow) {
          SetMenuLineAttribute(MenuOption, FALSE);
          // The indentation is blanked before the triangle is drawn, because the triangle sits
          // inside it, two columns left of the prompt.
          DrawFormattedAt(SkipWidth, BeginCol, Row, u"");
          // First refers to the first visible line, so a reference whose upper lines are scrolled
          // away still shows its mark. The check on Col keeps the column from wrapping below zero.
          if (First && OpCode->OpCode == EFI_IFR_REF_OP && MenuOption->Col >= 2) {
            DrawCharAt(MenuOption->Col - 2, Row, GEOMETRICSHAPE_RIGHT_TRIANGLE);
          }
          First = FALSE;
          DrawMenuText(MenuOption, Line, Row, PromptWidth + Adjust, PromptHighlight,
                       MenuOption->Col);
          Row++;
        }
        FreePool(Line);
        PromptLines++;
      }
    }
    if (!DateOrTime && PromptLines > MenuOption->Skip) {
      MenuOption->Skip = PromptLines;
    }
  }

  // This text takes the place of the value in the option column, so its line count replaces
  // ValueLines for the blanking below.
  if (SecondId != 0) {
    CHAR16 *Second = GetFormString(SecondId);
    ValueLines =
        DrawValueLines(MenuOption, Second, SkipLine, LastRow, OptionBlockWidth, SecondHighlight);
    if (ValueLines > MenuOption->Skip) {
      MenuOption->Skip = ValueLines;
    }
    FreePool(Second);
  }

  // Blank the lines that the shorter of the two columns leaves.
  if (!DateOrTime && HasValueColumn(MenuOption) && PromptLines != ValueLines) {
    SetMenuLineAttribute(MenuOption, FALSE);
    BOOLEAN ValueShorter = ValueLines < PromptLines;
    UINTN From = ValueShorter ? ValueLines : PromptLines;
    for (UINTN Line = From; Line < MenuOption->Skip; Line++) {
      if (Line < SkipLine) {
        continue;
      }
      UINTN Row = MenuOption->Row + Line - SkipLine;
      if (Row > LastRow) {
        break;
      }
      if (ValueShorter) {
        DrawFormattedAt(OptionBlockWidth, MenuOption->OptCol, Row, u"");
      } else {
        DrawFormattedAt(PromptWidth + Adjust, MenuOption->Col, Row, u"");
      }
    }
  }
  return EFI_SUCCESS;
}

// Paints the arrow rows and the options from TopOfScreen until the rows are used up, storing the
// Row, Col and OptCol that RedrawOption later reuses. The first option that fails to draw ends the
// painting with its status.
[[nodiscard]] EFI_STATUS DrawMenu(Loop &State) {
  SetAttribute(ATTR_MENU);
  UINTN Left = MenuLeft();
  UINTN Right = IsModalForm(gFormData) ? MenuRight() : StatementArea.RightColumn;
  FillArea(Left, Right, Tm(), Tm(), ATTR_MENU);
  // Cleared first and set again when the highlighted option has been drawn, so it stays NULL if
  // NewPos is off the screen or cannot be selected.
  State.DrawnHighlight = nullptr;
  // NULL stands for an empty menu: the rows are cleared and no arrows are drawn.
  if (State.TopOfScreen == nullptr) {
    FillArea(Left, MenuRight(), Tm() + 1, Bm() - 1, ATTR_MENU);
    return EFI_SUCCESS;
  }
  if (State.TopOfScreen->BackLink != &gMenuOption) {
    SetAttribute(ATTR_ARROW);
    DrawCharAt(ArrowColumn(), Tm(), ARROW_UP);
  }
  UINTN Row = Tm() + 1;
  UINTN LastRow = Bm() - 2;
  LIST_LINK *Link = State.TopOfScreen;
  BOOLEAN Cut = FALSE;
  for (; Link != &gMenuOption; Link = Link->ForwardLink) {
    DISPLAY_MENU_OPTION *MenuOption = Option(Link);
    // The position is set before drawing because DrawMenuOption reads it. A nonzero Row also tells
    // OnScreen that the option has been drawn.
    MenuOption->Row = Row;
    MenuOption->Col = Left + 3 + (MenuOption->Nested ? 2 : 0);
    // OptCol starts from the column base at each painting, so PlaceDateTimeField can add the
    // field's blanks to it.
    MenuOption->OptCol = StatementArea.LeftColumn + PromptBlockWidth + 3 + Margin();
    UINTN SkipLine = Link == State.TopOfScreen ? State.SkipValue : 0;
    BOOLEAN Highlight = Link == State.NewPos && IsOptionSelectable(MenuOption);
    EFI_STATUS Status = DrawMenuOption(MenuOption, MenuOption->Col - Left, Left, SkipLine, LastRow,
                                       Highlight, TRUE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Highlight) {
      State.DrawnHighlight = Link;
    }
    // Taken after DrawMenuOption, which may have raised Skip. The lines hidden above the screen
    // use no rows.
    UINTN Lines = MenuOption->Skip > SkipLine ? MenuOption->Skip - SkipLine : 0;
    Row += Lines;
    // Row is now one past the option. With LastRow 18, two lines from row 17 give 19, an exact
    // fit, while three lines give 20 and the option is cut off. Both end the loop, but a cut
    // option needs the down arrow even if it is the last.
    if (Row > LastRow + 1) {
      Cut = TRUE;
    }
    if (Row > LastRow) {
      break;
    }
  }
  // When the loop ran through the whole list, Link is the list head and nothing follows.
  BOOLEAN More = Cut || (Link != &gMenuOption && Link->ForwardLink != &gMenuOption);
  if (Row <= LastRow) {
    FillArea(Left, MenuRight(), Row, LastRow, ATTR_MENU);
  }
  FillArea(Left, MenuRight(), Bm() - 1, Bm() - 1, ATTR_MENU);
  if (More) {
    SetAttribute(ATTR_ARROW);
    DrawCharAt(ArrowColumn(), Bm() - 1, ARROW_DOWN);
  }
  return EFI_SUCCESS;
}

// Tests the first line of the option, so a top option with hidden lines does not count as on
// screen. The test on Row excludes options that have no stored position yet.
BOOLEAN OnScreen(Loop &State, LIST_LINK *Link) {
  if (Link == nullptr || State.TopOfScreen == nullptr) {
    return FALSE;
  }
  INTN Start = OptionStart(State, Link);
  return Start >= 0 && Start < (INTN)R() && Option(Link)->Row != 0;
}

// Draws one option again at the position DrawMenu stored, with its highlight on or off. Its
// callers check OnScreen first, because a stale Row would put the text over another option.
[[nodiscard]] EFI_STATUS RedrawOption(Loop &State, LIST_LINK *Link, BOOLEAN Highlight) {
  DISPLAY_MENU_OPTION *MenuOption = Option(Link);
  UINTN Left = MenuLeft();
  UINTN SkipLine = Link == State.TopOfScreen ? State.SkipValue : 0;
  return DrawMenuOption(MenuOption, MenuOption->Col - Left, Left, SkipLine, Bm() - 2, Highlight,
                        FALSE);
}

VOID FreeHelp(Loop &State) {
  if (State.HelpLines != nullptr) {
    FreePool(State.HelpLines);
  }
  // Clearing the pointer and the count lets this run again without freeing twice, as it does on a
  // help rebuild and once more when ShowForm ends.
  State.HelpLines = nullptr;
  State.HelpLineCount = 0;
}

// The help text of the highlighted option, with the date/time failure note when its first field
// could not be read.
CHAR16 *HelpTextOf(Loop &State) {
  // NULL means no help. Otherwise the result is a pool copy that the caller frees.
  if (MenuEmpty() || State.NewPos == nullptr) {
    return nullptr;
  }
  DISPLAY_MENU_OPTION *MenuOption = Option(State.NewPos);
  const EFI_IFR_OP_HEADER *OpCode = MenuOption->Statement->OpCode;
  // The statement header holds the prompt id and then the help id, two bytes each, so the help id
  // lies two bytes after the start of that header.
  EFI_STRING_ID HelpId = OpCodeUint16(OpCode, offsetof(EFI_IFR_SUBTITLE, Statement) + 2);
  CHAR16 *Help = nullptr;
  if (HelpId != 0 && IsOptionSelectable(MenuOption)) {
    Help = GetFormString(HelpId);
  }
  const QUESTION_VALUE &Value = MenuOption->Statement->CurrentValue;
  // A month or hour of 0xFF marks a date or time that could not be read.
  BOOLEAN Failed = (OpCode->OpCode == EFI_IFR_DATE_OP && Value.Value.date.Month == 0xFF) ||
                   (OpCode->OpCode == EFI_IFR_TIME_OP && Value.Value.time.Hour == 0xFF);
  if (!Failed) {
    return Help;
  }
  CHAR16 *Note = GetEngineString(STR_DATE_TIME_FAILED, gHiiHandle);
  if (Help == nullptr) {
    return Note;
  }
  // Both lengths plus one terminator: a help of 10 characters and a note of 20 need 31.
  UINTN Size = StrLen(Help) + StrLen(Note) + 1;
  auto *Joined = (CHAR16 *)AllocateZeroedPool(Size * sizeof(CHAR16));
  // If the allocation fails, both parts are still freed and NULL is returned, so the help column
  // shows neither.
  if (Joined != nullptr) {
    (VOID) StrCpyS(Joined, Size, Help);
    (VOID) StrCatS(Joined, Size, Note);
  }
  FreePool(Help);
  FreePool(Note);
  return Joined;
}

// Draws the current page in one of four layouts: the whole text when it fits, one line and a
// marker in a very low window, a first page with a marker below, or a later page with a marker
// above and, unless it is the last, one below. Row and Shown advance inside the two lambdas, so
// the order of their calls is the order on the screen.
VOID DrawHelpPage(Loop &State) {
  UINTN Column = ScreenWindow.RightColumn - gHelpBlockWidth;
  UINTN Rows = R();
  UINTN Shown = 0;
  UINTN Row = Tm() + 1;
  SetAttribute(ATTR_SUBTITLE);
  auto DrawLine = [&](UINTN Line) {
    SetAttribute(ATTR_SUBTITLE);
    DrawTextAtWidth(Column, Row++, State.HelpLines + Line * State.HelpLineWidth, gHelpBlockWidth);
    Shown++;
  };
  auto DrawMore = [&](EFI_STRING_ID Id) {
    CHAR16 *More = GetEngineString(Id, gHiiHandle);
    UINTN Cells = GetDisplayWidth(More) / 2 - 1;
    // A help column narrower than the text shows none of it.
    SetAttribute(ATTR_SUBTITLE);
    // The row is cleared first, since another page may have left help text there.
    DrawFormattedAt(gHelpBlockWidth, Column, Row, u"");
    // The marker ends one column before the right edge, so it needs its own cells and that free
    // column to fit.
    if (Cells + 1 < gHelpBlockWidth) {
      SetAttribute(ATTR_MORE);
      DrawTextAt(ScreenWindow.RightColumn - 1 - Cells, Row, More);
    }
    Row++;
    Shown++;
    FreePool(More);
  };
  if (State.HelpLineCount <= Rows) {
    for (UINTN Line = 0; Line < State.HelpLineCount; Line++) {
      DrawLine(Line);
    }
  } else if (M() <= 1) {
    // Two rows: one line per page and the way on.
    DrawLine(State.HelpPage);
    DrawMore(State.HelpPage + 1 < State.HelpPageCount ? STR_MORE_DOWN : STR_MORE_UP);
  } else if (State.HelpPage == 0) {
    // M() text lines and the marker together fill the R() rows.
    for (UINTN Line = 0; Line < M(); Line++) {
      DrawLine(Line);
    }
    DrawMore(STR_MORE_DOWN);
  } else {
    DrawMore(STR_MORE_UP);
    UINTN First = (M() - 1) * State.HelpPage + 1;
    for (UINTN Line = First; Line < First + M() - 1 && Line < State.HelpLineCount; Line++) {
      DrawLine(Line);
    }
    if (State.HelpPage + 1 < State.HelpPageCount) {
      DrawMore(STR_MORE_DOWN);
    }
  }
  // Clears the rows that a longer text or a fuller page may have used before.
  if (Shown < Rows) {
    FillArea(Column, ScreenWindow.RightColumn, Tm() + 1 + Shown, Tm() + Rows, ATTR_SUBTITLE);
  }
  SetCursor(ScreenWindow.RightColumn - 1, Bm() - 2);
}

VOID UpdateHelp(Loop &State) {
  if (IsModalForm(gFormData) || gHelpBlockWidth < 2) {
    return;
  }
  // Paging with D or U arrives here with both flags FALSE, so the text is kept and the page just
  // chosen is drawn. A repaint or a new highlight rebuilds the text and starts at its first page.
  if (State.Repaint || State.NewLine) {
    FreeHelp(State);
    CHAR16 *Text = HelpTextOf(State);
    // With no help text the splitter gets the STR_EMPTY text instead of NULL, so the column is
    // still redrawn and the previous help goes away.
    State.HelpLineCount = SplitHelpText(Text != nullptr ? Text : EngineText(STR_EMPTY),
                                        &State.HelpLineWidth, &State.HelpLines);
    if (Text != nullptr) {
      FreePool(Text);
    }
    State.HelpPage = 0;
    UINTN Rows = R();
    if (State.HelpLineCount <= Rows) {
      State.HelpPageCount = 1;
    } else if (M() <= 1) {
      // Such a window has room for one line beside the marker, so there are as many pages as
      // lines.
      State.HelpPageCount = State.HelpLineCount;
    } else {
      UINTN Rest = State.HelpLineCount - M();
      // The lines after page 0 are divided by M() - 1 and rounded up. With M 13 and 30 lines, Rest
      // is 17 and (17 + 11) / 12 is 2, which makes 3 pages.
      State.HelpPageCount = 1 + (Rest + M() - 2) / (M() - 1);
    }
  }
  DrawHelpPage(State);
}

// The screen starts at the first option even when the highlight lands further down, so titles or
// texts above the first question stay visible. An empty menu leaves both links NULL.
VOID ChooseFirstSelectable(Loop &State) {
  State.SkipValue = 0;
  if (MenuEmpty()) {
    State.NewPos = State.TopOfScreen = nullptr;
    return;
  }
  State.TopOfScreen = FirstOption();
  LIST_LINK *Position = FirstOption();
  (VOID) MoveToSelectable(FALSE, &Position, M(), TRUE);
  State.NewPos = Position;
}

// Puts the highlighted option at the bottom of the screen, with as much as possible of what
// precedes it above. With 14 rows and an option of 3 lines, FindTopOfScreen is asked for a top 11
// lines higher. An option that fills the screen becomes the top itself.
VOID TopFromHighlight(Loop &State) {
  DISPLAY_MENU_OPTION *MenuOption = Option(State.NewPos);
  RefreshOptionLineCount(MenuOption);
  State.SkipValue = 0;
  if (MenuOption->Skip < M() + 1) {
    State.TopOfScreen = FindTopOfScreen(State.NewPos, M() + 1 - MenuOption->Skip, &State.SkipValue);
  } else {
    State.TopOfScreen = State.NewPos;
  }
  // The top must not be a later field of a date or time, because the prompt is drawn with the
  // first field.
  AdjustDateTimeField(TRUE, &State.TopOfScreen);
}

VOID RestoreSavedHighlight(Loop &State) {
  // With NULL the search uses the saved highlight instead of a given statement. If the option is
  // gone, the choice falls back to the first selectable one.
  State.NewPos = FindHighlightOption(nullptr);
  if (State.NewPos == nullptr) {
    ChooseFirstSelectable(State);
    return;
  }
  RefreshOptionLineCount(Option(State.NewPos));
  State.TopOfScreen = FindSavedTopOfScreen(State.NewPos);
  if (State.TopOfScreen != nullptr) {
    AdjustDateTimeField(TRUE, &State.TopOfScreen);
    // The saved line offset belongs to the saved top option, so it is restored only together with
    // it.
    State.SkipValue = gHighligthMenuInfo.SkipValue;
  } else {
    TopFromHighlight(State);
  }
}

// Both values are compared because form ids are unique within a form set, not across packages.
BOOLEAN IsRememberedForm() {
  return gHighligthMenuInfo.HiiHandle == gFormData->HiiHandle &&
         gHighligthMenuInfo.FormId == gFormData->FormId;
}

// Picks the first highlight in this order: none for an empty menu, the saved one after a requested
// restore of the same form, the browser's statement, then the first selectable option. NewPos and
// TopOfScreen must be set here before the first Step.
VOID ChooseHighlight(Loop &State) {
  if (MenuEmpty()) {
    State.NewPos = State.TopOfScreen = nullptr;
  } else if (RestoreHighlight && IsRememberedForm()) {
    RestoreSavedHighlight(State);
  } else if (gFormData->HighlightedStatement != nullptr) {
    // When the browser names the statement that was highlighted last, the saved screen is brought
    // back as well, so the menu does not jump.
    if (IsRememberedForm() && StatementMatchesSavedHighlight(gFormData->HighlightedStatement)) {
      RestoreSavedHighlight(State);
    } else {
      State.NewPos = FindHighlightOption(gFormData->HighlightedStatement);
      // A statement the form does not show: the first one is highlighted instead.
      if (State.NewPos == nullptr) {
        ChooseFirstSelectable(State);
      } else {
        TopFromHighlight(State);
      }
    }
  } else {
    ChooseFirstSelectable(State);
  }
  // The request serves one call. Clearing it here also lets ShowForm tell at its end whether it
  // was raised while this form was being shown.
  RestoreHighlight = FALSE;
  SaveHighlightInfo(State.NewPos, State.TopOfScreen, State.SkipValue);
  ShowCursor(FALSE);
}

// Common end of the vertical and page moves. It clears the input error mark, puts top and
// highlight on the first field of a date or time, saves the position and asks for new help. Left
// and Right skip it, since it would undo a move between fields.
VOID EndMove(Loop &State) {
  UpdateStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
  AdjustDateTimeField(TRUE, &State.TopOfScreen);
  AdjustDateTimeField(TRUE, &State.NewPos);
  SaveHighlightInfo(State.NewPos, State.TopOfScreen, State.SkipValue);
  State.NewLine = TRUE;
}

VOID MoveUp(Loop &State) {
  LIST_LINK *Old = State.NewPos;
  LIST_LINK *Current = State.NewPos;
  // From a later field, the link before it is still the same date or time; going to the first
  // field makes BackLink leave the question.
  AdjustDateTimeField(TRUE, &Current);
  LIST_LINK *Previous = Current->BackLink;
  BOOLEAN Found = FALSE;
  if (Previous != &gMenuOption) {
    INTN Start = OptionStart(State, Current);
    // Gap is the number of lines visible above the current option, with zero when it starts above
    // the screen.
    UINTN Gap = Start > 0 ? (UINTN)Start : 0;
    Found = MoveToSelectable(TRUE, &Previous, Gap, FALSE) >= 0;
  }
  // Nothing above can be reached. If the start of the form is not showing, it is scrolled into
  // view and the highlight stays; pressing Up again then wraps to the end of the form.
  if (!Found) {
    if (State.TopOfScreen != FirstOption() || State.SkipValue != 0) {
      State.TopOfScreen = FirstOption();
      State.SkipValue = 0;
    } else {
      LIST_LINK *Last = LastOption();
      State.TopOfScreen = FindTopOfScreen(Last, M(), &State.SkipValue);
      (VOID) MoveToSelectable(TRUE, &Last, M(), TRUE);
      State.NewPos = Last;
    }
    State.Repaint = TRUE;
    return;
  }
  State.NewPos = Previous;
  // The target starts above the screen, so it becomes the top with none of its lines hidden.
  if (OptionStart(State, State.NewPos) < 0) {
    State.TopOfScreen = State.NewPos;
    AdjustDateTimeField(TRUE, &State.TopOfScreen);
    State.SkipValue = 0;
    State.Repaint = TRUE;
  }
  // Text that cannot be selected has come into view. The highlight stays on the old question if
  // everything from that text to the end of the question spans at most M() lines; otherwise it
  // moves on so that scrolling can continue.
  if (!Selectable(State.NewPos) && Selectable(Old)) {
    INTN Lines = OptionEnd(State, Old) - OptionStart(State, State.NewPos);
    if (Lines <= (INTN)M()) {
      State.NewPos = Old;
    }
  }
}

// Moves the top down by Overflow lines, dropping whole options first and then hiding part of one.
// With an overflow of 3, a top option of 2 lines and a next one of 4, the next becomes the top
// with SkipValue 1.
VOID ScrollDownBy(Loop &State, UINTN Overflow) {
  while (Overflow > 0 && State.TopOfScreen != &gMenuOption) {
    // Scrolling stops at the highlighted option, so its first line stays visible even if it is
    // taller than the screen.
    if (State.TopOfScreen == State.NewPos) {
      State.SkipValue = 0;
      return;
    }
    DISPLAY_MENU_OPTION *Top = Option(State.TopOfScreen);
    UINTN Remaining = Top->Skip > State.SkipValue ? Top->Skip - State.SkipValue : 0;
    if (Overflow < Remaining) {
      State.SkipValue += Overflow;
      return;
    }
    Overflow -= Remaining;
    State.TopOfScreen = State.TopOfScreen->ForwardLink;
    State.SkipValue = 0;
  }
}

// FALSE when the move lands on an option that ends on the screen but cannot be chosen: the loop
// moves down again from it.
BOOLEAN MoveDown(Loop &State) {
  LIST_LINK *Old = State.NewPos;
  LIST_LINK *Current = State.NewPos;
  // From an earlier field, ForwardLink would stay inside the same date or time, so the move starts
  // from its last field.
  AdjustDateTimeField(FALSE, &Current);
  LIST_LINK *Next = Current->ForwardLink;
  BOOLEAN Wrap = Next == &gMenuOption;
  if (!Wrap) {
    INTN End = OptionEnd(State, Current);
    // The search is limited to the lines free below the current option. If that option already
    // runs past the bottom, the next one is taken as it is and scrolled into view.
    if (End <= (INTN)R()) {
      UINTN Gap = (UINTN)((INTN)R() - End);
      Wrap = MoveToSelectable(FALSE, &Next, Gap, FALSE) < 0;
    }
  }
  if (Wrap) {
    // When the form already shows its start, wrapping moves the highlight alone and no repaint is
    // needed.
    if (State.TopOfScreen != FirstOption() || State.SkipValue != 0) {
      State.Repaint = TRUE;
    }
    State.TopOfScreen = FirstOption();
    State.SkipValue = 0;
    LIST_LINK *First = FirstOption();
    (VOID) MoveToSelectable(FALSE, &First, M(), TRUE);
    State.NewPos = First;
    return TRUE;
  }
  State.NewPos = Next;
  RefreshOptionLineCount(Option(Next));
  INTN End = OptionEnd(State, Next);
  // The option ends below the last row, so the screen scrolls by the excess: an end of 16 with 14
  // rows scrolls 2 lines.
  if (End > (INTN)R()) {
    ScrollDownBy(State, (UINTN)(End - (INTN)R()));
    State.Repaint = TRUE;
    // Text that cannot be selected was scrolled into view; the highlight stays on the old question
    // as long as its first line is still visible.
    if (!Selectable(Next) && Selectable(Old) && OptionStart(State, Old) >= 0) {
      State.NewPos = Old;
    }
    return TRUE;
  }
  return Selectable(Next);
}

VOID PageUp(Loop &State) {
  // The hidden lines of the top option count towards the screenful, so the search goes back by the
  // remainder alone. With 14 rows and a SkipValue of 4, that is 10 lines.
  if (State.SkipValue < R()) {
    State.TopOfScreen = FindTopOfScreen(State.TopOfScreen, R() - State.SkipValue, &State.SkipValue);
    LIST_LINK *Position = State.TopOfScreen;
    (VOID) MoveToSelectable(FALSE, &Position, M(), TRUE);
    State.NewPos = Position;
  } else {
    // The top option has at least a screenful hidden above, so it stays the top and shows its
    // previous part: with 14 rows, a SkipValue of 20 becomes 6.
    State.SkipValue -= R();
  }
  State.Repaint = TRUE;
}

VOID PageDown(Loop &State) {
  DISPLAY_MENU_OPTION *Top = Option(State.TopOfScreen);
  // Used counts the rows taken from the top of the screen, beginning with the visible part of the
  // top option.
  UINTN Used = Top->Skip > State.SkipValue ? Top->Skip - State.SkipValue : 0;
  if (Used > R()) {
    // One option taller than the screen: its next screenful.
    State.SkipValue += R();
  } else {
    LIST_LINK *Link = State.TopOfScreen->ForwardLink;
    for (; Link != &gMenuOption; Link = Link->ForwardLink) {
      DISPLAY_MENU_OPTION *MenuOption = Option(Link);
      RefreshOptionLineCount(MenuOption);
      if (Used + MenuOption->Skip > R()) {
        break;
      }
      Used += MenuOption->Skip;
    }
    if (Link == &gMenuOption) {
      // The list ends on this screen: the last option that can be chosen.
      for (LIST_LINK *Walk = LastOption(); Walk != State.TopOfScreen->BackLink;
           Walk = Walk->BackLink) {
        // The screen does not move, so no repaint is requested and the Highlight state redraws the
        // old and the new option. If nothing here is selectable, NewPos stays as it was.
        if (Selectable(Walk)) {
          State.NewPos = Walk;
          break;
        }
      }
      return;
    }
    State.TopOfScreen = Link;
    // The first option that did not fit becomes the top, without the lines already seen. With 14
    // rows and 12 used, two of its lines were visible, so SkipValue is 2.
    State.SkipValue = R() - Used;
    if (State.SkipValue >= Option(Link)->Skip) {
      State.SkipValue = 0;
    }
  }
  AdjustDateTimeField(TRUE, &State.TopOfScreen);
  LIST_LINK *Position = State.TopOfScreen;
  (VOID) MoveToSelectable(FALSE, &Position, M(), TRUE);
  State.NewPos = Position;
  State.Repaint = TRUE;
}

// The browser-action question of a hot key: one phrase per action bit, "and" between them.
CHAR16 *HotKeyQuestion(UINT32 Action) {
  struct Phrase {
    UINT32 Bit;
    EFI_STRING_ID Capital;
    EFI_STRING_ID Lower;
  };
  // The order of the table is the order of the phrases. Discard comes first and so cannot follow
  // another phrase, which is why it needs no separate lower-case text.
  constexpr Phrase kPhrases[] = {
      {FormActionDiscard, STR_DISCARD_CAPITAL, STR_DISCARD_CAPITAL},
      {FormActionDefault, STR_DEFAULT_CAPITAL, STR_DEFAULT_LOWER},
      {FormActionSubmit, STR_SUBMIT_CAPITAL, STR_SUBMIT_LOWER},
      {FormActionReset, STR_RESET_CAPITAL, STR_RESET_LOWER},
      {FormActionExit, STR_EXIT_CAPITAL, STR_EXIT_LOWER},
  };
  // An upper bound: both forms of each phrase, an "and" for each, the question mark and the
  // terminator. Any combination of action bits therefore fits.
  UINTN Size = 1 + StrLen(EngineText(STR_QUESTION_MARK));
  for (const Phrase &Entry : kPhrases) {
    Size += StrLen(EngineText(Entry.Capital)) + StrLen(EngineText(Entry.Lower)) +
            StrLen(EngineText(STR_AND));
  }
  auto *Question = (CHAR16 *)AllocateZeroedPool(Size * sizeof(CHAR16));
  if (Question == nullptr) {
    return nullptr;
  }
  BOOLEAN First = TRUE;
  for (const Phrase &Entry : kPhrases) {
    if ((Action & Entry.Bit) == 0) {
      continue;
    }
    // The first phrase uses the capital form and later ones the lower form after an "and". Submit
    // with Exit gives the capital submit text, the "and", the lower exit text and the question
    // mark.
    if (!First) {
      (VOID) StrCatS(Question, Size, EngineText(STR_AND));
    }
    (VOID) StrCatS(Question, Size, EngineText(First ? Entry.Capital : Entry.Lower));
    First = FALSE;
  }
  (VOID) StrCatS(Question, Size, EngineText(STR_QUESTION_MARK));
  return Question;
}

BOOLEAN ConfirmHotKey(DISPLAY_HOT_KEY *HotKey) {
  constexpr UINT32 kAsked =
      FormActionDiscard | FormActionDefault | FormActionSubmit | FormActionReset | FormActionExit;
  // Actions outside this set run without a question.
  if ((HotKey->Action & kAsked) == 0) {
    return TRUE;
  }
  CHAR16 *Question = HotKeyQuestion(HotKey->Action);
  // Without memory for the question the key counts as refused, so no action runs unconfirmed.
  if (Question == nullptr) {
    return FALSE;
  }
  BOOLEAN Confirmed = FALSE;
  for (;;) {
    EFI_INPUT_KEY Key;
    ShowDialog(&Key, EngineText(STR_EMPTY), Question, EngineText(STR_CONFIRM_OR_IGNORE),
               EngineText(STR_EMPTY), nullptr);
    // Setting bit 0x20 folds ASCII letters to lower case, so 'Y' (0x59) and 'y' (0x79) compare
    // equal. A key without a character would turn into a blank, which is why UnicodeChar is tested
    // for zero as well.
    CHAR16 Typed = Key.UnicodeChar | 0x20;
    if (Key.UnicodeChar != 0 && Typed == (EngineText(STR_YES_KEY)[0] | 0x20)) {
      Confirmed = TRUE;
      break;
    }
    // Esc counts as no. Any other key shows the dialog again.
    if (Key.ScanCode == SCAN_ESC ||
        (Key.UnicodeChar != 0 && Typed == (EngineText(STR_NO_KEY)[0] | 0x20))) {
      break;
    }
  }
  FreePool(Question);
  return Confirmed;
}

DISPLAY_HOT_KEY *FindHotKey(UINT16 ScanCode) {
  const LIST_LINK *Head = &gFormData->HotKeyList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    auto *HotKey = CR(Link, DISPLAY_HOT_KEY, Link, DISPLAY_HOT_KEY_SIGNATURE);
    // The match is by scan code alone and the first entry wins; entries without key data are
    // passed over.
    if (HotKey->KeyData != nullptr && HotKey->KeyData->ScanCode == ScanCode) {
      return HotKey;
    }
  }
  return nullptr;
}

// Runs the editor of the highlighted question; TRUE when it produced a value for the browser.
BOOLEAN RunEditor(Loop &State) {
  CHAR16 *Text = nullptr;
  // Selected TRUE turns the call that yields the display text into the one that edits the value. A
  // text returned here is not needed, but it is still freed.
  EFI_STATUS Status = ProcessStatementValue(Option(State.NewPos), TRUE, &Text, FALSE);
  if (Text != nullptr) {
    FreePool(Text);
  }
  return !EFI_ERROR(Status);
}

BOOLEAN Adjustable(DISPLAY_MENU_OPTION *MenuOption) {
  UINT8 Op = MenuOption->Statement->OpCode->OpCode;
  if (Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP) {
    return TRUE;
  }
  // A number with a step of 0 has no amount to move by, so '+' and '-' are ignored for it.
  return Op == EFI_IFR_NUMERIC_OP && GetNumericStep(MenuOption->Statement) != 0;
}

// State 6: a key or the refresh event, decoded into an operation; returns the next state.
Control ReadKey(Loop &State) {
  EFI_EVENT Events[2] = {gST->ConIn->WaitForKey, gFormData->RefreshEvent};
  // The refresh event is optional; with a count of 1 its empty slot is not waited on.
  UINTN Count = gFormData->RefreshEvent != nullptr ? 2 : 1;
  UINTN Index = 0;
  (VOID) gBS->WaitForEvent(Count, Events, &Index);
  // The refresh event fired. The form ends with no action, and RestoreHighlight makes the next
  // ShowForm of the same form return to the saved position.
  if (Index == 1) {
    RestoreHighlight = TRUE;
    gUserInput->Action = FormActionNone;
    return Control::Exit;
  }
  EFI_INPUT_KEY Key;
  // The wait ended without a readable key, so the state runs again.
  if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
    return Control::ReadKey;
  }
  BOOLEAN Modal = IsModalForm(gFormData);
  DISPLAY_MENU_OPTION *Current = State.NewPos != nullptr ? Option(State.NewPos) : nullptr;
  // Grayed and read-only questions can carry the highlight but are not edited, so Enter, blank,
  // '+' and '-' do nothing on them.
  BOOLEAN Editable =
      Current != nullptr && !Current->Grayed && !Current->ReadOnly && IsOptionSelectable(Current);
  switch (Key.ScanCode) {
    case SCAN_UP:
      State.ScreenOperation = Operation::Up;
      return Control::MapOperation;
    case SCAN_DOWN:
      State.ScreenOperation = Operation::Down;
      return Control::MapOperation;
    case SCAN_PAGE_UP:
      State.ScreenOperation = Operation::PageUp;
      return Control::MapOperation;
    case SCAN_PAGE_DOWN:
      State.ScreenOperation = Operation::PageDown;
      return Control::MapOperation;
    case SCAN_ESC:
      // On a modal form Esc leaves the operation at None, which leads back to Draw without closing
      // the form.
      if (!Modal) {
        State.ScreenOperation = Operation::Reset;
      }
      return Control::MapOperation;
    case SCAN_LEFT:
      State.ScreenOperation = Operation::Left;
      return Control::MapOperation;
    case SCAN_RIGHT:
      State.ScreenOperation = Operation::Right;
      return Control::MapOperation;
    case SCAN_NULL:
      break;
    default:
      if (!Modal) {
        // Other scan codes may be hot keys of the form. A modal form ignores them, and an unknown
        // one leaves the operation at None.
        State.HotKey = FindHotKey(Key.ScanCode);
        if (State.HotKey != nullptr) {
          State.ScreenOperation = Operation::HotKey;
        }
      }
      return Control::MapOperation;
  }
  switch (Key.UnicodeChar) {
    case CHAR_CARRIAGE_RETURN:
      if (Editable) {
        gDirection = DIRECTION_NONE;
        State.ScreenOperation = Operation::Select;
      }
      return Control::MapOperation;
    case u' ':
      if (Editable && Current->Statement->OpCode->OpCode == EFI_IFR_CHECKBOX_OP) {
        State.ScreenOperation = Operation::Select;
      }
      return Control::MapOperation;
    case u'+':
    case u'-':
      if (Editable && Adjustable(Current)) {
        // The direction has to be set before the editor runs, since RunEditor passes none. Enter
        // sets DIRECTION_NONE for the same reason.
        gDirection = Key.UnicodeChar == u'+' ? DIRECTION_UP : DIRECTION_DOWN;
        if (RunEditor(State)) {
          return Control::Exit;
        }
        // No value came out, but the editor may have drawn over the menu, so menu and help are
        // drawn again.
        State.Repaint = TRUE;
        State.NewLine = TRUE;
      }
      return Control::MapOperation;
    case u'^':
      State.ScreenOperation = Operation::Up;
      return Control::MapOperation;
    case u'V':
    case u'v':
      State.ScreenOperation = Operation::Down;
      return Control::MapOperation;
    case u'D':
    case u'd':
      // Going straight to Help leaves Repaint and NewLine FALSE, so UpdateHelp keeps the new page
      // number.
      if (State.HelpPageCount > 1 && State.HelpPage + 1 < State.HelpPageCount) {
        State.HelpPage++;
        return Control::Help;
      }
      return Control::MapOperation;
    case u'U':
    case u'u':
      if (State.HelpPageCount > 1 && State.HelpPage > 0) {
        State.HelpPage--;
        return Control::Help;
      }
      return Control::MapOperation;
    default:
      return Control::MapOperation;
  }
}

Control MapOperation(Loop &State) {
  // With an empty menu NewPos and TopOfScreen are NULL, and the move states use them unchecked.
  // Only Esc and hot keys are let through.
  if (MenuEmpty() && State.ScreenOperation != Operation::Reset &&
      State.ScreenOperation != Operation::HotKey) {
    return Control::ReadKey;
  }
  switch (State.ScreenOperation) {
    case Operation::Select:
      return Control::Choose;
    case Operation::Up:
      return Control::Up;
    case Operation::Down:
      return Control::Down;
    case Operation::Left:
      return Control::Left;
    case Operation::Right:
      return Control::Right;
    case Operation::Reset:
      return Control::Escape;
    case Operation::PageUp:
      return Control::PageUp;
    case Operation::PageDown:
      return Control::PageDown;
    case Operation::HotKey:
      return Control::HotKey;
    default:
      return Control::Nothing;
  }
}

// Runs when Select was requested, which ReadKey does for an editable option alone, so NewPos is
// not NULL here.
Control Choose(Loop &State) {
  DISPLAY_MENU_OPTION *MenuOption = Option(State.NewPos);
  switch (MenuOption->Statement->OpCode->OpCode) {
    case EFI_IFR_TEXT_OP:
      return Control::Draw;
    // These have no value to edit, so the form ends at once.
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      return Control::Exit;
    default:
      break;
  }
  // The key help changes to that of a selected statement while the editor runs, and is put back if
  // the editor gives no value.
  DrawKeyHelp(gFormData, MenuOption->Statement, TRUE);
  if (RunEditor(State)) {
    return Control::Exit;
  }
  DrawKeyHelp(gFormData, MenuOption->Statement, FALSE);
  State.Repaint = TRUE;
  return Control::Draw;
}

Control Step(Loop &State, Control Current) {
  switch (Current) {
    case Control::ClearArea:
      // Another package or form set may have left a different screen, so the area is cleared.
      // Within the same form set DrawMenu paints over the old rows, which avoids a blank screen in
      // between.
      if (gLastHiiHandle != gFormData->HiiHandle ||
          !CompareGuid(&gLastFormSetGuid, &gFormData->FormSetGuid)) {
        FillArea(StatementArea.LeftColumn, StatementArea.RightColumn, Tm(), Bm() - 1, ATTR_MENU);
      }
      return Control::Draw;
    case Control::Draw:
      if (State.Repaint) {
        State.Status = DrawMenu(State);
        if (EFI_ERROR(State.Status)) {
          return Control::Exit;
        }
      }
      return Control::Highlight;
    case Control::Highlight:
      SaveHighlightInfo(State.NewPos, State.TopOfScreen, State.SkipValue);
      // A repaint has usually drawn the highlight already. Otherwise the old option is redrawn
      // plain and the new one highlighted, provided they are on the screen and have a stored
      // position.
      if (State.DrawnHighlight != State.NewPos) {
        if (State.DrawnHighlight != nullptr && OnScreen(State, State.DrawnHighlight)) {
          State.Status = RedrawOption(State, State.DrawnHighlight, FALSE);
        }
        State.DrawnHighlight = nullptr;
        if (!EFI_ERROR(State.Status) && Selectable(State.NewPos) && OnScreen(State, State.NewPos)) {
          State.Status = RedrawOption(State, State.NewPos, TRUE);
          State.DrawnHighlight = State.NewPos;
        }
        if (EFI_ERROR(State.Status)) {
          return Control::Exit;
        }
      }
      DrawKeyHelp(gFormData, State.NewPos != nullptr ? Option(State.NewPos)->Statement : nullptr,
                  FALSE);
      return Control::Help;
    case Control::Help:
      UpdateHelp(State);
      State.Repaint = FALSE;
      State.NewLine = FALSE;
      return Control::ResetOperation;
    case Control::ResetOperation:
      State.ScreenOperation = Operation::None;
      return Control::ReadKey;
    case Control::ReadKey:
      return ReadKey(State);
    case Control::MapOperation:
      return MapOperation(State);
    case Control::Choose:
      return Choose(State);
    case Control::Escape:
      // Under a banner frame Esc does not leave the form; the menu is just painted again.
      if (FrameStyle == FrameStyleBanner) {
        State.Repaint = TRUE;
        return Control::Draw;
      }
      gUserInput->Action = FormActionExitForm;
      return Control::Exit;
    case Control::Left:
      // The three fields of a date or time are neighbours in the list, and the Sequence limits
      // keep Left and Right from stepping out of the question.
      if (IsDateTime(Option(State.NewPos)) && Option(State.NewPos)->Sequence > 0) {
        State.NewPos = State.NewPos->BackLink;
      }
      return Control::Draw;
    case Control::Right:
      if (IsDateTime(Option(State.NewPos)) && Option(State.NewPos)->Sequence < 2) {
        State.NewPos = State.NewPos->ForwardLink;
      }
      return Control::Draw;
    case Control::Up:
      MoveUp(State);
      EndMove(State);
      return Control::Draw;
    case Control::PageUp:
      PageUp(State);
      EndMove(State);
      return Control::Draw;
    case Control::PageDown:
      PageDown(State);
      EndMove(State);
      return Control::Draw;
    case Control::Down:
      // The option reached cannot be chosen, so Down is requested again from there. This repeats
      // until a selectable option, a scroll or a wrap ends it.
      if (!MoveDown(State)) {
        State.ScreenOperation = Operation::Down;
        return Control::MapOperation;
      }
      EndMove(State);
      return Control::Draw;
    case Control::HotKey:
      if (!ConfirmHotKey(State.HotKey)) {
        // The dialog covered part of the menu, which has to be painted again after a refusal.
        State.Repaint = TRUE;
        return Control::Draw;
      }
      gUserInput->Action = State.HotKey->Action;
      // The default id has a meaning only with the default action, so it is left alone for other
      // hot keys.
      if ((State.HotKey->Action & FormActionDefault) != 0) {
        gUserInput->DefaultId = State.HotKey->DefaultId;
      }
      return Control::Exit;
    default:
      return Control::Draw;
  }
}

}  // namespace

// Shows one form until the user or an event ends it. The window is prepared before the frame is
// drawn, and the menu options are built before the highlight is chosen among them. Early returns
// happen before the options are built, so they have nothing to free.
EFI_STATUS EFIAPI ShowForm(DISPLAY_FORM_DATA *FormData, DISPLAY_USER_INPUT *UserInput) {
  if (FormData == nullptr || UserInput == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Stored before anything else, because the helpers and the states read the form and the user
  // input from module state.
  gFormData = FormData;
  gUserInput = UserInput;
  ShowBrowserStatus();
  // A call that carries a browser status is there for its message alone; the form is not drawn.
  if (FormData->BrowserStatus != 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = PrepareWindow(FormData);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ProcessFrameOpCodes(FormData);
  DrawFrame(FormData);
  BuildMenuOptions(FormData);

  Loop State;
  ChooseHighlight(State);
  for (Control Current = Control::ClearArea; Current != Control::Exit;) {
    Current = Step(State, Current);
  }

  SetAttribute(ATTR_HIGHLIGHT);
  FreeHelp(State);
  // Remembered for the next call, whose ClearArea state compares the package and form set to
  // decide on clearing.
  gLastHiiHandle = FormData->HiiHandle;
  gLastFormSetGuid = FormData->FormSetGuid;
  gLastFormId = FormData->FormId;
  // From here on the links in State dangle. What outlives the call is the saved highlight, which
  // holds ids, opcode pointers and indexes instead of links.
  FreeMenuOptions();
  // A value the user was told does not match is already repaired in the user input.
  if (EFI_ERROR(State.Status) && RestoreHighlight) {
    return EFI_SUCCESS;
  }
  return State.Status;
}
