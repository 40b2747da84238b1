// The format engine's reader: one character of the format at a time, and the parser of the
// directive that follows a percent sign.
#pragma once

#include "Base.h"

// Reads a two-byte character from any address: formats and UCS-2 arguments need no alignment.
inline CHAR16 InternalPrintReadUcs2(const CHAR8 *Address) {
  return (CHAR16)((UINT8)Address[0] | ((UINT8)Address[1] << 8));
}

// The format string, ASCII (1 byte per character) or UCS-2 (2 bytes).
struct PRINT_FORMAT_CURSOR {
  const CHAR8 *Position;
  UINTN Increment;

  CHAR16 Peek() const {
    return Increment == 1 ? (CHAR16)(UINT8)Position[0] : InternalPrintReadUcs2(Position);
  }
  VOID Advance() { Position += Increment; }
};

// What one directive asks for. Each directive starts with no flags, width 0 and precision 1.
struct PRINT_DIRECTIVE {
  bool LeftJustify;
  bool PlusSign;
  bool BlankSign;
  bool Comma;
  bool ZeroPad;
  bool WidthGiven;
  bool PrecisionGiven;
  bool Long;
  UINTN Width;
  UINTN Precision;
  CHAR16 Type;
};

enum class PRINT_DIRECTIVE_KIND {
  Ended,       // the format ended inside the directive: nothing more is printed
  Literal,     // Type is printed as a character outside a directive would be
  Conversion,  // Type is a conversion (or an unknown type printed as itself)
};

// Parses the directive behind a "%" (the cursor stands after it); "*" reads its slot from
// Marker. On return the cursor stands after the type character.
PRINT_DIRECTIVE_KIND InternalPrintParseDirective(PRINT_FORMAT_CURSOR &Cursor, VA_LIST &Marker,
                                                 PRINT_DIRECTIVE &Directive);
