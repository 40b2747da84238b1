// Short names keep to the characters every FAT reader accepts; anything else gets a long name.
#include "host/storage/FatNames.h"

namespace kest::storage {

namespace {

// Converts between the names callers use and the 11-byte short names in directory entries. A new
// name is first checked by ValidLongName, then tried with ExactShortName; when that gives nothing,
// NumberedShortName makes an alias to stand beside the long name. ShortNameChecksum ties long-name
// entries to their short entry, and FoldCase gives the form in which two names are compared. The
// functions hold no state; whether an alias is in use is asked through the Taken callback.
constexpr std::u16string_view kForbidden = u"\"*/:<>?\\|";
// Allowed in a long name but not inside a short one, where the dot is implied by position and
// spaces are padding.
constexpr std::u16string_view kShortOnlyForbidden = u"+,;=[] .";
constexpr size_t kMaxLongName = 255;

char16_t Upper(char16_t Char) {
  // In Latin-1 the lower-case letters lie 0x20 above the capitals; 0xF7 is the division sign and
  // has no capital. 0xFF is left alone, as its capital is outside Latin-1.
  if ((Char >= u'a' && Char <= u'z') || (Char >= 0xE0 && Char <= 0xFE && Char != 0xF7)) {
    return static_cast<char16_t>(Char - 0x20);
  }
  return Char;
}

bool ShortChar(char16_t Char) {
  return Char > 0x20 && Char < 0x7F && kForbidden.find(Char) == std::u16string_view::npos &&
         kShortOnlyForbidden.find(Char) == std::u16string_view::npos;
}

// One part of an exact short name: short enough, short-name characters only, one case.
bool ShortPart(std::u16string_view Part, size_t Limit, bool *Lower) {
  bool HasUpper = false;
  bool HasLower = false;
  if (Part.size() > Limit) {
    return false;
  }
  for (char16_t Char : Part) {
    if (!ShortChar(Char)) {
      return false;
    }
    HasUpper |= Char >= u'A' && Char <= u'Z';
    HasLower |= Char >= u'a' && Char <= u'z';
  }
  *Lower = HasLower;
  // Mixed case fails because an entry has one case flag for a whole part, so "ReadMe" needs a long
  // name.
  return !(HasUpper && HasLower);
}

}  // namespace

std::u16string ShortNameText(const ShortName &Name, uint8_t CaseFlags) {
  auto Part = [&Name](size_t From, size_t To, bool Lower) {
    std::u16string Text;
    for (size_t Index = From; Index < To; Index++) {
      // A first byte of 0xE5 would mark the slot as free, so that character is stored as 0x05 and
      // turned back here.
      char16_t Char = Index == 0 && Name[0] == 0x05 ? 0xE5 : Name[Index];
      if (Lower && Char >= u'A' && Char <= u'Z') {
        Char = static_cast<char16_t>(Char + 0x20);
      }
      Text += Char;
    }
    while (!Text.empty() && Text.back() == u' ') {
      Text.pop_back();
    }
    return Text;
  };
  std::u16string Text = Part(0, 8, (CaseFlags & kLowerBase) != 0);
  std::u16string Extension = Part(8, 11, (CaseFlags & kLowerExtension) != 0);
  if (!Extension.empty()) {
    Text += u'.';
    Text += Extension;
  }
  return Text;
}

uint8_t ShortNameChecksum(const ShortName &Name) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Name) {
    // Rotates the sum right by one bit before adding the next byte, so the order of the characters
    // matters.
    Sum = static_cast<uint8_t>(((Sum & 1) << 7) + (Sum >> 1) + Byte);
  }
  return Sum;
}

std::u16string FoldCase(std::u16string_view Name) {
  std::u16string Folded(Name);
  for (char16_t &Char : Folded) {
    Char = Upper(Char);
  }
  return Folded;
}

bool ValidLongName(std::u16string_view Name) {
  if (Name.empty() || Name.size() > kMaxLongName || Name == u"." || Name == u"..") {
    return false;
  }
  if (Name.back() == u'.' || Name.back() == u' ') {
    return false;
  }
  for (char16_t Char : Name) {
    if (Char < 0x20 || kForbidden.find(Char) != std::u16string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<std::pair<ShortName, uint8_t>> ExactShortName(std::u16string_view Name) {
  // Splitting at the first dot is enough: a second dot lands in the extension, where ShortPart
  // rejects it.
  size_t Dot = Name.find(u'.');
  std::u16string_view Base = Name.substr(0, Dot);
  std::u16string_view Extension =
      Dot == std::u16string_view::npos ? std::u16string_view() : Name.substr(Dot + 1);
  bool LowerBase = false;
  bool LowerExtension = false;
  if (Base.empty() || (Dot != std::u16string_view::npos && Extension.empty()) ||
      !ShortPart(Base, 8, &LowerBase) || !ShortPart(Extension, 3, &LowerExtension)) {
    return std::nullopt;
  }
  ShortName Short;
  Short.fill(' ');
  for (size_t Index = 0; Index < Base.size(); Index++) {
    Short[Index] = static_cast<uint8_t>(Upper(Base[Index]));
  }
  for (size_t Index = 0; Index < Extension.size(); Index++) {
    Short[8 + Index] = static_cast<uint8_t>(Upper(Extension[Index]));
  }
  if (Short[0] == 0xE5) {
    Short[0] = 0x05;
  }
  // The bytes are stored in upper case, so these flags are what preserves "readme.txt" as typed.
  uint8_t Flags = (LowerBase ? kLowerBase : 0) | (LowerExtension ? kLowerExtension : 0);
  return std::make_pair(Short, Flags);
}

std::optional<ShortName> NumberedShortName(std::u16string_view Name,
                                           const std::function<bool(const ShortName &)> &Taken) {
  size_t Dot = Name.rfind(u'.');
  // A leading dot does not start an extension: ".profile" is all base and becomes "PROFIL~1".
  std::u16string_view Base = Name.substr(0, Dot == 0 ? std::u16string_view::npos : Dot);
  std::u16string_view Extension =
      Dot == std::u16string_view::npos || Dot == 0 ? std::u16string_view() : Name.substr(Dot + 1);
  auto Keep = [](std::u16string_view Part, size_t Limit) {
    std::string Kept;
    for (char16_t Char : Part) {
      if (Kept.size() == Limit) {
        break;
      }
      char16_t Big = Upper(Char);
      // Spaces and dots are dropped, other unusable characters become an underscore.
      if (ShortChar(Big)) {
        Kept += static_cast<char>(Big);
      } else if (Char != u' ' && Char != u'.') {
        Kept += '_';
      }
    }
    return Kept;
  };
  std::string Stem = Keep(Base, 6);
  std::string Tail = Keep(Extension, 3);
  for (uint32_t Number = 1; Number < 1000000; Number++) {
    std::string Suffix = "~" + std::to_string(Number);
    // The stem shrinks as the number grows so that both fit in 8 characters: "LONGNA~1", then
    // "LONGN~10". The loop's limit keeps the suffix to 7 characters, leaving room for one of the
    // stem.
    std::string Head = Stem.substr(0, 8 - Suffix.size()) + Suffix;
    ShortName Short;
    Short.fill(' ');
    for (size_t Index = 0; Index < Head.size(); Index++) {
      Short[Index] = static_cast<uint8_t>(Head[Index]);
    }
    for (size_t Index = 0; Index < Tail.size(); Index++) {
      Short[8 + Index] = static_cast<uint8_t>(Tail[Index]);
    }
    if (!Taken(Short)) {
      return Short;
    }
  }
  return std::nullopt;
}

}  // namespace kest::storage
