// The for loop's state on its line, its range numbers and the script's substitution list that
// holds the loop variables.
#pragma once

#include "Uefi/BaseType.h"
#include "support/base/list/List.h"

inline constexpr UINT32 FOR_LOOP_INFO_SIGNATURE = 0x73494653;  // "SFIs"

// One block: the record, then its texts (the set of the list form, then the variable's name).
struct FOR_LOOP_INFO {
  UINT32 Signature;
  INT64 Current;  // range form
  INT64 End;
  INT64 Step;                // 0 marks the list form
  CHAR16 *ReplacementName;   // '%' and a letter, in the block
  CHAR16 *CurrentValue;      // list form: where the next item begins in Set; NULL for a range
  BOOLEAN RemoveSubstAlias;  // the variable was not set before the loop began
  CHAR16 *Set;               // list form: each item as a blank and the item in double quotes
};

// Whether a range number may begin at Text: an optional '-', then up to six characters that
// begin with a digit and, up to the next blank, all make one number.
BOOLEAN ForNumberValid(const CHAR16 *Text);
// The number at Text up to a blank; -1 when it is none.
INT64 ForNumberValue(const CHAR16 *Text);

// The substitution list holds ALIAS_REGISTRATION records: Alias the name, CommandString the
// value; names are compared exactly, case included.
BOOLEAN SubstListHas(const CHAR16 *Name, const LIST_LINK *List);
[[nodiscard]] EFI_STATUS SubstListSet(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List);
BOOLEAN SubstListRemove(const CHAR16 *Name, LIST_LINK *List);

// A pool copy of a file name with each character the command line would read as an escape,
// a variable, a comment, a pipe or a word break ('^', '%', '#', '|', blank) behind a '^', so
// that the name comes back whole as one word. NULL when memory ran out.
CHAR16 *ForEscapeFileName(const CHAR16 *Name);
