// ls's listing of one directory (and its tree) and the time-zone shift of its time stamps.
#pragma once

#include "Uefi/BaseType.h"
#include "Uefi/ShellStatus.h"

// Moves a stamp from its own zone into LocalTimeZone (minutes, local = UTC - zone): only the
// year, month, day, hour and minute change.
VOID LsTimeToLocal(EFI_TIME *Time, INT16 LocalTimeZone);

// Lists the entries of RootPath matching SearchString; Found is NULL at the top level and shared
// by the calls of a recursive listing. Count is the number of -a letters; ListUnfiltered says
// the user named no pattern.
[[nodiscard]] SHELL_STATUS LsListDirectory(BOOLEAN Recurse, UINT64 Attribs, BOOLEAN Sfo,
                                           const CHAR16 *RootPath, const CHAR16 *SearchString,
                                           BOOLEAN *Found, UINTN Count, BOOLEAN ListUnfiltered);
