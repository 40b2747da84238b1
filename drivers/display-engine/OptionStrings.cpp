// The value column: each question's current value as text, the repair of a value that no
// option holds, value comparison and number formatting. ProcessStatementValue is also the door
// to the editors.
#include "DisplayEngineStrings.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Turns a question's current value into the text of the value column, or passes a selected
// question on to its editor. ProcessStatementValue chooses by opcode; the text is built in a
// ValueText by repeated Append calls and handed out through OptionString. One-of and ordered-list
// questions look their values up among the options with FindOptionByValue, which relies on
// OptionValue and CompareQuestionValues. When no option matches, ReportValueMismatch logs it.
// Then, depending on SkipErrorValue, either a text is still produced or a message is shown, a
// repaired value is put into gUserInput and EFI_NOT_FOUND is returned.
constexpr CHAR16 kLineBreak[] = {CHAR_CARRIAGE_RETURN, 0};

// A value text under construction: pieces, each after a narrow mark, cut at the buffer's end.
struct ValueText {
  // The struct does not free its buffer: a function either hands the pointer out through
  // OptionString or frees it before returning.
  CHAR16 *Buffer = nullptr;
  UINTN Max = 0;  // characters, NUL included
};

// Bytes is rounded down to whole characters. The zeroed memory is an empty string, which the first
// Append needs in order to find the end of the text.
BOOLEAN NewValueText(ValueText *Text, UINTN Bytes) {
  Text->Max = Bytes / sizeof(CHAR16);
  Text->Buffer = (CHAR16 *)AllocateZeroedPool(Text->Max * sizeof(CHAR16));
  ASSERT(Text->Buffer != nullptr);
  return Text->Buffer != nullptr && Text->Max > 0;
}

// Needs room for the mark and the NUL, otherwise the text stays as it is. With DestMax 10 and 3
// characters present, the mark goes to index 3, at most 10 - 3 - 2 = 5 characters follow, and
// index 9 is left for the NUL.
VOID AppendWithGlyphMark(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  UINTN Length = StrnLenS(Destination, DestMax);
  if (Length + 1 >= DestMax) {
    return;
  }
  Destination[Length] = NARROW_CHAR;
  Destination[Length + 1] = 0;
  (VOID) StrnCatS(Destination, DestMax, Source, DestMax - Length - 2);
}

VOID Append(ValueText *Text, const CHAR16 *Piece) {
  AppendWithGlyphMark(Text->Buffer, Text->Max, Piece);
}

// Two bytes for each character of OptionBlockWidth + 1 columns, for BottomRow rows: a width of 30
// and a bottom row of 25 give 31 * 2 * 25 = 1550 bytes. At least one row is counted.
UINTN OptionBufferBytes() {
  return (OptionBlockWidth + 1u) * 2u * (StatementArea.BottomRow > 0 ? StatementArea.BottomRow : 1);
}

BOOLEAN IsListEmptyHead(const LIST_LINK *Head) { return Head->ForwardLink == Head; }

// The list must not be empty. The link of an empty list leads back to its head, which is not part
// of an option entry.
QUESTION_OPTION_ENTRY *FirstOption(DISPLAY_STATEMENT *Statement) {
  return OptionFromLink(Statement->OptionList.ForwardLink);
}

VOID AppendOptionText(ValueText *Text, const EFI_IFR_ONE_OF_OPTION *Option, BOOLEAN LineBreak) {
  CHAR16 *OptionText = GetFormString(Option->Option);
  Append(Text, u"<");
  Append(Text, OptionText);
  Append(Text, u">");
  if (LineBreak) {
    Append(Text, kLineBreak);
  }
  FreePool(OptionText);
}

VOID TellMismatch() { ShowMessageUntilEnter(EngineText(STR_VALUE_MISMATCH)); }

