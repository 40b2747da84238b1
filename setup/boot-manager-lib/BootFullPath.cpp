// From a boot option's path, which may be a short form naming only a medium, a file, a URI or a
// USB device, to the full paths an image may be read from, one after the other.
#include "Protocol/BlockIo.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadFile.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/UsbIo.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/boot-manager-lib/Connect.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Full paths in the order they are tried; the list owns them.
struct CANDIDATES {
  EFI_DEVICE_PATH_PROTOCOL **Paths = nullptr;
  UINTN Count = 0;
};

// Takes ownership of Path in every case: it ends up in the list or is freed when the list cannot
// grow. A NULL path is ignored, so callers can pass the result of an expansion straight in.
VOID AddCandidate(CANDIDATES *List, EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return;
  }
  auto *Grown = (EFI_DEVICE_PATH_PROTOCOL **)ResizePool(
      List->Count * sizeof(VOID *), (List->Count + 1) * sizeof(VOID *), List->Paths);
  if (Grown == nullptr) {
    FreePool(Path);
    return;
  }
  Grown[List->Count++] = Path;
  List->Paths = Grown;
}

// Compares the paths byte for byte, end node included. Equal sizes are required first, so neither
// path is read beyond its end.
BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  UINTN Size = GetDevicePathSize(First);
  return Size == GetDevicePathSize(Second) && CompareMem(First, Second, Size) == 0;
}

