// Load-file devices: an image served directly, or a file system image downloaded into
// reserved pages that the RAM disk protocol turns into a disk; and giving such a disk back.
#include "Protocol/BlockIo.h"
#include "Protocol/LoadFile.h"
#include "Protocol/RamDisk.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINTN kPageSize = 4096;

// Looked up by the first BmReleaseRamDisk that needs it and kept for later ones; while it is null,
// the next release looks again.
constinit EFI_RAM_DISK_PROTOCOL *mRamDisk = nullptr;

// Rounds up to whole pages: 4096 bytes take 1 page, 4097 take 2, and 0 takes none.
UINTN PagesFor(UINT64 Size) { return (UINTN)((Size + kPageSize - 1) / kPageSize); }

// The length test matters to BmReleaseRamDisk, which reads the disk's start and end addresses
// straight out of a node accepted here.
BOOLEAN IsRamDiskNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == MEDIA_DEVICE_PATH &&
         DevicePathSubType(Node) == MEDIA_RAM_DISK_DP &&
         GetDevicePathNodeLength(Node) >= sizeof(MEDIA_RAM_DISK_DEVICE_PATH);
}

// The RAM disk node of a path that leads through a load-file handle to one, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *RamDiskNodeOf(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  // Remaining is looked at only after a load-file handle matched, since it stays null otherwise.
  if (BmLocateDevicePath(&gEfiLoadFileProtocolGuid, FilePath, &Remaining) == nullptr ||
      !IsRamDiskNode(Remaining)) {
    return nullptr;
  }
  return Remaining;
}

VOID LogLoadFileFailure(UINTN BufferSize, EFI_HANDLE LoadFileHandle,
                        const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  // Either conversion may give null, in which case an empty text is logged; the texts are pool
  // memory and are freed below.
  CHAR16 *Device = ConvertDevicePathToText(GetHandleDevicePath(LoadFileHandle), FALSE, FALSE);
  CHAR16 *File = ConvertDevicePathToText(FilePath, FALSE, FALSE);
  DEBUG((DEBUG_LEVEL_ERROR,
         "%a:%a: failed to allocate reserved pages: BufferSize=%Lu LoadFile=\"%s\" "
         "FilePath=\"%s\"\n",
         "SetupBrowserApp", "BmExpandLoadFile", (UINT64)BufferSize,
         Device != nullptr ? Device : u"", File != nullptr ? File : u""));
  if (Device != nullptr) {
    FreePool(Device);
  }
  if (File != nullptr) {
    FreePool(File);
  }
}

// The block device the load-file device made of the download: below LoadFileHandle, with a
// RAM disk node right after it.
EFI_HANDLE FindRamDiskBlockDevice(EFI_HANDLE LoadFileHandle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Found == nullptr && Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
    // The nearest load-file handle on the device's path must be this very one, so a RAM disk made
    // by another load-file device does not match.
    if (BmLocateDevicePath(&gEfiLoadFileProtocolGuid, GetHandleDevicePath(Handles[Index]),
                           &Remaining) == LoadFileHandle &&
        IsRamDiskNode(Remaining)) {
      Found = Handles[Index];
    }
  }
  FreePool(Handles);
  return Found;
}

}  // namespace

