// Disks the page creates: a raw disk of the size typed, or one holding the whole content of a
// chosen file, in the memory type chosen; the driver owns their memory.
#include "Guid/FileInfo.h"
#include "drivers/ram-disk/RamDisk.h"
#include "drivers/ram-disk/RamDiskConfig.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PopUpBox.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The first information buffer; a longer name grows it.
constexpr UINTN kFileInfoSize = 280;

// Shows the message until the user presses Enter.
VOID ReportFailure(const CHAR16 *Message) {
  EFI_INPUT_KEY Key = {};
  do {
    if (EFI_ERROR(DisplayPopUpBox(POPUP_BOX_ATTRIBUTE, &Key, u"", Message, u"",
                                  u"Press ENTER to continue ...", u"", nullptr))) {
      return;
    }
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

EFI_FILE_INFO *ReadFileInfo(EFI_FILE_HANDLE File) {
  UINTN Size = kFileInfoSize;
  auto *Info = (EFI_FILE_INFO *)AllocateZeroedPool(Size);
  if (Info == nullptr) {
    return nullptr;
  }
  EFI_STATUS Status = File->GetInfo(File, (EFI_GUID *)&gEfiFileInfoGuid, &Size, Info);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    FreePool(Info);
    Info = (EFI_FILE_INFO *)AllocateZeroedPool(Size);
    if (Info == nullptr) {
      return nullptr;
    }
    Status = File->GetInfo(File, (EFI_GUID *)&gEfiFileInfoGuid, &Size, Info);
  }
  if (EFI_ERROR(Status)) {
    FreePool(Info);
    return nullptr;
  }
  return Info;
}

}  // namespace

EFI_STATUS RamDiskOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_FILE_HANDLE *File) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = FilePath;
  EFI_HANDLE Volume = nullptr;
  EFI_STATUS Status =
      gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Volume);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBS->HandleProtocol(Volume, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid,
                                 (VOID **)&FileSystem);
  }
  EFI_FILE_HANDLE Current = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = FileSystem->OpenVolume(FileSystem, &Current);
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining;
       !EFI_ERROR(Status) && !IsDevicePathEnd(Node); Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        GetDevicePathNodeLength(Node) < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16)) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    // The node's name need not end in a NUL of its own.
    UINTN Chars = (GetDevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    auto *Name = (CHAR16 *)AllocateZeroedPool((Chars + 1) * sizeof(CHAR16));
    if (Name == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    CopyMem(Name, ((const FILEPATH_DEVICE_PATH *)Node)->PathName, Chars * sizeof(CHAR16));
    EFI_FILE_HANDLE Next = nullptr;
    Status = Current->Open(Current, &Next, Name, EFI_FILE_MODE_READ, 0);
    FreePool(Name);
    (VOID) Current->Close(Current);
    Current = EFI_ERROR(Status) ? nullptr : Next;
  }
  if (EFI_ERROR(Status)) {
    if (Current != nullptr) {
      (VOID) Current->Close(Current);
    }
    return Status;
  }
  *File = Current;
  return EFI_SUCCESS;
}

EFI_STATUS RamDiskCreateFromFile(UINT64 Size, EFI_FILE_HANDLE FileHandle, UINT8 MemoryType) {
  if (FileHandle != nullptr) {
    EFI_FILE_INFO *Info = ReadFileInfo(FileHandle);
    if (Info == nullptr) {
      ReportFailure(u"Not enough memory to get the file information!");
      return EFI_OUT_OF_RESOURCES;
    }
    Size = Info->FileSize;
    FreePool(Info);
  }

  // An empty file makes no disk: the protocol takes no disk of 0 bytes.
  if (Size == 0) {
    ReportFailure(u"Fail to register the newly created RAM disk!");
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  if (Size == (UINTN)Size) {
    if (MemoryType == RAM_DISK_BOOT_SERVICE_DATA_MEMORY) {
      Buffer = AllocateTypedPool(EfiBootServicesData, (UINTN)Size);
    } else if (MemoryType == RAM_DISK_RESERVED_MEMORY) {
      Buffer = AllocateTypedPool(EfiReservedMemoryType, (UINTN)Size);
    }
  }
  if (Buffer == nullptr) {
    ReportFailure(u"Not enough memory to create the RAM disk!");
    return EFI_OUT_OF_RESOURCES;
  }

  if (FileHandle != nullptr) {
    UINTN Read = (UINTN)Size;
    EFI_STATUS Status = FileHandle->Read(FileHandle, &Read, Buffer);
    if (EFI_ERROR(Status) || Read != Size) {
      FreePool(Buffer);
      ReportFailure(u"File content read error!");
      return EFI_DEVICE_ERROR;
    }
  } else {
    // A raw disk starts empty: whatever the pool held before is nobody's to read.
    ZeroMem(Buffer, (UINTN)Size);
  }

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  EFI_GUID DiskType = gEfiVirtualDiskGuid;
  EFI_STATUS Status = RamDiskRegister((UINT64)(UINTN)Buffer, Size, &DiskType, nullptr, &DevicePath);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    ReportFailure(u"Fail to register the newly created RAM disk!");
    return Status;
  }
  // The newest disk is the list's tail; its memory is the driver's to free.
  RAM_DISK_RECORD *Record = CR(GetNodeBefore(&RamDiskList, &RamDiskList), RAM_DISK_RECORD, Link,
                               RAM_DISK_RECORD_SIGNATURE);
  Record->Origin = RAM_DISK_ORIGIN_CONFIG_FORM;
  return EFI_SUCCESS;
}
