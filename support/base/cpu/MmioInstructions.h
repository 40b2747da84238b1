// The single MMIO load and store, one file per build: a volatile access or the machine model.
#pragma once

#include "Base.h"

UINT32 InternalMmioRead32(UINTN Address);
VOID InternalMmioWrite32(UINTN Address, UINT32 Value);
