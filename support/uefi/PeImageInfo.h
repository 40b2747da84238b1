// Machine type and debug file name of a PE32, PE32+ or TE image laid out in memory (sections
// at their addresses), as the PEI foundation's image loading needs them.
#pragma once

#include "Base.h"

// The machine field of the PE or TE header (behind an optional DOS header); 0 for anything
// else.
UINT16 PeCoffLoaderGetMachineType(const VOID *Pe32Data);
// The debug file name that the image's CodeView record holds, or NULL.
const CHAR8 *PeCoffGetPdbPath(const VOID *Pe32Data);
