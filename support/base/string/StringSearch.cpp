// Searching a plain string for another.
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"

namespace {

// TRUE when all of SearchString (non-empty) matches at Position.
bool MatchesAt(const CHAR16 *Position, const CHAR16 *SearchString) {
  UINTN Index = 0;
  while (SearchString[Index] != u'\0' && Position[Index] == SearchString[Index]) {
    Index++;
  }
  return SearchString[Index] == u'\0';
}

}  // namespace

CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString) {
  // clang-format off
  ASSERT(StrSize (String) != 0);
  ASSERT(StrSize (SearchString) != 0);
  // clang-format on
  // A null string (whose assertion returned, in the shell) holds nothing and is not read.
  if (String == nullptr || SearchString == nullptr) {
    return nullptr;
  }
  if (*SearchString == u'\0') {
    return (CHAR16 *)String;
  }
  for (const CHAR16 *Position = String; *Position != u'\0'; Position++) {
    if (MatchesAt(Position, SearchString)) {
      return (CHAR16 *)Position;
    }
  }
  return nullptr;
}
