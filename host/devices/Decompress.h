// The decompress protocol of the host platform (UEFI 2.10, 19.5): a decoder of the UEFI
// compressed-data format (an 8-byte header of compressed and original size, then blocks of
// Huffman-coded LZ77 items over an 8 KiB window), checking every table, length and distance
// against the input it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Protocol/Decompress.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

// Decodes the bit stream after the header into Destination, which holds exactly the original
// size. EFI_INVALID_PARAMETER for a stream that is not well formed or that ends early.
[[nodiscard]] EFI_STATUS DecodeUefiCompressed(const uint8_t *Source, size_t SourceSize,
                                              uint8_t *Destination, size_t DestinationSize);

class Decompress {
 public:
  explicit Decompress(dxe::Platform &Platform);
  ~Decompress();
  Decompress(const Decompress &) = delete;
  Decompress &operator=(const Decompress &) = delete;

  [[nodiscard]] EFI_STATUS Install();
  EFI_DECOMPRESS_PROTOCOL *Protocol() { return &Protocol_; }

 private:
  dxe::Platform &Platform_;
  EFI_DECOMPRESS_PROTOCOL Protocol_;
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace kest::devices