// Entries an ordered list's array holds: MaxContainers, or fewer when the buffer is shorter.
UINTN ArrayCapacity(DISPLAY_STATEMENT *Statement, UINT8 Type) {
  UINTN MaxContainers = MaxContainersOf(Statement);
  UINTN EntrySize = ArrayEntrySize(Type);
  // No buffer, or a type without an entry size, gives 0, so the loops over the array don't run and
  // the division below never has a zero divisor.
  if (Statement->CurrentValue.Buffer == nullptr || EntrySize == 0) {
    return 0;
  }
  UINTN InBuffer = Statement->CurrentValue.BufferLen / EntrySize;
  return InBuffer < MaxContainers ? InBuffer : MaxContainers;
}

QUESTION_OPTION_ENTRY *FindOptionByEntry(DISPLAY_STATEMENT *Statement, UINT8 Type, UINT64 Entry) {
  QUESTION_VALUE Value = {};
  Value.Type = Type;
  Value.Value.u64 = Entry;
  return FindOptionByValue(&Value, Statement);
}

// The value of an option cut to the width of its type.
UINT64 OptionEntryValue(const EFI_IFR_ONE_OF_OPTION *Option) {
  QUESTION_VALUE Value;
  OptionValue(Option, &Value);
  // OptionValue may copy more bytes from the opcode than the type uses; ValueToUint64 keeps only
  // those that count, so the result can be compared with an array entry.
  return ValueToUint64(&Value);
}

// A new array of the statement's BufferLen bytes holding the options' values in list order,
// then a 0 entry when there is room.
UINT8 *ArrayOfOptions(DISPLAY_STATEMENT *Statement, UINT8 Type, UINTN Capacity) {
  auto *Array = (UINT8 *)AllocateZeroedPool(Statement->CurrentValue.BufferLen);
  ASSERT(Array != nullptr);
  if (Array == nullptr) {
    return nullptr;
  }
  UINTN Index = 0;
  const LIST_LINK *Head = &Statement->OptionList;
  // Options beyond Capacity are left out. With options 3, 1, 2 a capacity of 5 gives 3, 1, 2, 0, 0
  // and a capacity of 2 gives 3, 1.
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head && Index < Capacity;
       Link = Link->ForwardLink, Index++) {
    SetArrayEntry(OptionEntryValue(OptionFromLink(Link)->OptionOpCode), Index, Type, Array);
  }
  return Array;
}

// Array is not copied: gUserInput->InputValue.Buffer points to it afterwards, so the caller must
// not free it.
VOID HandOverArray(DISPLAY_STATEMENT *Statement, UINT8 *Array) {
  gUserInput->SelectedStatement = Statement;
  gUserInput->InputValue.Type = Statement->CurrentValue.Type;
  gUserInput->InputValue.BufferLen = Statement->CurrentValue.BufferLen;
  gUserInput->InputValue.Buffer = Array;
  RestoreHighlight = TRUE;
}

