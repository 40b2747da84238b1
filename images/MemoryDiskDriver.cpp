// MemoryDiskDriver, a DXE driver. Its entry is drivers/ram-disk's; the reference below makes
// both builds link it from the library.
#include "drivers/ram-disk/RamDiskConfig.h"

namespace {

[[gnu::used]] constexpr auto kEntry = MemoryDiskDriverEntry;

}  // namespace
