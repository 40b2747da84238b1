// Hard-drive short forms: a path that names only a partition (by number and signature) is
// expanded through the partitions "HDDP" remembers, else through every block device.
#include "Protocol/BlockIo.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/boot-manager-lib/Connect.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

namespace {

// Non-volatile, so the partitions are remembered across resets, and without runtime access, so the
// variable is not visible once the operating system has taken over.
constexpr UINT32 kHddpAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The cache as stored: every node at least a header long and inside the data, every file-path
// node ending with a NUL, and an end-of-entire-path node that closes the data's path.
BOOLEAN IsWellFormedCache(const UINT8 *Data, UINTN Size) {
  UINTN Offset = 0;
  // The stored bytes are checked before any path function walks them, as those rely on the node
  // lengths. The loop condition guarantees a complete 4-byte header at Offset, so Size - Offset
  // cannot wrap below. Refusing lengths under 4 also ensures progress: a length of 0 would keep
  // the loop on the same node for good.
  while (Offset + END_DEVICE_PATH_LENGTH <= Size) {
    const UINT8 *Node = Data + Offset;
    UINTN Length = UnalignedRead16(Node + 2);
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - Offset) {
      return FALSE;
    }
    // Text in a file-path node is read up to its NUL. The node therefore needs its header and at
    // least one character, 4 + 2 = 6 bytes, and the last character must be 0.
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP &&
        (Length < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16) ||
         UnalignedRead16(Node + Length - 2) != 0)) {
      return FALSE;
    }
    if (IsDevicePathEnd(Node)) {
      return Length == END_DEVICE_PATH_LENGTH;
    }
    Offset += Length;
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *ReadCache() {
  VOID *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariableAlloc(u"HDDP", &gHddpVariableGuid, &Data, &Size))) {
    return nullptr;
  }
  if (!IsWellFormedCache((const UINT8 *)Data, Size)) {
    FreePool(Data);
    // Setting the variable with no attributes and no data deletes it, so a malformed cache is
    // dropped once and then built anew from the block devices.
    EFI_STATUS Status = gRT->SetVariable(u"HDDP", &gHddpVariableGuid, 0, 0, nullptr);
    ASSERT_EFI_ERROR(Status);
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Data;
}

VOID WriteCache(const EFI_DEVICE_PATH_PROTOCOL *Cache) {
  // A failed write only costs the search next time.
  (VOID) gRT->SetVariable(u"HDDP", &gHddpVariableGuid, kHddpAttributes, GetDevicePathSize(Cache),
                          (VOID *)Cache);
}

// The option path with its hard-drive node replaced by the partition's full path, expanded.
EFI_DEVICE_PATH_PROTOCOL *ExpandThrough(const EFI_DEVICE_PATH_PROTOCOL *Partition,
                                        const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Candidate =
      AppendDevicePath(Partition, GetNextDevicePathNode(FilePath));
  if (Candidate == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = BmNextFullOptionPath(Candidate, nullptr);
  FreePool(Candidate);
  return Full;
}

// Through the cached partitions: the first that matches, connects and expands.
EFI_DEVICE_PATH_PROTOCOL *ExpandFromCache(EFI_DEVICE_PATH_PROTOCOL **Cache,
                                          const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  const auto *Node = (const HARDDRIVE_DEVICE_PATH *)FilePath;
  auto *Cursor = *Cache;
  for (BOOLEAN First = TRUE; Cursor != nullptr; First = FALSE) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
    // A remembered partition may belong to a device that is gone or not yet connected. Connecting
    // it comes first because the expansion looks for handles; if that fails, the next instance is
    // tried.
    if (BmMatchHardDriveNode(Node, Instance) &&
        !EFI_ERROR(BootManagerConnectDevicePath(Instance, nullptr))) {
      Full = ExpandThrough(Instance, FilePath);
    }
    // An instance found further back moves to the front, so the next boot tries it first. If it
    // was already in front, the variable is not written. This call frees the path that Cursor
    // points into, which is harmless only because the function returns below whenever Full is set.
    if (Full != nullptr && !First) {
      BmCacheHardDrivePath(Cache, Instance);
      WriteCache(*Cache);
    }
    FreePool(Instance);
    if (Full != nullptr) {
      return Full;
    }
  }
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandFromBlockDevices(EFI_DEVICE_PATH_PROTOCOL **Cache,
                                                 const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  BootManagerConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  // A matching partition that cannot be expanded does not end the search, as another device may
  // carry the same number and signature. Only one that worked is remembered.
  for (UINTN Index = 0; Full == nullptr && Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Partition = GetHandleDevicePath(Handles[Index]);
    if (Partition == nullptr ||
        !BmMatchHardDriveNode((const HARDDRIVE_DEVICE_PATH *)FilePath, Partition)) {
      continue;
    }
    Full = ExpandThrough(Partition, FilePath);
    if (Full != nullptr) {
      BmCacheHardDrivePath(Cache, Partition);
      WriteCache(*Cache);
    }
  }
  FreePool(Handles);
  return Full;
}

}  // namespace