// Works in two passes. The first writes the text of each array entry up to the first 0; the second
// looks for options the array does not name. A mismatch in either pass, unless SkipErrorValue is
// set, ends with a new array in gUserInput, no text and EFI_NOT_FOUND. An empty option list is a
// success without a text.
[[nodiscard]] EFI_STATUS OrderedListText(DISPLAY_MENU_OPTION *MenuOption, CHAR16 **OptionString,
                                         BOOLEAN SkipErrorValue) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  if (IsListEmptyHead(&Statement->OptionList)) {
    return EFI_SUCCESS;
  }
  UINTN MaxContainers = MaxContainersOf(Statement);
  ValueText Text;
  if (!NewValueText(&Text, OptionBufferBytes() * (MaxContainers > 0 ? MaxContainers : 1))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The type of the first option sets the entry width for the whole array.
  UINT8 Type = FirstOption(Statement)->OptionOpCode->Type;
  UINTN Capacity = ArrayCapacity(Statement, Type);
  const UINT8 *Array = Statement->CurrentValue.Buffer;
  UINTN Count = 0;
  for (; Count < Capacity; Count++) {
    UINT64 Entry = GetArrayEntry(Array, Type, Count);
    if (Entry == 0) {
      break;
    }
    QUESTION_OPTION_ENTRY *Option = FindOptionByEntry(Statement, Type, Entry);
    if (Option != nullptr) {
      AppendOptionText(&Text, Option->OptionOpCode, TRUE);
      continue;
    }
    ReportValueMismatch(MenuOption);
    // The unknown entry is left out of the text, but Count still moves past it, so the entries
    // after it are shown.
    if (SkipErrorValue) {
      continue;
    }
    TellMismatch();
    HandOverArray(Statement, ArrayOfOptions(Statement, Type, Capacity));
    FreePool(Text.Buffer);
    return EFI_NOT_FOUND;
  }
  // Options the array lacks, when it has a free entry.
  BOOLEAN Missing = FALSE;
  // Count stopped at a 0 entry, so there is space behind it. With the array 2, 1, 0, 0 and options
  // 1, 2, 3, Count is 2, option 3 is found missing, and the repaired copy becomes 2, 1, 3, 0.
  if (Count < Capacity) {
    UINTN Free = Count;
    UINT8 *Repaired = nullptr;
    const LIST_LINK *Head = &Statement->OptionList;
    for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
      const EFI_IFR_ONE_OF_OPTION *Option = OptionFromLink(Link)->OptionOpCode;
      UINT64 Value = OptionEntryValue(Option);
      BOOLEAN Present = FALSE;
      for (UINTN Index = 0; Index < Count && !Present; Index++) {
        Present = GetArrayEntry(Array, Type, Index) == Value;
      }
      if (Present) {
        continue;
      }
      ReportValueMismatch(MenuOption);
      if (SkipErrorValue) {
        AppendOptionText(&Text, Option, TRUE);
        continue;
      }
      // The message and the copy are made once, at the first missing option; later ones are only
      // added to the same copy. The statement's own array is not changed.
      if (!Missing) {
        Missing = TRUE;
        TellMismatch();
        Repaired = (UINT8 *)AllocatePoolCopy(Statement->CurrentValue.BufferLen, Array);
        ASSERT(Repaired != nullptr);
        HandOverArray(Statement, Repaired);
      }
      // The array ends at its capacity: options beyond it stay out.
      if (Repaired != nullptr && Free < Capacity) {
        SetArrayEntry(Value, Free++, Type, Repaired);
      }
    }
  }
  if (Missing) {
    FreePool(Text.Buffer);
    return EFI_NOT_FOUND;
  }
  *OptionString = Text.Buffer;
  return EFI_SUCCESS;
}

// A value that no option holds falls back to the first option. With SkipErrorValue its text is
// shown in place of the value; without it, the user is told, the option's value goes into
// gUserInput as if it had been entered, and EFI_NOT_FOUND is returned without a text.
[[nodiscard]] EFI_STATUS OneOfText(DISPLAY_MENU_OPTION *MenuOption, CHAR16 **OptionString,
                                   BOOLEAN SkipErrorValue) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  if (IsListEmptyHead(&Statement->OptionList)) {
    return EFI_SUCCESS;
  }
  QUESTION_OPTION_ENTRY *Option = FindOptionByValue(&Statement->CurrentValue, Statement);
  if (Option == nullptr) {
    ReportValueMismatch(MenuOption);
    QUESTION_OPTION_ENTRY *First = FirstOption(Statement);
    if (!SkipErrorValue) {
      TellMismatch();
      const EFI_IFR_ONE_OF_OPTION *FirstOpCode = First->OptionOpCode;
      gUserInput->InputValue.Type = FirstOpCode->Type;
      QUESTION_VALUE Value;
      OptionValue(FirstOpCode, &Value);
      CopyValueByType(FirstOpCode->Type, &Value.Value, &gUserInput->InputValue.Value);
      gUserInput->SelectedStatement = Statement;
      RestoreHighlight = TRUE;
      return EFI_NOT_FOUND;
    }
    Option = First;
  }
  ValueText Text;
  if (!NewValueText(&Text, OptionBufferBytes())) {
    return EFI_OUT_OF_RESOURCES;
  }
  AppendOptionText(&Text, Option->OptionOpCode, FALSE);
  *OptionString = Text.Buffer;
  return EFI_SUCCESS;
}

