// Table-driven CRC-32.
#include "host/runtime/Crc32.h"

#include <array>

namespace kest::runtime {

namespace {

// Computes a CRC-32 byte by byte from a table built at compile time, where each entry holds the
// result of eight single-bit steps.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t Index = 0; Index < 256; Index++) {
    uint32_t Value = Index;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) != 0 ? 0xEDB88320u ^ (Value >> 1) : Value >> 1;
    }
    Table[Index] = Value;
  }
  return Table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

// With Size 0 the loop is skipped, Data is not read and the result is 0.
uint32_t Crc32(const void *Data, size_t Size) {
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  uint32_t Value = 0xFFFFFFFFu;
  for (size_t Index = 0; Index < Size; Index++) {
    Value = kTable[(Value ^ Bytes[Index]) & 0xFF] ^ (Value >> 8);
  }
  return Value ^ 0xFFFFFFFFu;
}

}  // namespace kest::runtime
