// What date, time and timezone share: the shape test of their arguments, the reading of their
// numeric fields and the table of known time zones.
#pragma once

#include "Uefi/BaseType.h"
#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"

// TRUE when, after one optional '-' (only with AllowMinus), the text starts with a digit, holds
// only digits and Separator, and Separator occurs Min to Max times.
BOOLEAN IsTimeLikeText(const CHAR16 *Text, CHAR16 Separator, UINTN Min, UINTN Max,
                       BOOLEAN AllowMinus);

// The decimal field at *Text up to Separator or the end, *Text moved past the separator. An
// empty field, or one above Limit, gives Missing so that SetTime refuses it.
UINTN TakeTimeField(const CHAR16 **Text, CHAR16 Separator, UINTN Limit, UINTN Missing);

struct TIME_ZONE_ENTRY {
  INT16 TimeZone;
  EFI_STRING_ID Text;
};

// The known zones in listing order, the local one last.
const TIME_ZONE_ENTRY *TimeZoneTable(UINTN *Count);
const TIME_ZONE_ENTRY *FindTimeZone(INT16 TimeZone);

// TRUE for "_local" in any case: the unspecified zone.
BOOLEAN IsLocalZoneText(const CHAR16 *Text);

// The message of a failed GetTime.
VOID ReportGetTimeFailure(const CHAR16 *CommandName, EFI_STATUS Status);
