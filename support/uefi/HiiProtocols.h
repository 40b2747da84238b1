// The platform's HII database and HII string protocols, located once per image and kept.
#pragma once

#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"

// Locates both anew and keeps them: an image entry that uses HII calls it, so that what an
// earlier platform left behind is never used.
VOID HiiProtocolsInitialize();
// NULL while the platform has none.
EFI_HII_DATABASE_PROTOCOL *LocateHiiDatabase();
EFI_HII_STRING_PROTOCOL *LocateHiiString();
