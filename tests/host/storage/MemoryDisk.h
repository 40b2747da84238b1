// A disk held in memory, for tables of corrupted partition tables and for the fuzzer.
#pragma once

#include <cstring>
#include <vector>

#include "host/storage/BlockDevice.h"

namespace kest::storage::test {

class MemoryDisk final : public BlockDevice {
 public:
  // Bytes is padded with zeros to whole 512-byte blocks.
  explicit MemoryDisk(std::vector<UINT8> Bytes)
      : BlockDevice(MediaFor(Bytes.size())), Bytes_(std::move(Bytes)) {
    Bytes_.resize((Media().LastBlock + 1) * 512);
  }

 protected:
  EFI_STATUS ReadRaw(EFI_LBA Lba, UINTN Size, VOID *Buffer) override {
    std::memcpy(Buffer, Bytes_.data() + Lba * 512, Size);
    return EFI_SUCCESS;
  }
  EFI_STATUS WriteRaw(EFI_LBA Lba, UINTN Size, const VOID *Buffer) override {
    std::memcpy(Bytes_.data() + Lba * 512, Buffer, Size);
    return EFI_SUCCESS;
  }
  EFI_STATUS FlushRaw() override { return EFI_SUCCESS; }

 private:
  static EFI_BLOCK_IO_MEDIA MediaFor(size_t Size) {
    EFI_BLOCK_IO_MEDIA Media = {};
    Media.MediaPresent = TRUE;
    Media.BlockSize = 512;
    Media.LastBlock = Size <= 512 ? 0 : (Size + 511) / 512 - 1;
    return Media;
  }

  std::vector<UINT8> Bytes_;
};

}  // namespace kest::storage::test
