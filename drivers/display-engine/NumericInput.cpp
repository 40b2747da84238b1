// The editor of numbers and of the fields of dates and times: digits typed in place, backspace,
// a minus sign for signed questions, and the step of '+' and '-' with wrap-around at the ends.
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

// Lets the user change a number, or one field of a date or time, in the place where it is drawn.
// ReadNumericInput gathers value, limits and step into a FieldEdit, loops over keys and leaves the
// accepted value in gUserInput->InputValue. A direction found in gDirection turns the edit into a
// step, computed by Step and drawn by DrawSteppedValue; otherwise digits are typed into a blanked
// field. For a number without a minus sign the upper limit is tested at each digit and the lower
// one when the input ends, since a number may be too small until its last digit.
constinit UINTN gDirection = DIRECTION_NONE;

namespace {

constexpr UINTN kMaxDigits = 21;

// Copying into a zeroed 64-bit value works at any alignment: on a little-endian machine the bytes
// land at the low end and the rest stays 0. Size must not exceed 8.
UINT64 ReadField(const UINT8 *Bytes, UINTN Size) {
  UINT64 Value = 0;
  CopyMem(&Value, Bytes, Size);
  return Value;
}

// The cast makes the top bit of the given size the sign: 0xFE becomes -2 as one byte but stays 254
// as two.
INT64 SignExtend(UINT64 Value, UINTN Size) {
  switch (Size) {
    case 1:
      return (INT8)Value;
    case 2:
      return (INT16)Value;
    case 4:
      return (INT32)Value;
    default:
      return (INT64)Value;
  }
}

BOOLEAN Less(UINT64 A, UINT64 B, BOOLEAN Signed) { return Signed ? (INT64)A < (INT64)B : A < B; }

// The input digits of a decimal or hexadecimal number of Size bytes.
UINTN InputWidth(UINTN Size, BOOLEAN Signed, BOOLEAN Hex) {
  if (Hex) {
    return Size * 2;
  }
  // Digits of the largest number of each size, such as 255 or 65535. A signed number gets one more
  // cell for its minus sign.
  UINTN Width = Size == 1 ? 3 : Size == 2 ? 5 : Size == 4 ? 10 : 20;
  return Signed ? Width + 1 : Width;
}

// A field of a date or time: its value and limits, what is drawn and where the cursor starts.
struct FieldEdit {
  UINT64 Value;
  UINT64 Min;
  UINT64 Max;
  UINT64 Step;
  UINTN Width;
  UINTN EraseCells;
  BOOLEAN Signed;
  BOOLEAN Hex;
  BOOLEAN Date;
  BOOLEAN Time;
  UINTN Sequence;
};

// Date must be set before the call, as it picks the branch. Each assignment then replaces the
// whole struct, which is why the initializers give Date and Time again.
VOID SetupDateTime(DISPLAY_MENU_OPTION *MenuOption, FieldEdit *Edit) {
  const EFI_IFR_TYPE_VALUE &Value = MenuOption->Statement->CurrentValue.Value;
  if (Edit->Date) {
    switch (MenuOption->Sequence) {
      case 0:
        *Edit = {Value.date.Month, 1, 12, 1, 2, 4, FALSE, FALSE, TRUE, FALSE, 0};
        break;
      case 1:
        *Edit = {Value.date.Day,
                 1,
                 DaysOfMonth(Value.date.Month, Value.date.Year),
                 1,
                 2,
                 3,
                 FALSE,
                 FALSE,
                 TRUE,
                 FALSE,
                 1};
        break;
      default:
        *Edit = {Value.date.Year, 1, 0xFFFF, 1, 4, 5, FALSE, FALSE, TRUE, FALSE, 2};
        break;
    }
    return;
  }
  switch (MenuOption->Sequence) {
    case 0:
      *Edit = {Value.time.Hour, 0, 23, 1, 2, 4, FALSE, FALSE, FALSE, TRUE, 0};
      break;
    case 1:
      *Edit = {Value.time.Minute, 0, 59, 1, 2, 3, FALSE, FALSE, FALSE, TRUE, 1};
      break;
    default:
      *Edit = {Value.time.Second, 0, 59, 1, 2, 3, FALSE, FALSE, FALSE, TRUE, 2};
      break;
  }
}

// Draws the value after a step: the field's cells blanked, then the value and its brackets.
VOID DrawSteppedValue(DISPLAY_MENU_OPTION *MenuOption, const FieldEdit &Edit) {
  UINTN Column = MenuOption->OptCol;
  UINTN Row = MenuOption->Row;
  SetAttribute(ATTR_MENU);
  if (!Edit.Date && !Edit.Time) {
    DrawFormattedAt(OptionBlockWidth > 1 ? OptionBlockWidth - 1u : 1u, Column, Row, u"");
    SetAttribute(ATTR_HIGHLIGHT);
    DISPLAY_STATEMENT *Statement = MenuOption->Statement;
    // FormatNumericValue takes its number from the statement, so the new value goes there first.
    // The statement thus changes before gUserInput is filled.
    Statement->CurrentValue.Value.u64 = Edit.Value;
    CHAR16 Number[NUMERIC_TEXT_LENGTH];
    FormatNumericValue(Statement, Number);
    DrawFormattedAt(0, Column, Row, u"[%s]", Number);
    return;
  }
  DrawFormattedAt(Edit.EraseCells, Column, Row, u"");
  SetAttribute(ATTR_HIGHLIGHT);
  CHAR16 Separator = Edit.Date ? u'/' : u':';
  BOOLEAN Last = Edit.Sequence == 2;
  if (Edit.Sequence == 0) {
    DrawCharAt(Column++, Row, u'[');
  }
  if (Edit.Date && Last) {
    DrawFormattedAt(0, Column, Row, u"%04d]", (UINTN)Edit.Value);
  } else {
    DrawFormattedAt(0, Column, Row, Last ? u"%02d]" : u"%02d%c", (UINTN)Edit.Value, Separator);
  }
}

// A step that would pass an end stops at that end, and only the next one wraps around. With Min 0,
// Max 10 and Step 3, going up from 9 gives 12, cut to 10, and then 0.
VOID Step(FieldEdit *Edit, BOOLEAN Increase) {
  if (Increase) {
    if (Edit->Value == Edit->Max) {
      Edit->Value = Edit->Min;
      return;
    }
    UINT64 Next = Edit->Value + Edit->Step;
    // The sum can overflow 64 bits and come out smaller than before, which a comparison with Max
    // alone would accept.
    BOOLEAN Wrapped = Edit->Signed ? (INT64)Next < (INT64)Edit->Value : Next < Edit->Value;
    Edit->Value = Wrapped || Less(Edit->Max, Next, Edit->Signed) ? Edit->Max : Next;
    return;
  }
  if (Edit->Value == Edit->Min) {
    Edit->Value = Edit->Max;
    return;
  }
  UINT64 Next = Edit->Value - Edit->Step;
  BOOLEAN Wrapped = Edit->Signed ? (INT64)Next > (INT64)Edit->Value : Next > Edit->Value;
  Edit->Value = Wrapped || Less(Next, Edit->Min, Edit->Signed) ? Edit->Min : Next;
}

// Tests what the digit loop leaves open. A number without a sign is already refused above Max
// while typed, so only Min remains. A negative one is refused below Min, but -5 can still lie
// above a Max of -10.
BOOLEAN InRange(const FieldEdit &Edit, BOOLEAN Negative) {
  if (!Edit.Signed) {
    return Edit.Value >= Edit.Min;
  }
  if (Negative) {
    return (INT64)Edit.Value >= (INT64)Edit.Min && (INT64)Edit.Value <= (INT64)Edit.Max;
  }
  return (INT64)Edit.Value >= (INT64)Edit.Min;
}

UINTN DigitValue(CHAR16 Char, BOOLEAN Hex) {
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Hex && Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  if (Hex && Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return (UINTN)-1;
}

}  // namespace

// By the Gregorian rule 2000 is a leap year and 1900 is not. A month outside 1 to 12 gets 31 days.
UINTN DaysOfMonth(UINTN Month, UINTN Year) {
  if (Month == 2) {
    BOOLEAN Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Leap ? 29 : 28;
  }
  if (Month == 4 || Month == 6 || Month == 9 || Month == 11) {
    return 30;
  }
  return 31;
}

BOOLEAN GetNumericLimits(const DISPLAY_STATEMENT *Statement, NUMERIC_LIMITS *Limits) {
  const auto *OpCode = (const UINT8 *)Statement->OpCode;
  ZeroMem(Limits, sizeof(*Limits));
  if (Statement->OpCode->Length <= offsetof(EFI_IFR_NUMERIC, Flags)) {
    return FALSE;
  }
  UINT8 Flags = OpCode[offsetof(EFI_IFR_NUMERIC, Flags)];
  UINTN Size = (UINTN)1 << (Flags & EFI_IFR_NUMERIC_SIZE);
  Limits->Size = Size;
  Limits->Signed = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_INT_DEC;
  Limits->Hex = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
  UINTN Offset = offsetof(EFI_IFR_NUMERIC, data);
  // Min, Max and Step follow one another, each Size bytes wide, so a 4-byte question needs 12
  // bytes from here on.
  if (Statement->OpCode->Length < Offset + 3 * Size) {
    return FALSE;
  }
  UINT64 Min = ReadField(OpCode + Offset, Size);
  UINT64 Max = ReadField(OpCode + Offset + Size, Size);
  Limits->Step = ReadField(OpCode + Offset + 2 * Size, Size);
  // A Max of 0 means no limit only for an unsigned question; for a signed one it is an ordinary
  // maximum. Size 8 has its own case below because shifting a 64-bit value by 64 is undefined.
  if (Limits->Signed) {
    Limits->Min = (UINT64)SignExtend(Min, Size);
    Limits->Max = (UINT64)SignExtend(Max, Size);
  } else {
    Limits->Min = Min;
    // No maximum: every value of the size.
    Limits->Max = Max != 0 ? Max : (Size == 8 ? ~0ull : ((1ull << (8 * Size)) - 1));
  }
  return TRUE;
}

// 0 stands both for a question without a step and for an opcode whose limits can't be read.
UINT64 GetNumericStep(const DISPLAY_STATEMENT *Statement) {
  NUMERIC_LIMITS Limits;
  return GetNumericLimits(Statement, &Limits) ? Limits.Step : 0;
}

EFI_STATUS ReadNumericInput(DISPLAY_MENU_OPTION *MenuOption) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  UINT8 Op = Statement->OpCode->OpCode;
  FieldEdit Edit = {};
  Edit.Date = Op == EFI_IFR_DATE_OP;
  Edit.Time = Op == EFI_IFR_TIME_OP;
  if (Edit.Date || Edit.Time) {
    SetupDateTime(MenuOption, &Edit);
  } else {
    NUMERIC_LIMITS Limits;
    if (!GetNumericLimits(Statement, &Limits)) {
      return EFI_DEVICE_ERROR;
    }
    Edit.Min = Limits.Min;
    Edit.Max = Limits.Max;
    Edit.Step = Limits.Step;
    Edit.Signed = Limits.Signed;
    Edit.Hex = Limits.Hex;
    Edit.Width = InputWidth(Limits.Size, Limits.Signed, Limits.Hex);
    UINT64 Current = ValueToUint64(&Statement->CurrentValue);
    Edit.Value = Limits.Signed ? (UINT64)SignExtend(Current, Limits.Size) : Current;
  }
  // PreviousNumber has 21 entries, one for each digit that fits the field.
  ASSERT(Edit.Width < 22);

