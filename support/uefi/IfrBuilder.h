// Forms made at compile time: each function below returns the bytes of one IFR opcode (or of a
// scope: the opcode with its scope bit, what it holds, and End), and a form package is these
// bytes joined. Everything is constexpr, so a page's forms are data in the image, with every
// length computed and checked by the compiler:
//
//   constexpr auto kForms = ifr::FormPackageArray(
//       ifr::FormSet(kGuid, STR_TITLE, STR_HELP, ifr::Classes(kClassGuid),
//                    ifr::DefaultStore(STR_NONE, EFI_HII_DEFAULT_CLASS_STANDARD),
//                    ifr::Form(1, STR_TITLE, ifr::Subtitle(STR_LINE))));
//
// An opcode that would pass the 127 bytes of its header's length fails to compile.
#pragma once

#include "Guid/IfrExtension.h"
#include "Uefi/Ifr.h"

namespace ifr {

template <UINTN N>
struct Bytes {
  UINT8 Data[N == 0 ? 1 : N];
  static constexpr UINTN Size = N;
};

template <UINTN A, UINTN B>
constexpr Bytes<A + B> operator+(const Bytes<A> &Left, const Bytes<B> &Right) {
  Bytes<A + B> Joined{};
  for (UINTN Index = 0; Index < A; Index++) {
    Joined.Data[Index] = Left.Data[Index];
  }
  for (UINTN Index = 0; Index < B; Index++) {
    Joined.Data[A + Index] = Right.Data[Index];
  }
  return Joined;
}

constexpr Bytes<0> Join() { return {}; }
template <typename First, typename... Rest>
constexpr auto Join(const First &Head, const Rest &...Tail) {
  return Head + Join(Tail...);
}

constexpr Bytes<1> U8(UINT8 Value) { return {{Value}}; }
constexpr Bytes<2> U16(UINT16 Value) { return {{UINT8(Value), UINT8(Value >> 8)}}; }
constexpr Bytes<4> U32(UINT32 Value) { return U16(UINT16(Value)) + U16(UINT16(Value >> 16)); }
constexpr Bytes<8> U64(UINT64 Value) { return U32(UINT32(Value)) + U32(UINT32(Value >> 32)); }
constexpr Bytes<16> Guid(const EFI_GUID &Value) {
  Bytes<8> Tail{};
  for (UINTN Index = 0; Index < 8; Index++) {
    Tail.Data[Index] = Value.Data4[Index];
  }
  return U32(Value.Data1) + U16(Value.Data2) + U16(Value.Data3) + Tail;
}
// An ASCII name with its NUL, as stores carry them.
template <UINTN N>
constexpr Bytes<N> Ascii(const char (&Text)[N]) {
  Bytes<N> Name{};
  for (UINTN Index = 0; Index < N; Index++) {
    Name.Data[Index] = UINT8(Text[Index]);
  }
  return Name;
}

// The bytes of a value of an IFR value type, in the width that the type takes.
template <UINT8 Type>
constexpr auto Value(UINT64 Number) {
  if constexpr (Type == EFI_IFR_TYPE_NUM_SIZE_8 || Type == EFI_IFR_TYPE_BOOLEAN) {
    return U8(UINT8(Number));
  } else if constexpr (Type == EFI_IFR_TYPE_NUM_SIZE_16 || Type == EFI_IFR_TYPE_STRING) {
    return U16(UINT16(Number));
  } else if constexpr (Type == EFI_IFR_TYPE_NUM_SIZE_32) {
    return U32(UINT32(Number));
  } else {
    static_assert(Type == EFI_IFR_TYPE_NUM_SIZE_64, "a number, boolean or string id");
    return U64(Number);
  }
}

// One opcode: header (opcode, length, scope bit) and fields.
template <typename... Fields>
constexpr auto OpCode(UINT8 Op, bool Scope, const Fields &...Parts) {
  constexpr UINTN Length = 2 + (Fields::Size + ... + 0);
  static_assert(Length <= EFI_IFR_MAX_OPCODE_LENGTH, "an opcode is at most 127 bytes");
  return Bytes<2>{{Op, UINT8(Length | (Scope ? 0x80 : 0))}} + Join(Parts...);
}

constexpr Bytes<2> End() { return OpCode(EFI_IFR_END_OP, false); }

// An opcode with scope: Head's scope bit set, then Inner, then End.
template <UINTN N, typename... Inner>
constexpr auto Scoped(Bytes<N> Head, const Inner &...Parts) {
  Head.Data[1] |= 0x80;
  return Head + Join(Parts...) + End();
}

// The fields every question starts with.
struct Question {
  EFI_QUESTION_ID Id = 0;
  EFI_VARSTORE_ID VarStore = 0;
  UINT16 Offset = 0;  // the byte offset in a buffer store, or the name's string id
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  UINT8 Flags = 0;
};
constexpr auto QuestionHeader(const Question &Q) {
  return U16(Q.Prompt) + U16(Q.Help) + U16(Q.Id) + U16(Q.VarStore) + U16(Q.Offset) + U8(Q.Flags);
}

// Form set, forms and stores.

template <UINTN Count>
struct ClassList {
  Bytes<16 * Count> Guids;
};
template <typename... Guids>
constexpr auto Classes(const Guids &...List) {
  static_assert(sizeof...(Guids) >= 1 && sizeof...(Guids) <= 3, "one to three class GUIDs");
  return ClassList<sizeof...(Guids)>{Join(Guid(List)...)};
}

template <UINTN Count, typename... Inner>
constexpr auto FormSet(const EFI_GUID &Id, EFI_STRING_ID Title, EFI_STRING_ID Help,
                       const ClassList<Count> &ClassGuids, const Inner &...Parts) {
  return Scoped(OpCode(EFI_IFR_FORM_SET_OP, true, Guid(Id), U16(Title), U16(Help), U8(Count),
                       ClassGuids.Guids),
                Parts...);
}

template <typename... Inner>
constexpr auto Form(EFI_FORM_ID Id, EFI_STRING_ID Title, const Inner &...Parts) {
  return Scoped(OpCode(EFI_IFR_FORM_OP, true, U16(Id), U16(Title)), Parts...);
}

constexpr auto DefaultStore(EFI_STRING_ID Name, EFI_DEFAULT_ID Id) {
  return OpCode(EFI_IFR_DEFAULTSTORE_OP, false, U16(Name), U16(Id));
}

template <UINTN N>
constexpr auto VarStore(const EFI_GUID &Id, EFI_VARSTORE_ID StoreId, UINT16 Size,
                        const char (&Name)[N]) {
  return OpCode(EFI_IFR_VARSTORE_OP, false, Guid(Id), U16(StoreId), U16(Size), Ascii(Name));
}

template <UINTN N>
constexpr auto VarStoreEfi(EFI_VARSTORE_ID StoreId, const EFI_GUID &Id, UINT32 Attributes,
                           UINT16 Size, const char (&Name)[N]) {
  return OpCode(EFI_IFR_VARSTORE_EFI_OP, false, U16(StoreId), Guid(Id), U32(Attributes), U16(Size),
                Ascii(Name));
}

// Statements.

constexpr auto Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help = 0, UINT8 Flags = 0) {
  return OpCode(EFI_IFR_SUBTITLE_OP, false, U16(Prompt), U16(Help), U8(Flags));
}

