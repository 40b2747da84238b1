// The buffer image over a range of blocks of the block device behind a shell map name.
#include "Protocol/BlockIo.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"
#include "shell/lib/ShellLib.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The block I/O protocol behind a map name: EFI_INVALID_PARAMETER when the name maps nothing.
[[nodiscard]] EFI_STATUS OpenBlockIo(const CHAR16 *DeviceName, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  const EFI_DEVICE_PATH_PROTOCOL *MapPath =
      DeviceName == nullptr ? nullptr : gEfiShellProtocol->GetDevicePathFromMap(DeviceName);
  if (MapPath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Path = (EFI_DEVICE_PATH_PROTOCOL *)MapPath;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Path, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->OpenProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)BlockIo, gImageHandle,
                           nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// The pool buffer of Blocks blocks, aligned as the device asks; *Aligned inside it.
UINT8 *BlockBuffer(const EFI_BLOCK_IO_MEDIA *Media, UINTN Bytes, UINT8 **Aligned) {
  UINTN Alignment = Media->IoAlign == 0 ? 1 : Media->IoAlign;
  auto *Buffer = (UINT8 *)AllocateZeroedPool(Bytes + Alignment);
  if (Buffer != nullptr) {
    *Aligned = (UINT8 *)(((UINTN)Buffer + Alignment - 1) / Alignment * Alignment);
  }
  return Buffer;
}

// BlockCount blocks from FirstBlock lie on the device and their bytes can be counted.
BOOLEAN RangeFits(const EFI_BLOCK_IO_MEDIA *Media, UINTN FirstBlock, UINTN BlockCount,
                  UINTN *Bytes) {
  if (BlockCount == 0 || FirstBlock > Media->LastBlock ||
      BlockCount - 1 > Media->LastBlock - FirstBlock || BlockCount > (UINTN)-1 / Media->BlockSize) {
    return FALSE;
  }
  *Bytes = BlockCount * Media->BlockSize;
  return TRUE;
}

}  // namespace

EFI_STATUS DiskImageLoad(const CHAR16 *DeviceName, UINTN FirstBlock, UINTN BlockCount,
                         BOOLEAN Recover) {
  BufferImage.SourceType = HexSourceDisk;
  if (DeviceName == nullptr || gEfiShellProtocol->GetDevicePathFromMap(DeviceName) == nullptr) {
    (VOID) HexStatusText(u"Cannot Find Device");
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(DeviceName, &BlockIo);
  if (EFI_ERROR(Status)) {
    (VOID) HexStatusText(u"Read Disk Failed");
    return Status;
  }
  EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  UINTN Bytes = 0;
  if (!RangeFits(Media, FirstBlock, BlockCount, &Bytes)) {
    (VOID) HexStatusText(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  UINT8 *Aligned = nullptr;
  UINT8 *Buffer = BlockBuffer(Media, Bytes, &Aligned);
  if (Buffer == nullptr) {
    (VOID) HexStatusText(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  Status = BlockIo->ReadBlocks(BlockIo, Media->MediaId, FirstBlock, Bytes, Aligned);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    (VOID) HexStatusText(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  Status = BufferImageFreeLines();
  if (!EFI_ERROR(Status)) {
    Status = BufferImageFromBytes(Aligned, Bytes);
  }
  FreePool(Buffer);
  if (!EFI_ERROR(Status) &&
      (DiskImage.DeviceName == nullptr || StrCompare(DiskImage.DeviceName, DeviceName) != 0)) {
    Debug1FreePool(DiskImage.DeviceName);
    DiskImage.DeviceName = (CHAR16 *)AllocatePoolCopy(StrSize(DeviceName), DeviceName);
    Status = DiskImage.DeviceName == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  // The range is recorded on every load: a new range of the same device is saved where it
  // was read from.
  DiskImage.FirstBlock = FirstBlock;
  DiskImage.BlockCount = BlockCount;
  DiskImage.BlockSize = Media->BlockSize;
  if (!EFI_ERROR(Status)) {
    Status = BufferImageLoadDone(HexSourceDisk, Recover);
  }
  if (EFI_ERROR(Status)) {
    (VOID) HexStatusText(u"Read Disk Failed");
  }
  return Status;
}

EFI_STATUS DiskImageSave(const CHAR16 *DeviceName, UINTN FirstBlock, UINTN BlockCount) {
  if (!BufferImage.Modified) {
    return EFI_SUCCESS;
  }
  if (gEfiShellProtocol->GetDevicePathFromMap(DeviceName) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(DeviceName, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Bytes = 0;
  if (!RangeFits(BlockIo->Media, FirstBlock, BlockCount, &Bytes) ||
      Bytes != BufferImageTotalSize()) {
    // Bytes shifted by an insert or a cut would land on other blocks than they came from.
    (VOID) HexStatusText(u"Disk/Mem Buffer Length should not be changed");
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 *Aligned = nullptr;
  UINT8 *Buffer = BlockBuffer(BlockIo->Media, Bytes, &Aligned);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BufferImageToBytes(Aligned, Bytes);
  Status = BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, FirstBlock, Bytes, Aligned);
  FreePool(Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_LOAD_ERROR;
  }
  BufferImage.Modified = FALSE;
  return EFI_SUCCESS;
}
