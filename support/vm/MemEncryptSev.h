// Whether the guest runs with AMD SEV memory encryption, and with SEV-ES.
#pragma once

#include "Base.h"

inline constexpr UINT32 MSR_SEV_STATUS = 0xC0010131;
inline constexpr UINT64 MSR_SEV_STATUS_SEV = 0x1;     // bit 0: SEV active
inline constexpr UINT64 MSR_SEV_STATUS_SEV_ES = 0x2;  // bit 1: SEV-ES active
// The work-area value the earlier boot stage leaves; not zero when it found SEV active.
inline constexpr UINTN SEV_WORK_AREA_VALUE_ADDRESS = 0x80B010;

// Read the status once, then answer from the cache.
BOOLEAN MemEncryptSevIsEnabled();
BOOLEAN MemEncryptSevEsIsEnabled();
VOID MemEncryptSevReadStatus();
