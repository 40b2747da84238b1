// The HOB list that PEI handed over, as DXE images read it.
#pragma once

#include "Pi/Hob.h"

// The list from the configuration table, looked up once; a missing list is an assertion.
VOID *LocateHobList();
// From HobStart on, the first GUID extension HOB named by the configuration-database HOB GUID,
// or NULL at the end of the list.
VOID *FindNextGuidHob(const VOID *HobStart);
// The same for any name.
VOID *FindNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);
