// The local APIC's base address and this processor's APIC ID, in xAPIC or x2APIC mode.
#pragma once

#include "Base.h"

inline constexpr UINT32 MSR_IA32_APIC_BASE = 0x1B;
inline constexpr UINT64 APIC_BASE_X2APIC_ENABLE = 1u << 10;

UINTN GetLocalApicBaseAddress();
UINT32 GetApicId();
