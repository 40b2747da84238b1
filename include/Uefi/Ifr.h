// Internal forms representation: the IFR opcodes that forms are made of (UEFI 2.10, 33.3.8).
// Every record is byte-packed; numbers are little-endian at any alignment.
#pragma once

#include "Uefi/HiiPackages.h"

using EFI_QUESTION_ID = UINT16;
using EFI_FORM_ID = UINT16;
using EFI_VARSTORE_ID = UINT16;
using EFI_DEFAULT_ID = UINT16;

// These are the values of EFI_IFR_OP_HEADER::OpCode. A reader picks the record type by this byte
// and then steps on by the header's Length, not by sizeof, since several records end in a tail
// that is shorter or longer than the declared type.
inline constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
inline constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
inline constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
inline constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
inline constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
inline constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
inline constexpr UINT8 EFI_IFR_PASSWORD_OP = 0x08;
inline constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
// Suppress-if, gray-out-if and disable-if open a scope that starts with the condition's
// expression; the statements it governs follow, up to the matching END opcode.
inline constexpr UINT8 EFI_IFR_SUPPRESS_IF_OP = 0x0A;
inline constexpr UINT8 EFI_IFR_LOCKED_OP = 0x0B;
inline constexpr UINT8 EFI_IFR_ACTION_OP = 0x0C;
inline constexpr UINT8 EFI_IFR_RESET_BUTTON_OP = 0x0D;
inline constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
// One opcode value serves EFI_IFR_REF, REF2, REF3 and REF4, so OpCode alone doesn't tell which
// layout is present; the header's Length does.
inline constexpr UINT8 EFI_IFR_REF_OP = 0x0F;
inline constexpr UINT8 EFI_IFR_NO_SUBMIT_IF_OP = 0x10;
inline constexpr UINT8 EFI_IFR_INCONSISTENT_IF_OP = 0x11;
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_OP = 0x12;
inline constexpr UINT8 EFI_IFR_EQ_ID_ID_OP = 0x13;
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14;
// Expressions are in postfix order: the operands come first and leave their values on a stack, and
// AND, OR or NOT then replaces them with its result. Reordering opcodes changes the meaning.
inline constexpr UINT8 EFI_IFR_AND_OP = 0x15;
inline constexpr UINT8 EFI_IFR_OR_OP = 0x16;
inline constexpr UINT8 EFI_IFR_NOT_OP = 0x17;
inline constexpr UINT8 EFI_IFR_GRAY_OUT_IF_OP = 0x19;
inline constexpr UINT8 EFI_IFR_DATE_OP = 0x1A;
inline constexpr UINT8 EFI_IFR_TIME_OP = 0x1B;
inline constexpr UINT8 EFI_IFR_STRING_OP = 0x1C;
inline constexpr UINT8 EFI_IFR_REFRESH_OP = 0x1D;
inline constexpr UINT8 EFI_IFR_DISABLE_IF_OP = 0x1E;
inline constexpr UINT8 EFI_IFR_ORDERED_LIST_OP = 0x23;
inline constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
inline constexpr UINT8 EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25;
inline constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
inline constexpr UINT8 EFI_IFR_END_OP = 0x29;
inline constexpr UINT8 EFI_IFR_EQUAL_OP = 0x2F;
inline constexpr UINT8 EFI_IFR_NOT_EQUAL_OP = 0x30;
inline constexpr UINT8 EFI_IFR_GREATER_THAN_OP = 0x31;
inline constexpr UINT8 EFI_IFR_GREATER_EQUAL_OP = 0x32;
inline constexpr UINT8 EFI_IFR_LESS_THAN_OP = 0x33;
inline constexpr UINT8 EFI_IFR_LESS_EQUAL_OP = 0x34;
inline constexpr UINT8 EFI_IFR_QUESTION_REF1_OP = 0x40;
// The literal opcodes carry their value right after the two-byte header, in 1, 2, 4 or 8 bytes,
// which makes the whole opcodes 3, 4, 6 and 10 bytes long.
inline constexpr UINT8 EFI_IFR_UINT8_OP = 0x42;
inline constexpr UINT8 EFI_IFR_UINT16_OP = 0x43;
inline constexpr UINT8 EFI_IFR_UINT32_OP = 0x44;
inline constexpr UINT8 EFI_IFR_UINT64_OP = 0x45;
inline constexpr UINT8 EFI_IFR_TRUE_OP = 0x46;
inline constexpr UINT8 EFI_IFR_FALSE_OP = 0x47;
inline constexpr UINT8 EFI_IFR_ZERO_OP = 0x52;
inline constexpr UINT8 EFI_IFR_ONE_OP = 0x53;
inline constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5B;
inline constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5C;
inline constexpr UINT8 EFI_IFR_FORM_MAP_OP = 0x5D;
inline constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;
inline constexpr UINT8 EFI_IFR_WARNING_IF_OP = 0x63;