// "[MM/", "    DD/", "       YYYY]" and the same for a time: the blanks place the field.
VOID DateTimeText(DISPLAY_MENU_OPTION *MenuOption, ValueText *Text) {
  const QUESTION_VALUE &Value = MenuOption->Statement->CurrentValue;
  BOOLEAN Date = MenuOption->Statement->OpCode->OpCode == EFI_IFR_DATE_OP;
  CHAR16 Piece[24];
  UINTN Field;
  // Each call writes one field. The year has 7 blanks before it because "[MM/" and "DD/" take 4 +
  // 3 cells.
  switch (MenuOption->Sequence) {
    case 0:
      Field = Date ? Value.Value.date.Month : Value.Value.time.Hour;
      // 0xFF is shown as question marks. The backslash between them keeps older language modes
      // from reading the two marks and the slash as a trigraph.
      if (Field == 0xFF) {
        UnicodeBufferPrint(Piece, sizeof(Piece), Date ? u"[?\?/" : u"[?\?:");
      } else {
        UnicodeBufferPrint(Piece, sizeof(Piece), Date ? u"[%02d/" : u"[%02d:", Field);
      }
      break;
    case 1:
      Field = Date ? Value.Value.date.Day : Value.Value.time.Minute;
      if (Field == 0xFF) {
        UnicodeBufferPrint(Piece, sizeof(Piece), Date ? u"    ?\?/" : u"    ?\?:");
      } else {
        UnicodeBufferPrint(Piece, sizeof(Piece), Date ? u"    %02d/" : u"    %02d:", Field);
      }
      break;
    default:
      if (Date) {
        Field = Value.Value.date.Year;
        if (Field == 0xFF) {
          UnicodeBufferPrint(Piece, sizeof(Piece), u"       \?\?\?\?]");
        } else {
          UnicodeBufferPrint(Piece, sizeof(Piece), u"       %04d]", Field);
        }
      } else {
        Field = Value.Value.time.Second;
        if (Field == 0xFF) {
          UnicodeBufferPrint(Piece, sizeof(Piece), u"       ?\?]");
        } else {
          UnicodeBufferPrint(Piece, sizeof(Piece), u"       %02d]", Field);
        }
      }
      break;
  }
  Append(Text, Piece);
}

// The stored string may fill its buffer without a NUL, so the length is bounded by BufferLen, and
// the characters go into a zeroed copy one longer, which ends the text. An empty or absent string
// is shown as an underscore.
VOID StringText(DISPLAY_STATEMENT *Statement, ValueText *Text) {
  const QUESTION_VALUE &Value = Statement->CurrentValue;
  UINTN Length = 0;
  if (Value.Buffer != nullptr) {
    Length = StrnLenS((const CHAR16 *)Value.Buffer, Value.BufferLen / sizeof(CHAR16));
  }
  if (Length == 0) {
    Append(Text, u"_");
    return;
  }
  auto *Copy = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  ASSERT(Copy != nullptr);
  if (Copy == nullptr) {
    return;
  }
  CopyMem(Copy, Value.Buffer, Length * sizeof(CHAR16));
  Append(Text, Copy);
  FreePool(Copy);
}

}  // namespace

// CR goes back from the embedded link to the entry around it, so Link must belong to an entry and
// not be the list head.
QUESTION_OPTION_ENTRY *OptionFromLink(const LIST_LINK *Link) {
  return CR(Link, QUESTION_OPTION_ENTRY, Link, QUESTION_OPTION_ENTRY_SIGNATURE);
}

// A buffer value is not copied: Value->Buffer points into the opcode, so it must not be freed and
// lasts only as long as the opcode does. Other types copy the bytes the opcode has, at most the
// size of the union, and the rest stays 0. An opcode that ends before its value gives 0 or an
// empty buffer.
VOID OptionValue(const EFI_IFR_ONE_OF_OPTION *Option, QUESTION_VALUE *Value) {
  ZeroMem(Value, sizeof(*Value));
  Value->Type = Option->Type;
  UINTN Length = Option->Header.Length;
  UINTN Bytes = Length > offsetof(EFI_IFR_ONE_OF_OPTION, Value)
                    ? Length - offsetof(EFI_IFR_ONE_OF_OPTION, Value)
                    : 0;
  const UINT8 *Start = (const UINT8 *)Option + offsetof(EFI_IFR_ONE_OF_OPTION, Value);
  if (Option->Type == EFI_IFR_TYPE_BUFFER) {
    Value->Buffer = (UINT8 *)Start;
    Value->BufferLen = (UINT16)Bytes;
    return;
  }
  CopyMem(&Value->Value, Start, Bytes < sizeof(Value->Value) ? Bytes : sizeof(Value->Value));
}

