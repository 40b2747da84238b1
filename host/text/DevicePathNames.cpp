// GUID and EISA id texts of device node texts.
#include "host/text/DevicePathNames.h"

#include <cstdio>

namespace kest::text {
namespace {

// Converts GUIDs and EISA ids between their binary form and the text used in device paths. The
// parsers check length and layout first, then read each group of digits with HexDigits, and return
// nothing for text that does not fit. What GuidText writes, ParseGuid reads back.
std::optional<uint64_t> HexDigits(std::string_view Text) {
  // Sixteen digits fill 64 bits, so the loop below cannot overflow.
  if (Text.empty() || Text.size() > 16) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  for (char C : Text) {
    int Digit = (C >= '0' && C <= '9')   ? C - '0'
                : (C >= 'a' && C <= 'f') ? C - 'a' + 10
                : (C >= 'A' && C <= 'F') ? C - 'A' + 10
                                         : -1;
    if (Digit < 0) {
      return std::nullopt;
    }
    Value = Value * 16 + uint64_t(Digit);
  }
  return Value;
}

}  // namespace

std::string GuidText(const EFI_GUID &Guid) {
  // Thirty-two digits, four dashes and the closing NUL.
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// The dashes must stand at their fixed places; digits may be in either case. Braces or surrounding
// spaces change the length and are refused.
std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    return std::nullopt;
  }
  auto D1 = HexDigits(Text.substr(0, 8));
  auto D2 = HexDigits(Text.substr(9, 4));
  auto D3 = HexDigits(Text.substr(14, 4));
  if (!D1 || !D2 || !D3) {
    return std::nullopt;
  }
  EFI_GUID Guid{uint32_t(*D1), uint16_t(*D2), uint16_t(*D3), {}};
  // Joins the last two groups without their dash into 16 digits, so that pair Index is byte Index
  // of Data4.
  std::string Tail = std::string(Text.substr(19, 4)) + std::string(Text.substr(24, 12));
  for (size_t Index = 0; Index < 8; Index++) {
    auto Byte = HexDigits(std::string_view(Tail).substr(Index * 2, 2));
    if (!Byte) {
      return std::nullopt;
    }
    Guid.Data4[Index] = uint8_t(*Byte);
  }
  return Guid;
}

// As EISA_ID builds it: three 5-bit letters (A = 1) in the low 16 bits, the first letter
// highest, and the product number in the high 16 bits.
std::string EisaIdText(uint32_t Id) {
  // For 0x0A0341D0 the low half 0x41D0 splits into 16, 14 and 16, that is P, N and P, and the text
  // is PNP0A03.
  char Letters[3] = {char(((Id >> 10) & 0x1F) + 'A' - 1), char(((Id >> 5) & 0x1F) + 'A' - 1),
                     char((Id & 0x1F) + 'A' - 1)};
  char Text[16];
  for (char Letter : Letters) {
    // Five bits can also hold 0 or 27 to 31, which are no letters. Such an id is written as a
    // plain hexadecimal number, so 0 gives "0x0".
    if (Letter < 'A' || Letter > 'Z') {
      std::snprintf(Text, sizeof(Text), "0x%X", Id);
      return Text;
    }
  }
  std::snprintf(Text, sizeof(Text), "%c%c%c%04X", Letters[0], Letters[1], Letters[2], Id >> 16);
  return Text;
}

std::optional<uint32_t> ParseEisaId(std::string_view Text) {
  if (Text.size() != 7) {
    return std::nullopt;
  }
  uint32_t Compressed = 0;
  for (size_t Index = 0; Index < 3; Index++) {
    char Letter = Text[Index];
    if (Letter >= 'a' && Letter <= 'z') {
      // Lower-case letters are accepted and give the same id as capitals.
      Letter = char(Letter - 'a' + 'A');
    }
    if (Letter < 'A' || Letter > 'Z') {
      return std::nullopt;
    }
    // Each step moves the earlier letters up five bits: P, N, P gives 16, then 526, then 16848,
    // which is 0x41D0.
    Compressed = (Compressed << 5) | uint32_t(Letter - 'A' + 1);
  }
  // Exactly four characters are left, so the product number is at most 0xFFFF and fits the high
  // half after the shift.
  auto Product = HexDigits(Text.substr(3));
  if (!Product) {
    return std::nullopt;
  }
  return Compressed | uint32_t(*Product << 16);
}

}  // namespace kest::text