constexpr auto Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo = 0) {
  return OpCode(EFI_IFR_TEXT_OP, false, U16(Prompt), U16(Help), U16(TextTwo));
}

constexpr auto ResetButton(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_DEFAULT_ID DefaultId) {
  return OpCode(EFI_IFR_RESET_BUTTON_OP, false, U16(Prompt), U16(Help), U16(DefaultId));
}

// Questions; those that take Inner opcodes (options, defaults, checks) get a scope.

template <typename... Inner>
constexpr auto Action(const Question &Q, EFI_STRING_ID QuestionConfig, const Inner &...Parts) {
  auto Head = OpCode(EFI_IFR_ACTION_OP, false, QuestionHeader(Q), U16(QuestionConfig));
  if constexpr (sizeof...(Inner) == 0) {
    return Head;
  } else {
    return Scoped(Head, Parts...);
  }
}

// A goto to FormId of the same form set.
constexpr auto Ref(const Question &Q, EFI_FORM_ID FormId) {
  return OpCode(EFI_IFR_REF_OP, false, QuestionHeader(Q), U16(FormId));
}

// A goto to FormId of another form set (form 0: its first form).
constexpr auto RefFormSet(const Question &Q, EFI_FORM_ID FormId, const EFI_GUID &FormSetId) {
  return OpCode(EFI_IFR_REF_OP, false, QuestionHeader(Q), U16(FormId), U16(0), Guid(FormSetId));
}

template <typename Head, typename... Inner>
constexpr auto WithScope(const Head &Opcode, const Inner &...Parts) {
  if constexpr (sizeof...(Inner) == 0) {
    return Opcode;
  } else {
    return Scoped(Opcode, Parts...);
  }
}

template <typename... Inner>
constexpr auto CheckBox(const Question &Q, UINT8 Flags, const Inner &...Parts) {
  return WithScope(OpCode(EFI_IFR_CHECKBOX_OP, false, QuestionHeader(Q), U8(Flags)), Parts...);
}

