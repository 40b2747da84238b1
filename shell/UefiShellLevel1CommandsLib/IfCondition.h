// The pieces of if that stand alone: the keyword test at the start of a word and the move to
// the matching else or endif.
#pragma once

#include "Uefi/BaseType.h"

// Whether the word at *Place begins with Keyword, compared without regard to case; on a match
// *Place moves past the keyword and the blanks after it.
[[nodiscard]] EFI_STATUS StatementStartsWith(const CHAR16 **Place, const CHAR16 *Keyword,
                                             BOOLEAN *Match);

// TRUE: nothing moves. FALSE: the line after the matching else (or, without one, after the
// matching endif) becomes current; EFI_NOT_FOUND when there is none or no script runs.
[[nodiscard]] EFI_STATUS IfSkipToElseOrEndif(BOOLEAN Result);