// The longest opcode that a header's 7-bit length can describe.
inline constexpr UINTN EFI_IFR_MAX_OPCODE_LENGTH = 0x7F;

// Question flags.
inline constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
// These bits belong to the Flags byte that ends EFI_IFR_QUESTION_HEADER. Many questions have a
// second Flags byte of their own, where the same bit values mean something else.
inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
inline constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
inline constexpr UINT8 EFI_IFR_FLAG_RECONNECT_REQUIRED = 0x40;

// Subtitle flags.
inline constexpr UINT8 EFI_IFR_FLAGS_HORIZONTAL = 0x01;

// Check box flags.
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
// The check box bits go in EFI_IFR_CHECKBOX::Flags at offset 13, not in the question header's
// Flags at offset 10, where 0x01 would mean read-only.
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;

// One-of and numeric flags: the low two bits give the width of the value.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
// The width in bytes is 1 shifted left by the masked value: 0 gives 1, 1 gives 2, 2 gives 4 and 3
// gives 8.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
inline constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
// Signed decimal is the value 0, so it can't be tested as a bit; mask with EFI_IFR_DISPLAY and
// compare. Flags of 0x21, for example, mean a two-byte value (0x01) shown in hexadecimal (0x20).
inline constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;

// Date and time flags: a set bit hides that field.
inline constexpr UINT8 EFI_QF_DATE_YEAR_SUPPRESS = 0x01;
inline constexpr UINT8 EFI_QF_DATE_MONTH_SUPPRESS = 0x02;
inline constexpr UINT8 EFI_QF_DATE_DAY_SUPPRESS = 0x04;
// The time bits reuse the values of the date bits, so a flag byte has a meaning only together with
// its opcode: 0x01 hides the year in a date and the hour in a time.
inline constexpr UINT8 EFI_QF_TIME_HOUR_SUPPRESS = 0x01;
inline constexpr UINT8 EFI_QF_TIME_MINUTE_SUPPRESS = 0x02;
inline constexpr UINT8 EFI_QF_TIME_SECOND_SUPPRESS = 0x04;

// Ordered list flags.
inline constexpr UINT8 EFI_IFR_UNIQUE_SET = 0x01;
inline constexpr UINT8 EFI_IFR_NO_EMPTY_SET = 0x02;

// The standard and manufacturing default stores.
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;

// String flags.
inline constexpr UINT8 EFI_IFR_STRING_MULTI_LINE = 0x01;

// One-of option flags and value types.
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;
// The first four types have the same numbers as the EFI_IFR_NUMERIC_SIZE values, so the width of a
// numeric option is again 1 shifted left by its type.
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
inline constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
inline constexpr UINT8 EFI_IFR_TYPE_TIME = 0x05;
inline constexpr UINT8 EFI_IFR_TYPE_DATE = 0x06;
inline constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
// The types from OTHER to BUFFER have no member of their own in EFI_IFR_TYPE_VALUE, so code that
// picks a member by type must treat them apart from the rest.
inline constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
inline constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
inline constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0A;
inline constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0B;
inline constexpr UINT8 EFI_IFR_TYPE_REF = 0x0C;

// GUID opcodes of the IFR extension GUID: extension opcode 0 is a label.
inline constexpr UINT8 EFI_IFR_EXTEND_OP_LABEL = 0x00;

#pragma pack(push, 1)

struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};

struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};

// QuestionId comes before FormId here, the reverse of their order in EFI_IFR_REF2 to EFI_IFR_REF4.
// Copy field by field between the two; a block copy would swap the ids.
struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};

// The members all start at offset 0, and the largest, ref, sets the size at 22 bytes. An opcode
// usually holds fewer, so reading or copying the whole union can run past the opcode into the next
// one.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};

// Byte 1: bits 0-6 the whole opcode's length, bit 7 the scope flag.
struct EFI_IFR_OP_HEADER {
  // Length sits in the low bits, so a form set opcode of 23 bytes that opens a scope has 0x17 |
  // 0x80 = 0x97 in byte 1. A Length below 2 can't cover the header itself, and stepping by a
  // Length of 0 would never advance.
  UINT8 OpCode;
  UINT8 Length : 7;
  UINT8 Scope : 1;
};

// Both fields are string ids, not text; the words come from a string package in the wanted
// language.
struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

// This follows the opcode header directly in every question record, so a question's id is at
// offset 2 + 4 = 6 whatever its opcode, and the fields of its own start at 2 + 11 = 13.
struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  // The kind of store that VarStoreId names decides which member holds: a name/value store is
  // addressed by the string id of a name, a buffer store by a byte offset. Both share the same two
  // bytes, so nothing in the record itself tells them apart.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 Flags;
};

// It closes the innermost open scope. An opcode whose Scope bit is set needs one of these, and a
// reader that counts nesting goes up on Scope and down on END.
struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  // The class GUIDs lie past the end of this struct, 16 bytes each, so a form set with two of them
  // has a Length of 23 + 2 * 16 = 55.
  UINT8 Flags;  // bits 0-1: the number of class GUIDs that follow
};

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};

// The methods follow the form id as pairs of a string id and a GUID, 18 bytes each; one pair gives
// a Length of 22 and two give 40.
struct EFI_IFR_FORM_MAP {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
};

struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};

struct EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
};

struct EFI_IFR_RESET_BUTTON {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_DEFAULT_ID DefaultId;
};

struct EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID QuestionConfig;
};

// The reference records grow by adding fields at the end: Length is 15 here, 17 with a question,
// 33 with a form set as well and 35 with a device path. Check Length before reading a field past
// FormId, as the shorter forms end before it.
struct EFI_IFR_REF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
};

struct EFI_IFR_REF2 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
};

struct EFI_IFR_REF3 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
};

struct EFI_IFR_REF4 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  EFI_STRING_ID DevicePath;
};

struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};

// Minimum, maximum and step of a one-of or numeric question, in the width its flags give.
union MINMAXSTEP_DATA {
  // Each struct starts at offset 0 and packs its three values at its own width, so Step is at
  // offset 2, 4, 8 or 16. Choosing the wrong width reads other fields' bytes, not a truncated
  // value.
  struct {
    UINT8 MinValue;
    UINT8 MaxValue;
    UINT8 Step;
  } u8;
  struct {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
};

struct EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  // Only the part that the width needs is present in the opcode: 3, 6, 12 or 24 bytes after offset
  // 14, for a Length of 17, 20, 26 or 38. The struct's size is the largest case.
  MINMAXSTEP_DATA data;
};

struct EFI_IFR_NUMERIC {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};

struct EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // The limits are single bytes here, capping a string at 255 characters, whereas EFI_IFR_PASSWORD
  // uses two bytes for each; the two records can't share code that reads them by offset.
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
};

// Sizes are in characters.
struct EFI_IFR_PASSWORD {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT16 MinSize;
  UINT16 MaxSize;
};

struct EFI_IFR_DATE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};

struct EFI_IFR_TIME {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};

struct EFI_IFR_ORDERED_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // This bounds the number of entries in the list; the storage needed is this count times the
  // width of one option value.
  UINT8 MaxContainers;
  UINT8 Flags;
};

// The error text of a no-submit-if or inconsistent-if.
struct EFI_IFR_NO_SUBMIT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};

// The layout equals that of EFI_IFR_NO_SUBMIT_IF, and only the opcode tells them apart. The
// condition is not in the record but in the expression opcodes inside its scope.
struct EFI_IFR_INCONSISTENT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};