// The candidate after FullPath (the first when FullPath is NULL); every other is freed. With
// ReleaseRamDisks the downloads of the others are given back too: nothing else would.
EFI_DEVICE_PATH_PROTOCOL *PickNext(CANDIDATES *List, const EFI_DEVICE_PATH_PROTOCOL *FullPath,
                                   BOOLEAN ReleaseRamDisks) {
  UINTN Chosen = 0;
  if (FullPath != nullptr) {
    // Starting at Count means "nothing left" if FullPath is no longer among the candidates. With
    // three candidates, a match at index 0 chooses 1, while a match at index 2 chooses 3, which no
    // index reaches, so the result is NULL and the walk is over.
    Chosen = List->Count;
    for (UINTN Index = 0; Index < List->Count; Index++) {
      if (SamePath(List->Paths[Index], FullPath)) {
        Chosen = Index + 1;
        break;
      }
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *Next = nullptr;
  for (UINTN Index = 0; Index < List->Count; Index++) {
    if (Index == Chosen) {
      Next = List->Paths[Index];
      continue;
    }
    if (ReleaseRamDisks) {
      // This has to come before the path is freed, because the RAM disk is identified from the
      // path. The chosen candidate is skipped above, so its RAM disk stays in place for the caller
      // to read from.
      EFI_DEVICE_PATH_PROTOCOL *RamDisk = BmRamDiskPartOfPath(List->Paths[Index]);
      if (RamDisk != nullptr) {
        BmReleaseRamDisk(RamDisk);
        FreePool(RamDisk);
      }
    }
    FreePool(List->Paths[Index]);
  }
  if (List->Paths != nullptr) {
    FreePool(List->Paths);
  }
  *List = {};
  return Next;
}

// Handles with Guid, in handle order; the caller frees the buffer (NULL when there are none).
EFI_HANDLE *ListHandles(const EFI_GUID *Guid, UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)Guid, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

BOOLEAN IsNode(const VOID *Node, UINT8 Type, UINT8 SubType) {
  return DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType;
}

// Names the default boot file on the volume behind Handle, for options that point to a medium and
// not to a file. The path is put together without checking that the file exists.
EFI_DEVICE_PATH_PROTOCOL *DefaultBootFile(EFI_HANDLE Handle) {
  return CreateFileDevicePath(Handle, BM_REMOVABLE_MEDIA_FILE);
}

// Simple file systems by their medium: removable first, then fixed, then those without block
// I/O; the option's file path behind each.
EFI_DEVICE_PATH_PROTOCOL *ExpandFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                         const EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  // Everything is connected first, since a bare file path gives no hint which device holds the
  // file and a file system shows up only once its drivers are attached.
  BootManagerConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = ListHandles(&gEfiSimpleFileSystemProtocolGuid, &Count);
  CANDIDATES List;
  enum { Removable, Fixed, NoBlockIo, Groups };
  // One pass per group over the same handles gives the order of preference. A handle has exactly
  // one kind, so it is added in one pass only. The list is rebuilt on every call, and PickNext
  // finds the position again from FullPath.
  for (int Group = Removable; Group < Groups; Group++) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
      int Kind = NoBlockIo;
      if (!EFI_ERROR(
              gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) {
        Kind = BlockIo->Media->RemovableMedia ? Removable : Fixed;
      }
      if (Kind == Group) {
        AddCandidate(&List, AppendDevicePath(GetHandleDevicePath(Handles[Index]), FilePath));
      }
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return PickNext(&List, FullPath, FALSE);
}

// Offers the URI to each load-file device in handle order. Every call expands all devices again,
// and an expansion may leave a download in a RAM disk, which is why PickNext is told to release
// those of the candidates it does not return.
EFI_DEVICE_PATH_PROTOCOL *ExpandUri(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    const EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  BootManagerConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = ListHandles(&gEfiLoadFileProtocolGuid, &Count);
  CANDIDATES List;
  for (UINTN Index = 0; Index < Count; Index++) {
    AddCandidate(&List, BmExpandLoadFile(Handles[Index], FilePath));
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return PickNext(&List, FullPath, TRUE);
}

// Whether the serial number string of the device, in one of its languages, ends with the
// node's serial number.
BOOLEAN SerialNumberEndsWith(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 StringIndex,
                             const USB_WWID_DEVICE_PATH *Node) {
  UINTN SerialBytes = GetDevicePathNodeLength(Node) - sizeof(USB_WWID_DEVICE_PATH);
  const UINT8 *Serial = (const UINT8 *)Node + sizeof(USB_WWID_DEVICE_PATH);
  UINTN SerialLength = SerialBytes / sizeof(CHAR16);
  // The node's serial number may or may not end with a NUL, so one trailing NUL is dropped. The
  // fixed part takes 10 bytes: a 16-byte node holding "ABC" gives length 3, and an 18-byte node
  // with the NUL gives 4, cut back to 3. The unaligned reads are needed because nodes are packed
  // without padding.
  if (SerialLength != 0 && UnalignedRead16(Serial + (SerialLength - 1) * sizeof(CHAR16)) == 0) {
    SerialLength--;
  }
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  // TableSize is in bytes, hence the division. A language whose string cannot be read is passed
  // over, and the first language that matches ends the loop.
  for (UINTN Index = 0; !Found && Index < TableSize / sizeof(UINT16); Index++) {
    CHAR16 *Text = nullptr;
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[Index], StringIndex, &Text))) {
      continue;
    }
    UINTN Length = 0;
    while (Text[Length] != 0) {
      Length++;
    }
    // Lines up the ends of both strings: for a device string of 12 characters and a node serial of
    // 3, characters 9 to 11 are compared. An empty node serial matches any string that could be
    // read.
    if (Length >= SerialLength) {
      Found = TRUE;
      for (UINTN Char = 0; Char < SerialLength; Char++) {
        if (Text[Length - SerialLength + Char] != UnalignedRead16(Serial + Char * sizeof(CHAR16))) {
          Found = FALSE;
          break;
        }
      }
    }
    FreePool(Text);
  }
  return Found;
}

// Node must be a USB class or a WWID node: whatever is not a class node is read as a WWID node.
// Both kinds are copied into a local structure before use, as a node in a path may lie at an
// unaligned address.
BOOLEAN UsbDeviceMatches(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return FALSE;
  }
  if (DevicePathSubType(Node) == MSG_USB_CLASS_DP) {
    USB_CLASS_DEVICE_PATH Class;
    CopyMem(&Class, Node, sizeof(Class));
    // A device class of 0 means that the class is given by the interface. A memory stick with
    // device class 0 and interface class 8 thus matches a node that asks for class 8. All three
    // values are taken from the same descriptor.
    BOOLEAN FromInterface = Device.DeviceClass == 0;
    UINT8 DeviceClass = FromInterface ? Interface.InterfaceClass : Device.DeviceClass;
    UINT8 SubClass = FromInterface ? Interface.InterfaceSubClass : Device.DeviceSubClass;
    UINT8 Protocol = FromInterface ? Interface.InterfaceProtocol : Device.DeviceProtocol;
    // 0xFFFF in the ID fields and 0xFF in the class fields are wildcards, so a node with all five
    // set this way matches every USB device.
    return (Class.VendorId == 0xFFFF || Class.VendorId == Device.IdVendor) &&
           (Class.ProductId == 0xFFFF || Class.ProductId == Device.IdProduct) &&
           (Class.DeviceClass == 0xFF || Class.DeviceClass == DeviceClass) &&
           (Class.DeviceSubClass == 0xFF || Class.DeviceSubClass == SubClass) &&
           (Class.DeviceProtocol == 0xFF || Class.DeviceProtocol == Protocol);
  }
  USB_WWID_DEVICE_PATH Wwid;
  CopyMem(&Wwid, Node, sizeof(Wwid));
  // A WWID node has no wildcards. A string index of 0 means that the device has no serial number,
  // which rules out a match before any string is requested.
  return Wwid.VendorId == Device.IdVendor && Wwid.ProductId == Device.IdProduct &&
         Wwid.InterfaceNumber == Interface.InterfaceNumber && Device.StrSerialNumber != 0 &&
         SerialNumberEndsWith(UsbIo, Device.StrSerialNumber, (const USB_WWID_DEVICE_PATH *)Node);
}

