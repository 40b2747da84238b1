// The HII pop-up protocol's message box: a title by style, the message's lines centred on the
// whole console, and the buttons of the pop-up type chosen with the arrows, Enter or a letter.
#include "DisplayEngineStrings.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// CreatePopup measures the message and the button labels, centres a box on the console, draws it
// and then waits for a choice. The message is read in two passes, first to count and measure its
// lines and then to draw those that fit. The buttons of the chosen type go into mButtonList, which
// DrawButtons repaints after each arrow key and which is emptied before the call returns. Cursor
// and attribute are saved before the drawing and put back on success and failure alike.
constexpr UINT64 POPUP_BUTTON_SIGNATURE = DisplaySignature('u', 's', 's', 'o');
constexpr CHAR16 kCutMark[] = u"...";
constexpr CHAR16 kMoreLines[] = u"......";
// The rows a box needs around its message: borders, title, separator, gap and buttons.
constexpr UINTN kFrameRows = 7;

struct POPUP_BUTTON {
  UINT64 Signature;
  LIST_LINK Link;
  EFI_HII_POPUP_SELECTION Selection;
  const CHAR16 *Text;
  UINTN Index;
  UINTN Row;
  UINTN Column;
  UINTN LastIndex;
  UINTN FirstIndex;
};

// Linked to itself, so the list is empty from the start. CreatePopup empties it again on its way
// out, so the next pop-up's buttons are numbered from 0.
constinit LIST_LINK mButtonList = {&mButtonList, &mButtonList};

struct ButtonSpec {
  EFI_STRING_ID Text;
  EFI_HII_POPUP_SELECTION Selection;
  EFI_STRING_ID Letter;
};

// The buttons of each pop-up type, in order, with the letter that chooses each.
struct TypeButtons {
  UINTN Count;
  ButtonSpec Buttons[3];
};
// Indexed directly by the pop-up type, so the entries must stay in the order of the
// EFI_HII_POPUP_TYPE values and cover each value CreatePopup lets through.
constexpr TypeButtons kTypeButtons[] = {
    {1, {{STR_OK_BUTTON, EfiHiiPopupSelectionOk, STR_OK_KEY}}},
    {2,
     {{STR_OK_BUTTON, EfiHiiPopupSelectionOk, STR_OK_KEY},
      {STR_CANCEL_BUTTON, EfiHiiPopupSelectionCancel, STR_CANCEL_KEY}}},
    {2,
     {{STR_YES_BUTTON, EfiHiiPopupSelectionYes, STR_YES_KEY},
      {STR_NO_BUTTON, EfiHiiPopupSelectionNo, STR_NO_KEY}}},
    {3,
     {{STR_YES_BUTTON, EfiHiiPopupSelectionYes, STR_YES_KEY},
      {STR_NO_BUTTON, EfiHiiPopupSelectionNo, STR_NO_KEY},
      {STR_CANCEL_BUTTON, EfiHiiPopupSelectionCancel, STR_CANCEL_KEY}}},
};