// Asks the device for the size first, and its answer decides the result: a plain image yields a
// copy of the handle's path, a file system image is downloaded and yields a path to the boot file
// on the new disk. The caller frees the path; a disk behind it stays registered until
// BmRamDiskPartOfPath and BmReleaseRamDisk are used on that path.
EFI_DEVICE_PATH_PROTOCOL *BmExpandLoadFile(EFI_HANDLE LoadFileHandle,
                                           const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(LoadFileHandle, &gEfiLoadFileProtocolGuid, (VOID **)&LoadFile);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  UINTN BufferSize = 0;
  Status = LoadFile->LoadFile(LoadFile, (EFI_DEVICE_PATH_PROTOCOL *)FilePath, TRUE, &BufferSize,
                              nullptr);
  // A plain image is not downloaded here; BmGetFileBufferByFilePath fetches it later through the
  // returned path.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return DuplicateDevicePath(GetHandleDevicePath(LoadFileHandle));
  }
  if (Status != EFI_WARN_FILE_SYSTEM) {
    return nullptr;
  }
  // The disk's contents stay in these pages while it is in use, so they are of the reserved type,
  // which an operating system does not take as free memory.
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, PagesFor(BufferSize),
                                   &Pages))) {
    LogLoadFileFailure(BufferSize, LoadFileHandle, FilePath);
    return nullptr;
  }
  Status = LoadFile->LoadFile(LoadFile, (EFI_DEVICE_PATH_PROTOCOL *)FilePath, TRUE, &BufferSize,
                              (VOID *)(UINTN)Pages);
  if (EFI_ERROR(Status)) {
    (VOID) gBS->FreePages(Pages, PagesFor(BufferSize));
    return nullptr;
  }
  // The device itself is expected to have registered the disk during the second call. Once one is
  // found, the pages belong to it and go back through BmReleaseRamDisk, no longer by a direct
  // FreePages.
  EFI_HANDLE RamDisk = FindRamDiskBlockDevice(LoadFileHandle);
  if (RamDisk == nullptr) {
    // The device made no disk of the download: nothing would ever give its pages back.
    (VOID) gBS->FreePages(Pages, PagesFor(BufferSize));
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *RamDiskPath = GetHandleDevicePath(RamDisk);
  EFI_DEVICE_PATH_PROTOCOL *Full = BmExpandMediaBootPath(RamDiskPath, nullptr);
  if (Full == nullptr) {
    // The disk's own path goes with the disk: release through a copy.
    EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(RamDiskPath);
    if (Copy != nullptr) {
      BmReleaseRamDisk(Copy);
      FreePool(Copy);
    }
  }
  return Full;
}

EFI_DEVICE_PATH_PROTOCOL *BmRamDiskPartOfPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = RamDiskNodeOf(FilePath);
  if (Node == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *After = GetNextDevicePathNode(Node);
  // Counts the bytes through the end of the RAM disk node, so partition and file nodes after it
  // are dropped. If 60 bytes precede a 38-byte node, Size is 98 and the end node is written at
  // offset 98.
  UINTN Size = (UINTN)((const UINT8 *)After - (const UINT8 *)FilePath);
  auto *Copy = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool(Size + END_DEVICE_PATH_LENGTH);
  if (Copy != nullptr) {
    CopyMem(Copy, FilePath, Size);
    WriteDevicePathEndNode((UINT8 *)Copy + Size);
  }
  return Copy;
}

// Expects the path of the disk itself, ending at its RAM disk node, as BmRamDiskPartOfPath makes
// it; the path must be the caller's own copy.
VOID BmReleaseRamDisk(const EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath) {
  ASSERT(RamDiskDevicePath != nullptr);
  const EFI_DEVICE_PATH_PROTOCOL *Node = RamDiskNodeOf(RamDiskDevicePath);
  ASSERT(Node != nullptr);
  if (Node == nullptr) {
    return;
  }
  UINT64 Start = UnalignedRead64((const UINT8 *)Node + 4);
  // The end address is inclusive, hence the + 1 below: a disk of 4097 bytes has End - Start =
  // 4096, which alone would round to 1 page instead of 2.
  UINT64 End = UnalignedRead64((const UINT8 *)Node + 12);
  if (mRamDisk == nullptr) {
    (VOID) gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&mRamDisk);
  }
  ASSERT(mRamDisk != nullptr);
  if (mRamDisk == nullptr) {
    return;
  }
  // The disk is unregistered before its pages are freed, as it would otherwise still be serving
  // memory that others may be given.
  EFI_STATUS Status = mRamDisk->Unregister((EFI_DEVICE_PATH_PROTOCOL *)RamDiskDevicePath);
  ASSERT_EFI_ERROR(Status);
  (VOID) gBS->FreePages(Start, PagesFor(End - Start + 1));
}
