// The directive parser of the format engine: flags, width, precision and the type character.
#include "support/base/print/PrintDirective.h"

namespace {

constexpr bool IsDecimalDigit(CHAR16 Character) { return Character >= '0' && Character <= '9'; }

// The exclamation mark to the closing parenthesis (the percent sign among them) and the slash
// end a directive and print as themselves, so "%%" gives one percent sign.
constexpr bool IsLiteralPunctuation(CHAR16 Character) {
  return (Character >= 0x21 && Character <= 0x29) || Character == 0x2F;
}

VOID SetWidthOrPrecision(PRINT_DIRECTIVE &Directive, UINTN Value) {
  if (Directive.PrecisionGiven) {
    Directive.Precision = Value;
  } else {
    Directive.Width = Value;
    Directive.WidthGiven = true;
  }
}

}  // namespace

PRINT_DIRECTIVE_KIND InternalPrintParseDirective(PRINT_FORMAT_CURSOR &Cursor, VA_LIST &Marker,
                                                 PRINT_DIRECTIVE &Directive) {
  Directive = {};
  Directive.Precision = 1;
  for (;;) {
    CHAR16 Character = Cursor.Peek();
    if (Character == '\0') {
      return PRINT_DIRECTIVE_KIND::Ended;
    }
    Cursor.Advance();
    // Every flag but the width letters lies below 0x40: most directives end here at once.
    if (Character >= 0x40 && Character != 'L' && Character != 'l') {
      Directive.Type = Character;
      return PRINT_DIRECTIVE_KIND::Conversion;
    }
    switch (Character) {
      case '-':
        Directive.LeftJustify = true;
        break;
      case '+':
        Directive.PlusSign = true;
        break;
      case ' ':
        Directive.BlankSign = true;
        break;
      case ',':
        Directive.Comma = true;
        break;
      case 'L':
      case 'l':
        Directive.Long = true;
        break;
      case '.':
        Directive.PrecisionGiven = true;
        Directive.Precision = 0;
        break;
      case '*':
        SetWidthOrPrecision(Directive, VA_ARG(Marker, UINT64));
        break;
      case '0':
        if (!Directive.PrecisionGiven) {
          Directive.ZeroPad = true;
        }
        [[fallthrough]];
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        UINTN Value = Character - '0';
        for (Character = Cursor.Peek(); IsDecimalDigit(Character); Character = Cursor.Peek()) {
          Value = Value * 10 + (Character - '0');
          Cursor.Advance();
        }
        SetWidthOrPrecision(Directive, Value);
        break;
      }
      default:
        Directive.Type = Character;
        if (IsLiteralPunctuation(Character) || Character == '\n' || Character == '\r') {
          return PRINT_DIRECTIVE_KIND::Literal;
        }
        return PRINT_DIRECTIVE_KIND::Conversion;
    }
  }
}
