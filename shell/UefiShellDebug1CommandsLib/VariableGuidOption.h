// What setvar and dmpstore share about their words: the -guid value and a flag given twice.
#pragma once

#include "shell/lib/ShellOptionParse.h"

// The -guid value when it is given: a GUID of exactly 36 characters, else "Invalid argument"
// with the value ("Missing argument" without one) and FALSE. *Guid is left alone without the
// option.
BOOLEAN Debug1GuidOption(const PARSED_OPTION_LIST *Package, const CHAR16 *CommandName,
                         EFI_GUID *Guid);

// An option word given again later (names compared without case), as first typed, or NULL.
const CHAR16 *Debug1DuplicateOption(const PARSED_OPTION_LIST *Package);
