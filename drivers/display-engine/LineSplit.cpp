// Cutting text into lines of a number of cells: prompts, value texts and help. Breaks go at the
// last blank that fits, else where the width is reached; CR, LF and their pairs break too. Each
// line starts with the glyph-width mark in force, so a wide run stays wide on the next line.
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

UINTN NextLineByWidth(const CHAR16 *Text, UINTN Width, UINTN *GlyphWidth, UINTN *Index,
                      CHAR16 **Line) {
  if (Text == nullptr || Width == 0 || *GlyphWidth == 0) {
    return 0;
  }
  UINTN Start = *Index;
  if (Text[Start] == NARROW_CHAR && Text[Start + 1] == CHAR_CARRIAGE_RETURN) {
    Start += 2;
  }
  if (Text[Start] == 0) {
    return 0;
  }
  UINTN StartGlyph = *GlyphWidth;
  UINTN Glyph = StartGlyph;
  UINTN Cells = 0;
  UINTN End = Start;
  BOOLEAN Exceeded = FALSE;
  BOOLEAN BlankSeen = FALSE;
  UINTN LastBlank = 0;
  UINTN GlyphAtBlank = Glyph;
  for (;; End++) {
    CHAR16 Char = Text[End];
    if (Char == 0 || Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED) {
      break;
    }
    if (Char == NARROW_CHAR || Char == WIDE_CHAR) {
      Glyph = Char == WIDE_CHAR ? 2 : 1;
      continue;
    }
    if (Cells + Glyph > Width) {
      Exceeded = TRUE;
      break;
    }
    if (Char == u' ') {
      BlankSeen = TRUE;
      LastBlank = End;
      GlyphAtBlank = Glyph;
    }
    Cells += Glyph;
  }
  if (Exceeded) {
    if (BlankSeen) {
      End = LastBlank;
      Glyph = GlyphAtBlank;
    } else if (Cells == 0) {
      // Not even one character fits (a wide one in a one-cell width): take it anyway, so that
      // every call moves on.
      End++;
    }
  }
  UINTN Length = End - Start;
  *Line = (CHAR16 *)AllocateZeroedPool((Length + 2) * sizeof(CHAR16));
  ASSERT(*Line != nullptr);
  if (*Line == nullptr) {
    return 0;
  }
  (*Line)[0] = StartGlyph == 2 ? WIDE_CHAR : NARROW_CHAR;
  CopyMem(*Line + 1, Text + Start, Length * sizeof(CHAR16));
  *GlyphWidth = Glyph;

  UINTN Next = End;
  if (Text[Next] == u' ') {
    Next++;
  } else if (Text[Next] == CHAR_CARRIAGE_RETURN) {
    Next++;
    if (Text[Next] == CHAR_LINEFEED) {
      Next++;
    }
  } else if (Text[Next] == CHAR_LINEFEED) {
    Next++;
    if (Text[Next] == CHAR_CARRIAGE_RETURN) {
      Next++;
    }
  }
  *Index = Next;
  return Length + 2;
}

UINTN CountLines(const CHAR16 *Text, UINTN Width) {
  UINTN Count = 0;
  UINTN Glyph = 1;
  UINTN Index = 0;
  CHAR16 *Line = nullptr;
  while (NextLineByWidth(Text, Width, &Glyph, &Index, &Line) != 0) {
    FreePool(Line);
    Count++;
  }
  return Count;
}

UINTN SplitHelpText(const CHAR16 *Text, UINTN *EachLineWidth, CHAR16 **Lines) {
  *EachLineWidth = 0;
  *Lines = nullptr;
  UINTN Width = gHelpBlockWidth > 1 ? gHelpBlockWidth - 1u : 0;
  UINTN Count = 0;
  UINTN Glyph = 1;
  UINTN Index = 0;
  CHAR16 *Line = nullptr;
  for (UINTN Size; (Size = NextLineByWidth(Text, Width, &Glyph, &Index, &Line)) != 0;) {
    FreePool(Line);
    Count++;
    if (Size > *EachLineWidth) {
      *EachLineWidth = Size;
    }
  }
  if (Count == 0) {
    return 0;
  }
  *Lines = (CHAR16 *)AllocateZeroedPool(Count * *EachLineWidth * sizeof(CHAR16));
  ASSERT(*Lines != nullptr);
  if (*Lines == nullptr) {
    return 0;
  }
  Glyph = 1;
  Index = 0;
  for (UINTN Slot = 0; Slot < Count; Slot++) {
    UINTN Size = NextLineByWidth(Text, Width, &Glyph, &Index, &Line);
    CopyMem(*Lines + Slot * *EachLineWidth, Line, Size * sizeof(CHAR16));
    FreePool(Line);
  }
  return Count;
}
