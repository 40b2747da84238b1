// The format engine's converters: one directive and its argument to a field of text.
#pragma once

#include "Base.h"
#include "support/base/print/PrintDirective.h"

// A field ready for a sink. Numbers keep their digits reversed in the scratch (Text is the most
// significant digit, the next one lies below it); every other field is text read forwards.
struct PRINT_FIELD {
  const CHAR8 *Text;
  UINTN Count;      // characters of the field without padding; a number's prefix counts as one
  UINTN Precision;  // the field is padded to this many characters, then to Width
  UINTN Width;
  bool LeftJustify;
  bool WideText;  // Text is UCS-2 (two bytes per character), else ASCII
  bool Number;    // pad with zeros behind Prefix; Text holds DigitCount reversed digits
  bool Comma;     // a "," after every third digit counted from the right
  CHAR8 Prefix;   // "-", "+", " " or 0 for none
  UINTN DigitCount;
};

// Turns a conversion directive and its argument slot into Field. Scratch holds
// PRINT_SCRATCH_CHARS characters and keeps the field's text while it is written; GUIDs, times
// and unknown statuses are rendered into it by a nested call of the engine.
VOID InternalPrintConvert(const PRINT_DIRECTIVE &Directive, VA_LIST &Marker, CHAR8 *Scratch,
                          PRINT_FIELD &Field);

// Writes a NUL, then the digits of Value upwards from the least significant one; returns the
// address of the most significant digit. 0 gives the single digit "0".
CHAR8 *ValueToDigitsReversed(CHAR8 *Scratch, UINT64 Value, UINTN Radix);
