// Where everything goes on the console: the window a form may use, the frame style its opcodes
// ask for, the frame (title box and footer box, or the banner grid), the menu area's three
// columns and the two status marks on the last row.
#include "DisplayFrameStrings.h"
#include "Guid/FrontPageFormSet.h"
#include "Guid/IfrExtension.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Works out the console geometry for a form and paints the frame around its menu. PrepareWindow
// comes first, since it sets FooterHeight and ScreenWindow, from which the other positions are
// derived. ProcessFrameOpCodes then picks the frame style and collects the banner lines, and
// DrawFrame turns both into StatementArea and the column widths before it paints. The results stay
// in file-level variables, so UpdateStatusMark can redraw a mark later without the form. Right
// columns and bottom rows are one past the last cell.
constinit SCREEN_AREA ScreenWindow = {};
constinit SCREEN_AREA StatementArea = {};
constinit UINTN FooterHeight = 0;
constinit UINTN FrameStyle = FrameStyleBox;
// Null until the first banner line is stored, then a flat grid of string ids, row after row, where
// 0 marks an empty cell.
constinit UINT16 *gBannerData = nullptr;
constinit UINT16 PromptBlockWidth = 0;
constinit UINT16 OptionBlockWidth = 0;
constinit UINT16 gHelpBlockWidth = 0;
constinit UINT16 ModalMargin = 0;

