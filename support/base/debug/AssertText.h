// Compile-time text of an assertion's condition, spelled as the firmware's C heritage spells it.
#pragma once

#include "Base.h"

namespace AssertTextDetail {

inline constexpr const char Null[] = "nullptr";
inline constexpr const char NullSpelling[] = "((void *) 0)";

constexpr bool IsIdentifierChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

// True when the token nullptr starts at Text[Index].
constexpr bool NullAt(const char *Text, UINTN Index) {
  if (Index > 0 && IsIdentifierChar(Text[Index - 1])) {
    return false;
  }
  UINTN Offset = 0;
  for (; Null[Offset] != '\0'; Offset++) {
    if (Text[Index + Offset] != Null[Offset]) {
      return false;
    }
  }
  return !IsIdentifierChar(Text[Index + Offset]);
}

// Writes the rewritten text into Out (when given) and returns its size including the NUL.
constexpr UINTN Rewrite(const char *Text, char *Out) {
  UINTN Length = 0;
  for (UINTN Index = 0; Text[Index] != '\0';) {
    if (NullAt(Text, Index)) {
      for (UINTN Offset = 0; NullSpelling[Offset] != '\0'; Offset++, Length++) {
        if (Out != nullptr) {
          Out[Length] = NullSpelling[Offset];
        }
      }
      Index += sizeof(Null) - 1;
    } else {
      if (Out != nullptr) {
        Out[Length] = Text[Index];
      }
      Length++;
      Index++;
    }
  }
  if (Out != nullptr) {
    Out[Length] = '\0';
  }
  return Length + 1;
}

template <UINTN Size>
struct Text {
  char Chars[Size];
};

template <UINTN Size>
consteval Text<Size> Make(const char *Condition) {
  Text<Size> Result{};
  Rewrite(Condition, Result.Chars);
  return Result;
}

}  // namespace AssertTextDetail

#define ASSERT_STRINGIFY_(Text) #Text
// The text of an expression after macro expansion.
#define ASSERT_STRINGIFY(Expression) ASSERT_STRINGIFY_(Expression)

// Declares Name: a constant holding Condition's text with nullptr spelled "((void *) 0)".
#define ASSERT_TEXT(Name, Condition) \
  static constexpr auto Name =       \
      ::AssertTextDetail::Make<::AssertTextDetail::Rewrite(Condition, nullptr)>(Condition)
