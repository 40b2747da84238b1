// The hex editor's keys (moves, deletes, hex digits) and its pointer: placing the cursor and
// the selection gesture of press, drag and release.
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexEditor.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"

namespace {

// Turns one key or one pointer state into changes of the shared BufferImage, MainHexEditor and
// HexDrawFlags. HexHandleKey sorts by scan code: zero means a character that may type or erase,
// low codes move the cursor or delete, and the next ones run menu functions. HexHandlePointer
// moves the pointer cell first, then puts the cursor there while the left button is held, and
// RunGesture reads that cursor to build the selection, so the order matters. The gesture lives on
// between calls until HexResetPointerGesture clears it.
enum : UINT16 {
  kScanUp = 0x01,
  kScanDown = 0x02,
  kScanRight = 0x03,
  kScanLeft = 0x04,
  kScanHome = 0x05,
  kScanEnd = 0x06,
  kScanInsert = 0x07,
  kScanDelete = 0x08,
  kScanPageUp = 0x09,
  kScanPageDown = 0x0A,
};

constexpr UINTN kFirstDigitColumn = 10;
constexpr UINTN kLastDigitColumn = 57;

// Pressed means the button is down but nothing has been dragged yet; the first movement with it
// held leads to Selecting.
enum class Gesture { Idle, Pressed, Selecting };

struct POINTER_GESTURE {
  Gesture State;
  // The 1-based offset under the press. It becomes SelectStart only once a drag begins, so a plain
  // click leaves the selection as it was.
  UINTN PressOffset;
};

constinit POINTER_GESTURE PointerGesture = {};

UINTN Row() { return BufferImage.Cursor.Row; }
UINTN Column() { return BufferImage.Cursor.Column; }
// Without a current line this is 0, so any column counts as past the last byte.
UINTN Used() { return BufferImage.CurrentLine == nullptr ? 0 : BufferImage.CurrentLine->Used; }

VOID MoveKey(UINT16 ScanCode) {
  UINTN R = Row();
  UINTN C = Column();
  BOOLEAN H = BufferImage.HighNibble;
  UINTN Rows = MainHexEditor.ScreenRows;
  switch (ScanCode) {
    case kScanUp:
      if (BufferImageLineAt(-1) != nullptr) {
        BufferImageMoveCursor(R - 1, C, H);
      }
      break;
    case kScanDown: {
      HEX_LINE *Next = BufferImageLineAt(1);
      if (Next != nullptr) {
        // A shorter line below takes the cursor to the place after its last byte: from column 12
        // onto a line of 5 bytes it lands on column 6.
        if (C > Next->Used) {
          BufferImageMoveCursor(R + 1, Next->Used + 1, TRUE);
        } else {
          BufferImageMoveCursor(R + 1, C, H);
        }
      }
      break;
    }
    case kScanRight:
      HexDrawFlags.TextNeedsDraw = FALSE;
      HexDrawFlags.LineNeedsDraw = FALSE;
      // Past the last byte there is nothing further right, so the cursor stays.
      if (C > Used()) {
        break;
      }
      if (C < HEX_LINE_BYTES) {
        BufferImageMoveCursor(R, C + 1, TRUE);
      } else if (BufferImageLineAt(1) != nullptr) {
        BufferImageMoveCursor(R + 1, 1, TRUE);
      }
      break;
    case kScanLeft: {
      HexDrawFlags.TextNeedsDraw = FALSE;
      HexDrawFlags.LineNeedsDraw = FALSE;
      HEX_LINE *Previous = BufferImageLineAt(-1);
      if (C > 1) {
        BufferImageMoveCursor(R, C - 1, TRUE);
      } else if (Previous != nullptr) {
        BufferImageMoveCursor(R - 1, Previous->Used, TRUE);
      }
      break;
    }
    case kScanHome:
      BufferImageMoveCursor(R, 1, TRUE);
      break;
    case kScanEnd:
      // A full line has no free place after its last byte, so End rests on the low digit of that
      // byte instead.
      if (Used() == HEX_LINE_BYTES) {
        BufferImageMoveCursor(R, HEX_LINE_BYTES, FALSE);
      } else {
        BufferImageMoveCursor(R, Used() + 1, TRUE);
      }
      HexDrawFlags.MouseNeedsDraw = TRUE;
      break;
    case kScanPageUp: {
      // The step is at most R - 1, so the cursor stops at row 1. With 25 screen rows, row 40 goes
      // to 17 and row 10 to 1.
      UINTN Distance = R <= Rows - 2 ? R - 1 : Rows - 2;
      BufferImageMoveCursor(R - Distance, C, H);
      break;
    }
    case kScanPageDown: {
      // Near the end the step shrinks to the lines that are left: with 25 screen rows and 100
      // lines, row 90 moves by 10 to row 100.
      UINTN Distance = BufferImage.LineCount >= R + Rows - 2 ? Rows - 2 : BufferImage.LineCount - R;
      HEX_LINE *Target = BufferImageLineAt((INTN)Distance);
      if (Target != nullptr && C > Target->Used) {
        BufferImageMoveCursor(R + Distance, Target->Used + 1, TRUE);
      } else {
        BufferImageMoveCursor(R + Distance, C, H);
      }
      break;
    }
    default:
      break;
  }
}

// Deletes the byte at 0-based Offset; the cursor's line alone is redrawn when it is the last.
[[nodiscard]] EFI_STATUS DeleteByte(UINTN Offset, BOOLEAN LineOnly) {
  EFI_STATUS Status = BufferImageDeleteBytes(Offset, 1, nullptr);
  if (LineOnly) {
    HexDrawFlags.LineNeedsDraw = TRUE;
  } else {
    HexDrawFlags.TextNeedsDraw = TRUE;
  }
  BufferImage.Modified = TRUE;
  return Status;
}

[[nodiscard]] EFI_STATUS TypeDigit(UINT8 Value) {
  HexDrawFlags.LineNeedsDraw = TRUE;
  BufferImage.Modified = TRUE;
  HEX_LINE *Line = BufferImage.CurrentLine;
  UINTN R = Row();
  UINTN C = Column();
  // A digit typed after the last byte adds a new byte with the digit in its low half. The cursor
  // then waits on the low digit, so 5 followed by 7 gives 0x05 and then 0x57.
  if (C > Line->Used) {
    Line->Bytes[Line->Used++] = Value;
    BufferImageMoveCursor(R, C, FALSE);
    return EFI_SUCCESS;
  }
  // The low digit moves up and the new one comes in below it.
  Line->Bytes[C - 1] = (UINT8)((Line->Bytes[C - 1] << 4) | Value);
  if (BufferImage.HighNibble) {
    BufferImageMoveCursor(R, C, FALSE);
  } else if (C < HEX_LINE_BYTES) {
    BufferImageMoveCursor(R, C + 1, TRUE);
  } else {
    // The cursor leaves this row, so redrawing the one line would not be enough.
    HexDrawFlags.LineNeedsDraw = FALSE;
    HexDrawFlags.TextNeedsDraw = TRUE;
    // The last line needs a successor before the cursor can move to row R + 1.
    if (HexIsLastLine(Line) && BufferImageNewLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    BufferImageMoveCursor(R + 1, 1, TRUE);
  }
  return EFI_SUCCESS;
}

BOOLEAN HexDigitValue(CHAR16 Char, UINT8 *Value) {
  if (Char >= u'0' && Char <= u'9') {
    *Value = (UINT8)(Char - u'0');
  } else if (Char >= u'a' && Char <= u'f') {
    *Value = (UINT8)(Char - u'a' + 10);
  } else if (Char >= u'A' && Char <= u'F') {
    *Value = (UINT8)(Char - u'A' + 10);
  } else {
    return FALSE;
  }
  return TRUE;
}

[[nodiscard]] EFI_STATUS CharacterKey(CHAR16 Char) {
  UINT8 Value = 0;
  if (Char == 0x00 || Char == 0x0A || Char == 0x09 || Char == 0x0D) {
    return EFI_SUCCESS;
  }
  if (Char == 0x08) {
    if (Row() == 1 && Column() == 1) {
      return EFI_SUCCESS;
    }
    // At column 1 the erased byte belongs to the line above, so the cursor's line alone may be
    // redrawn only from column 2 on.
    BOOLEAN LineOnly = HexIsLastLine(BufferImage.CurrentLine) && Column() > 1;
    return DeleteByte(BufferImageCursorOffset() - 1, LineOnly);
  }
  if (HexDigitValue(Char, &Value)) {
    return TypeDigit(Value);
  }
  if (Char >= 0x20 && Char <= 0x7F) {
    return EFI_SUCCESS;
  }
  return HexStatusText(u"Unknown Command");
}

// Movement along one axis in whole cells, the rest kept for the next state. An axis the
// device does not have (resolution 0) moves nothing.
INT32 CellsMoved(INT32 *Accumulator, INT32 Movement, UINT64 Resolution, UINTN CellsAcross) {
  if (Resolution == 0) {
    return 0;
  }
  *Accumulator += Movement;
  // An accumulated movement of Resolution * 50 crosses the whole screen. With resolution 8 and 80
  // columns Scale is 400; a movement of 12 scales to 960, which gives 2 cells and leaves 160 / 80
  // = 2 for next time.
  INT32 Scale = (INT32)(Resolution * 50);
  INT32 Scaled = *Accumulator * (INT32)CellsAcross;
  *Accumulator = (Scaled % Scale) / (INT32)CellsAcross;
  return Scaled / Scale;
}

UINTN MoveWithin(UINTN Value, INT32 By, UINTN Lowest, UINTN Highest) {
  // Signed arithmetic is needed because By may be negative and an unsigned sum would wrap.
  INT64 Moved = (INT64)Value + By;
  Moved = Moved < 0 ? 0 : Moved;
  if (Moved < (INT64)Lowest) {
    return Lowest;
  }
  return Moved > (INT64)Highest ? Highest : (UINTN)Moved;
}

// The row of the line at 1-based buffer row Row, counted from the current line.
HEX_LINE *LineOfRow(UINTN TargetRow) {
  return BufferImageLineAt((INTN)TargetRow - (INTN)BufferImage.Cursor.Row);
}

VOID PlaceCursorAtPointer(BOOLEAN PressStarts) {
  UINTN Byte = 0;
  BOOLEAN High = BufferImageScreenToByte(BufferImage.MouseCell.Column, &Byte);
  if (Byte == 0) {
    // A blank between bytes takes the byte after it.
    UINTN After = 0;
    (VOID) BufferImageScreenToByte(BufferImage.MouseCell.Column + 1, &After);
    // If the next column is blank too, the pointer is taken to be in the gap before byte 9.
    Byte = After == 0 ? 9 : After;
    High = TRUE;
  }
  // Pointer and cursor are equally far apart on the screen and in the buffer: with the cursor on
  // buffer row 40 at screen row 12, screen row 15 means buffer row 43.
  UINTN TargetRow = BufferImage.MouseCell.Row + Row() - BufferImage.ScreenCursor.Row;
  if (TargetRow > BufferImage.LineCount) {
    TargetRow = BufferImage.LineCount;
    High = TRUE;
  }
  HEX_LINE *Line = LineOfRow(TargetRow);
  if (Line != nullptr && Byte > Line->Used) {
    // A new press may land on the free place after the last byte, where typing appends. A drag is
    // pulled back to an existing byte, and from an empty line to the end of the line above, so
    // that the selection ends on real data.
    if (PressStarts) {
      Byte = Line->Used + 1;
      High = TRUE;
    } else if (Line->Used != 0) {
      Byte = Line->Used;
      High = FALSE;
    } else if (TargetRow > 1) {
      TargetRow--;
      Byte = HEX_LINE_BYTES;
      High = FALSE;
    } else {
      Byte = 1;
      High = FALSE;
    }
  }
  BufferImageMoveCursor(TargetRow, Byte, High);
  BufferImage.MouseCell = BufferImage.ScreenCursor;
}

// An unset offset gets a row no byte has, so setting or clearing an end counts as a change of row.
// Offset 16 is in row 0, offset 17 in row 1.
UINTN SelectionRow(UINTN Offset) { return Offset == 0 ? (UINTN)-1 : (Offset - 1) / 16; }

VOID RunGesture(BOOLEAN Held, BOOLEAN Moved) {
  UINTN OldStart = MainHexEditor.SelectStart;
  UINTN OldEnd = MainHexEditor.SelectEnd;
  UINTN Offset = BufferImageCursorOffset() + 1;
  if (!Held) {
    if (PointerGesture.State == Gesture::Selecting) {
      if (BufferImageTotalSize() == 0) {
        MainHexEditor.SelectStart = 0;
      }
      MainHexEditor.SelectEnd = Offset;
      // Releasing before the starting byte drops the selection altogether.
      if (MainHexEditor.SelectEnd < MainHexEditor.SelectStart || MainHexEditor.SelectEnd == 0) {
        MainHexEditor.SelectStart = 0;
        MainHexEditor.SelectEnd = 0;
      }
    }
    PointerGesture.State = Gesture::Idle;
  } else if (PointerGesture.State == Gesture::Idle) {
    PointerGesture = {Gesture::Pressed, Offset};
  } else if (PointerGesture.State == Gesture::Pressed) {
    if (Moved) {
      MainHexEditor.SelectStart = PointerGesture.PressOffset;
      MainHexEditor.SelectEnd = 0;
      PointerGesture.State = Gesture::Selecting;
    }
  } else {
    // Dragging back before the start only unsets the end. The start is kept, so a press at 20
    // dragged to 10 and on to 30 selects 20 to 30.
    MainHexEditor.SelectEnd = Offset < MainHexEditor.SelectStart ? 0 : Offset;
  }
  if (OldStart != MainHexEditor.SelectStart || OldEnd != MainHexEditor.SelectEnd) {
    BOOLEAN SameRows = SelectionRow(OldStart) == SelectionRow(MainHexEditor.SelectStart) &&
                       SelectionRow(OldEnd) == SelectionRow(MainHexEditor.SelectEnd);
    if (SameRows) {
      HexDrawFlags.LineNeedsDraw = TRUE;
    } else {
      HexDrawFlags.TextNeedsDraw = TRUE;
    }
  }
}

// Remembers the last state's button, so that a release without movement still has the pointer
// redrawn.
constinit BOOLEAN PreviousButton = FALSE;

}  // namespace

VOID HexResetPointerGesture() {
  PointerGesture = {};
  PreviousButton = FALSE;
}

EFI_STATUS HexHandleKey(const EFI_KEY_DATA *Key) {
  UINT16 Scan = Key->Key.ScanCode;
  if (Scan == 0x00) {
    return CharacterKey(Key->Key.UnicodeChar);
  }
  if (Scan == kScanInsert) {
    return HexStatusText(u"Unknown Command");
  }
  if (Scan == kScanDelete) {
    if (Column() > Used()) {
      return EFI_SUCCESS;
    }
    return DeleteByte(BufferImageCursorOffset(), HexIsLastLine(BufferImage.CurrentLine));
  }
  // Insert and Delete have returned by now, so only movement codes get here.
  if (Scan <= kScanPageDown) {
    MoveKey(Scan);
    return EFI_SUCCESS;
  }
  // UEFI scan codes 0x0B to 0x16 are F1 to F12.
  if (Scan <= 0x16) {
    return MainMenuRunFunctionKey(Scan);
  }
  HexDrawFlags.MouseNeedsDraw = FALSE;
  return HexStatusText(u"Unknown Command");
}

VOID HexHandlePointer(const EFI_SIMPLE_POINTER_STATE *State) {
  BOOLEAN Moved = State->RelativeMovementX != 0 || State->RelativeMovementY != 0;
  if (Moved) {
    const EFI_SIMPLE_POINTER_MODE *Mode = MainHexEditor.PointerDevice->Mode;
    INT32 Columns = CellsMoved(&MainHexEditor.MouseAccumulatorX, State->RelativeMovementX,
                               Mode->ResolutionX, MainHexEditor.ScreenColumns);
    INT32 Rows = CellsMoved(&MainHexEditor.MouseAccumulatorY, State->RelativeMovementY,
                            Mode->ResolutionY, MainHexEditor.ScreenRows);
    BufferImage.MouseCell.Column =
        MoveWithin(BufferImage.MouseCell.Column, Columns, kFirstDigitColumn, kLastDigitColumn);
    BufferImage.MouseCell.Row =
        MoveWithin(BufferImage.MouseCell.Row, Rows, 2, MainHexEditor.ScreenRows - 1);
  }
  if (State->LeftButton) {
    // This must come before RunGesture, which leaves Idle on a press; the first state of a press
    // would otherwise look like a drag.
    PlaceCursorAtPointer(PointerGesture.State == Gesture::Idle);
  }
  RunGesture(State->LeftButton, Moved);
  if (Moved || State->LeftButton || PreviousButton) {
    HexDrawFlags.MouseActed = TRUE;
    HexDrawFlags.MouseNeedsDraw = TRUE;
  }
  PreviousButton = State->LeftButton;
}