// Reads only the bytes that belong to the type, so leftovers higher in the union don't matter: a
// -5 stored as 64 bits in an 8-bit question gives 0xFB, or 251. The sign is thus lost, and callers
// that need it extend it themselves. A time keeps its three bytes for hour, minute and second.
UINT64 ValueToUint64(const QUESTION_VALUE *Value) {
  switch (Value->Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return Value->Value.u8;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return Value->Value.u16;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return Value->Value.u32;
    case EFI_IFR_TYPE_TIME:
      return Value->Value.u32 & 0xFFFFFF;
    default:
      return Value->Value.u64;
  }
}

// Handles three kinds of pairs: two strings by their text, two numbers by value, and two times,
// dates, references or buffers by their bytes. Mixed kinds give EFI_UNSUPPORTED. Result is written
// only on success, so callers must look at the status first.
EFI_STATUS CompareQuestionValues(const QUESTION_VALUE *Value1, const QUESTION_VALUE *Value2,
                                 INTN *Result, EFI_HII_HANDLE HiiHandle) {
  UINT8 Type1 = Value1->Type;
  UINT8 Type2 = Value2->Type;
  if (Type1 == EFI_IFR_TYPE_STRING && Type2 == EFI_IFR_TYPE_STRING) {
    if (Value1->Value.string == 0 || Value2->Value.string == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // Equal ids name the same string, so no text has to be loaded.
    if (Value1->Value.string == Value2->Value.string) {
      *Result = 0;
      return EFI_SUCCESS;
    }
    CHAR16 *Text1 = HiiGetStringById(HiiHandle, Value1->Value.string);
    CHAR16 *Text2 = HiiGetStringById(HiiHandle, Value2->Value.string);
    // Stays if either text can't be loaded. Each one is freed on its own below, as the other may
    // be missing.
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (Text1 != nullptr && Text2 != nullptr) {
      *Result = StrCompare(Text1, Text2);
      Status = EFI_SUCCESS;
    }
    if (Text1 != nullptr) {
      FreePool(Text1);
    }
    if (Text2 != nullptr) {
      FreePool(Text2);
    }
    return Status;
  }
  auto Known = [](UINT8 Type) {
    return Type < EFI_IFR_TYPE_STRING || Type == EFI_IFR_TYPE_BUFFER || Type == EFI_IFR_TYPE_REF;
  };
  if (!Known(Type1) || !Known(Type2)) {
    return EFI_UNSUPPORTED;
  }
  auto IsNumber = [](UINT8 Type) { return Type <= EFI_IFR_TYPE_BOOLEAN; };
  // Width does not matter, so an 8-bit 5 equals a 64-bit 5. The order is unsigned: an 8-bit -1
  // counts as 255 and is greater than 1.
  if (IsNumber(Type1) && IsNumber(Type2)) {
    UINT64 Number1 = ValueToUint64(Value1);
    UINT64 Number2 = ValueToUint64(Value2);
    *Result = Number1 == Number2 ? 0 : (Number1 < Number2 ? -1 : 1);
    return EFI_SUCCESS;
  }
  if (IsNumber(Type1) || IsNumber(Type2)) {
    return EFI_UNSUPPORTED;
  }
  auto Bytes = [](const QUESTION_VALUE *Value, UINTN *Length) -> const UINT8 * {
    switch (Value->Type) {
      case EFI_IFR_TYPE_TIME:
        *Length = sizeof(EFI_HII_TIME);
        return (const UINT8 *)&Value->Value;
      case EFI_IFR_TYPE_DATE:
        *Length = sizeof(EFI_HII_DATE);
        return (const UINT8 *)&Value->Value;
      case EFI_IFR_TYPE_REF:
        *Length = sizeof(EFI_HII_REF);
        return (const UINT8 *)&Value->Value;
      default:
        *Length = Value->Buffer != nullptr ? Value->BufferLen : 0;
        return Value->Buffer;
    }
  };
  UINTN Length1;
  UINTN Length2;
  const UINT8 *Bytes1 = Bytes(Value1, &Length1);
  const UINT8 *Bytes2 = Bytes(Value2, &Length2);
  UINTN Shorter = Length1 < Length2 ? Length1 : Length2;
  INTN Difference = Shorter > 0 ? CompareMem(Bytes1, Bytes2, Shorter) : 0;
  // When one value is the beginning of the other, the shorter one is less; two empty buffers are
  // equal.
  if (Difference == 0 && Length1 != Length2) {
    Difference = Length1 < Length2 ? -1 : 1;
  }
  *Result = Difference < 0 ? -1 : (Difference > 0 ? 1 : 0);
  return EFI_SUCCESS;
}

// Returns the first match in list order, still owned by the list, or nullptr. A comparison that
// fails, for example between a number and a string, counts as no match.
QUESTION_OPTION_ENTRY *FindOptionByValue(const QUESTION_VALUE *Value,
                                         DISPLAY_STATEMENT *Statement) {
  const LIST_LINK *Head = &Statement->OptionList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    QUESTION_OPTION_ENTRY *Option = OptionFromLink(Link);
    QUESTION_VALUE OptionQuestionValue;
    OptionValue(Option->OptionOpCode, &OptionQuestionValue);
    INTN Result = 1;
    EFI_STATUS Status =
        CompareQuestionValues(Value, &OptionQuestionValue, &Result, gFormData->HiiHandle);
    if (!EFI_ERROR(Status) && Result == 0) {
      return Option;
    }
  }
  return nullptr;
}

