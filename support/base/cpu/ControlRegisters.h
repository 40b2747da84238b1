// Control registers CR0, CR3 and CR4.
#pragma once

#include "Base.h"

inline constexpr UINTN CR0_NOT_WRITE_THROUGH = 0x20000000;  // NW, bit 29
inline constexpr UINTN CR0_CACHE_DISABLE = 0x40000000;      // CD, bit 30

UINTN ReadCr0();
UINTN WriteCr0(UINTN Value);
UINTN ReadCr3();
// Loading CR3 also flushes the TLB of every non-global translation.
UINTN WriteCr3(UINTN Value);
UINTN ReadCr4();
UINTN WriteCr4(UINTN Value);