// TimeOut in seconds; 0 waits for Enter.
struct EFI_IFR_WARNING_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  UINT8 TimeOut;
};

// Value holds as many bytes as Type needs; the opcode's length says how many are there.
struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // Value starts at offset 6, so a one-byte option has a Length of 7, a four-byte option 10 and a
  // reference 28. When writing an option, set Length from the type, not from sizeof.
  EFI_IFR_TYPE_VALUE Value;
};

// Data defined by the GUID's owner may follow these 18 bytes. Compare Guid before reading any
// further, since the opcode is shared by unrelated extensions.
struct EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
};

// A label: a GUID opcode of the IFR extension GUID with extension opcode 0 and its number.
struct EFI_IFR_GUID_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};

// A buffer store: Name (ASCII) runs on to its NUL at the opcode's end.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
  // The name's length follows from the header: a five-letter name takes 6 bytes with its NUL, for
  // a Length of 22 + 6 = 28. With at most 127 bytes in an opcode, a name has room for 104
  // characters and the NUL.
  UINT8 Name[1];
};

// A store kept in a UEFI variable; Name as above.
struct EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  // VarStoreId precedes Guid here but follows it in EFI_IFR_VARSTORE, so the two records need
  // separate handling even for the fields they have in common.
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT16 Size;
  UINT8 Name[1];
};

struct EFI_IFR_VARSTORE_NAME_VALUE {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
};

struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  EFI_DEFAULT_ID DefaultId;
};

// Value holds as many bytes as Type needs, as in a one-of option.
struct EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  EFI_DEFAULT_ID DefaultId;
  UINT8 Type;
  // Value starts at offset 5, one byte earlier than in EFI_IFR_ONE_OF_OPTION, as there is no Flags
  // byte; a two-byte default has a Length of 7.
  EFI_IFR_TYPE_VALUE Value;
};

struct EFI_IFR_REFRESH {
  EFI_IFR_OP_HEADER Header;
  UINT8 RefreshInterval;
};

// The EQ_ID opcodes join operands and comparison in one record: they name the question and push
// the result without taking anything from the stack.
struct EFI_IFR_EQ_ID_VAL {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 Value;
};

struct EFI_IFR_EQ_ID_ID {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
};

// ValueList holds ListLength values.
struct EFI_IFR_EQ_ID_VAL_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 ListLength;
  // Three values give a Length of 6 + 3 * 2 = 12, and the 127-byte limit leaves room for at most
  // 60. Check ListLength against Length before looping over the list.
  UINT16 ValueList[1];
};

struct EFI_IFR_QUESTION_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
};

#pragma pack(pop)

// Packing is fixed where a type is defined, so these checks after the pop still see the packed
// layouts. A field added, moved or widened by mistake then stops the build instead of misreading
// forms.
static_assert(sizeof(EFI_HII_TIME) == 3 && sizeof(EFI_HII_DATE) == 4 && sizeof(EFI_HII_REF) == 22);
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);
static_assert(sizeof(EFI_IFR_STATEMENT_HEADER) == 4);
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, QuestionId) == 4);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, VarStoreId) == 6);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, VarStoreInfo) == 8);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, Flags) == 10);
static_assert(sizeof(EFI_IFR_END) == 2);
static_assert(sizeof(EFI_IFR_FORM_SET) == 23 && offsetof(EFI_IFR_FORM_SET, Guid) == 2);
static_assert(offsetof(EFI_IFR_FORM_SET, FormSetTitle) == 18 &&
              offsetof(EFI_IFR_FORM_SET, Flags) == 22);