// Buffer must have room for NUMERIC_TEXT_LENGTH characters. The display kind comes from the
// opcode's flags, the width from the type of the current value.
VOID FormatNumericValue(DISPLAY_STATEMENT *Statement, CHAR16 *Buffer) {
  // The buffer always holds a text, even for a display kind no one formats.
  ZeroMem(Buffer, NUMERIC_TEXT_LENGTH * sizeof(CHAR16));
  if (Statement->OpCode->Length <= offsetof(EFI_IFR_NUMERIC, Flags)) {
    return;
  }
  UINT8 Flags = ((const UINT8 *)Statement->OpCode)[offsetof(EFI_IFR_NUMERIC, Flags)];
  UINT64 Value = ValueToUint64(&Statement->CurrentValue);
  switch (Flags & EFI_IFR_DISPLAY) {
    case EFI_IFR_DISPLAY_UINT_DEC:
      UnicodeBufferPrint(Buffer, NUMERIC_TEXT_LENGTH * sizeof(CHAR16), u"%lu", Value);
      break;
    case EFI_IFR_DISPLAY_UINT_HEX:
      UnicodeBufferPrint(Buffer, NUMERIC_TEXT_LENGTH * sizeof(CHAR16), u"%lx", Value);
      break;
    case EFI_IFR_DISPLAY_INT_DEC: {
      INT64 Signed;
      // ValueToUint64 gave the bits without a sign, so the type's width restores it: 0xFB of an
      // 8-bit question becomes -5.
      switch (Statement->CurrentValue.Type) {
        case EFI_IFR_TYPE_NUM_SIZE_8:
          Signed = (INT8)Value;
          break;
        case EFI_IFR_TYPE_NUM_SIZE_16:
          Signed = (INT16)Value;
          break;
        case EFI_IFR_TYPE_NUM_SIZE_32:
          Signed = (INT32)Value;
          break;
        default:
          Signed = (INT64)Value;
          break;
      }
      // The minus sign is written by hand and the size of the number is taken in unsigned
      // arithmetic. The lowest 64-bit number, -9223372036854775808, has no positive signed
      // counterpart, yet 0 minus it gives the right digits here.
      if (Signed >= 0) {
        UnicodeBufferPrint(Buffer, NUMERIC_TEXT_LENGTH * sizeof(CHAR16), u"%ld", Signed);
      } else {
        UnicodeBufferPrint(Buffer, NUMERIC_TEXT_LENGTH * sizeof(CHAR16), u"-%lu",
                           0 - (UINT64)Signed);
      }
      break;
    }
    default:
      break;
  }
}