// Minimum, maximum and step in the width of the size bits of Flags.
template <UINT8 Flags>
constexpr auto MinMaxStep(UINT64 Minimum, UINT64 Maximum, UINT64 Step) {
  constexpr UINT8 Type = Flags & EFI_IFR_NUMERIC_SIZE;
  return Value<Type>(Minimum) + Value<Type>(Maximum) + Value<Type>(Step);
}

template <UINT8 Flags, typename... Inner>
constexpr auto Numeric(const Question &Q, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                       const Inner &...Parts) {
  return WithScope(OpCode(EFI_IFR_NUMERIC_OP, false, QuestionHeader(Q), U8(Flags),
                          MinMaxStep<Flags>(Minimum, Maximum, Step)),
                   Parts...);
}

// A one-of always has options, so always a scope.
template <UINT8 Flags, typename... Inner>
constexpr auto OneOf(const Question &Q, const Inner &...Parts) {
  return Scoped(
      OpCode(EFI_IFR_ONE_OF_OP, false, QuestionHeader(Q), U8(Flags), MinMaxStep<Flags>(0, 0, 0)),
      Parts...);
}

template <UINT8 Type>
constexpr auto Option(EFI_STRING_ID Text, UINT8 Flags, UINT64 Number) {
  return OpCode(EFI_IFR_ONE_OF_OPTION_OP, false, U16(Text), U8(Flags), U8(Type),
                Value<Type>(Number));
}

template <typename... Inner>
constexpr auto OrderedList(const Question &Q, UINT8 MaxContainers, UINT8 Flags,
                           const Inner &...Parts) {
  return Scoped(
      OpCode(EFI_IFR_ORDERED_LIST_OP, false, QuestionHeader(Q), U8(MaxContainers), U8(Flags)),
      Parts...);
}

template <typename... Inner>
constexpr auto String(const Question &Q, UINT8 MinSize, UINT8 MaxSize, UINT8 Flags = 0,
                      const Inner &...Parts) {
  return WithScope(
      OpCode(EFI_IFR_STRING_OP, false, QuestionHeader(Q), U8(MinSize), U8(MaxSize), U8(Flags)),
      Parts...);
}

template <typename... Inner>
constexpr auto Password(const Question &Q, UINT16 MinSize, UINT16 MaxSize, const Inner &...Parts) {
  return WithScope(
      OpCode(EFI_IFR_PASSWORD_OP, false, QuestionHeader(Q), U16(MinSize), U16(MaxSize)), Parts...);
}

template <typename... Inner>
constexpr auto Date(const Question &Q, UINT8 Flags, const Inner &...Parts) {
  return WithScope(OpCode(EFI_IFR_DATE_OP, false, QuestionHeader(Q), U8(Flags)), Parts...);
}

template <typename... Inner>
constexpr auto Time(const Question &Q, UINT8 Flags, const Inner &...Parts) {
  return WithScope(OpCode(EFI_IFR_TIME_OP, false, QuestionHeader(Q), U8(Flags)), Parts...);
}

// What a question's scope may hold.

template <UINT8 Type>
constexpr auto Default(EFI_DEFAULT_ID Id, UINT64 Number) {
  return OpCode(EFI_IFR_DEFAULT_OP, false, U16(Id), U8(Type), Value<Type>(Number));
}

constexpr auto Refresh(UINT8 Seconds) { return OpCode(EFI_IFR_REFRESH_OP, false, U8(Seconds)); }

template <typename Expression>
constexpr auto InconsistentIf(EFI_STRING_ID Error, const Expression &Condition) {
  return Scoped(OpCode(EFI_IFR_INCONSISTENT_IF_OP, false, U16(Error)), Condition);
}

template <typename Expression>
constexpr auto NoSubmitIf(EFI_STRING_ID Error, const Expression &Condition) {
  return Scoped(OpCode(EFI_IFR_NO_SUBMIT_IF_OP, false, U16(Error)), Condition);
}

template <typename Expression>
constexpr auto WarningIf(EFI_STRING_ID Warning, UINT8 TimeOut, const Expression &Condition) {
  return Scoped(OpCode(EFI_IFR_WARNING_IF_OP, false, U16(Warning), U8(TimeOut)), Condition);
}

constexpr auto Locked() { return OpCode(EFI_IFR_LOCKED_OP, false); }

// Conditions over the statements they hold; the expression comes first.

template <typename Expression, typename... Inner>
constexpr auto SuppressIf(const Expression &Condition, const Inner &...Parts) {
  return Scoped(OpCode(EFI_IFR_SUPPRESS_IF_OP, false), Condition, Parts...);
}

