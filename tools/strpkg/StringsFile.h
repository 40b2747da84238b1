// The strings file of one library: the text form that kest-strpkg reads.
//
// One string per line:
//
//     ID IDENTIFIER LANGUAGE "TEXT"
//
// ID is the string id, decimal or 0x-hexadecimal, 1 to 65535; IDENTIFIER a C identifier that
// names it in the generated header; LANGUAGE an RFC 4646 tag ("en-US", "x-UEFI-ns"). TEXT is
// UTF-8 in double quotes with the escapes \\ \" \n \r \t and \uXXXX (one UCS-2 character, for
// the width marks \uFFF0 and \uFFF1 and the like); characters beyond U+FFFF are refused. Fields
// are separated by blanks or tabs; blank lines and lines starting with "#" are skipped.
// One identifier has one id in every language and one id one identifier; an (id, language) pair
// occurs once. Languages are packaged in the order of their first line.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kest::strpkg {

struct StringEntry {
  uint16_t Id = 0;
  std::string Identifier;
  std::string Language;
  std::u16string Text;
  unsigned Line = 0;
};

// Strings by language and id, with the identifiers of the ids.
struct StringTable {
  std::vector<std::string> Languages;
  std::map<std::string, std::map<uint16_t, std::u16string>> Strings;
  std::map<uint16_t, std::string> Identifiers;

  bool operator==(const StringTable &) const = default;
};

// A fault of the input: "FILE:LINE: what".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<StringEntry> ParseStringsFile(const std::string &Text, const std::string &FileName);
// Checks the rules between lines and gathers them.
StringTable BuildStringTable(const std::vector<StringEntry> &Entries, const std::string &FileName);

}  // namespace kest::strpkg
