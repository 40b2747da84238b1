// Builds HII packages and package lists byte by byte for the tests, as a producer outside the
// platform would lay them out.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Uefi/HiiPackages.h"

namespace kest::hii::test {

using Bytes = std::vector<UINT8>;

// Integers are appended low byte first and text as 16-bit units, and from these the helpers build
// string blocks, then string or form packages, then a whole list. Packages and lists begin with
// zeroed room for their header, which is filled in once the content is in place because its length
// covers everything after it. Bytes appended later would not be counted, so the order is blocks,
// package, list.
inline void Put16(Bytes &Out, UINT16 Value) {
  Out.push_back(static_cast<UINT8>(Value));
  Out.push_back(static_cast<UINT8>(Value >> 8));
}

inline void Put32(Bytes &Out, UINT32 Value) {
  Put16(Out, static_cast<UINT16>(Value));
  Put16(Out, static_cast<UINT16>(Value >> 16));
}

inline void PutText(Bytes &Out, std::u16string_view Text) {
  for (char16_t Char : Text) Put16(Out, Char);
  Put16(Out, 0);
}

// String blocks.
inline Bytes Ucs2(std::u16string_view Text) {
  Bytes Out = {EFI_HII_SIBT_STRING_UCS2};
  PutText(Out, Text);
  return Out;
}
inline Bytes Skip1(UINT8 Count) { return {EFI_HII_SIBT_SKIP1, Count}; }
inline Bytes Duplicate(UINT16 Id) {
  Bytes Out = {EFI_HII_SIBT_DUPLICATE};
  Put16(Out, Id);
  return Out;
}
inline Bytes Strings(std::vector<std::u16string> Texts) {
  Bytes Out = {EFI_HII_SIBT_STRINGS_UCS2};
  Put16(Out, static_cast<UINT16>(Texts.size()));
  for (const auto &Text : Texts) PutText(Out, Text);
  return Out;
}
inline Bytes Font(UINT8 Id, UINT16 Size, UINT32 Style, std::u16string_view Name) {
  Bytes Out = {EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT};
  // The length covers the whole block: 2 type bytes, 2 for this length, 1 for the id, 2 for the
  // size and 4 for the style make 11, then the name and its NUL. "sys" gives 11 + 2 * 4 = 19.
  Put16(Out, static_cast<UINT16>(11 + 2 * (Name.size() + 1)));
  Out.push_back(Id);
  Put16(Out, Size);
  Put32(Out, Style);
  PutText(Out, Name);
  return Out;
}
inline Bytes Ucs2Font(UINT8 Id, std::u16string_view Text) {
  Bytes Out = {EFI_HII_SIBT_STRING_UCS2_FONT, Id};
  PutText(Out, Text);
  return Out;
}
inline Bytes Scsu(std::string_view Text) {
  Bytes Out = {EFI_HII_SIBT_STRING_SCSU};
  Out.insert(Out.end(), Text.begin(), Text.end());
  Out.push_back(0);
  return Out;
}

// Overwrites the first four bytes, so Package must already have them reserved, and takes the
// length from the current size, so it comes last.
inline void SetHeader(Bytes &Package, UINT8 Type) {
  EFI_HII_PACKAGE_HEADER Header;
  Header.Length = static_cast<UINT32>(Package.size());
  Header.Type = Type;
  std::memcpy(Package.data(), &Header, sizeof(Header));
}

// A string package of Languages whose blocks are followed by an end block.
inline Bytes StringPackageBytes(std::string_view Languages, const std::vector<Bytes> &Blocks,
                                bool End = true) {
  Bytes Out(4, 0);
  // The fixed part is 46 bytes, then the language and its NUL; "en-US" gives 52. The same value
  // serves as the offset of the string blocks, which follow the header directly.
  UINT32 HdrSize = static_cast<UINT32>(46 + Languages.size() + 1);
  Put32(Out, HdrSize);
  Put32(Out, HdrSize);
  Out.resize(46, 0);  // LanguageWindow and LanguageName
  Out.insert(Out.end(), Languages.begin(), Languages.end());
  Out.push_back(0);
  for (const Bytes &Block : Blocks) Out.insert(Out.end(), Block.begin(), Block.end());
  if (End) Out.push_back(EFI_HII_SIBT_END);
  SetHeader(Out, EFI_HII_PACKAGE_STRINGS);
  return Out;
}

// A form package holding the given opcodes.
inline Bytes FormPackageBytes(const Bytes &Opcodes) {
  Bytes Out(4, 0);
  Out.insert(Out.end(), Opcodes.begin(), Opcodes.end());
  SetHeader(Out, EFI_HII_PACKAGE_FORMS);
  return Out;
}

inline Bytes ListBytes(const EFI_GUID &Guid, const std::vector<Bytes> &Packages, bool End = true) {
  Bytes Out(20, 0);
  std::memcpy(Out.data(), &Guid, sizeof(Guid));
  for (const Bytes &Package : Packages) Out.insert(Out.end(), Package.begin(), Package.end());
  if (End) {
    Bytes EndPackage(4, 0);
    SetHeader(EndPackage, EFI_HII_PACKAGE_END);
    Out.insert(Out.end(), EndPackage.begin(), EndPackage.end());
  }
  // The list's length follows the 16-byte GUID and counts the 20-byte header and any end package
  // too.
  UINT32 Length = static_cast<UINT32>(Out.size());
  std::memcpy(Out.data() + 16, &Length, sizeof(Length));
  return Out;
}

inline const EFI_HII_PACKAGE_LIST_HEADER *AsList(const Bytes &List) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data());
}

}  // namespace kest::hii::test
