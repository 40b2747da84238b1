// The platform's HII database and HII string protocols, located once per image and kept.
#pragma once

#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"

// NULL while the platform has none.
EFI_HII_DATABASE_PROTOCOL *LocateHiiDatabase();
EFI_HII_STRING_PROTOCOL *LocateHiiString();