template <typename Expression, typename... Inner>
constexpr auto GrayOutIf(const Expression &Condition, const Inner &...Parts) {
  return Scoped(OpCode(EFI_IFR_GRAY_OUT_IF_OP, false), Condition, Parts...);
}

template <typename Expression, typename... Inner>
constexpr auto DisableIf(const Expression &Condition, const Inner &...Parts) {
  return Scoped(OpCode(EFI_IFR_DISABLE_IF_OP, false), Condition, Parts...);
}

// Expressions, in the postfix order that IFR keeps them: operands first, then the operator.

constexpr auto True() { return OpCode(EFI_IFR_TRUE_OP, false); }
constexpr auto False() { return OpCode(EFI_IFR_FALSE_OP, false); }
constexpr auto EqIdVal(EFI_QUESTION_ID Id, UINT16 Number) {
  return OpCode(EFI_IFR_EQ_ID_VAL_OP, false, U16(Id), U16(Number));
}
constexpr auto EqIdId(EFI_QUESTION_ID First, EFI_QUESTION_ID Second) {
  return OpCode(EFI_IFR_EQ_ID_ID_OP, false, U16(First), U16(Second));
}
template <typename... Numbers>
constexpr auto EqIdValList(EFI_QUESTION_ID Id, Numbers... List) {
  return OpCode(EFI_IFR_EQ_ID_VAL_LIST_OP, false, U16(Id), U16(sizeof...(Numbers)),
                U16(UINT16(List))...);
}
constexpr auto QuestionRef(EFI_QUESTION_ID Id) {
  return OpCode(EFI_IFR_QUESTION_REF1_OP, false, U16(Id));
}
constexpr auto Uint8(UINT8 Number) { return OpCode(EFI_IFR_UINT8_OP, false, U8(Number)); }
constexpr auto Uint16(UINT16 Number) { return OpCode(EFI_IFR_UINT16_OP, false, U16(Number)); }
constexpr auto Uint32(UINT32 Number) { return OpCode(EFI_IFR_UINT32_OP, false, U32(Number)); }
constexpr auto Uint64(UINT64 Number) { return OpCode(EFI_IFR_UINT64_OP, false, U64(Number)); }

template <typename Operand>
constexpr auto Not(const Operand &Value) {
  return Value + OpCode(EFI_IFR_NOT_OP, false);
}
template <typename Left, typename Right>
constexpr auto And(const Left &A, const Right &B) {
  return A + B + OpCode(EFI_IFR_AND_OP, false);
}
template <typename Left, typename Right>
constexpr auto Or(const Left &A, const Right &B) {
  return A + B + OpCode(EFI_IFR_OR_OP, false);
}
// A comparison: EFI_IFR_EQUAL_OP to EFI_IFR_LESS_EQUAL_OP.
template <typename Left, typename Right>
constexpr auto Compare(UINT8 Op, const Left &A, const Right &B) {
  return A + B + OpCode(Op, false);
}

// The extension opcodes of the setup pages (IFR extension GUID).

constexpr auto Label(UINT16 Number) {
  return OpCode(EFI_IFR_GUID_OP, false, Guid(gIfrExtensionGuid), U8(EFI_IFR_EXTEND_OP_LABEL),
                U16(Number));
}

// A line of the front page's banner: the grid cell at LineNumber and Alignment.
constexpr auto Banner(EFI_STRING_ID Title, UINT16 LineNumber, UINT8 Alignment) {
  return OpCode(EFI_IFR_GUID_OP, false, Guid(gIfrExtensionGuid), U8(IFR_EXTEND_OP_BANNER),
                U16(Title), U16(LineNumber), U8(Alignment));
}

constexpr auto Class(UINT16 Value) {
  return OpCode(EFI_IFR_GUID_OP, false, Guid(gIfrExtensionGuid), U8(IFR_EXTEND_OP_CLASS),
                U16(Value));
}

constexpr auto SubClass(UINT16 Value) {
  return OpCode(EFI_IFR_GUID_OP, false, Guid(gIfrExtensionGuid), U8(IFR_EXTEND_OP_SUBCLASS),
                U16(Value));
}

// The package: its header, then the opcodes. FormPackageArray puts the array length in front,
// as HiiAddPackageList takes its packages.
template <typename... Inner>
constexpr auto FormPackage(const Inner &...Parts) {
  auto Body = Join(Parts...);
  constexpr UINTN Length = 4 + decltype(Body)::Size;
  static_assert(Length < 0x1000000, "a package is shorter than 16 MB");
  return U32(UINT32(Length) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24)) + Body;
}

template <typename... Inner>
constexpr auto FormPackageArray(const Inner &...Parts) {
  auto Package = FormPackage(Parts...);
  return U32(UINT32(4 + decltype(Package)::Size)) + Package;
}

}  // namespace ifr
