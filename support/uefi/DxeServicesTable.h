// The DXE services table of the platform, as DXE drivers and applications reach it.
#pragma once

#include "Pi/DxeServices.h"

// The table from the configuration table (a scan of a few entries, so it is not kept); a missing
// table is an assertion.
DXE_SERVICES *LocateDxeServicesTable();
