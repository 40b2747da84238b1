// The CRC-32 of UEFI tables and CalculateCrc32 (the IEEE 802.3 polynomial, reflected, as zlib).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::runtime {

uint32_t Crc32(const void *Data, size_t Size);

}  // namespace kest::runtime
