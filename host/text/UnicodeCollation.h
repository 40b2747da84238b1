// The platform's Unicode collation 2 protocol (UEFI 2.10) for English: case folding of
// ASCII and Latin-1 letters, wildcard matching, and FAT 8.3 names in the ASCII code page.
#pragma once

#include <string>
#include <string_view>

#include "Protocol/UnicodeCollation.h"

namespace kest::text {

char16_t ToUpper(char16_t Character);
char16_t ToLower(char16_t Character);
// "*" any run, "?" any one character, "[...]" one of a set with ranges (a "[" without its "]"
// is itself), all without regard to case.
bool MetaiMatch(std::u16string_view String, std::u16string_view Pattern);
int StriColl(std::u16string_view First, std::u16string_view Second);

// One protocol instance with the languages it serves, RFC 4646 codes separated by ";".
class UnicodeCollation {
 public:
  explicit UnicodeCollation(std::string SupportedLanguages = "en");
  UnicodeCollation(const UnicodeCollation &) = delete;
  UnicodeCollation &operator=(const UnicodeCollation &) = delete;

  EFI_UNICODE_COLLATION_PROTOCOL *Protocol() { return &Protocol_; }

 private:
  std::string Languages_;
  EFI_UNICODE_COLLATION_PROTOCOL Protocol_;
};

}  // namespace kest::text
