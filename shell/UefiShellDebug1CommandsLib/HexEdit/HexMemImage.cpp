// The buffer image over a range of memory, read and written through the CPU I/O 2 protocol.
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"
#include "support/uefi/MemoryAllocation.h"

// Fills the buffer image from an address range and writes an edited one back, each through a pool
// buffer of the whole range. A load reads everything before it frees the old lines, so a failed
// read leaves them in place. A save writes only when the buffer was modified and still has Length
// bytes.
EFI_STATUS MemImageLoad(UINTN Address, UINTN Length, BOOLEAN Recover) {
  BufferImage.SourceType = HexSourceMemory;
  // Length + 1 would wrap to 0 for the largest UINTN, so that length is refused. The extra byte
  // keeps a Length of 0 from asking for an empty allocation.
  auto *Bytes = Length == (UINTN)-1 ? nullptr : (UINT8 *)AllocateZeroedPool(Length + 1);
  if (Bytes == nullptr) {
    (VOID) HexStatusText(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (MemImage.CpuIo == nullptr ||
      EFI_ERROR(
          MemImage.CpuIo->Mem.Read(MemImage.CpuIo, EfiCpuIoWidthUint8, Address, Length, Bytes))) {
    FreePool(Bytes);
    (VOID) HexStatusText(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  EFI_STATUS Status = BufferImageFreeLines();
  if (!EFI_ERROR(Status)) {
    Status = BufferImageFromBytes(Bytes, Length);
  }
  FreePool(Bytes);
  MemImage.Address = Address;
  MemImage.Length = Length;
  if (!EFI_ERROR(Status)) {
    Status = BufferImageLoadDone(HexSourceMemory, Recover);
  }
  if (EFI_ERROR(Status)) {
    (VOID) HexStatusText(u"Read Memory Failed");
  }
  return Status;
}

EFI_STATUS MemImageSave(UINTN Address, UINTN Length) {
  if (!BufferImage.Modified) {
    return EFI_SUCCESS;
  }
  if (Length != BufferImageTotalSize()) {
    // Bytes shifted by an insert or a cut would land on other addresses than they came from.
    (VOID) HexStatusText(u"Disk/Mem Buffer Length should not be changed");
    return EFI_BAD_BUFFER_SIZE;
  }
  auto *Bytes = (UINT8 *)AllocateZeroedPool(Length + 1);
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BufferImageToBytes(Bytes, Length);
  EFI_STATUS Status =
      MemImage.CpuIo == nullptr
          ? EFI_UNSUPPORTED
          : MemImage.CpuIo->Mem.Write(MemImage.CpuIo, EfiCpuIoWidthUint8, Address, Length, Bytes);
  FreePool(Bytes);
  if (EFI_ERROR(Status)) {
    return EFI_LOAD_ERROR;
  }
  // Cleared only after the write has succeeded, so a failed save can be tried again.
  BufferImage.Modified = FALSE;
  return EFI_SUCCESS;
}