// Only writes to the debug log; the question and gUserInput are left as they are.
VOID ReportValueMismatch(DISPLAY_MENU_OPTION *MenuOption) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  constexpr const CHAR8 *kName = "FormDisplayDriver";
  UINT8 *FormSets = nullptr;
  UINTN FormSetsSize = 0;
  CHAR16 *FormSetTitle = nullptr;
  // The title id is read only if the data covers a whole form set opcode. Otherwise FormSetTitle
  // stays null and an empty title is logged.
  if (!EFI_ERROR(HiiGetFormSetOpCodes(gFormData->HiiHandle, &FormSets, &FormSetsSize)) &&
      FormSetsSize >= sizeof(EFI_IFR_FORM_SET)) {
    EFI_STRING_ID Title;
    CopyMem(&Title, FormSets + offsetof(EFI_IFR_FORM_SET, FormSetTitle), sizeof(Title));
    FormSetTitle = GetFormString(Title);
  }
  if (FormSets != nullptr) {
    FreePool(FormSets);
  }
  CHAR16 *FormTitle = GetFormString(gFormData->FormTitle);
  DEBUG((DEBUG_LEVEL_ERROR,
         "\n[%a]: Mismatch Formset    : Formset Guid = %g,  FormSet title = %s\n", kName,
         &gFormData->FormSetGuid, FormSetTitle != nullptr ? FormSetTitle : u""));
  DEBUG((DEBUG_LEVEL_ERROR, "[%a]: Mismatch Form       : FormId = %d,  Form title = %s.\n", kName,
         gFormData->FormId, FormTitle));
  if (Statement->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP) {
    DEBUG((DEBUG_LEVEL_ERROR,
           "[%a]: Mismatch Error      : OrderedList value in the array doesn't match with option "
           "value.\n",
           kName));
    DEBUG((DEBUG_LEVEL_ERROR, "[%a]: Mismatch OrderedList: Name = %s.\n", kName,
           MenuOption->Description));
    DEBUG((DEBUG_LEVEL_ERROR, "[%a]: Mismatch OrderedList: OrderedList array value :\n", kName));
    // FirstOption needs an entry to take the type from. The loop then logs the whole capacity,
    // including what follows a 0 entry.
    if (!IsListEmptyHead(&Statement->OptionList)) {
      UINT8 Type = FirstOption(Statement)->OptionOpCode->Type;
      UINTN Capacity = ArrayCapacity(Statement, Type);
      for (UINTN Index = 0; Index < Capacity; Index++) {
        DEBUG((DEBUG_LEVEL_ERROR, "                                       Value[%d] =%ld.\n", Index,
               GetArrayEntry(Statement->CurrentValue.Buffer, Type, Index)));
      }
    }
  } else {
    DEBUG((DEBUG_LEVEL_ERROR,
           "[%a]: Mismatch Error      : OneOf value doesn't match with option value.\n", kName));
    DEBUG((DEBUG_LEVEL_ERROR, "[%a]: Mismatch OneOf      : Name = %s.\n", kName,
           MenuOption->Description));
    // A 64-bit value needs the long format; the others fit in 32 bits and are cut to match %d.
    if (Statement->CurrentValue.Type == EFI_IFR_TYPE_NUM_SIZE_64) {
      DEBUG((DEBUG_LEVEL_ERROR, "[%a]: Mismatch OneOf      : OneOf value = %ld.\n", kName,
             Statement->CurrentValue.Value.u64));
    } else {
      DEBUG((DEBUG_LEVEL_ERROR, "[%a]: Mismatch OneOf      : OneOf value = %d.\n", kName,
             (UINT32)ValueToUint64(&Statement->CurrentValue)));
    }
  }
  UINTN Number = 0;
  const LIST_LINK *Head = &Statement->OptionList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink, Number++) {
    const EFI_IFR_ONE_OF_OPTION *Option = OptionFromLink(Link)->OptionOpCode;
    CHAR16 *Name = GetFormString(Option->Option);
    QUESTION_VALUE Value;
    OptionValue(Option, &Value);
    if (Option->Type == EFI_IFR_TYPE_NUM_SIZE_64) {
      DEBUG((DEBUG_LEVEL_ERROR,
             "[%a]: Option %d            : Option Value = %ld,  Option Name = %s.\n", kName, Number,
             Value.Value.u64, Name));
    } else {
      DEBUG((DEBUG_LEVEL_ERROR,
             "[%a]: Option %d            : Option Value = %d,  Option Name = %s.\n", kName, Number,
             (UINT32)ValueToUint64(&Value), Name));
    }
    FreePool(Name);
  }
  FreePool(FormTitle);
  if (FormSetTitle != nullptr) {
    FreePool(FormSetTitle);
  }
}

