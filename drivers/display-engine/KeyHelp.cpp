// The key-help bar in the footer: what the keys do for the highlighted statement, and the
// browser's hot keys with their help texts.
#include "DisplayFrameStrings.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/string/SafeString.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// The bar's three cells of a row, for a window of the given width.
struct KeyHelpColumns {
  // One third of the window's width, rounded down. What the division leaves over goes to the last
  // cell through WidthC.
  UINTN Third;
  UINTN A, B, C;
  UINTN WidthA, WidthB, WidthC;
};

// For a window from column 0 to 80, Third is 26, the cells start at 2, 26 and 52, and their widths
// are 24, 26 and 27. The last cell ends before column 79, which stays free.
KeyHelpColumns Columns() {
  KeyHelpColumns Bar;
  UINTN Left = ScreenWindow.LeftColumn;
  Bar.Third = (ScreenWindow.RightColumn - Left) / 3;
  Bar.A = Left + 2;
  Bar.B = Left + Bar.Third;
  Bar.C = Left + 2 * Bar.Third;
  // The columns are unsigned, so the widths are compared before subtracting. In a very narrow
  // window they become 0, which DrawCell ignores, instead of wrapping to a huge number.
  Bar.WidthA = Bar.Third > 2 ? Bar.Third - 2 : 0;
  Bar.WidthB = Bar.Third;
  Bar.WidthC = ScreenWindow.RightColumn - 1 > Bar.C ? ScreenWindow.RightColumn - 1 - Bar.C : 0;
  return Bar;
}

// Text at (Column, Row), cut to Width characters and padded to Width cells.
VOID DrawCell(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width) {
  if (Width == 0) {
    return;
  }
  // The extra character holds the terminator, since StrnCpyS may copy the full Width characters
  // and then ends the string.
  auto *Cut = (CHAR16 *)AllocateZeroedPool((Width + 1) * sizeof(CHAR16));
  ASSERT(Cut != nullptr);
  if (Cut == nullptr) {
    return;
  }
  (VOID) StrnCpyS(Cut, Width + 1, Text, Width);
  DrawTextAtWidth(Column, Row, Cut, Width);
  FreePool(Cut);
}

// LeftRight adds the right and left arrows, used for date and time, whose three fields are
// separate options on one row.
VOID DrawArrows(UINTN Column, UINTN Row, UINTN Width, BOOLEAN LeftRight) {
  const CHAR16 *Move = FrameText(STR_FRAME_MOVE_HIGHLIGHT);
  if (LeftRight) {
    DrawFormattedAt(Width, Column, Row, u"%c%c%c%c%s", ARROW_UP, ARROW_DOWN, ARROW_RIGHT,
                    ARROW_LEFT, Move);
  } else {
    DrawFormattedAt(Width, Column, Row, u"%c%c%s", ARROW_UP, ARROW_DOWN, Move);
  }
}

}  // namespace

