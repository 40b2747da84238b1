// A block I/O protocol (UEFI 2.10, 13.9) whose requests are checked here, in the order UEFI
// gives, before they reach the device: a disk over an image file or a partition of a disk.
#pragma once

#include "Protocol/BlockIo.h"

namespace kest::storage {

class BlockDevice {
 public:
  explicit BlockDevice(const EFI_BLOCK_IO_MEDIA &Media);
  virtual ~BlockDevice();
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;

  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &Instance_.Protocol; }
  const EFI_BLOCK_IO_MEDIA &Media() const { return Media_; }

 protected:
  // Whole blocks inside the device, Size > 0.
  virtual EFI_STATUS ReadRaw(EFI_LBA Lba, UINTN Size, VOID *Buffer) = 0;
  virtual EFI_STATUS WriteRaw(EFI_LBA Lba, UINTN Size, const VOID *Buffer) = 0;
  virtual EFI_STATUS FlushRaw() = 0;

 private:
  struct Instance {
    EFI_BLOCK_IO_PROTOCOL Protocol;
    UINT32 Signature;
    BlockDevice *Owner;
  };

  static BlockDevice &From(EFI_BLOCK_IO_PROTOCOL *This);
  [[nodiscard]] EFI_STATUS Check(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                 const VOID *Buffer) const;
  [[nodiscard]] static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This,
                                               BOOLEAN ExtendedVerification);
  [[nodiscard]] static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                                    EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  [[nodiscard]] static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                                     EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  [[nodiscard]] static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);

  Instance Instance_;
  EFI_BLOCK_IO_MEDIA Media_;
};

}  // namespace kest::storage
