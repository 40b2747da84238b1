// Small PEIMs of the host stage, not deliverables: they prove dispatch order, notifications,
// memory installation and migration. Their files hold a stub PE32+ image that the foundation
// loads for real; the jump lands in these native entries.
#pragma once

#include <cstdint>

#include "Pi/PeiServices.h"

namespace kest::pei {

// Registers the native entries under their file names, with the region the memory PEIM
// installs as permanent memory.
void RegisterTestPeims(uint64_t PermanentMemory, uint64_t PermanentMemorySize);

// The GUID HOB the notify PEIM builds once memory is installed.
inline constexpr EFI_GUID kTestNotifyHobGuid = {
    0x6B1E2A4D, 0x3C8F, 0x4E21, {0x9A, 0x07, 0x55, 0xD1, 0x2B, 0x8E, 0x40, 0x13}};

}  // namespace kest::pei