namespace {

// The package the banner grid's string ids belong to: a grid filled from another form set is
// cleared first, so that no id is looked up in a package it does not come from.
constinit EFI_HII_HANDLE mBannerHiiHandle = nullptr;

constexpr UINTN kBannerCells = IFR_BANNER_ROWS * IFR_BANNER_COLUMNS;
constexpr UINTN kLineBufferSize = 0x10000;  // bytes

UINTN CountList(const LIST_LINK *Head) {
  UINTN Count = 0;
  for (const LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    Count++;
  }
  return Count;
}

// A form set counts as the front page by its own GUID or by one of its class GUIDs. The GUIDs are
// copied out before comparing because opcode bytes are packed and may not be aligned.
BOOLEAN IsFrontPageFormSet(const UINT8 *OpCode, UINTN Length) {
  if (Length < sizeof(EFI_IFR_FORM_SET)) {
    return FALSE;
  }
  EFI_GUID Guid;
  CopyMem(&Guid, OpCode + offsetof(EFI_IFR_FORM_SET, Guid), sizeof(Guid));
  if (CompareGuid(&Guid, &gFrontPageFormSetGuid)) {
    return TRUE;
  }
  // The low two bits of Flags give the number of class GUIDs that follow the fixed structure, 0 to
  // 3.
  UINTN Classes = OpCode[offsetof(EFI_IFR_FORM_SET, Flags)] & 0x3;
  for (UINTN Index = 0; Index < Classes; Index++) {
    UINTN Offset = sizeof(EFI_IFR_FORM_SET) + Index * sizeof(EFI_GUID);
    // The count is not enough: a GUID that would run past the opcode's length ends the search.
    if (Offset + sizeof(EFI_GUID) > Length) {
      break;
    }
    CopyMem(&Guid, OpCode + Offset, sizeof(Guid));
    if (CompareGuid(&Guid, &gFrontPageFormSetGuid)) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID StoreBannerLine(DISPLAY_FORM_DATA *FormData, const IFR_BANNER_EXTENSION &Banner) {
  // A line outside the 6 x 3 grid has no cell: it is ignored.
  if (Banner.LineNumber >= IFR_BANNER_ROWS || Banner.Alignment >= IFR_BANNER_COLUMNS) {
    return;
  }
  if (gBannerData == nullptr) {
    gBannerData = (UINT16 *)AllocateZeroedPool(kBannerCells * sizeof(UINT16));
    ASSERT(gBannerData != nullptr);
    if (gBannerData == nullptr) {
      return;
    }
  }
  // Lines of one form set add up from form to form; only a change of handle empties the grid.
  if (mBannerHiiHandle != FormData->HiiHandle) {
    ZeroMem(gBannerData, kBannerCells * sizeof(UINT16));
    mBannerHiiHandle = FormData->HiiHandle;
  }
  gBannerData[Banner.LineNumber * IFR_BANNER_COLUMNS + Banner.Alignment] = Banner.Title;
}

// Line must hold exactly Right - Left - 2 characters to join the corners: for columns 0 to 80 it
// fills 1 to 78, and the right corner goes to 79.
VOID DrawBoxRow(UINTN Left, UINTN Right, UINTN Row, CHAR16 LeftCorner, CHAR16 RightCorner,
                const CHAR16 *Line) {
  DrawCharAt(Left, Row, LeftCorner);
  DrawTextAt(Left + 1, Row, Line);
  DrawCharAt(Right - 1, Row, RightCorner);
}

VOID DrawBannerFrame(DISPLAY_FORM_DATA *FormData) {
  UINTN Left = ScreenWindow.LeftColumn;
  UINTN Right = ScreenWindow.RightColumn;
  UINTN Top = ScreenWindow.TopRow;
  UINTN Bottom = ScreenWindow.BottomRow;
  FillArea(Left, Right, Top, Top + IFR_BANNER_ROWS - 1, ATTR_SUBTITLE);
  if (gBannerData != nullptr) {
    UINTN Third = (Right - Left) / 3;
    for (UINTN Row = 0; Row < IFR_BANNER_ROWS; Row++) {
      for (UINTN Column = 0; Column < IFR_BANNER_COLUMNS; Column++) {
        UINT16 Id = gBannerData[Row * IFR_BANNER_COLUMNS + Column];
        if (Id == 0) {
          continue;
        }
        CHAR16 *Text = GetFormString(Id);
        // In a window 80 columns wide at column 0, the three texts start at columns 1, 26 and 52.
        UINTN At = Column == 0 ? Left + 1 : Left + Column * Third;
        DrawTextAt(At, Top + Row, Text);
        FreePool(Text);
      }
    }
  }
  // These are FooterHeight rows, ending just above the window's last row, which is kept for the
  // status marks. With Bottom 25 and a height of 4 they are rows 20 to 23.
  FillArea(Left, Right, Bottom - 1 - FooterHeight, Bottom - 2, ATTR_HIGHLIGHT);
}

VOID DrawBoxFrame(DISPLAY_FORM_DATA *FormData) {
  UINTN Left = ScreenWindow.LeftColumn;
  UINTN Right = ScreenWindow.RightColumn;
  UINTN Top = ScreenWindow.TopRow;
  UINTN Bottom = ScreenWindow.BottomRow;
  auto *Line = (CHAR16 *)AllocateZeroedPool(kLineBufferSize);
  // clang-format off
  ASSERT(Line != ((void *) 0));
  // clang-format on
  if (Line == nullptr) {
    return;
  }
  UINTN Length = Right - Left - 2;
  // The second bound leaves the last character of the zeroed buffer as the terminator.
  for (UINTN Index = 0; Index < Length && Index < kLineBufferSize / sizeof(CHAR16) - 1; Index++) {
    Line[Index] = BOXDRAW_HORIZONTAL;
  }
  SetAttribute(ATTR_TITLE);
  DrawBoxRow(Left, Right, Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT, Line);
  DrawCharAt(Left, Top + 1, BOXDRAW_VERTICAL);
  DrawCharAt(Right - 1, Top + 1, BOXDRAW_VERTICAL);
  CHAR16 *Title = GetFormString(FormData->FormTitle);
  UINTN TitleWidth = GetDisplayWidth(Title) / 2;
  // Left + Right is twice the middle of the window, so columns 0 to 80 and a width of 20 give
  // column 30. The test keeps a very wide title from wrapping the subtraction, and the next one
  // keeps it off the left border.
  UINTN Column = Left + Right > TitleWidth ? (Left + Right - TitleWidth) / 2 : Left + 1;
  if (Column < Left + 1) {
    Column = Left + 1;
  }
  // An empty text padded to this width blanks the cells between the left border and the title, so
  // nothing of an earlier title remains there.
  DrawFormattedAt(Column - (Left + 1), Left + 1, Top + 1, u"");
  DrawTextAtWidth(Column, Top + 1, Title, Right - 1 > Column ? Right - 1 - Column : 0);
  FreePool(Title);
  DrawBoxRow(Left, Right, Top + 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT, Line);

  DrawBoxRow(Left, Right, Bottom - 1 - FooterHeight, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT, Line);
  // The sides run between the two rules of the footer box: with Bottom 25 and FooterHeight 4 the
  // rules are on rows 20 and 23 and the sides on 21 and 22.
  for (UINTN Row = Bottom - FooterHeight; Row <= Bottom - 3; Row++) {
    DrawCharAt(Left, Row, BOXDRAW_VERTICAL);
    DrawCharAt(Right - 1, Row, BOXDRAW_VERTICAL);
  }
  DrawBoxRow(Left, Right, Bottom - 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT, Line);
  FreePool(Line);
}

}  // namespace

BOOLEAN IsModalForm(const DISPLAY_FORM_DATA *FormData) {
  return (FormData->Attribute & HII_DISPLAY_MODAL) != 0;
}

EFI_STATUS PrepareWindow(DISPLAY_FORM_DATA *FormData) {
  // Four rows, and one more for every three hot keys: 2 keys give 4, 3 give 5 and 7 give 6. The
  // height check below depends on this value.
  FooterHeight = CountList(&FormData->HotKeyList) / 3 + 4;
  UINTN Columns = 0;
  UINTN Rows = 0;
  (VOID) gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows);
  SCREEN_AREA Window = {0, Columns, 0, Rows};
  if (FormData->ScreenArea != nullptr) {
    Window = *FormData->ScreenArea;
    // A caller's area has to lie within the console; it is refused, not trimmed.
    if (Window.RightColumn > Columns || Window.BottomRow > Rows) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // The same bounds hold for the whole console: a smaller one has no room for the frame.
  if (Window.LeftColumn >= Window.RightColumn || Window.TopRow >= Window.BottomRow ||
      Window.RightColumn - Window.LeftColumn <= 2 ||
      Window.BottomRow - Window.TopRow <= FooterHeight + 10) {
    // The order of the tests matters, since the differences would wrap if left and right or top
    // and bottom were reversed. With a FooterHeight of 4, 14 rows are refused and 15 accepted,
    // which leaves at least four menu rows under a banner.
    return EFI_INVALID_PARAMETER;
  }
  // Stored only after the checks, so a refused area leaves the previous ScreenWindow in place.
  ScreenWindow = Window;
  return EFI_SUCCESS;
}

VOID ProcessFrameOpCode(DISPLAY_FORM_DATA *FormData, EFI_IFR_OP_HEADER *OpCode) {
  const auto *Bytes = (const UINT8 *)OpCode;
  UINTN Length = OpCode->Length;
  if (OpCode->OpCode == EFI_IFR_FORM_SET_OP) {
    if (IsFrontPageFormSet(Bytes, Length)) {
      FrameStyle = FrameStyleBanner;
    }
    return;
  }
  // The extra byte is the extension's own opcode, read below right after the GUID structure.
  if (OpCode->OpCode != EFI_IFR_GUID_OP || Length < sizeof(EFI_IFR_GUID) + 1) {
    return;
  }
  EFI_GUID Guid;
  CopyMem(&Guid, Bytes + offsetof(EFI_IFR_GUID, Guid), sizeof(Guid));
  if (!CompareGuid(&Guid, &gIfrExtensionGuid)) {
    return;
  }
  UINT8 Extend = Bytes[sizeof(EFI_IFR_GUID)];
  if (Extend == IFR_EXTEND_OP_SUBCLASS && Length >= sizeof(IFR_SUBCLASS_EXTENSION)) {
    IFR_SUBCLASS_EXTENSION SubClass;
    CopyMem(&SubClass, Bytes, sizeof(SubClass));
    if (SubClass.SubClass == IFR_SUBCLASS_SETUP_APPLICATION) {
      FrameStyle = FrameStyleBanner;
    }
  } else if (Extend == IFR_EXTEND_OP_BANNER && Length >= sizeof(IFR_BANNER_EXTENSION) &&
             FrameStyle == FrameStyleBanner) {
    // Banner lines count only once the style is already the banner, so the form set or subclass
    // opcode that selects it has to come earlier in the walk.
    IFR_BANNER_EXTENSION Banner;
    CopyMem(&Banner, Bytes, sizeof(Banner));
    StoreBannerLine(FormData, Banner);
  }
}

VOID ProcessFrameOpCodes(DISPLAY_FORM_DATA *FormData) {
  // ProcessFrameOpCode only ever switches to the banner, so each form has to start again from the
  // box.
  FrameStyle = FrameStyleBox;
  // The statements outside the form's scope are walked first, so a style they select is known
  // before the form's own statements are read.
  const LIST_LINK *Head = &FormData->OutOfScopeStatementList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    auto *Statement = CR(Link, DISPLAY_STATEMENT, DisplayLink, DISPLAY_STATEMENT_SIGNATURE);
    ProcessFrameOpCode(FormData, Statement->OpCode);
  }
  Head = &FormData->StatementList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    auto *Statement = CR(Link, DISPLAY_STATEMENT, DisplayLink, DISPLAY_STATEMENT_SIGNATURE);
    ProcessFrameOpCode(FormData, Statement->OpCode);
    // One level of nesting is followed; statements nested deeper are not looked at.
    const LIST_LINK *Nested = &Statement->NestedStatementList;
    for (LIST_LINK *Inner = Nested->ForwardLink; Inner != Nested; Inner = Inner->ForwardLink) {
      auto *Child = CR(Inner, DISPLAY_STATEMENT, DisplayLink, DISPLAY_STATEMENT_SIGNATURE);
      ProcessFrameOpCode(FormData, Child->OpCode);
    }
  }
}

