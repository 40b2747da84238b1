// A disk over an image file: 512-byte blocks, read-only when the file cannot be written.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/storage/BlockDevice.h"

namespace kest::storage {

class ImageDisk final : public BlockDevice {
 public:
  static constexpr UINT32 kBlockSize = 512;

  // The disk over Path; nothing with a message when the file cannot be opened or holds less
  // than one block. Bytes past the last whole block are not part of the disk. A removable
  // disk's medium says so, as a USB stick's does.
  static std::unique_ptr<ImageDisk> Open(const std::filesystem::path &Path, bool ReadOnly,
                                         std::string *Error, bool Removable = false);
  ~ImageDisk() override;

 protected:
  [[nodiscard]] EFI_STATUS ReadRaw(EFI_LBA Lba, UINTN Size, VOID *Buffer) override;
  [[nodiscard]] EFI_STATUS WriteRaw(EFI_LBA Lba, UINTN Size, const VOID *Buffer) override;
  [[nodiscard]] EFI_STATUS FlushRaw() override;

 private:
  ImageDisk(int Fd, const EFI_BLOCK_IO_MEDIA &Media) : BlockDevice(Media), Fd_(Fd) {}

  int Fd_;
};

}  // namespace kest::storage
