// The disk I/O protocol (UEFI 2.10, 13.7) over any block I/O protocol: byte ranges are read
// and written through whole blocks, partial blocks by read-modify-write.
#pragma once

#include <vector>

#include "Protocol/BlockIo.h"
#include "Protocol/DiskIo.h"

namespace kest::storage {

class DiskIo {
 public:
  explicit DiskIo(EFI_BLOCK_IO_PROTOCOL *BlockIo);
  ~DiskIo();
  DiskIo(const DiskIo &) = delete;
  DiskIo &operator=(const DiskIo &) = delete;

  EFI_DISK_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }

 private:
  struct Instance {
    EFI_DISK_IO_PROTOCOL Protocol;
    UINT32 Signature;
    DiskIo *Owner;
  };

  static DiskIo &From(EFI_DISK_IO_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId,
                                                  UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  [[nodiscard]] static EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId,
                                                   UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  [[nodiscard]] EFI_STATUS Transfer(bool Write, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                    VOID *Buffer);

  Instance Instance_;
  EFI_BLOCK_IO_PROTOCOL *BlockIo_;
  std::vector<UINT8> Scratch_;
};

}  // namespace kest::storage
