// Register and Unregister of the RAM disk protocol: a disk's record, path and handle.
#include "drivers/ram-disk/RamDisk.h"

#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

constinit LIST_LINK RamDiskList = {};
constinit EFI_RAM_DISK_PROTOCOL mRamDiskProtocol = {RamDiskRegister, RamDiskUnregister};

namespace {

// Only the signature: every other field starts at zero.
constexpr RAM_DISK_RECORD kRecordTemplate = [] {
  RAM_DISK_RECORD Record{};
  Record.Signature = RAM_DISK_RECORD_SIGNATURE;
  return Record;
}();

RAM_DISK_RECORD *RecordFromLink(LIST_LINK *Link) {
  return CR(Link, RAM_DISK_RECORD, Link, RAM_DISK_RECORD_SIGNATURE);
}

MEDIA_RAM_DISK_DEVICE_PATH *NewRamDiskNode(const RAM_DISK_RECORD &Record) {
  auto *Node = (MEDIA_RAM_DISK_DEVICE_PATH *)AllocateZeroedPool(sizeof(MEDIA_RAM_DISK_DEVICE_PATH));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Header.Type = MEDIA_DEVICE_PATH;
  Node->Header.SubType = MEDIA_RAM_DISK_DP;
  WriteDevicePathNodeLength(Node, sizeof(MEDIA_RAM_DISK_DEVICE_PATH));
  UnalignedWrite64(Node->StartingAddr, Record.BaseAddress);
  UnalignedWrite64(Node->EndingAddr, Record.BaseAddress + Record.Size - 1);
  CopyGuid(&Node->TypeGuid, &Record.DiskType);
  Node->Instance = Record.DiskInstance;
  return Node;
}

BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  UINTN Size = GetDevicePathSize(First);
  return Size == GetDevicePathSize(Second) && CompareMem(First, Second, Size) == 0;
}

// The first node of the first instance that is a RAM disk node, or NULL.
const MEDIA_RAM_DISK_DEVICE_PATH *FindRamDiskNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; DevicePathType(Node) != END_DEVICE_PATH_TYPE;
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_RAM_DISK_DP) {
      return (const MEDIA_RAM_DISK_DEVICE_PATH *)Node;
    }
  }
  return nullptr;
}

// TRUE when the record's path starts with the Length bytes before the node in the given path.
BOOLEAN SameParent(const RAM_DISK_RECORD &Record, const EFI_DEVICE_PATH_PROTOCOL *Path,
                   UINTN Length) {
  const auto *Node = FindRamDiskNode(Record.DevicePath);
  return Node != nullptr &&
         (UINTN)((const UINT8 *)Node - (const UINT8 *)Record.DevicePath) == Length &&
         CompareMem(Record.DevicePath, Path, Length) == 0;
}

}  // namespace

VOID RamDiskInitialize() { InitListHead(&RamDiskList); }

EFI_STATUS EFIAPI RamDiskRegister(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                  EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (RamDiskSize == 0 || RamDiskType == nullptr || DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The last byte must still have an address: Base + Size may be 2^64, not more.
  if (RamDiskBase > (UINT64)0 - RamDiskSize) {
    return EFI_INVALID_PARAMETER;
  }

  auto *Record = (RAM_DISK_RECORD *)AllocatePoolCopy(sizeof(RAM_DISK_RECORD), &kRecordTemplate);
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->BaseAddress = RamDiskBase;
  Record->Size = RamDiskSize;
  CopyGuid(&Record->DiskType, RamDiskType);
  InitListHead(&Record->Link);

  MEDIA_RAM_DISK_DEVICE_PATH *Node = NewRamDiskNode(*Record);
  if (Node == nullptr) {
    FreePool(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->DevicePath = AppendDeviceNode(ParentDevicePath, &Node->Header);
  *DevicePath = Record->DevicePath;
  if (Record->DevicePath == nullptr) {
    FreePool(Node);
    FreePool(Record);
    return EFI_OUT_OF_RESOURCES;
  }

  // DiskInstance is always 0: one range of one type registers once under one parent.
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListHeadNode(&RamDiskList, Link);
       Link = GetNodeAfter(&RamDiskList, Link)) {
    if (SamePath(RecordFromLink(Link)->DevicePath, Record->DevicePath)) {
      *DevicePath = nullptr;
      FreePool(Node);
      FreePool(Record->DevicePath);
      FreePool(Record);
      return EFI_ALREADY_STARTED;
    }
  }

  RamDiskInitBlockIo(Record);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Record->Handle, &gEfiBlockIoProtocolGuid, &Record->BlockIo, &gEfiBlockIo2ProtocolGuid,
      &Record->BlockIo2, &gEfiDevicePathProtocolGuid, Record->DevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    *DevicePath = nullptr;
    FreePool(Node);
    FreePool(Record->DevicePath);
    FreePool(Record);
    return Status;
  }

  InsertNodeAtTail(&RamDiskList, &Record->Link);
  (void)gBS->ConnectController(Record->Handle, nullptr, nullptr, TRUE);
  FreePool(Node);

  if (mAcpiTableProtocol != nullptr && mAcpiSdtProtocol != nullptr) {
    (void)RamDiskPublishNfit(Record);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RamDiskUnregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const MEDIA_RAM_DISK_DEVICE_PATH *Node = FindRamDiskNode(DevicePath);
  if (Node == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINT64 StartingAddress = UnalignedRead64(Node->StartingAddr);
  UINT64 EndingAddress = UnalignedRead64(Node->EndingAddr);
  if (IsListEmpty(&RamDiskList)) {
    return EFI_NOT_FOUND;
  }

  // The same range and type may be registered under several parents: the one whose parent
  // path is the given path's wins; a path with another parent (a boot option's) takes the first.
  UINTN ParentLength = (UINTN)((const UINT8 *)Node - (const UINT8 *)DevicePath);
  RAM_DISK_RECORD *Found = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListHeadNode(&RamDiskList, Link);
       Link = GetNodeAfter(&RamDiskList, Link)) {
    RAM_DISK_RECORD *Record = RecordFromLink(Link);
    if (Record->BaseAddress != StartingAddress ||
        Record->BaseAddress + Record->Size - 1 != EndingAddress ||
        !CompareGuid(&Record->DiskType, &Node->TypeGuid)) {
      continue;
    }
    if (SameParent(*Record, DevicePath, ParentLength)) {
      Found = Record;
      break;
    }
    if (Found == nullptr) {
      Found = Record;
    }
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }

  // A consumer that keeps the protocols keeps the disk, whole, with its NFIT entry.
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      Found->Handle, &gEfiBlockIoProtocolGuid, &Found->BlockIo, &gEfiBlockIo2ProtocolGuid,
      &Found->BlockIo2, &gEfiDevicePathProtocolGuid, Found->DevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Found->PublishedInNfit) {
    RamDiskUnpublishNfit(Found);
  }
  RemoveListNode(&Found->Link);
  if (Found->Origin == RAM_DISK_ORIGIN_CONFIG_FORM) {
    FreePool((VOID *)(UINTN)Found->BaseAddress);
  }
  FreePool(Found->DevicePath);
  FreePool(Found);
  return EFI_SUCCESS;
}
