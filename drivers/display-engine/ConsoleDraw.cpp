// The console helpers every part of the engine draws with: formatted text at a place with the
// glyph-width marks turned into the wide attribute, area fills, widths and key reads.
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/print/Print.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINTN kFormatBufferSize = 0x10000;  // bytes
// One buffer for every drawing: nothing draws while another drawing is under way (the timed
// warning's tick draws only while the loop waits for an event).
constinit CHAR16 mFormatBuffer[kFormatBufferSize / sizeof(CHAR16)];

// Prints Length characters of Text in the current attribute.
VOID PrintSegment(const CHAR16 *Text, UINTN Length) {
  if (Length == 0) {
    return;
  }
  constexpr UINTN kChunk = 128;
  CHAR16 Chunk[kChunk + 1];
  while (Length > 0) {
    UINTN Count = Length < kChunk ? Length : kChunk;
    for (UINTN Index = 0; Index < Count; Index++) {
      Chunk[Index] = Text[Index];
    }
    Chunk[Count] = 0;
    (VOID) gST->ConOut->OutputString(gST->ConOut, Chunk);
    Text += Count;
    Length -= Count;
  }
}

// Prints Text segment by segment, switching the wide bit at each mark; pads to Width cells.
UINTN PrintMarkedText(UINTN Width, const CHAR16 *Text) {
  UINTN Attribute = CurrentAttribute() & ~ATTR_WIDE;
  UINTN Printed = 0;
  UINTN Cells = 0;
  BOOLEAN Wide = FALSE;
  const CHAR16 *Segment = Text;
  for (const CHAR16 *Walk = Text;; Walk++) {
    if (*Walk == 0 || *Walk == NARROW_CHAR || *Walk == WIDE_CHAR) {
      PrintSegment(Segment, (UINTN)(Walk - Segment));
      if (*Walk == 0) {
        break;
      }
      Wide = *Walk == WIDE_CHAR;
      SetAttribute(Wide ? (Attribute | ATTR_WIDE) : Attribute);
      Segment = Walk + 1;
      continue;
    }
    Printed++;
    Cells += Wide ? 2 : 1;
  }
  SetAttribute(Attribute);
  if (Width > Cells && mSpaceBuffer != nullptr) {
    UINTN Pad = Width - Cells;
    while (Pad > 0) {
      UINTN Count = Pad < SPACE_BUFFER_LENGTH ? Pad : SPACE_BUFFER_LENGTH;
      (VOID) gST->ConOut->OutputString(gST->ConOut, mSpaceBuffer + SPACE_BUFFER_LENGTH - Count);
      Pad -= Count;
    }
  }
  return Printed;
}

}  // namespace

VOID SetAttribute(UINTN Attribute) {
  // A console without wide glyphs refuses the wide bit; the text is then drawn narrow.
  (VOID) gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

UINTN CurrentAttribute() { return (UINTN)gST->ConOut->Mode->Attribute; }

VOID SetCursor(UINTN Column, UINTN Row) {
  (VOID) gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row);
}

VOID ShowCursor(BOOLEAN Visible) { (VOID) gST->ConOut->EnableCursor(gST->ConOut, Visible); }

UINTN EFIAPI DrawFormattedAt(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  (VOID) UnicodeBufferPrintVa(mFormatBuffer, kFormatBufferSize, Format, Marker);
  VA_END(Marker);
  if (Column != (UINTN)-1) {
    SetCursor(Column, Row);
  }
  return PrintMarkedText(Width, mFormatBuffer);
}

UINTN DrawTextAt(UINTN Column, UINTN Row, const CHAR16 *Text) {
  return DrawFormattedAt(0, Column, Row, u"%s", Text);
}

UINTN DrawTextAtWidth(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width) {
  return DrawFormattedAt(Width, Column, Row, u"%s", Text);
}

UINTN DrawCharAt(UINTN Column, UINTN Row, CHAR16 Character) {
  return DrawFormattedAt(0, Column, Row, u"%c", Character);
}

VOID FillArea(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN Attribute) {
  SetAttribute(Attribute);
  if (RightColumn > LeftColumn && mSpaceBuffer != nullptr) {
    UINTN Width = RightColumn - LeftColumn;
    for (UINTN Row = TopRow; Row <= BottomRow; Row++) {
      SetCursor(LeftColumn, Row);
      UINTN Left = Width;
      while (Left > 0) {
        UINTN Count = Left < SPACE_BUFFER_LENGTH ? Left : SPACE_BUFFER_LENGTH;
        (VOID) gST->ConOut->OutputString(gST->ConOut, mSpaceBuffer + SPACE_BUFFER_LENGTH - Count);
        Left -= Count;
      }
    }
  }
  SetCursor(LeftColumn, TopRow);
}

UINTN GetDisplayWidth(const CHAR16 *Text) {
  ASSERT(Text != nullptr);
  if (Text == nullptr) {
    return 2;
  }
  UINTN Cells = 0;
  BOOLEAN Wide = FALSE;
  for (; *Text != 0; Text++) {
    if (*Text == NARROW_CHAR || *Text == WIDE_CHAR) {
      Wide = *Text == WIDE_CHAR;
    } else {
      Cells += Wide ? 2 : 1;
    }
  }
  return (Cells + 1) * 2;
}

VOID WaitForKey(EFI_INPUT_KEY *Key) {
  for (;;) {
    EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    if (!EFI_ERROR(Status)) {
      return;
    }
    UINTN Index;
    (VOID) gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  }
}