// With Selected the question's editor runs and its status is returned, without a text. Otherwise
// *OptionString receives a new buffer that the caller then owns. It can stay null on success, as
// for a password, an opcode without a value or an empty option list, so callers must test it.
EFI_STATUS ProcessStatementValue(DISPLAY_MENU_OPTION *MenuOption, BOOLEAN Selected,
                                 CHAR16 **OptionString, BOOLEAN SkipErrorValue) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  *OptionString = nullptr;
  ValueText Text;
  switch (Statement->OpCode->OpCode) {
    case EFI_IFR_ONE_OF_OP:
      if (Selected) {
        return ReadSelectionInput(MenuOption);
      }
      return OneOfText(MenuOption, OptionString, SkipErrorValue);
    case EFI_IFR_ORDERED_LIST_OP:
      if (Selected) {
        return ReadSelectionInput(MenuOption);
      }
      return OrderedListText(MenuOption, OptionString, SkipErrorValue);
    case EFI_IFR_CHECKBOX_OP:
      if (Selected) {
        gUserInput->InputValue.Type = Statement->CurrentValue.Type;
        // Selecting a checkbox needs no editor: the opposite value goes straight into gUserInput,
        // and the statement keeps its old one.
        gUserInput->InputValue.Value.b = Statement->CurrentValue.Value.b ? FALSE : TRUE;
        return EFI_SUCCESS;
      }
      if (!NewValueText(&Text, OptionBufferBytes())) {
        return EFI_OUT_OF_RESOURCES;
      }
      Append(&Text, Statement->CurrentValue.Value.b ? u"[X]" : u"[ ]");
      break;
    case EFI_IFR_NUMERIC_OP: {
      if (Selected) {
        return ReadNumericInput(MenuOption);
      }
      if (!NewValueText(&Text, OptionBufferBytes())) {
        return EFI_OUT_OF_RESOURCES;
      }
      CHAR16 Number[NUMERIC_TEXT_LENGTH];
      FormatNumericValue(Statement, Number);
      Append(&Text, u"[");
      Append(&Text, Number);
      Append(&Text, u"]");
      break;
    }
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      if (Selected) {
        return ReadNumericInput(MenuOption);
      }
      if (!NewValueText(&Text, OptionBufferBytes())) {
        return EFI_OUT_OF_RESOURCES;
      }
      DateTimeText(MenuOption, &Text);
      break;
    case EFI_IFR_STRING_OP:
      if (Selected) {
        return ReadStringValue(MenuOption);
      }
      if (!NewValueText(&Text, OptionBufferBytes())) {
        return EFI_OUT_OF_RESOURCES;
      }
      StringText(Statement, &Text);
      break;
    case EFI_IFR_PASSWORD_OP:
      // A password that is not selected gives no text, so its value does not appear in the column.
      return Selected ? ReadPasswordInput(MenuOption) : EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
  *OptionString = Text.Buffer;
  return EFI_SUCCESS;
}