  // The direction serves one call. It is cleared at once so that the next edit starts with typing,
  // while Stepping remembers it for this one.
  UINTN Direction = gDirection;
  gDirection = DIRECTION_NONE;
  BOOLEAN Stepping = Direction != DIRECTION_NONE;
  UINTN Column = MenuOption->OptCol;
  UINTN Row = MenuOption->Row;
  if (!Stepping) {
    SetAttribute(ATTR_HIGHLIGHT);
    if (!Edit.Date && !Edit.Time) {
      DrawFormattedAt(Edit.Width + 2, Column, Row, u"[");
      DrawCharAt(Column + 1 + Edit.Width, Row, u']');
      Column++;
    } else {
      CHAR16 Separator = Edit.Date ? u'/' : u':';
      if (Edit.Sequence == 0) {
        DrawFormattedAt(0, Column, Row, u"[  %c", Separator);
        Column++;
      } else if (Edit.Sequence == 1) {
        DrawFormattedAt(0, Column, Row, u"  %c", Separator);
      } else {
        DrawFormattedAt(0, Column, Row, Edit.Date ? u"    ]" : u"  ]");
      }
    }
    SetCursor(Column, Row);
  }

  UINT64 PreviousNumber[kMaxDigits];
  UINTN Count = 0;
  BOOLEAN Negative = FALSE;
  BOOLEAN Done = FALSE;
  while (!Done) {
    EFI_INPUT_KEY Key;
    if (Direction != DIRECTION_NONE) {
      Key = {Direction == DIRECTION_UP ? SCAN_RIGHT : SCAN_LEFT, 0};
      Direction = DIRECTION_NONE;
    } else {
      WaitForKey(&Key);
    }
    // While a signed number is typed, '-' is its sign, so both characters pass through unchanged.
    // In the other cases they act as the right and left keys.
    if (Key.ScanCode == SCAN_NULL && (!Edit.Signed || Stepping) &&
        (Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-')) {
      Key = {Key.UnicodeChar == u'+' ? SCAN_RIGHT : SCAN_LEFT, 0};
    }
    if (Key.ScanCode == SCAN_ESC) {
      UpdateStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
      return EFI_DEVICE_ERROR;
    }
    BOOLEAN Ends = Key.UnicodeChar == CHAR_CARRIAGE_RETURN || Key.ScanCode == SCAN_UP ||
                   Key.ScanCode == SCAN_DOWN || Key.ScanCode == SCAN_RIGHT ||
                   Key.ScanCode == SCAN_LEFT;
    if (Ends) {
      // Without Stepping, left and right only end the input and leave the value as typed.
      if ((Key.ScanCode == SCAN_RIGHT || Key.ScanCode == SCAN_LEFT) && Stepping && Edit.Step != 0) {
        Step(&Edit, Key.ScanCode == SCAN_RIGHT);
        DrawSteppedValue(MenuOption, Edit);
      }
      if (InRange(Edit, Negative)) {
        Done = TRUE;
      } else {
        UpdateStatusMark(STATUS_MARK_INPUT_ERROR, TRUE);
      }
      continue;
    }
    if (Key.ScanCode != SCAN_NULL) {
      continue;
    }
    CHAR16 Char = Key.UnicodeChar;
    if (Char == CHAR_BACKSPACE) {
      if (Count > 0) {
        Count--;
        // Each entry holds the value after that many digits. After 1, 12, 123 a backspace lowers
        // Count to 2 and brings back 12. With no digit left the value is 0, not the one shown
        // before the edit.
        Edit.Value = Count > 0 ? PreviousNumber[Count - 1] : 0;
        Column--;
        SetAttribute(ATTR_HIGHLIGHT);
        DrawCharAt(Column, Row, u' ');
        SetCursor(Column, Row);
        UpdateStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
      } else if (Negative) {
        Negative = FALSE;
        Column--;
        SetAttribute(ATTR_HIGHLIGHT);
        DrawCharAt(Column, Row, u' ');
        SetCursor(Column, Row);
      }
      continue;
    }
    if (Edit.Signed && !Stepping && (Char == u'-' || Char == u'+')) {
      // One minus sign, before the digits.
      if (Char == u'-' && !Negative && Count == 0) {
        Negative = TRUE;
        SetAttribute(ATTR_HIGHLIGHT);
        DrawCharAt(Column++, Row, u'-');
        SetCursor(Column, Row);
      }
      continue;
    }
    UINTN Digit = DigitValue(Char, Edit.Hex);
    if (Digit == (UINTN)-1) {
      UpdateStatusMark(STATUS_MARK_INPUT_ERROR, TRUE);
      continue;
    }
    if (Count + (Negative ? 1 : 0) >= Edit.Width) {
      continue;
    }
    UINT64 Base = Edit.Hex ? 16 : 10;
    UINT64 Accepted = Edit.Value;
    UINT64 Next;
    // The first digit replaces the old value: with 50 stored, typing 7 gives 7. A negative number
    // grows downwards, so -1 followed by 2 gives -10 - 2 = -12.
    if (Count == 0) {
      Next = Negative ? 0 - (UINT64)Digit : Digit;
    } else {
      Next = Negative ? Edit.Value * Base - Digit : Edit.Value * Base + Digit;
    }
    // With a Max of 255, a 6 after 25 is refused, and 25 stays both stored and drawn. Dividing
    // back finds an unsigned product that wrapped: 1844674407370955162 followed by 0 becomes 4,
    // and 4 / 10 is not the earlier value.
    BOOLEAN Refused =
        Negative ? (INT64)Next < (INT64)Edit.Min
                 : (Edit.Signed ? (INT64)Next > (INT64)Edit.Max
                                : Next > Edit.Max || (Count > 0 && Next / Base != Edit.Value));
    if (Refused) {
      UpdateStatusMark(STATUS_MARK_INPUT_ERROR, TRUE);
      Edit.Value = Accepted;
      continue;
    }
    Edit.Value = Next;
    UpdateStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
    PreviousNumber[Count++] = Next;
    SetAttribute(ATTR_HIGHLIGHT);
    DrawCharAt(Column++, Row, Char);
    SetCursor(Column, Row);
  }

  UpdateStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
  QUESTION_VALUE &Input = gUserInput->InputValue;
  // Starting from a copy of the current value keeps its type and the date or time fields that were
  // not edited.
  Input = Statement->CurrentValue;
  if (!Edit.Date && !Edit.Time) {
    Input.Value.u64 = Edit.Value;
    return EFI_SUCCESS;
  }
  if (Edit.Date) {
    EFI_HII_DATE &Date = Input.Value.date;
    switch (Edit.Sequence) {
      case 0:
        Date.Month = (UINT8)Edit.Value;
        // A day the new month lacks is cut to its last day: 31 January becomes 28 or 29 February.
        if (Date.Day > DaysOfMonth(Date.Month, Date.Year)) {
          Date.Day = (UINT8)DaysOfMonth(Date.Month, Date.Year);
        }
        break;
      case 1:
        Date.Day = (UINT8)Edit.Value;
        break;
      default:
        Date.Year = (UINT16)Edit.Value;
        // A valid date gets here only from 29 February to a year without one, and then goes to day
        // 1, not to day 28.
        if (Date.Day > DaysOfMonth(Date.Month, Date.Year)) {
          Date.Day = 1;
        }
        break;
    }
  } else {
    EFI_HII_TIME &Time = Input.Value.time;
    UINT8 *Field = Edit.Sequence == 0   ? &Time.Hour
                   : Edit.Sequence == 1 ? &Time.Minute
                                        : &Time.Second;
    *Field = (UINT8)Edit.Value;
  }
  return EFI_SUCCESS;
}