EFI_DEVICE_PATH_PROTOCOL *ExpandUsb(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    const EFI_DEVICE_PATH_PROTOCOL *UsbNode,
                                    const EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  // The bytes ahead of the USB node restrict the search to devices below that part of the path. If
  // the path starts with the USB node the prefix is 0 bytes long, and every USB handle with a
  // device path passes this test.
  UINTN PrefixSize = (UINTN)((const UINT8 *)UsbNode - (const UINT8 *)FilePath);
  const EFI_DEVICE_PATH_PROTOCOL *Rest = GetNextDevicePathNode(UsbNode);
  UINTN Count = 0;
  EFI_HANDLE *Handles = ListHandles(&gEfiUsbIoProtocolGuid, &Count);
  CANDIDATES List;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *HandlePath = GetHandleDevicePath(Handles[Index]);
    if (HandlePath == nullptr || !BmPathStartsWith(HandlePath, FilePath, PrefixSize) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo)) ||
        !UsbDeviceMatches(UsbIo, UsbNode)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Candidate = AppendDevicePath(HandlePath, Rest);
    if (Candidate != nullptr) {
      // The device's real path plus the nodes after the USB node may itself name just a medium, so
      // it goes through the full expansion again. Only its first result is used: each matching
      // device contributes at most one candidate. The recursion does not come back here, because
      // the new path now leads to an existing USB handle.
      AddCandidate(&List, BmNextFullOptionPath(Candidate, nullptr));
      FreePool(Candidate);
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return PickNext(&List, FullPath, FALSE);
}

// The first USB class or WWID node of the path, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *FindUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
        IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP)) {
      return Node;
    }
  }
  return nullptr;
}

const EFI_DEVICE_PATH_PROTOCOL *SkipDns(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsNode(Node, MESSAGING_DEVICE_PATH, MSG_DNS_DP) ? GetNextDevicePathNode(Node) : Node;
}

// A network boot path matches a load-file device's path node by node, the addresses the
// device got for itself aside: only the kind of address (and URI) must agree.
BOOLEAN LoadFilePathMatches(const EFI_DEVICE_PATH_PROTOCOL *Option,
                            const EFI_DEVICE_PATH_PROTOCOL *Device) {
  for (;;) {
    // Both paths have to end together. A path that is merely the beginning of the other is no
    // match.
    if (IsDevicePathEnd(Option) || IsDevicePathEnd(Device)) {
      return IsDevicePathEnd(Option) && IsDevicePathEnd(Device);
    }
    UINTN Length = GetDevicePathNodeLength(Option);
    if (Length != GetDevicePathNodeLength(Device) || CompareMem(Option, Device, Length) != 0) {
      if (DevicePathType(Option) != MESSAGING_DEVICE_PATH ||
          DevicePathType(Device) != MESSAGING_DEVICE_PATH) {
        return FALSE;
      }
      // A DNS node may be present on one side only, so it is skipped on each side separately. An
      // option with IPv4, DNS, URI then still matches a device with IPv4, URI: the DNS node is
      // passed over and URI is compared with URI.
      Option = SkipDns(Option);
      Device = SkipDns(Device);
      UINT8 Kind = DevicePathSubType(Option);
      if (DevicePathType(Device) != MESSAGING_DEVICE_PATH || DevicePathSubType(Device) != Kind ||
          (Kind != MSG_IPv4_DP && Kind != MSG_IPv6_DP && Kind != MSG_URI_DP)) {
        return FALSE;
      }
    }
    // Each side advances by the length of its own node, which matters when two URI nodes of
    // different length were accepted as equal in kind.
    Option = GetNextDevicePathNode(Option);
    Device = GetNextDevicePathNode(Device);
  }
}

EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = BmLocateDevicePath(&gEfiLoadFileProtocolGuid, FilePath, &Remaining);
  // An exact match of the whole path is tried before anything else, as it spares connecting every
  // device. If it fails, all devices are connected and the looser comparison picks the first
  // load-file handle that fits.
  if (Handle != nullptr && IsDevicePathEnd(Remaining)) {
    return BmExpandLoadFile(Handle, Remaining);
  }
  BootManagerConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = ListHandles(&gEfiLoadFileProtocolGuid, &Count);
  Handle = nullptr;
  for (UINTN Index = 0; Index < Count && Handle == nullptr; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *HandlePath = GetHandleDevicePath(Handles[Index]);
    if (HandlePath != nullptr && LoadFilePathMatches(FilePath, HandlePath)) {
      Handle = Handles[Index];
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return Handle != nullptr ? BmExpandLoadFile(Handle, FilePath) : nullptr;
}

}  // namespace

// Finds the handle with protocol Guid whose device path covers the most of Path. Remaining is set
// to the first node not covered, a pointer into Path and not a copy, and is left untouched on
// failure. A successful result alone does not mean that the whole path matched: callers that need
// this check that Remaining is an end node.
EFI_HANDLE BmLocateDevicePath(const EFI_GUID *Guid, const EFI_DEVICE_PATH_PROTOCOL *Path,
                              const EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  auto *Node = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Handle = nullptr;
  if (Path == nullptr || EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)Guid, &Node, &Handle))) {
    return nullptr;
  }
  if (Remaining != nullptr) {
    *Remaining = Node;
  }
  return Handle;
}

// Size counts the leading bytes of Prefix without its end node, so the end node of Path is left
// out of the comparison too. A Path of 30 bytes has 26 bytes of nodes and can match a prefix of at
// most 26.
BOOLEAN BmPathStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path,
                         const EFI_DEVICE_PATH_PROTOCOL *Prefix, UINTN Size) {
  return GetDevicePathSize(Path) - END_DEVICE_PATH_LENGTH >= Size &&
         CompareMem(Path, Prefix, Size) == 0;
}

// Turns a path to a medium into paths of the default boot file on it. If the path is itself a file
// system there is a single candidate; otherwise it is taken as a block device, and each file
// system at or below it gives one.
EFI_DEVICE_PATH_PROTOCOL *BmExpandMediaBootPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                const EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  CANDIDATES List;
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = BmLocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, DevicePath, &Remaining);
  if (Handle != nullptr && IsDevicePathEnd(Remaining)) {
    AddCandidate(&List, DefaultBootFile(Handle));
    return PickNext(&List, FullPath, FALSE);
  }
  Handle = BmLocateDevicePath(&gEfiBlockIoProtocolGuid, DevicePath, &Remaining);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) {
    return nullptr;
  }
  (VOID) gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  // A read of the first block makes the device notice a changed medium.
  VOID *Block = AllocatePool(BlockIo->Media->BlockSize);
  // The result of the read is ignored, because only its side effect is wanted. This must happen
  // before the file systems are listed, or the list could still describe the previous medium.
  // Without memory for the block, the step is simply left out.
  if (Block != nullptr) {
    (VOID)
        BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block);
    FreePool(Block);
  }
  // The end node is dropped so that longer paths match as well: a partition's path begins with the
  // nodes of its disk.
  UINTN PrefixSize = GetDevicePathSize(DevicePath) - END_DEVICE_PATH_LENGTH;
  UINTN Count = 0;
  EFI_HANDLE *Handles = ListHandles(&gEfiSimpleFileSystemProtocolGuid, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *HandlePath = GetHandleDevicePath(Handles[Index]);
    if (HandlePath != nullptr && BmPathStartsWith(HandlePath, DevicePath, PrefixSize)) {
      AddCandidate(&List, DefaultBootFile(Handles[Index]));
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return PickNext(&List, FullPath, FALSE);
}

// Recognises the menu by the file name GUID that follows the firmware volume in the path. A path
// that leads to no firmware volume, or that has no volume file node next, is not the menu.
BOOLEAN BmIsBootManagerMenuPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  if (BmLocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, FilePath, &Remaining) == nullptr) {
    return FALSE;
  }
  const EFI_GUID *Name =
      GetFvFileNameFromDevicePathNode((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Remaining);
  return Name != nullptr && CompareGuid(Name, &gBootManagerMenuFileGuid);
}

