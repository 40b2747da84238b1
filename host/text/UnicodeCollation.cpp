// The platform's Unicode collation 2 protocol for English.
#include "host/text/UnicodeCollation.h"

#include <cstring>

namespace kest::text {
namespace {

// Latin-1 has lower-case letters 0xE0 to 0xFE and their capitals 0x20 lower, but for the
// division sign 0xF7 (its partner 0xD7 is the multiplication sign).
constexpr char16_t kLatin1Difference = 0x20;

// FAT names refuse these besides control characters and what the code page lacks.
constexpr std::u16string_view kFatRefused = u"\"*+,/:;<=>?[\\]|";

// A "[...]" set at Pattern[0]; its length (past the "]") goes to *Length, nothing when there is
// no "]" to close it. A "]" right after "[" belongs to the set.
bool MatchSet(std::u16string_view Pattern, char16_t Character, size_t *Length) {
  size_t Close = Pattern.find(u']', 2);
  if (Close == std::u16string_view::npos) {
    return false;
  }
  *Length = Close + 1;
  char16_t Folded = ToUpper(Character);
  bool Found = false;
  for (size_t Index = 1; Index < Close; Index++) {
    char16_t Low = ToUpper(Pattern[Index]);
    if (Index + 2 < Close && Pattern[Index + 1] == u'-') {
      char16_t High = ToUpper(Pattern[Index + 2]);
      Found = Found || (Low <= Folded && Folded <= High);
      Index += 2;
    } else {
      Found = Found || Low == Folded;
    }
  }
  return Found;
}

bool HasSet(std::u16string_view Pattern) {
  return Pattern.size() > 2 && Pattern.find(u']', 2) != std::u16string_view::npos;
}

// The strings are walked once, up to the first difference: views of them would measure both
// whole first, and sorting a file list compares long names that share their start.
INTN EFIAPI ProtocolStriColl(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str1, CHAR16 *Str2) {
  for (;; Str1++, Str2++) {
    int Difference = int(ToUpper(*Str1)) - int(ToUpper(*Str2));
    if (Difference != 0 || *Str1 == 0) {
      return Difference;
    }
  }
}

BOOLEAN EFIAPI ProtocolMetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String,
                                  CHAR16 *Pattern) {
  return MetaiMatch(String, Pattern);
}

VOID EFIAPI ProtocolStrLwr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = ToLower(*Str);
  }
}

VOID EFIAPI ProtocolStrUpr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = ToUpper(*Str);
  }
}

// The ASCII code page: each byte is the character of the same value.
VOID EFIAPI ProtocolFatToStr(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize, CHAR8 *Fat,
                             CHAR16 *String) {
  for (UINTN Index = 0; Index < FatSize && Fat[Index] != 0; Index++) {
    *String++ = char16_t((unsigned char)Fat[Index]);
  }
  *String = 0;
}

// Upper case; dots and spaces are left out (an 8.3 entry holds neither), and characters a FAT
// name cannot hold become "_". Fat ends in a NUL when room is left.
BOOLEAN EFIAPI ProtocolStrToFat(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String, UINTN FatSize,
                                CHAR8 *Fat) {
  BOOLEAN Replaced = FALSE;
  UINTN Length = 0;
  for (; *String != 0 && Length < FatSize; String++) {
    char16_t Character = ToUpper(*String);
    if (Character == u'.' || Character == u' ') {
      continue;
    }
    if (Character < 0x20 || Character > 0x7E ||
        kFatRefused.find(Character) != std::u16string_view::npos) {
      Character = u'_';
      Replaced = TRUE;
    }
    Fat[Length++] = CHAR8(Character);
  }
  if (Length < FatSize) {
    Fat[Length] = 0;
  }
  return Replaced;
}

}  // namespace

char16_t ToUpper(char16_t Character) {
  if ((Character >= u'a' && Character <= u'z') ||
      (Character >= 0xE0 && Character <= 0xFE && Character != 0xF7)) {
    return char16_t(Character - kLatin1Difference);
  }
  return Character;
}

char16_t ToLower(char16_t Character) {
  if ((Character >= u'A' && Character <= u'Z') ||
      (Character >= 0xC0 && Character <= 0xDE && Character != 0xD7)) {
    return char16_t(Character + kLatin1Difference);
  }
  return Character;
}

int StriColl(std::u16string_view First, std::u16string_view Second) {
  size_t Index = 0;
  for (; Index < First.size() && Index < Second.size(); Index++) {
    int Difference = int(ToUpper(First[Index])) - int(ToUpper(Second[Index]));
    if (Difference != 0) {
      return Difference;
    }
  }
  int Left = Index < First.size() ? int(ToUpper(First[Index])) : 0;
  int Right = Index < Second.size() ? int(ToUpper(Second[Index])) : 0;
  return Left - Right;
}

bool MetaiMatch(std::u16string_view String, std::u16string_view Pattern) {
  // Greedy matching with one point to come back to: the last "*" and where its run ended.
  size_t At = 0, Next = 0;
  size_t StarPattern = std::u16string_view::npos, StarString = 0;
  while (At < String.size()) {
    size_t Length = 1;
    if (Next < Pattern.size() && Pattern[Next] == u'*') {
      StarPattern = Next++;
      StarString = At;
      continue;
    }
    bool Matched = false;
    if (Next < Pattern.size()) {
      if (Pattern[Next] == u'?') {
        Matched = true;
      } else if (Pattern[Next] == u'[' && HasSet(Pattern.substr(Next))) {
        Matched = MatchSet(Pattern.substr(Next), String[At], &Length);
      } else {
        Matched = ToUpper(Pattern[Next]) == ToUpper(String[At]);
      }
    }
    if (Matched) {
      At++;
      Next += Length;
    } else if (StarPattern != std::u16string_view::npos) {
      Next = StarPattern + 1;
      At = ++StarString;
    } else {
      return false;
    }
  }
  while (Next < Pattern.size() && Pattern[Next] == u'*') {
    Next++;
  }
  return Next == Pattern.size();
}

UnicodeCollation::UnicodeCollation(std::string SupportedLanguages)
    : Languages_(std::move(SupportedLanguages)), Protocol_{ProtocolStriColl, ProtocolMetaiMatch,
                                                           ProtocolStrLwr,   ProtocolStrUpr,
                                                           ProtocolFatToStr, ProtocolStrToFat,
                                                           Languages_.data()} {}

}  // namespace kest::text
