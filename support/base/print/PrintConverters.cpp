// The converters of the format engine, one per family: numbers, strings and characters, and the
// GUID, time and status texts that a nested call of the engine renders.
#include "support/base/print/PrintConverters.h"

#include "Uefi/BaseType.h"
#include "support/base/print/Print.h"
#include "support/base/print/PrintStatusText.h"

namespace {

// Turns one parsed directive and its argument into a field of text that a sink can write.
// InternalPrintConvert copies the layout into the field, switches on the type character, takes the
// argument slot from the shared Marker and leaves the padding to whoever writes the field. Numbers
// are built as reversed digits in the caller's scratch, while strings are only pointed at. GUIDs,
// times and statuses without a text go back through the engine, which renders them into that same
// scratch, so a field has to be written before the scratch is used again.
constexpr CHAR8 mHexDigits[] = "0123456789ABCDEF";
constexpr CHAR8 mNullString[] = "<null string>";
constexpr CHAR8 mNullGuid[] = "<null guid>";
constexpr CHAR8 mNullTime[] = "<null time>";

VOID StartField(const PRINT_DIRECTIVE &Directive, PRINT_FIELD &Field) {
  Field = {};
  Field.Precision = Directive.Precision;
  Field.Width = Directive.Width;
  Field.LeftJustify = Directive.LeftJustify;
}

// Characters up to the NUL, but at most the precision when one was given.
UINTN TextLength(const CHAR8 *Text, bool Wide, const PRINT_DIRECTIVE &Directive) {
  // The limit is tested before each read, so with a precision the text needs no NUL: "%.4a" looks
  // at four characters at most.
  UINTN Limit = Directive.PrecisionGiven ? Directive.Precision : ~(UINTN)0;
  UINTN Count = 0;
  if (Wide) {
    while (Count < Limit && InternalPrintReadUcs2(Text + Count * 2) != 0) {
      Count++;
    }
  } else {
    while (Count < Limit && Text[Count] != '\0') {
      Count++;
    }
  }
  return Count;
}

// The precision cuts any text set here, rendered ones included: "%.8g" shows only the first eight
// characters of a GUID.
VOID SetText(const PRINT_DIRECTIVE &Directive, const CHAR8 *Text, bool Wide, PRINT_FIELD &Field) {
  Field.Text = Text;
  Field.WideText = Wide;
  Field.Count = TextLength(Text, Wide, Directive);
}

// One UCS-2 character and its NUL, in the scratch.
const CHAR8 *CharacterText(CHAR16 Character, CHAR8 *Scratch) {
  // Low byte first, the order in which InternalPrintReadUcs2 puts the character together again.
  Scratch[0] = (CHAR8)Character;
  Scratch[1] = (CHAR8)(Character >> 8);
  Scratch[2] = '\0';
  Scratch[3] = '\0';
  return Scratch;
}

VOID ConvertNumber(const PRINT_DIRECTIVE &Directive, UINT64 Slot, CHAR8 *Scratch,
                   PRINT_FIELD &Field) {
  CHAR16 Type = Directive.Type;
  bool Long = Directive.Long || Type == 'p';
  bool Hex = Type == 'x' || Type == 'X' || Type == 'p';
  // "X" asks for zero padding without a "0" flag, so "%8X" of 0xAB gives 000000AB while "%8x" adds
  // no zeros.
  bool ZeroPad = Directive.ZeroPad || Type == 'X' || Type == 'p';
  bool Comma = Directive.Comma && !Hex;
  // Commas rule out zero padding and replace a given precision by 1, so the value 0 still prints
  // its digit.
  if (Comma) {
    ZeroPad = false;
    Field.Precision = 1;
  }

  UINT64 Value = Slot;
  if (!Long) {
    // Without "l" only the low 32 bits count. A slot of 0xFFFFFFFF is -1 for "d" and 4294967295
    // for "u".
    Value = Type == 'd' ? (UINT64)(INT64)(INT32)(UINT32)Slot : (UINT64)(UINT32)Slot;
  }
  CHAR8 Prefix = 0;
  if (Type != 'p') {
    if (Directive.PlusSign && Type != 'u') {
      Prefix = '+';
    } else if (Directive.BlankSign) {
      Prefix = ' ';
    }
  }
  if (Type == 'd' && (INT64)Value < 0) {
    // The subtraction is unsigned, so even the lowest INT64 gets its right magnitude, 2^63,
    // without overflow.
    Value = 0 - Value;
    Prefix = '-';
  }

  UINTN Digits = 0;
  CHAR8 *MostSignificant = Scratch;
  // Value 0 with precision 0 yields no digits at all; DigitCount stays 0 and the scratch is not
  // written.
  if (Value != 0 || Field.Precision != 0) {
    MostSignificant = ValueToDigitsReversed(Scratch, Value, Hex ? 16 : 10);
    Digits = (UINTN)(MostSignificant - Scratch);
  }
  UINTN Count = Digits;
  if (Comma && Digits != 0) {
    // One comma per full group of three behind the first digit: 7 digits give 2 commas, 3 digits
    // give none.
    Count += (Digits - 1) / 3;
  }
  if (Prefix != 0) {
    Count++;
    // The prefix is part of Count, so the precision grows with it and still counts digits: "%+.3d"
    // of 5 has Count 2 and Precision 4, which gives +005.
    Field.Precision++;
  }
  // Zero padding is done by raising the precision to the width, prefix included: "%05d" of -42 has
  // Count 3 and Precision 5, which gives -0042. A "-" flag or an explicit precision turns it off.
  if (ZeroPad && Directive.WidthGiven && !Directive.LeftJustify && !Directive.PrecisionGiven) {
    Field.Precision = Directive.Width;
  }

  Field.Number = true;
  Field.Text = MostSignificant;
  Field.DigitCount = Digits;
  Field.Count = Count;
  Field.Comma = Comma;
  Field.Prefix = Prefix;
}

// The text takes 36 characters and a NUL, which fits in PRINT_SCRATCH_CHARS. The copy allows a
// GUID at any address, and the casts widen each member to the full slot that the engine reads.
VOID ConvertGuid(const CHAR8 *Address, CHAR8 *Scratch) {
  EFI_GUID Guid;
  __builtin_memcpy(&Guid, Address, sizeof(Guid));
  PrintFormatEngineArgs(Scratch, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                        (UINTN)Guid.Data1, (UINTN)Guid.Data2, (UINTN)Guid.Data3,
                        (UINTN)Guid.Data4[0], (UINTN)Guid.Data4[1], (UINTN)Guid.Data4[2],
                        (UINTN)Guid.Data4[3], (UINTN)Guid.Data4[4], (UINTN)Guid.Data4[5],
                        (UINTN)Guid.Data4[6], (UINTN)Guid.Data4[7]);
}

VOID ConvertTime(const CHAR8 *Address, CHAR8 *Scratch) {
  EFI_TIME Time;
  __builtin_memcpy(&Time, Address, sizeof(Time));
  PrintFormatEngineArgs(Scratch, "%02d/%02d/%04d  %02d:%02d", (UINTN)Time.Month, (UINTN)Time.Day,
                        (UINTN)Time.Year, (UINTN)Time.Hour, (UINTN)Time.Minute);
}

const CHAR8 *StatusText(RETURN_STATUS Status, CHAR8 *Scratch) {
  const CHAR8 *Text = InternalPrintStatusText(Status);
  if (Text != nullptr) {
    return Text;
  }
  PrintFormatEngineArgs(Scratch, "%08X", (UINTN)(UINT32)Status);
  return Scratch;
}

}  // namespace

