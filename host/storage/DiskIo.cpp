// Disk I/O over block I/O.
#include "host/storage/DiskIo.h"

#include <algorithm>
#include <cstring>

#include "host/dxe/Fault.h"

namespace kest::storage {

namespace {

// Serves byte ranges on top of a block I/O protocol. ReadDisk and WriteDisk find their object
// through the signed record and both go to Transfer, which checks the range and then moves it in
// chunks of whole blocks through Scratch_. That buffer belongs to the object and is shared by its
// transfers, so two of them must not overlap in time. The block I/O protocol has to outlive the
// object.
constexpr UINT32 kDiskSignature = SIGNATURE_32('h', 'd', 'i', 'o');
// Blocks moved through the scratch buffer at a time.
constexpr UINT64 kChunkBlocks = 128;

}  // namespace

DiskIo::DiskIo(EFI_BLOCK_IO_PROTOCOL *BlockIo) : BlockIo_(BlockIo) {
  Instance_.Protocol.Revision = EFI_DISK_IO_PROTOCOL_REVISION;
  Instance_.Protocol.ReadDisk = ReadDisk;
  Instance_.Protocol.WriteDisk = WriteDisk;
  Instance_.Signature = kDiskSignature;
  Instance_.Owner = this;
}

DiskIo::~DiskIo() { Instance_.Signature = 0; }

DiskIo &DiskIo::From(EFI_DISK_IO_PROTOCOL *This) {
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record->Signature != kDiskSignature) {
    dxe::PlatformFault("a disk I/O call on a protocol that is not a host disk I/O");
  }
  return *Record->Owner;
}

EFI_STATUS EFIAPI DiskIo::ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset,
                                   UINTN BufferSize, VOID *Buffer) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).Transfer(false, MediaId, Offset, BufferSize, Buffer);
}

EFI_STATUS EFIAPI DiskIo::WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset,
                                    UINTN BufferSize, VOID *Buffer) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : From(This).Transfer(true, MediaId, Offset, BufferSize, Buffer);
}

EFI_STATUS DiskIo::Transfer(bool Write, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                            VOID *Buffer) {
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo_->Media;
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Write && Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  const UINT64 BlockSize = Media.BlockSize;
  const UINT64 MediaSize = (Media.LastBlock + 1) * BlockSize;
  // Comparing with what is left after Offset avoids a sum that could wrap. An Offset just at the
  // end passes with a size of 0.
  if (Offset > MediaSize || BufferSize > MediaSize - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Scratch_.resize(kChunkBlocks * BlockSize);
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINT64 Done = 0; Done < BufferSize;) {
    UINT64 Position = Offset + Done;
    EFI_LBA Lba = Position / BlockSize;
    UINT64 Within = Position % BlockSize;
    // A chunk ends on a block boundary unless the data ends first, so Within is 0 from the second
    // round on.
    UINT64 Count = std::min<UINT64>(BufferSize - Done, kChunkBlocks * BlockSize - Within);
    // Rounds up to whole blocks. With 512-byte blocks, Offset 1000 and 100 bytes give Lba 1,
    // Within 488 and a Span of 1024, as the range crosses into block 2. Span cannot exceed the
    // scratch buffer, since Within + Count is at most one chunk.
    UINT64 Span = (Within + Count + BlockSize - 1) / BlockSize * BlockSize;
    // A write that covers whole blocks has nothing to keep from them.
    bool Partial = Within != 0 || Count % BlockSize != 0;
    if (!Write || Partial) {
      EFI_STATUS Status = BlockIo_->ReadBlocks(BlockIo_, MediaId, Lba, Span, Scratch_.data());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (Write) {
      std::memcpy(Scratch_.data() + Within, Bytes + Done, Count);
      EFI_STATUS Status = BlockIo_->WriteBlocks(BlockIo_, MediaId, Lba, Span, Scratch_.data());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      std::memcpy(Bytes + Done, Scratch_.data() + Within, Count);
    }
    Done += Count;
  }
  return EFI_SUCCESS;
}

}  // namespace kest::storage
