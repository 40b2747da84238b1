// The command-line option parser: a command's option table, the parsed list and its queries.
#pragma once

#include "Uefi/BaseType.h"
#include "support/base/list/List.h"

enum OPTION_KIND : UINT32 {
  OptionFlag = 0,
  OptionValue = 1,
  // Given to positional words; a table entry of this kind acts as a flag.
  OptionPositional = 2,
  // The value is glued to the name in the same word (-ahs for the entry -a).
  OptionPrefixed = 3,
  OptionTwoValues = 4,
  // Every following word up to the next word of the table.
  OptionRest = 5,
  // As OptionValue; a value such as -08:00 still counts as a number.
  OptionDashValue = 6,
  OptionEnd = 7,
};
static_assert(sizeof(OPTION_KIND) == 4);

// A command's table ends with an entry whose Name is NULL.
struct OPTION_TABLE_ENTRY {
  const CHAR16 *Name;
  OPTION_KIND Kind;
};

struct PARSED_OPTION {
  LIST_LINK Link;
  CHAR16 *Name;  // the word as typed; NULL for a positional word
  OPTION_KIND Kind;
  CHAR16 *Value;   // NULL for flags, prefixed options and value options that got none
  INT64 Position;  // -1 for options; 0 is the command name
};

// A pool list head of PARSED_OPTION, latest completed entry first.
using PARSED_OPTION_LIST = LIST_LINK;

// Parses the running command's words. Argc 0 gives EFI_SUCCESS and a NULL list. An unknown
// option word is EFI_VOLUME_CORRUPTED with a pool copy of it in *ProblemParam.
[[nodiscard]] EFI_STATUS ShellOptionParse(const OPTION_TABLE_ENTRY *CheckList,
                                          PARSED_OPTION_LIST **CheckPackage, CHAR16 **ProblemParam,
                                          BOOLEAN AlwaysAllowNumbers);
[[nodiscard]] EFI_STATUS ShellOptionParseWorker(const OPTION_TABLE_ENTRY *CheckList,
                                                PARSED_OPTION_LIST **CheckPackage,
                                                CHAR16 **ProblemParam, BOOLEAN AutoPageBreak,
                                                CHAR16 *const *Argv, UINTN Argc,
                                                BOOLEAN AlwaysAllowNumbers);

BOOLEAN ShellOptionIsPresent(const PARSED_OPTION_LIST *CheckPackage, const CHAR16 *KeyString);
// The text belongs to the list; for a prefixed option, the glued value (possibly empty).
const CHAR16 *ShellOptionValue(const PARSED_OPTION_LIST *CheckPackage, const CHAR16 *KeyString);
const CHAR16 *ShellOptionPositional(const PARSED_OPTION_LIST *CheckPackage, UINTN Position);
// The command name counts.
UINTN ShellOptionPositionalCount(const PARSED_OPTION_LIST *CheckPackage);
VOID ShellOptionListFree(PARSED_OPTION_LIST *CheckPackage);

BOOLEAN ShellIsOptionWord(const CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);