[[nodiscard]] EFI_STATUS AddPopupButton(EFI_HII_POPUP_TYPE PopupType,
                                        EFI_HII_POPUP_SELECTION Selection, UINTN Column,
                                        const CHAR16 *Text, UINTN Row) {
  auto *Button = (POPUP_BUTTON *)AllocateZeroedPool(sizeof(POPUP_BUTTON));
  if (Button == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The number of buttons already linked becomes this button's Index, so buttons must be added in
  // table order for Index to match CreatePopup's Current.
  UINTN Index = 0;
  for (LIST_LINK *Link = mButtonList.ForwardLink; Link != &mButtonList; Link = Link->ForwardLink) {
    Index++;
  }
  Button->Signature = POPUP_BUTTON_SIGNATURE;
  Button->Selection = Selection;
  Button->Text = Text;
  Button->Index = Index;
  Button->Row = Row;
  Button->Column = Column;
  Button->LastIndex = kTypeButtons[PopupType].Count - 1;
  Button->FirstIndex = 0;
  InsertNodeAtTail(&mButtonList, &Button->Link);
  return EFI_SUCCESS;
}

POPUP_BUTTON *ButtonFromLink(LIST_LINK *Link) {
  return CR(Link, POPUP_BUTTON, Link, POPUP_BUTTON_SIGNATURE);
}

VOID FreeButtons() {
  while (mButtonList.ForwardLink != &mButtonList) {
    LIST_LINK *Link = mButtonList.ForwardLink;
    // The link lies inside the record, so it leaves the list before the record's memory is freed.
    RemoveListNode(Link);
    FreePool(ButtonFromLink(Link));
  }
}

VOID DrawButtons(UINTN Current) {
  for (LIST_LINK *Link = mButtonList.ForwardLink; Link != &mButtonList; Link = Link->ForwardLink) {
    POPUP_BUTTON *Button = ButtonFromLink(Link);
    // All buttons are repainted, so the one that was highlighted before goes back to the normal
    // colours.
    SetAttribute(Button->Index == Current ? ATTR_HIGHLIGHT : ATTR_POPUP);
    DrawTextAt(Button->Column, Button->Row, Button->Text);
  }
}

VOID DrawRule(UINTN X0, UINTN X1, UINTN Row, CHAR16 Left, CHAR16 Right) {
  DrawCharAt(X0, Row, Left);
  for (UINTN Column = X0 + 1; Column < X1; Column++) {
    DrawCharAt(Column, Row, BOXDRAW_HORIZONTAL);
  }
  DrawCharAt(X1, Row, Right);
}

VOID InnerRow(UINTN X0, UINTN X1, UINTN Row) {
  // The fill covers the border columns too, so the borders have to be drawn after it.
  FillArea(X0, X1 + 1, Row, Row, ATTR_POPUP);
  DrawCharAt(X0, Row, BOXDRAW_VERTICAL);
  DrawCharAt(X1, Row, BOXDRAW_VERTICAL);
}

// Draws one message line, cut to "..." when it is wider than Width. FALSE when out of memory.
BOOLEAN DrawMessageLine(const CHAR16 *Line, UINTN LineCells, UINTN X0, UINTN Width, UINTN Row) {
  if (LineCells <= Width) {
    // Centred over the box with its borders: a line exactly Width cells wide lands on X0 + 1, just
    // inside the left border.
    DrawTextAt(X0 + (Width + 2 - LineCells) / 2, Row, Line);
    return TRUE;
  }
  UINTN Length = StrLen(Line);
  // Room for the line, the three dots and the terminator. The zeroed memory also ends the copied
  // part, which StrCatS needs to find where to append.
  auto *Cut = (CHAR16 *)AllocateZeroedPool((Length + 4) * sizeof(CHAR16));
  if (Cut == nullptr) {
    return FALSE;
  }
  // The characters up to where the cells reach Width, three fewer, then the mark.
  UINTN Keep = 0;
  UINTN Cells = 0;
  BOOLEAN Wide = FALSE;
  for (; Line[Keep] != 0; Keep++) {
    // These two markers switch the width of the characters after them and take no cells
    // themselves, but they still count in Keep.
    if (Line[Keep] == NARROW_CHAR || Line[Keep] == WIDE_CHAR) {
      Wide = Line[Keep] == WIDE_CHAR;
      continue;
    }
    UINTN Next = Cells + (Wide ? 2 : 1);
    if (Next > Width) {
      break;
    }
    Cells = Next;
  }
  // With Width 10 and fifteen narrow characters the loop stops at Keep 10; seven are kept and the
  // dots fill the last three cells.
  Keep = Keep > 3 ? Keep - 3 : 0;
  CopyMem(Cut, Line, Keep * sizeof(CHAR16));
  (VOID) StrCatS(Cut, Length + 4, kCutMark);
  DrawTextAt(X0 + 1, Row, Cut);
  FreePool(Cut);
  return TRUE;
}

}  // namespace

EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                              EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                              EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection) {
  // The cast turns a negative type into a large value, so one comparison guards both ends of the
  // kTypeButtons index.
  if ((UINT32)PopupType > EfiHiiPopupTypeYesNoCancel || HiiHandle == nullptr || Message == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Text = HiiGetStringById(HiiHandle, Message);
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const TypeButtons &Spec = kTypeButtons[PopupType];
  UINTN ButtonCells = 0;
  for (UINTN Index = 0; Index < Spec.Count; Index++) {
    ButtonCells += StrLen(EngineText(Spec.Buttons[Index].Text));
  }
  // Two cells for each button and two more: two labels of 6 and 10 characters need 16 + 6 = 22.
  UINTN ButtonWidth = ButtonCells + (Spec.Count == 1 ? 4 : Spec.Count == 2 ? 6 : 8);

  // Starting from 0 makes the size check below refuse the box if QueryMode fails without setting
  // them.
  UINTN Columns = 0;
  UINTN Rows = 0;
  (VOID) gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows);
  // A console without room for one message line and the buttons gets no box.
  if (Rows < kFrameRows + 1 || Columns < ButtonWidth + 2) {
    FreePool(Text);
    return EFI_UNSUPPORTED;
  }

  UINTN LineCount = 0;
  UINTN Widest = 0;
  UINTN Index = 0;
  UINTN LineWidth = 0;
  // This pass only measures, so each line is freed at once.
  for (CHAR16 *Line; (Line = NextMessageLine(Text, &Index, &LineWidth)) != nullptr;) {
    LineCount++;
    Widest = LineWidth > Widest ? LineWidth : Widest;
    FreePool(Line);
  }
  UINTN Width = Widest > ButtonWidth ? Widest : ButtonWidth;
  if (Width > Columns - 2) {
    Width = Columns - 2;
  }
  UINTN Shown = LineCount < Rows - kFrameRows ? LineCount : Rows - kFrameRows;
  // On 80 columns a Width of 30 gives X0 = 24 and X1 = 55, leaving 24 columns free on either side.
  UINTN X0 = (Columns - Width - 2) / 2;
  UINTN X1 = X0 + Width + 1;
  UINTN Y0 = (Rows - Shown - kFrameRows) / 2;
  // With 25 rows and 3 lines, Y0 is 7 and Y1 is 15: the box takes the message rows and six more.
  UINTN Y1 = Y0 + Shown + 5;

  UINTN SavedAttribute = CurrentAttribute();
  UINTN SavedColumn = (UINTN)gST->ConOut->Mode->CursorColumn;
  UINTN SavedRow = (UINTN)gST->ConOut->Mode->CursorRow;
  BOOLEAN CursorWasVisible = gST->ConOut->Mode->CursorVisible;
  ShowCursor(FALSE);
  SetAttribute(ATTR_POPUP);

  EFI_STATUS Status = EFI_SUCCESS;
  DrawRule(X0, X1, Y0, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  InnerRow(X0, X1, Y0 + 1);
  EFI_STRING_ID TitleId = PopupStyle == EfiHiiPopupStyleError     ? STR_STYLE_ERROR
                          : PopupStyle == EfiHiiPopupStyleWarning ? STR_STYLE_WARNING
                                                                  : STR_STYLE_INFO;
  const CHAR16 *Title = EngineText(TitleId);
  UINTN TitleCells = GetDisplayWidth(Title) / 2 - 1;
  // The test keeps the unsigned subtraction from wrapping when the title is wider than the box.
  DrawTextAt(X0 + (Width + 2 > TitleCells ? (Width + 2 - TitleCells) / 2 : 0), Y0 + 1, Title);
  InnerRow(X0, X1, Y0 + 2);
  DrawRule(X0, X1, Y0 + 2, BOXDRAW_VERTICAL, BOXDRAW_VERTICAL);
  // Back to the start of the message for the drawing pass.
  Index = 0;
  UINTN Row = Y0 + 3;
  for (UINTN Line = 0; Line < Shown; Line++, Row++) {
    CHAR16 *Text1 = NextMessageLine(Text, &Index, &LineWidth);
    InnerRow(X0, X1, Row);
    // The first pass found at least Shown lines, so a null here is reported as a lack of memory.
    if (Text1 == nullptr || !DrawMessageLine(Text1, LineWidth, X0, Width, Row)) {
      Status = EFI_OUT_OF_RESOURCES;
      if (Text1 != nullptr) {
        FreePool(Text1);
      }
      break;
    }
    FreePool(Text1);
  }
  if (!EFI_ERROR(Status)) {
    InnerRow(X0, X1, Row);
    if (LineCount > Shown) {
      // The 6 is the length of kMoreLines; the mark sits in the gap row when lines were left out.
      DrawTextAt(X0 + (Width + 2 - 6) / 2, Row, kMoreLines);
    }
    InnerRow(X0, X1, Y1 - 1);
    DrawRule(X0, X1, Y1, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);

    // Button places: centred, or spread by the room the texts leave.
    UINTN W = X1 - X0 + 1;
    UINTN Gap = W - ButtonCells;
    for (UINTN Button = 0; Button < Spec.Count && !EFI_ERROR(Status); Button++) {
      const CHAR16 *Label = EngineText(Spec.Buttons[Button].Text);
      UINTN Cells = StrLen(Label);
      UINTN Column;
      if (Spec.Count == 1) {
        Column = X0 + (W - Cells) / 2;
      } else if (Spec.Count == 2) {
        // With X0 = 20, X1 = 51 and labels of 6 and 8, Gap is 18: the labels start at 26 and 38,
        // with six free cells before, between and after them.
        Column = Button == 0 ? X0 + Gap / 3 : X1 + 1 - Cells - Gap / 3;
      } else {
        Column = Button == 0   ? X0 + Gap / 4
                 : Button == 1 ? X0 + (W - Cells) / 2
                               : X1 + 1 - Cells - Gap / 4;
      }
      Status = AddPopupButton(PopupType, Spec.Buttons[Button].Selection, Column, Label, Y1 - 1);
    }
  }
  if (!EFI_ERROR(Status)) {
    UINTN Current = 0;
    DrawButtons(Current);
    // Without a place for the answer the box is drawn and the call returns without waiting for a
    // key.
    while (UserSelection != nullptr) {
      EFI_INPUT_KEY Key;
      WaitForKey(&Key);
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        *UserSelection = Spec.Buttons[Current].Selection;
        break;
      }
      if (Key.ScanCode == SCAN_RIGHT) {
        Current = Current + 1 < Spec.Count ? Current + 1 : 0;
      } else if (Key.ScanCode == SCAN_LEFT) {
        Current = Current > 0 ? Current - 1 : Spec.Count - 1;
      } else if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar != 0) {
        BOOLEAN Chosen = FALSE;
        for (UINTN Button = 0; Button < Spec.Count && !Chosen; Button++) {
          CHAR16 Letter = EngineText(Spec.Buttons[Button].Letter)[0];
          // Setting bit 0x20 folds ASCII case, so 'Y' (0x59) and 'y' (0x79) both compare as 0x79.
          if ((Key.UnicodeChar | 0x20) == (Letter | 0x20)) {
            *UserSelection = Spec.Buttons[Button].Selection;
            Chosen = TRUE;
          }
        }
        if (Chosen) {
          break;
        }
        continue;
      } else {
        // Other keys, Esc among them, are ignored: the loop ends only with a choice.
        continue;
      }
      DrawButtons(Current);
    }
  }
  ShowCursor(CursorWasVisible);
  SetCursor(SavedColumn, SavedRow);
  SetAttribute(SavedAttribute);
  FreeButtons();
  FreePool(Text);
  return Status;
}
