// The format engine's output sinks (ASCII buffer, UCS-2 buffer, count only) and the writer that
// lays a field out on any of them.
#pragma once

#include "Base.h"
#include "support/base/print/PrintConverters.h"
#include "support/base/print/PrintDirective.h"

// Writes Count copies of Character, Increment bytes each (the low byte, then for two-byte
// characters the high byte), while Position is below End; returns the new position.
inline CHAR8 *PrintFillChars(CHAR16 Character, INTN Count, UINTN Increment, const CHAR8 *End,
                             CHAR8 *Position) {
  for (; Count > 0 && Position < End; Count--) {
    Position[0] = (CHAR8)Character;
    if (Increment == 2) {
      Position[1] = (CHAR8)(Character >> 8);
    }
    Position += Increment;
  }
  return Position;
}

// A caller's buffer of BufferSize (> 0) characters of Increment bytes. It takes at most
// BufferSize - 1 characters and drops the rest; Finish writes the NUL behind them. The loops
// keep the position in a local: every byte stored could alias the member.
template <UINTN Increment>
class PRINT_BUFFER_SINK {
  static_assert(Increment == 1 || Increment == 2);

 public:
  PRINT_BUFFER_SINK(CHAR8 *Buffer, UINTN BufferSize)
      : Start_(Buffer), Position_(Buffer), End_(Buffer + (BufferSize - 1) * Increment) {}

  bool Full() const { return Position_ >= End_; }

  VOID Put(CHAR16 Character) {
    if (Position_ < End_) {
      Position_ = Store(Position_, Character);
    }
  }

  VOID Fill(CHAR16 Character, UINTN Count) {
    Position_ = PrintFillChars(Character, (INTN)MIN(Count, Room()), Increment, End_, Position_);
  }

  // An ASCII text: each byte is one character.
  VOID PutAscii(const CHAR8 *Text, UINTN Count) {
    CHAR8 *Position = Position_;
    Count = MIN(Count, Room());
    for (UINTN Index = 0; Index < Count; Index++) {
      Position = Store(Position, (UINT8)Text[Index]);
    }
    Position_ = Position;
  }

  // A UCS-2 text at any byte address; ASCII output keeps each character's low byte.
  VOID PutWide(const CHAR8 *Text, UINTN Count) {
    CHAR8 *Position = Position_;
    Count = MIN(Count, Room());
    for (UINTN Index = 0; Index < Count; Index++) {
      Position = Store(Position, InternalPrintReadUcs2(Text + Index * 2));
    }
    Position_ = Position;
  }

  // Digits stored from MostSignificant downwards.
  VOID PutDigits(const CHAR8 *MostSignificant, UINTN Digits, bool Comma) {
    CHAR8 *Position = Position_;
    for (UINTN Left = Digits; Left > 0 && Position < End_;) {
      Position = Store(Position, (UINT8)*MostSignificant--);
      Left--;
      if (Comma && Left != 0 && Left % 3 == 0 && Position < End_) {
        Position = Store(Position, ',');
      }
    }
    Position_ = Position;
  }

  // Terminates the text and returns its length in characters.
  UINTN Finish() {
    Position_[0] = '\0';
    if constexpr (Increment == 2) {
      Position_[1] = '\0';
    }
    return (UINTN)(Position_ - Start_) / Increment;
  }

 private:
  UINTN Room() const { return (UINTN)(End_ - Position_) / Increment; }

  static CHAR8 *Store(CHAR8 *Position, CHAR16 Character) {
    Position[0] = (CHAR8)Character;
    if constexpr (Increment == 2) {
      Position[1] = (CHAR8)(Character >> 8);
    }
    return Position + Increment;
  }

  CHAR8 *Start_;
  CHAR8 *Position_;
  CHAR8 *End_;
};

using PRINT_ASCII_SINK = PRINT_BUFFER_SINK<1>;
using PRINT_UCS2_SINK = PRINT_BUFFER_SINK<2>;

// Counts every character a large enough buffer would receive; writes nothing.
class PRINT_COUNT_SINK {
 public:
  bool Full() const { return false; }
  VOID Put(CHAR16) { Count_++; }
  VOID Fill(CHAR16, UINTN Count) { Count_ += Count; }
  VOID PutAscii(const CHAR8 *, UINTN Count) { Count_ += Count; }
  VOID PutWide(const CHAR8 *, UINTN Count) { Count_ += Count; }
  VOID PutDigits(const CHAR8 *, UINTN Digits, bool Comma) {
    Count_ += Digits + (Comma && Digits != 0 ? (Digits - 1) / 3 : 0);
  }
  UINTN Finish() { return Count_; }

 private:
  UINTN Count_ = 0;
};

// Lays Field out: width padding before (right-justified), the precision padding (zeros behind a
// number's prefix, blanks before a text), the characters, width padding after (left-justified).
template <class SINK>
VOID InternalPrintWriteField(SINK &Sink, const PRINT_FIELD &Field) {
  UINTN Padded = MAX(Field.Precision, Field.Count);
  UINTN WidthPadding = Field.Width > Padded ? Field.Width - Padded : 0;
  if (!Field.LeftJustify) {
    Sink.Fill(' ', WidthPadding);
  }
  if (Field.Number) {
    if (Field.Prefix != 0) {
      Sink.Put((UINT8)Field.Prefix);
    }
    Sink.Fill('0', Padded - Field.Count);
    Sink.PutDigits(Field.Text, Field.DigitCount, Field.Comma);
  } else {
    Sink.Fill(' ', Padded - Field.Count);
    if (Field.WideText) {
      Sink.PutWide(Field.Text, Field.Count);
    } else {
      Sink.PutAscii(Field.Text, Field.Count);
    }
  }
  if (Field.LeftJustify) {
    Sink.Fill(' ', WidthPadding);
  }
}
