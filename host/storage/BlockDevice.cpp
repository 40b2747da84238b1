// The checked block I/O protocol of the host's block devices.
#include "host/storage/BlockDevice.h"

#include "host/dxe/Fault.h"

namespace kest::storage {

namespace {

// Puts a common front on block devices: the static protocol functions find the device behind the
// protocol pointer, check the request against Media_, and only then call the device's ReadRaw,
// WriteRaw or FlushRaw. The signature marks a live record, from the constructor until the
// destructor clears it. The protocol points at the device's own Media_, so callers see the same
// media data the checks use.
constexpr UINT32 kBlockSignature = SIGNATURE_32('h', 'b', 'l', 'k');

}  // namespace

BlockDevice::BlockDevice(const EFI_BLOCK_IO_MEDIA &Media) : Media_(Media) {
  Instance_.Protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  Instance_.Protocol.Media = &Media_;
  Instance_.Protocol.Reset = Reset;
  Instance_.Protocol.ReadBlocks = ReadBlocks;
  Instance_.Protocol.WriteBlocks = WriteBlocks;
  Instance_.Protocol.FlushBlocks = FlushBlocks;
  Instance_.Signature = kBlockSignature;
  Instance_.Owner = this;
}

BlockDevice::~BlockDevice() { Instance_.Signature = 0; }

BlockDevice &BlockDevice::From(EFI_BLOCK_IO_PROTOCOL *This) {
  // Protocol is the first member of Instance, so its address is also that of the record. Moving it
  // would break this cast.
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record->Signature != kBlockSignature) {
    dxe::PlatformFault("a block I/O call on a protocol that is not a host block device");
  }
  return *Record->Owner;
}

// The media checks come first, so a stale MediaId is reported before a bad buffer or range.
// BlockSize must not be zero.
EFI_STATUS BlockDevice::Check(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                              const VOID *Buffer) const {
  if (!Media_.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media_.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % Media_.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = BufferSize / Media_.BlockSize;
  // The first test keeps the subtraction from wrapping. With LastBlock 99 and Lba 98, 99 - 98 + 1
  // leaves room for 2 blocks, and 3 are refused.
  if (Lba > Media_.LastBlock || Blocks > Media_.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDevice::Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  (void)From(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDevice::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                          UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BlockDevice &Device = From(This);
  // A read of nothing succeeds for any buffer: the map command probes media with one.
  if (BufferSize == 0 && Device.Media_.MediaPresent && MediaId == Device.Media_.MediaId) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Device.Check(MediaId, Lba, BufferSize, Buffer);
  return EFI_ERROR(Status) ? Status : Device.ReadRaw(Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI BlockDevice::WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BlockDevice &Device = From(This);
  // Write protection is reported even for an empty write. Absent or changed media falls through to
  // Check, which names the error, so WriteRaw is not reached with a size of 0.
  if (Device.Media_.MediaPresent && MediaId == Device.Media_.MediaId) {
    if (Device.Media_.ReadOnly) {
      return EFI_WRITE_PROTECTED;
    }
    if (BufferSize == 0) {
      return EFI_SUCCESS;
    }
  }
  EFI_STATUS Status = Device.Check(MediaId, Lba, BufferSize, Buffer);
  return EFI_ERROR(Status) ? Status : Device.WriteRaw(Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI BlockDevice::FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BlockDevice &Device = From(This);
  if (!Device.Media_.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  return Device.Media_.ReadOnly ? EFI_SUCCESS : Device.FlushRaw();
}

}  // namespace kest::storage