VOID ComputeStatementArea() {
  StatementArea.LeftColumn = ScreenWindow.LeftColumn;
  StatementArea.RightColumn = ScreenWindow.RightColumn;
  // Skips the six banner rows or the three rows of the title box.
  StatementArea.TopRow = ScreenWindow.TopRow + (FrameStyle == FrameStyleBanner ? 6 : 3);
  // The row where the footer begins, and so one past the last menu row: 20 for a window ending at
  // 25 with a FooterHeight of 4.
  StatementArea.BottomRow = ScreenWindow.BottomRow - 1 - FooterHeight;
  UINTN Width = StatementArea.RightColumn - StatementArea.LeftColumn;
  UINTN Third = Width / 3;
  // The prompt column takes what the division by three leaves over. A width of 80 gives a Third of
  // 26, then 27 for the prompt, 27 for the option, 23 for help and a modal margin of 13.
  PromptBlockWidth = (UINT16)((Width - 1) - 2 * Third);
  OptionBlockWidth = (UINT16)(Third + 1);
  // A window narrower than 12 columns has no help column.
  gHelpBlockWidth = (UINT16)(Third > 3 ? Third - 3 : 0);
  ModalMargin = (UINT16)(Width / 6);
}

VOID DrawFrame(DISPLAY_FORM_DATA *FormData) {
  ComputeStatementArea();
  BOOLEAN Modal = IsModalForm(FormData);
  // A modal form clears the screen each time and gets neither frame nor status mark. For others
  // the clear happens once per request, since gFullClear is reset here.
  if (gFullClear || Modal) {
    SetAttribute(ATTR_HIGHLIGHT);
    // Rows 0 to the window's last: its BottomRow is one past it.
    FillArea(0, ScreenWindow.RightColumn, 0, ScreenWindow.BottomRow - 1, ATTR_CLEAR);
    gFullClear = FALSE;
  }
  if (!Modal) {
    if (FrameStyle == FrameStyleBanner) {
      DrawBannerFrame(FormData);
    } else {
      DrawBoxFrame(FormData);
    }
    UpdateStatusMark(STATUS_MARK_CHANGED, FormData->SettingChanged);
  }
}