EFI_DEVICE_PATH_PROTOCOL *BmFindFvFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (BmLocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, FilePath, nullptr) != nullptr) {
    return DuplicateDevicePath(FilePath);
  }
  // A memory-mapped node that leads to no present volume is given up, and only the file node
  // behind it is kept, to be put after the path of each volume in turn.
  if (!IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *FileNode = GetNextDevicePathNode(FilePath);
  // The volume this application came from first, then every other one.
  EFI_HANDLE Own = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(gImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid,
                                     (VOID **)&Loaded))) {
    Own = Loaded->DeviceHandle;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = ListHandles(&gEfiFirmwareVolume2ProtocolGuid, &Count);
  EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
  // Index 0 stands for the application's own volume and the others for Handles[Index - 1], so with
  // 3 handles the index runs from 0 to 3. The own volume is skipped when it turns up again in the
  // list, and index 0 is skipped when it is unknown.
  for (UINTN Index = 0; Found == nullptr && Index <= Count; Index++) {
    EFI_HANDLE Volume = Index == 0 ? Own : Handles[Index - 1];
    if (Volume == nullptr || (Index != 0 && Volume == Own)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Candidate = AppendDevicePath(GetHandleDevicePath(Volume), FileNode);
    if (Candidate != nullptr &&
        BmLocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, Candidate, nullptr) != nullptr) {
      Found = Candidate;
    } else if (Candidate != nullptr) {
      FreePool(Candidate);
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return Found;
}

// Acts as an iterator without stored state: pass NULL for the first full path, then the last
// result for the one after it, until NULL comes back. The result is a new allocation that the
// caller frees. The rules are tried in order, from a bare medium through the short forms to paths
// that are already full, and the first that applies decides.
EFI_DEVICE_PATH_PROTOCOL *BmNextFullOptionPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  ASSERT(FilePath != nullptr);
  if (FilePath == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = BmLocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, FilePath, &Remaining);
  if (Handle == nullptr) {
    Handle = BmLocateDevicePath(&gEfiBlockIoProtocolGuid, FilePath, &Remaining);
  }
  // Applies only when the path stops at the device itself. With a file behind it, Remaining points
  // to the file node and the later rules handle the path.
  if (Handle != nullptr && IsDevicePathEnd(Remaining)) {
    return BmExpandMediaBootPath(FilePath, FullPath);
  }
  // This short form yields one path, so asking for a successor ends the walk.
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    return FullPath != nullptr ? nullptr : BmExpandHardDrivePath(FilePath);
  }
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return ExpandFilePath(FilePath, FullPath);
  }
  if (IsNode(FilePath, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    return ExpandUri(FilePath, FullPath);
  }
  const EFI_DEVICE_PATH_PROTOCOL *UsbNode = FindUsbShortFormNode(FilePath);
  // A path that already leads to a USB handle is no short form, even if it contains such a node.
  // This test also stops the recursion from ExpandUsb.
  if (UsbNode != nullptr &&
      BmLocateDevicePath(&gEfiUsbIoProtocolGuid, FilePath, nullptr) == nullptr) {
    // With nothing ahead of the USB node the path does not say which controller to use, so the
    // host controllers are connected before the devices are listed.
    if (UsbNode == FilePath) {
      (VOID) BmConnectUsbHostControllers(FilePath);
    }
    return ExpandUsb(FilePath, UsbNode, FullPath);
  }
  // Each rule below gives a single candidate.
  if (FullPath != nullptr) {
    return nullptr;
  }
  if (BmLocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, FilePath, nullptr) != nullptr ||
      (IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) &&
       IsNode(GetNextDevicePathNode(FilePath), MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
       IsDevicePathEnd(GetNextDevicePathNode(GetNextDevicePathNode(FilePath))))) {
    return BmFindFvFilePath(FilePath);
  }
  // A file behind a present file system is already a full path. A copy is returned, so that the
  // caller can free the result as with every other rule.
  if (BmLocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, FilePath, nullptr) != nullptr) {
    return DuplicateDevicePath(FilePath);
  }
  return ExpandLoadFilePath(FilePath);
}
