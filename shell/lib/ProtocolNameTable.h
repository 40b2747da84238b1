// The protocol name tables of the handle-parsing library, each closed by an entry whose Guid
// is NULL.
#pragma once

#include "shell/lib/HandleParsingLib.h"

extern const GUID_NAME_ENTRY mGuidStringList[kBuiltInGuidNameCount + 1];
extern const GUID_NAME_ENTRY mGuidStringListNT[kExtraGuidNameCount + 1];