CHAR8 *ValueToDigitsReversed(CHAR8 *Scratch, UINT64 Value, UINTN Radix) {
  *Scratch = '\0';
  // Two loops, so that the decimal division is by a constant.
  if (Radix == 16) {
    // The test comes after the digit, so 0 still produces one.
    do {
      *++Scratch = mHexDigits[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
  } else {
    do {
      *++Scratch = mHexDigits[Value % 10];
      Value /= 10;
    } while (Value != 0);
  }
  return Scratch;
}

VOID InternalPrintConvert(const PRINT_DIRECTIVE &Directive, VA_LIST &Marker, CHAR8 *Scratch,
                          PRINT_FIELD &Field) {
  StartField(Directive, Field);
  switch (Directive.Type) {
    case 'a':
    case 's':
    case 'S': {
      const CHAR8 *Text = (const CHAR8 *)(UINTN)VA_ARG(Marker, UINT64);
      bool Wide = Directive.Type != 'a';
      if (Text == nullptr) {
        Text = mNullString;
        // The replacement text is ASCII even for "s" and "S".
        Wide = false;
      }
      if (!Directive.PrecisionGiven) {
        // The parser's default precision of 1 would pad an empty string to one character.
        Field.Precision = 0;
      }
      SetText(Directive, Text, Wide, Field);
      break;
    }
    case 'c':
      // Without a precision a zero character gives an empty field, not a blank.
      if (!Directive.PrecisionGiven) {
        Field.Precision = 0;
      }
      SetText(Directive, CharacterText((CHAR16)VA_ARG(Marker, UINT64), Scratch), true, Field);
      break;
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      ConvertNumber(Directive, VA_ARG(Marker, UINT64), Scratch, Field);
      break;
    case 'g': {
      const CHAR8 *Address = (const CHAR8 *)(UINTN)VA_ARG(Marker, UINT64);
      if (Address == nullptr) {
        SetText(Directive, mNullGuid, false, Field);
      } else {
        ConvertGuid(Address, Scratch);
        SetText(Directive, Scratch, false, Field);
      }
      break;
    }
    case 't': {
      const CHAR8 *Address = (const CHAR8 *)(UINTN)VA_ARG(Marker, UINT64);
      if (Address == nullptr) {
        SetText(Directive, mNullTime, false, Field);
      } else {
        ConvertTime(Address, Scratch);
        SetText(Directive, Scratch, false, Field);
      }
      break;
    }
    case 'r':
      SetText(Directive, StatusText(VA_ARG(Marker, UINT64), Scratch), false, Field);
      break;
    default:
      // An unknown type prints as itself and reads no argument.
      SetText(Directive, CharacterText(Directive.Type, Scratch), true, Field);
      break;
  }
}