// Keys fill the rows from right to left and upwards, three to a row, starting four rows above the
// bottom. The fifth key has Index 4, so it lands in the middle cell of row Bottom - 5. With Set
// FALSE the same walk blanks those cells.
VOID DrawHotKeyHelp(DISPLAY_FORM_DATA *FormData, BOOLEAN Set) {
  KeyHelpColumns Bar = Columns();
  UINTN Bottom = ScreenWindow.BottomRow;
  UINTN Index = 0;
  const LIST_LINK *Head = &FormData->HotKeyList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink, Index++) {
    auto *HotKey = CR(Link, DISPLAY_HOT_KEY, Link, DISPLAY_HOT_KEY_SIGNATURE);
    UINTN Row = Bottom - 4 - Index / 3;
    UINTN Column;
    UINTN Width;
    switch (Index % 3) {
      case 0:
        Column = Bar.C;
        // One cell less than a third keeps the text inside the window: with Third 26 it covers
        // columns 52 to 76.
        Width = Bar.Third > 1 ? Bar.Third - 1 : 0;
        break;
      case 1:
        Column = Bar.B;
        Width = Bar.WidthB;
        break;
      default:
        Column = Bar.A;
        Width = Bar.WidthA;
        break;
    }
    // A key without a help string still takes its cell, so the places of the keys after it do not
    // shift.
    DrawCell(Column, Row, Set && HotKey->HelpString != nullptr ? HotKey->HelpString : u"", Width);
  }
  if (!Set) {
    return;
  }
  // Index is now the number of keys. Four keys leave the middle cell of row Bottom - 5 unused, and
  // three keys leave that whole row unused, so old text there is blanked. The left cell is left
  // alone because DrawKeyHelp writes that cell of its Upper row after this call.
  UINTN Row = Bottom - 4 - Index / 3;
  if (Index % 3 == 0) {
    DrawCell(Bar.C, Row, u"", Bar.Third > 1 ? Bar.Third - 1 : 0);
    DrawCell(Bar.B, Row, u"", Bar.WidthB);
  } else if (Index % 3 == 1) {
    DrawCell(Bar.B, Row, u"", Bar.WidthB);
  }
}

