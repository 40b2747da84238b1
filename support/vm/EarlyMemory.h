// The fixed places of the firmware's early memory: the earlier boot stage's area (its page
// tables, the lock-box page, the SEV pages, the hand-off record, the IDT and the temporary RAM)
// and the two firmware volumes it copies into RAM, where the PEI modules run in place.
#pragma once

#include "Base.h"

inline constexpr UINT64 EARLY_STAGE_AREA_BASE = 0x800000;
inline constexpr UINT64 EARLY_STAGE_AREA_SIZE = 0x20000;
inline constexpr UINT64 PEI_FV_BASE = 0x820000;
inline constexpr UINT64 PEI_FV_SIZE = 0xE0000;
inline constexpr UINT64 DXE_FV_BASE = 0x900000;
inline constexpr UINT64 DXE_FV_SIZE = 0xC00000;
static_assert(EARLY_STAGE_AREA_BASE + EARLY_STAGE_AREA_SIZE == PEI_FV_BASE);
static_assert(PEI_FV_BASE + PEI_FV_SIZE == DXE_FV_BASE);
