// Memory-mapped registers: one aligned 32-bit load or store each.
#pragma once

#include "Base.h"

UINT32 ReadMmio32(UINTN Address);
UINT32 WriteMmio32(UINTN Address, UINT32 Value);