VOID DrawKeyHelp(DISPLAY_FORM_DATA *FormData, DISPLAY_STATEMENT *Statement, BOOLEAN Selected) {
  if (IsModalForm(FormData)) {
    return;
  }
  SetAttribute(ATTR_HIGHLIGHT);
  KeyHelpColumns Bar = Columns();
  // Lower is the fixed row just below the first row of hot keys, while Upper moves with
  // FooterHeight.
  UINTN Lower = ScreenWindow.BottomRow - 3;
  UINTN Upper = ScreenWindow.BottomRow - FooterHeight;
  // The left cell starts at LeftColumn + 2, so no DrawCell call reaches this column and it is
  // cleared separately.
  DrawFormattedAt(1, ScreenWindow.LeftColumn + 1, Lower, u"");
  DrawFormattedAt(1, ScreenWindow.LeftColumn + 1, Upper, u"");
  const CHAR16 *Esc = FrameStyle == FrameStyleBox ? FrameText(STR_FRAME_ESC_EXIT) : u"";
  const CHAR16 *Select = FrameText(STR_FRAME_SELECT_ENTRY);
  const CHAR16 *Complete = FrameText(STR_FRAME_COMPLETE_ENTRY);
  const CHAR16 *ExitEntry = FrameText(STR_FRAME_EXIT_ENTRY);

  // With no statement highlighted only the hot keys and the Esc text remain, and the other cells
  // are blanked.
  if (Statement == nullptr) {
    DrawHotKeyHelp(FormData, TRUE);
    DrawCell(Bar.A, Lower, u"", Bar.WidthA);
    DrawCell(Bar.B, Lower, u"", Bar.WidthB);
    DrawCell(Bar.C, Lower, Esc, Bar.WidthC);
    DrawCell(Bar.A, Upper, u"", Bar.WidthA);
    return;
  }
  const auto *OpCode = (const UINT8 *)Statement->OpCode;
  UINT8 Op = OpCode[0];
  // A checkbox shows the same help whether Selected is set or not, so it is handled before the two
  // cases part.
  if (Op == EFI_IFR_CHECKBOX_OP) {
    DrawHotKeyHelp(FormData, TRUE);
    DrawArrows(Bar.A, Lower, Bar.WidthA, FALSE);
    DrawCell(Bar.B, Lower, FrameText(STR_FRAME_TOGGLE_CHECKBOX), Bar.WidthB);
    DrawCell(Bar.C, Lower, Esc, Bar.WidthC);
    DrawCell(Bar.A, Upper, u"", Bar.WidthA);
    return;
  }
  if (!Selected) {
    switch (Op) {
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_ORDERED_LIST_OP:
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_RESET_BUTTON_OP:
      case EFI_IFR_REF_OP:
      case EFI_IFR_STRING_OP:
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_TEXT_OP:
        break;
      // Other opcodes return before the hot keys and cells are drawn, so those keep their earlier
      // contents.
      default:
        return;
    }
    DrawHotKeyHelp(FormData, TRUE);
    BOOLEAN DateOrTime = Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP;
    DrawArrows(Bar.A, Lower, Bar.WidthA, DateOrTime);
    BOOLEAN Plain = Op == EFI_IFR_SUBTITLE_OP || Op == EFI_IFR_TEXT_OP;
    DrawCell(Bar.B, Lower, Plain ? u"" : Select, Bar.WidthB);
    DrawCell(Bar.C, Lower, Esc, Bar.WidthC);
    // A numeric with step 0 cannot be stepped, so it gets no adjust hint, while date and time get
    // it regardless of a step.
    BOOLEAN Adjust = DateOrTime || (Op == EFI_IFR_NUMERIC_OP && GetNumericStep(Statement) != 0);
    DrawCell(Bar.A, Upper, Adjust ? FrameText(STR_FRAME_ADJUST_VALUE) : u"", Bar.WidthA);
    return;
  }
  switch (Op) {
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP: {
      // The hot keys are erased before the cells are written. Where a hot-key row coincides with
      // Upper, the reverse order would wipe the input hint.
      DrawHotKeyHelp(FormData, FALSE);
      DrawCell(Bar.A, Lower, u"", Bar.WidthA);
      DrawCell(Bar.B, Lower, Complete, Bar.WidthB);
      DrawCell(Bar.C, Lower, ExitEntry, Bar.WidthC);
      DrawCell(Bar.A, Upper, u"", Bar.WidthA);
      // The length is checked first so that a short opcode is not read past its end; it then
      // counts as decimal.
      BOOLEAN Hex = Statement->OpCode->Length > 13 && (OpCode[13] & EFI_IFR_DISPLAY_UINT_HEX) != 0;
      DrawCell(Bar.B, Upper, FrameText(Hex ? STR_FRAME_HEX_INPUT : STR_FRAME_DECIMAL_INPUT),
               Bar.WidthB);
      DrawCell(Bar.C, Upper, u"", Bar.WidthC);
      break;
    }
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP: {
      DrawHotKeyHelp(FormData, FALSE);
      DrawArrows(Bar.A, Lower, Bar.WidthA, FALSE);
      DrawCell(Bar.B, Lower, Complete, Bar.WidthB);
      DrawCell(Bar.C, Lower, ExitEntry, Bar.WidthC);
      // Only an ordered list lets entries change places, so a one-of gets blanks in the two outer
      // Upper cells.
      BOOLEAN Ordered = Op == EFI_IFR_ORDERED_LIST_OP;
      DrawCell(Bar.A, Upper, Ordered ? FrameText(STR_FRAME_MOVE_SELECTION_UP) : u"", Bar.WidthA);
      DrawCell(Bar.B, Upper, u"", Bar.WidthB);
      DrawCell(Bar.C, Upper, Ordered ? FrameText(STR_FRAME_MOVE_SELECTION_DOWN) : u"", Bar.WidthC);
      break;
    }
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_STRING_OP:
      DrawHotKeyHelp(FormData, FALSE);
      DrawCell(Bar.A, Lower, u"", Bar.WidthA);
      DrawCell(Bar.B, Lower, Complete, Bar.WidthB);
      DrawCell(Bar.C, Lower, ExitEntry, Bar.WidthC);
      DrawCell(Bar.A, Upper, u"", Bar.WidthA);
      break;
    case EFI_IFR_REF_OP:
      DrawHotKeyHelp(FormData, FALSE);
      DrawCell(Bar.A, Lower, u"", Bar.WidthA);
      DrawCell(Bar.B, Lower, u"", Bar.WidthB);
      DrawCell(Bar.C, Lower, u"", Bar.WidthC);
      DrawCell(Bar.A, Upper, u"", Bar.WidthA);
      break;
    default:
      break;
  }
}
