// Host names of a host-directory volume.
#include "host/storage/HostNames.h"

#include "host/text/UnicodeCollation.h"

namespace kest::storage {

namespace {

bool IsNameCharacter(char16_t Character) {
  // Refusing surrogates here means that Utf8Of cannot fail on a name IsValidName has passed.
  if (Character < 0x20 || (Character >= 0xD800 && Character <= 0xDFFF)) {
    return false;
  }
  for (char16_t Refused : u"\"*/:<>?\\|") {
    // The loop also runs over the literal's closing NUL, which is not one of the refused
    // characters.
    if (Refused != 0 && Character == Refused) {
      return false;
    }
  }
  return true;
}

bool IsValidName(std::u16string_view Name) {
  // The length counts UTF-16 units, not host bytes: 255 characters can become 765 bytes of UTF-8.
  if (Name.empty() || Name.size() > kMaxNameLength || Name == u"." || Name == u"..") {
    return false;
  }
  for (char16_t Character : Name) {
    if (!IsNameCharacter(Character)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> Utf8Of(std::u16string_view Text) {
  std::string Host;
  for (char16_t Character : Text) {
    if (Character >= 0xD800 && Character <= 0xDFFF) {
      return std::nullopt;
    }
    if (Character < 0x80) {
      Host += static_cast<char>(Character);
    } else if (Character < 0x800) {
      // Two bytes hold 5 + 6 bits: U+00E9 becomes C3 A9.
      Host += static_cast<char>(0xC0 | (Character >> 6));
      Host += static_cast<char>(0x80 | (Character & 0x3F));
    } else {
      // Three bytes hold 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
      Host += static_cast<char>(0xE0 | (Character >> 12));
      Host += static_cast<char>(0x80 | ((Character >> 6) & 0x3F));
      Host += static_cast<char>(0x80 | (Character & 0x3F));
    }
  }
  return Host;
}

std::optional<std::string> HostNameOf(std::u16string_view Name) {
  if (!IsValidName(Name)) {
    return std::nullopt;
  }
  return Utf8Of(Name);
}

std::optional<std::u16string> TextOfUtf8(std::string_view HostName) {
  std::u16string Name;
  for (size_t Index = 0; Index < HostName.size();) {
    auto Lead = static_cast<unsigned char>(HostName[Index]);
    // Length 0 marks a byte that cannot lead here: a stray continuation byte, or the lead of a
    // four-byte form, whose character would not fit one char16_t.
    size_t Length = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3 : 0;
    if (Length == 0 || Index + Length > HostName.size()) {
      return std::nullopt;
    }
    char32_t Code = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : (Lead & 0x0F);
    for (size_t Next = 1; Next < Length; Next++) {
      auto Continuation = static_cast<unsigned char>(HostName[Index + Next]);
      if ((Continuation & 0xC0) != 0x80) {
        return std::nullopt;
      }
      // Each continuation byte adds six low bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      Code = (Code << 6) | (Continuation & 0x3F);
    }
    // Overlong forms would let two host names meet in one volume name.
    if ((Length == 2 && Code < 0x80) || (Length == 3 && Code < 0x800)) {
      return std::nullopt;
    }
    // The cast loses nothing, as three bytes give at most 16 bits.
    Name += static_cast<char16_t>(Code);
    Index += Length;
  }
  return Name;
}

std::optional<std::u16string> VolumeNameOf(std::string_view HostName) {
  std::optional<std::u16string> Name = TextOfUtf8(HostName);
  // The same test as in HostNameOf, so a name shown for a host entry is also accepted when a
  // caller hands it back.
  if (!Name || !IsValidName(*Name)) {
    return std::nullopt;
  }
  return Name;
}

std::u16string FoldedName(std::u16string_view Name) {
  std::u16string Folded(Name);
  for (char16_t &Character : Folded) {
    // Folding goes character by character and keeps the length, which is why SameNameIgnoringCase
    // may reject names of different sizes at once. Both must use the same ToUpper, or index
    // lookups by folded name would disagree with direct comparison.
    Character = text::ToUpper(Character);
  }
  return Folded;
}

bool SameNameIgnoringCase(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (text::ToUpper(A[Index]) != text::ToUpper(B[Index])) {
      return false;
    }
  }
  return true;
}

}  // namespace kest::storage