// Compares number, partition table type, signature type and signature, but not the start or size.
// The first hard-drive node of full length in DevicePath decides: if it differs, later nodes are
// not looked at.
BOOLEAN BmMatchHardDriveNode(const HARDDRIVE_DEVICE_PATH *HardDriveNode,
                             const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  HARDDRIVE_DEVICE_PATH Wanted;
  CopyMem(&Wanted, HardDriveNode, sizeof(Wanted));
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH ||
        DevicePathSubType(Node) != MEDIA_HARDDRIVE_DP ||
        GetDevicePathNodeLength(Node) < sizeof(HARDDRIVE_DEVICE_PATH)) {
      continue;
    }
    HARDDRIVE_DEVICE_PATH Found;
    CopyMem(&Found, Node, sizeof(Found));
    return Found.PartitionNumber == Wanted.PartitionNumber && Found.MBRType == Wanted.MBRType &&
           Found.SignatureType == Wanted.SignatureType &&
           CompareMem(Found.Signature, Wanted.Signature, sizeof(Found.Signature)) == 0;
  }
  return FALSE;
}

BOOLEAN DevicePathHasInstance(const EFI_DEVICE_PATH_PROTOCOL *MultiInstancePath,
                              const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (MultiInstancePath == nullptr || DevicePath == nullptr) {
    return FALSE;
  }
  UINTN PathSize = GetDevicePathSize(DevicePath);
  auto *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)MultiInstancePath;
  BOOLEAN Found = FALSE;
  while (!Found && Cursor != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    // The size returned with an instance includes its end node, as does PathSize, so the two can
    // be compared directly. An instance that merely begins like DevicePath has another size and
    // does not count.
    Found = Size == PathSize && CompareMem(Instance, DevicePath, Size) == 0;
    FreePool(Instance);
  }
  return Found;
}

// Puts DevicePath at the front of the cache, drops its earlier occurrence and replaces *Cache,
// which may be NULL at the start. DevicePath must not point into *Cache, because the old cache can
// be freed before DevicePath is copied.
VOID BmCacheHardDrivePath(EFI_DEVICE_PATH_PROTOCOL **Cache,
                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = *Cache;
  if (Rest != nullptr && DevicePathHasInstance(Rest, DevicePath)) {
    Rest = BmRemoveMatchingInstances(*Cache, DevicePath);
    FreePool(*Cache);
  }
  EFI_DEVICE_PATH_PROTOCOL *Joined = DuplicateDevicePath(DevicePath);
  auto *Cursor = Rest;
  // Kept starts at 1 for the new front entry. With a limit of 3, for example, two older instances
  // would follow it and the rest would fall off the end, so the longest unused go first.
  for (UINTN Kept = 1; Joined != nullptr && Cursor != nullptr && Kept < BM_HDDP_INSTANCE_LIMIT;
       Kept++) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    EFI_DEVICE_PATH_PROTOCOL *Grown = AppendDevicePathInstance(Joined, Instance);
    FreePool(Instance);
    FreePool(Joined);
    Joined = Grown;
  }
  if (Rest != nullptr) {
    FreePool(Rest);
  }
  *Cache = Joined;
}

// The cache comes first because it connects just the remembered devices, while the search over
// block devices connects everything. Both may replace Cache through the pointer, so it is freed
// here at the end, whichever buffer it then is.
EFI_DEVICE_PATH_PROTOCOL *BmExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Cache = ReadCache();
  EFI_DEVICE_PATH_PROTOCOL *Full = Cache != nullptr ? ExpandFromCache(&Cache, FilePath) : nullptr;
  if (Full == nullptr) {
    Full = ExpandFromBlockDevices(&Cache, FilePath);
  }
  if (Cache != nullptr) {
    FreePool(Cache);
  }
  return Full;
}
