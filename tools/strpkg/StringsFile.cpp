// Parsing the strings file line by line.
#include "tools/strpkg/StringsFile.h"

#include <set>

namespace kest::strpkg {
namespace {

// Reads the strings file into a table in two passes. The first splits the text into lines and
// takes each line's fields from left to right with a shared position, At, that each step leaves
// behind what it consumed; it judges a line by itself. The second compares entries with one
// another and groups their texts by language, using the line number kept in each entry for its
// messages. The first fault in either pass throws InputError through one helper, so no partial
// result is returned.
[[noreturn]] void Fail(const std::string &FileName, unsigned Line, const std::string &What) {
  throw InputError(FileName + ":" + std::to_string(Line) + ": " + What);
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Returns an empty string when only blanks are left, so a missing field surfaces in the caller's
// check of that field. At stops on the blank after the field.
std::string NextField(const std::string &Text, size_t &At) {
  while (At < Text.size() && IsBlank(Text[At])) {
    At++;
  }
  size_t Start = At;
  while (At < Text.size() && !IsBlank(Text[At])) {
    At++;
  }
  return Text.substr(Start, At - Start);
}

bool IsIdentifier(const std::string &Name) {
  if (Name.empty() || (Name[0] >= '0' && Name[0] <= '9')) {
    return false;
  }
  for (char C : Name) {
    bool Ok =
        (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
    if (!Ok) {
      return false;
    }
  }
  return true;
}

// Checks the characters and the two ends only, not the subtags. A tag that passes holds no NUL,
// which the package header relies on to end the language name.
bool IsLanguageTag(const std::string &Tag) {
  if (Tag.empty() || Tag.front() == '-' || Tag.back() == '-') {
    return false;
  }
  for (char C : Tag) {
    bool Ok =
        (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-';
    if (!Ok) {
      return false;
    }
  }
  return true;
}

uint16_t ParseId(const std::string &Field, const std::string &FileName, unsigned Line) {
  size_t Used = 0;
  unsigned long Value = 0;
  try {
    bool Hex = Field.size() > 2 && Field[0] == '0' && (Field[1] == 'x' || Field[1] == 'X');
    // The prefix is cut off and added back to Used, so that Used counts characters of the whole
    // field: "0x1F" gives 2 + 2 = 4. Base 10 is explicit, so "010" is ten, not octal.
    Value = std::stoul(Hex ? Field.substr(2) : Field, &Used, Hex ? 16 : 10);
    Used += Hex ? 2 : 0;
  } catch (const std::exception &) {
    Fail(FileName, Line, "bad string id \"" + Field + "\"");
  }
  // Used falls short on trailing characters, as in "12ab", where it is 2 of 4. The leading sign is
  // tested on the text because stoul accepts one and negates in unsigned arithmetic, which can
  // land in range. An empty field has already failed in stoul, so Field[0] exists.
  if (Used != Field.size() || Field[0] == '-' || Field[0] == '+' || Value == 0 || Value > 0xFFFF) {
    Fail(FileName, Line, "string id \"" + Field + "\" is not 1 to 65535");
  }
  return (uint16_t)Value;
}

// 16 marks a character that is no hexadecimal digit, being one above the largest digit value.
unsigned HexDigit(char C) {
  if (C >= '0' && C <= '9') return (unsigned)(C - '0');
  if (C >= 'a' && C <= 'f') return (unsigned)(C - 'a' + 10);
  if (C >= 'A' && C <= 'F') return (unsigned)(C - 'A' + 10);
  return 16;
}

// The quoted text from At to the closing quote, decoded; At moves past the quote.
std::u16string ParseText(const std::string &Text, size_t &At, const std::string &FileName,
                         unsigned Line) {
  if (At >= Text.size() || Text[At] != '"') {
    Fail(FileName, Line, "the text must be in double quotes");
  }
  At++;
  std::u16string Result;
  while (true) {
    if (At >= Text.size()) {
      Fail(FileName, Line, "the text has no closing quote");
    }
    // The cast keeps bytes from 0x80 up positive, which the comparisons and masks below need where
    // char is signed.
    auto C = (unsigned char)Text[At++];
    if (C == '"') {
      return Result;
    }
    if (C == '\\') {
      if (At >= Text.size()) {
        Fail(FileName, Line, "the text ends in a lone backslash");
      }
      char E = Text[At++];
      switch (E) {
        case '\\':
          Result += u'\\';
          break;
        case '"':
          Result += u'"';
          break;
        case 'n':
          Result += u'\n';
          break;
        case 'r':
          Result += u'\r';
          break;
        case 't':
          Result += u'\t';
          break;
        case 'u': {
          unsigned Value = 0;
          for (int Index = 0; Index < 4; Index++) {
            unsigned Digit = At < Text.size() ? HexDigit(Text[At]) : 16;
            if (Digit == 16) {
              Fail(FileName, Line, "\\u takes four hexadecimal digits");
            }
            Value = Value * 16 + Digit;
            At++;
          }
          // The encoder ends each string with a zero unit, so a zero inside would cut the text
          // short when it is read back.
          if (Value == 0) {
            Fail(FileName, Line, "\\u0000 would end the string");
          }
          Result += (char16_t)Value;
          break;
        }
        default:
          Fail(FileName, Line, std::string("unknown escape \\") + E);
      }
      continue;
    }
    // UTF-8: the lead byte gives the length; only the basic multilingual plane fits UCS-2.
    unsigned Value = 0;
    // More is the number of continuation bytes, each adding six bits. The bytes E2 82 AC start
    // with Value 2, then give 0x82 and finally 0x20AC.
    unsigned More = 0;
    if (C < 0x80) {
      Value = C;
    } else if ((C & 0xE0) == 0xC0) {
      Value = C & 0x1F;
      More = 1;
    } else if ((C & 0xF0) == 0xE0) {
      Value = C & 0x0F;
      More = 2;
    } else {
      Fail(FileName, Line, "characters beyond U+FFFF or bad UTF-8 in the text");
    }
    for (unsigned Index = 0; Index < More; Index++) {
      if (At >= Text.size() || ((unsigned char)Text[At] & 0xC0) != 0x80) {
        Fail(FileName, Line, "bad UTF-8 in the text");
      }
      Value = (Value << 6) | ((unsigned char)Text[At++] & 0x3F);
    }
    // Refuses values written with more bytes than they need, such as C1 BF for 0x7F, and
    // surrogates, which are not characters in UTF-8.
    if ((More == 1 && Value < 0x80) || (More == 2 && Value < 0x800) ||
        (Value >= 0xD800 && Value <= 0xDFFF)) {
      Fail(FileName, Line, "bad UTF-8 in the text");
    }
    if (C < 0x20 && C != '\t') {
      Fail(FileName, Line, "control characters in the text must be escaped");
    }
    Result += (char16_t)Value;
  }
}

}  // namespace

std::vector<StringEntry> ParseStringsFile(const std::string &Text, const std::string &FileName) {
  std::vector<StringEntry> Entries;
  unsigned LineNumber = 0;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) {
      End = Text.size();
    }
    std::string Line = Text.substr(Start, End - Start);
    // Steps over the newline. On a last line without one, Start ends up past the size and the loop
    // stops.
    Start = End + 1;
    LineNumber++;
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    size_t At = 0;
    while (At < Line.size() && IsBlank(Line[At])) {
      At++;
    }
    if (At == Line.size() || Line[At] == '#') {
      continue;
    }
    StringEntry Entry;
    Entry.Line = LineNumber;
    Entry.Id = ParseId(NextField(Line, At), FileName, LineNumber);
    Entry.Identifier = NextField(Line, At);
    if (!IsIdentifier(Entry.Identifier)) {
      Fail(FileName, LineNumber, "\"" + Entry.Identifier + "\" is not an identifier");
    }
    Entry.Language = NextField(Line, At);
    if (!IsLanguageTag(Entry.Language)) {
      Fail(FileName, LineNumber, "\"" + Entry.Language + "\" is not a language tag");
    }
    while (At < Line.size() && IsBlank(Line[At])) {
      At++;
    }
    Entry.Text = ParseText(Line, At, FileName, LineNumber);
    while (At < Line.size() && IsBlank(Line[At])) {
      At++;
    }
    if (At != Line.size()) {
      Fail(FileName, LineNumber, "text after the closing quote");
    }
    Entries.push_back(std::move(Entry));
  }
  return Entries;
}

StringTable BuildStringTable(const std::vector<StringEntry> &Entries, const std::string &FileName) {
  StringTable Table;
  std::map<std::string, uint16_t> IdOfIdentifier;
  for (const StringEntry &Entry : Entries) {
    // emplace leaves an existing entry alone and returns it, so the first line to use a name fixes
    // its id. This map and Identifiers together enforce one id per name and one name per id: after
    // "1 A", both "2 A" and "1 B" fail, in any language.
    auto [Known, NewIdentifier] = IdOfIdentifier.emplace(Entry.Identifier, Entry.Id);
    if (!NewIdentifier && Known->second != Entry.Id) {
      Fail(FileName, Entry.Line,
           Entry.Identifier + " has id " + std::to_string(Known->second) + " elsewhere");
    }
    auto [Named, NewId] = Table.Identifiers.emplace(Entry.Id, Entry.Identifier);
    if (!NewId && Named->second != Entry.Identifier) {
      Fail(FileName, Entry.Line,
           "id " + std::to_string(Entry.Id) + " is " + Named->second + " elsewhere");
    }
    // Must come before the indexing below, which creates the language's entry; afterwards a new
    // language could not be told from a known one.
    if (Table.Strings.find(Entry.Language) == Table.Strings.end()) {
      Table.Languages.push_back(Entry.Language);
    }
    if (!Table.Strings[Entry.Language].emplace(Entry.Id, Entry.Text).second) {
      Fail(FileName, Entry.Line, Entry.Identifier + " is given twice in " + Entry.Language);
    }
  }
  return Table;
}

}  // namespace kest::strpkg