static_assert(sizeof(EFI_IFR_FORM) == 6 && offsetof(EFI_IFR_FORM, FormId) == 2);
static_assert(sizeof(EFI_IFR_FORM_MAP) == 4 && offsetof(EFI_IFR_FORM_MAP, FormId) == 2);
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7 && offsetof(EFI_IFR_SUBTITLE, Flags) == 6);
static_assert(sizeof(EFI_IFR_TEXT) == 8 && offsetof(EFI_IFR_TEXT, TextTwo) == 6);
static_assert(sizeof(EFI_IFR_RESET_BUTTON) == 8 && offsetof(EFI_IFR_RESET_BUTTON, DefaultId) == 6);
static_assert(sizeof(EFI_IFR_ACTION) == 15 && offsetof(EFI_IFR_ACTION, QuestionConfig) == 13);
static_assert(sizeof(EFI_IFR_REF) == 15 && offsetof(EFI_IFR_REF, FormId) == 13);
static_assert(sizeof(EFI_IFR_REF2) == 17 && offsetof(EFI_IFR_REF2, QuestionId) == 15);
static_assert(sizeof(EFI_IFR_REF3) == 33 && offsetof(EFI_IFR_REF3, FormSetId) == 17);
static_assert(sizeof(EFI_IFR_REF4) == 35 && offsetof(EFI_IFR_REF4, DevicePath) == 33);
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14 && offsetof(EFI_IFR_CHECKBOX, Flags) == 13);
static_assert(sizeof(MINMAXSTEP_DATA) == 24);
static_assert(sizeof(EFI_IFR_ONE_OF) == 38 && offsetof(EFI_IFR_ONE_OF, data) == 14);
static_assert(sizeof(EFI_IFR_NUMERIC) == 38 && offsetof(EFI_IFR_NUMERIC, data) == 14);
static_assert(sizeof(EFI_IFR_STRING) == 16 && offsetof(EFI_IFR_STRING, MinSize) == 13);
static_assert(sizeof(EFI_IFR_PASSWORD) == 17 && offsetof(EFI_IFR_PASSWORD, MinSize) == 13 &&
              offsetof(EFI_IFR_PASSWORD, MaxSize) == 15);
static_assert(sizeof(EFI_IFR_DATE) == 14 && offsetof(EFI_IFR_DATE, Flags) == 13);
static_assert(sizeof(EFI_IFR_TIME) == 14 && offsetof(EFI_IFR_TIME, Flags) == 13);
static_assert(sizeof(EFI_IFR_ORDERED_LIST) == 15 &&
              offsetof(EFI_IFR_ORDERED_LIST, MaxContainers) == 13);
static_assert(sizeof(EFI_IFR_NO_SUBMIT_IF) == 4 && sizeof(EFI_IFR_INCONSISTENT_IF) == 4);
static_assert(sizeof(EFI_IFR_WARNING_IF) == 5 && offsetof(EFI_IFR_WARNING_IF, TimeOut) == 4);
static_assert(sizeof(EFI_IFR_ONE_OF_OPTION) == 28 && offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 6);
static_assert(sizeof(EFI_IFR_GUID) == 18 && offsetof(EFI_IFR_GUID, Guid) == 2);
static_assert(sizeof(EFI_IFR_GUID_LABEL) == 21 && offsetof(EFI_IFR_GUID_LABEL, Number) == 19);
// Records with a trailing name or list are checked by offset, as their sizeof counts just one
// element of the tail.
static_assert(offsetof(EFI_IFR_VARSTORE, VarStoreId) == 18 &&
              offsetof(EFI_IFR_VARSTORE, Name) == 22);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Guid) == 4 &&
              offsetof(EFI_IFR_VARSTORE_EFI, Attributes) == 20 &&
              offsetof(EFI_IFR_VARSTORE_EFI, Name) == 26);
static_assert(sizeof(EFI_IFR_VARSTORE_NAME_VALUE) == 20);
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6 && offsetof(EFI_IFR_DEFAULTSTORE, DefaultId) == 4);
static_assert(offsetof(EFI_IFR_DEFAULT, Type) == 4 && offsetof(EFI_IFR_DEFAULT, Value) == 5);
static_assert(sizeof(EFI_IFR_REFRESH) == 3);
static_assert(sizeof(EFI_IFR_EQ_ID_VAL) == 6 && sizeof(EFI_IFR_EQ_ID_ID) == 6);
static_assert(offsetof(EFI_IFR_EQ_ID_VAL_LIST, ValueList) == 6);
static_assert(sizeof(EFI_IFR_QUESTION_REF1) == 4);