VOID UpdateStatusMark(UINTN Kind, BOOLEAN Set) {
  UINTN Width = ScreenWindow.RightColumn - ScreenWindow.LeftColumn;
  UINTN Row = ScreenWindow.BottomRow - 1;
  UINTN Column;
  UINTN Attribute;
  const CHAR16 *Text;
  if (Kind == STATUS_MARK_CHANGED) {
    Column = ScreenWindow.LeftColumn + 2 * (Width / 3);
    Attribute = ATTR_CHANGED_MARK;
    Text = FrameText(STR_FRAME_CONFIGURATION_CHANGED);
  } else {
    // Any kind other than the changed mark is handled as the input error mark. It starts at one
    // third of the width and the changed mark at two thirds, columns 26 and 52 of 80.
    Column = ScreenWindow.LeftColumn + Width / 3;
    Attribute = ATTR_ERROR_MARK;
    Text = FrameText(STR_FRAME_INPUT_ERROR_MARK);
  }
  UINTN SavedAttribute = CurrentAttribute();
  if (Set) {
    SetAttribute(Attribute);
    DrawTextAt(Column, Row, Text);
  } else {
    SetAttribute(ATTR_CLEAR);
    // Clearing writes blanks over the cells of the same text, so the other mark on this row is
    // left alone.
    DrawFormattedAt(GetDisplayWidth(Text) / 2 - 1, Column, Row, u"");
  }
  SetAttribute(SavedAttribute);
}

// The order of the tests sets the priority: a highlighted line looks highlighted even when grayed,
// and a grayed subtitle looks grayed.
VOID SetMenuLineAttribute(DISPLAY_MENU_OPTION *MenuOption, BOOLEAN Highlight) {
  if (Highlight) {
    SetAttribute(ATTR_HIGHLIGHT);
  } else if (MenuOption->Grayed) {
    SetAttribute(ATTR_GREY);
  } else if (MenuOption->Statement->OpCode->OpCode == EFI_IFR_SUBTITLE_OP) {
    SetAttribute(ATTR_SUBTITLE);
  } else {
    SetAttribute(ATTR_MENU);
  }
}
