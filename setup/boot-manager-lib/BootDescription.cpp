// Descriptions of boot devices: a table of handlers, each recognising one kind of device, asked
// in order; the generic one always answers.
#include "Protocol/BlockIo.h"
#include "Protocol/DiskInfo.h"
#include "Protocol/LoadFile.h"
#include "Protocol/NvmExpressPassThru.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/UsbIo.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using DESCRIPTION_HANDLER = CHAR16 *(*)(EFI_HANDLE Handle);

constexpr UINT16 kUsbEnglish = 0x0409;
constexpr UINTN kIdentifySize = 512;
constexpr UINTN kIdentifyModelOffset = 54;
constexpr UINTN kIdentifyModelSize = 40;
constexpr UINTN kIdentifySerialOffset = 20;
constexpr UINTN kIdentifySerialSize = 20;
constexpr UINTN kInquirySize = 96;
constexpr UINTN kInquiryVendorOffset = 8;
constexpr UINTN kInquiryVendorSize = 8;
constexpr UINTN kInquiryProductOffset = 16;
constexpr UINTN kInquiryProductSize = 16;
constexpr UINTN kNvmeIdentifySize = 4096;
constexpr UINTN kNvmeModelOffset = 24;
constexpr UINTN kNvmeModelSize = 40;
constexpr UINTN kNvmeSerialOffset = 4;
constexpr UINTN kNvmeSerialSize = 20;
constexpr UINT64 kNvmeTimeout = 50000000;  // 5 seconds in 100 ns
// In bytes, so 36 characters. The longest text, "HTTPv6 (MAC:112233445566 VLAN65535)", has 35 and
// leaves one for the terminator.
constexpr UINTN kNetworkDescriptionSize = 72;
// Compared with the upper 16 bits of an ACPI HID, where an EISA id keeps its product number.
constexpr UINT32 kEisaFloppy = 0x0604;

// Turns any lookup failure into nullptr, so handlers can treat a missing protocol as "not my kind
// of device". The interface stays owned by its driver and must not be freed.
VOID *Protocol(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)Guid, &Interface)) ? nullptr : Interface;
}

BOOLEAN IsNode(const VOID *Node, UINT8 Type, UINT8 SubType) {
  return DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType;
}

// Handlers must return pool memory, since BmBuildBootDescription frees whatever it gets; a bare
// literal would break that. StrSize counts the terminator too.
CHAR16 *Copy(const CHAR16 *Text) { return (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text); }

// Bytes widened to characters; with Swap each pair of bytes is read the other way round, as
// ATA identify strings are stored.
VOID Widen(CHAR16 *Out, const UINT8 *Bytes, UINTN Size, BOOLEAN Swap) {
  // With Swap, index 0 reads byte 1 and index 1 reads byte 0, so Size must be even or the last
  // read passes the end. No terminator is written; callers rely on a zeroed buffer.
  for (UINTN Index = 0; Index < Size; Index++) {
    Out[Index] = Bytes[Swap ? (Index ^ 1) : Index];
  }
}

CHAR16 *UsbString(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index) {
  CHAR16 *Text = nullptr;
  // Index 0 in a USB descriptor means the device has no such string, so it is not requested. A
  // string that is returned is pool memory the caller frees.
  if (Index == 0 || EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, kUsbEnglish, Index, &Text))) {
    return nullptr;
  }
  return Text;
}

CHAR16 *BmUsbBootDescription(EFI_HANDLE Handle) {
  auto *UsbIo = (EFI_USB_IO_PROTOCOL *)Protocol(Handle, &gEfiUsbIoProtocolGuid);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (UsbIo == nullptr || EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) {
    return nullptr;
  }
  CHAR16 *Parts[3] = {UsbString(UsbIo, Device.StrManufacturer), UsbString(UsbIo, Device.StrProduct),
                      UsbString(UsbIo, Device.StrSerialNumber)};
  UINTN Length = 0;
  for (CHAR16 *Part : Parts) {
    Length += Part != nullptr ? StrLen(Part) : 0;
  }
  CHAR16 *Description = nullptr;
  // A device with no strings at all yields nullptr, which lets the later handlers name it.
  if (Length != 0) {
    // The three extra characters are the two spaces of the format and the terminator.
    UINTN Size = (Length + 3) * sizeof(CHAR16);
    Description = (CHAR16 *)AllocateZeroedPool(Size);
    if (Description != nullptr) {
      (VOID) UnicodeBufferPrint(
          Description, Size, u"%s %s %s", Parts[0] != nullptr ? Parts[0] : u"",
          Parts[1] != nullptr ? Parts[1] : u"", Parts[2] != nullptr ? Parts[2] : u"");
      // A missing part leaves a leading or doubled space: without a product, "ACME  123" becomes
      // "ACME 123".
      BmCollapseSpaces(Description);
    }
  }
  // Reached whether or not the description was built, so the strings are released on both
  // outcomes.
  for (CHAR16 *Part : Parts) {
    if (Part != nullptr) {
      FreePool(Part);
    }
  }
  return Description;
}

CHAR16 *AtaDescription(EFI_DISK_INFO_PROTOCOL *DiskInfo) {
  UINT8 Identify[kIdentifySize];
  UINT32 Size = sizeof(Identify);
  if (EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify, &Size))) {
    return nullptr;
  }
  // 40 model characters, a space, 20 serial characters and a terminator make 62. The zeroed
  // allocation supplies the terminator that Widen does not write.
  auto *Text = (CHAR16 *)AllocateZeroedPool((kIdentifyModelSize + 1 + kIdentifySerialSize + 1) *
                                            sizeof(CHAR16));
  if (Text == nullptr) {
    return nullptr;
  }
  Widen(Text, Identify + kIdentifyModelOffset, kIdentifyModelSize, TRUE);
  Text[kIdentifyModelSize] = u' ';
  Widen(Text + kIdentifyModelSize + 1, Identify + kIdentifySerialOffset, kIdentifySerialSize, TRUE);
  // Identify fields are padded with spaces to their fixed width, so the gap between model and
  // serial has to be squeezed.
  BmCollapseSpaces(Text);
  return Text;
}

CHAR16 *ScsiDescription(EFI_DISK_INFO_PROTOCOL *DiskInfo) {
  UINT8 Inquiry[kInquirySize];
  UINT32 Size = sizeof(Inquiry);
  if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &Size))) {
    return nullptr;
  }
  // 8 vendor characters, a space, 16 product characters and a terminator make 26.
  auto *Text = (CHAR16 *)AllocateZeroedPool((kInquiryVendorSize + 1 + kInquiryProductSize + 1) *
                                            sizeof(CHAR16));
  if (Text == nullptr) {
    return nullptr;
  }
  // Inquiry text is stored in reading order, so unlike the ATA strings it is not swapped.
  Widen(Text, Inquiry + kInquiryVendorOffset, kInquiryVendorSize, FALSE);
  Text[kInquiryVendorSize] = u' ';
  Widen(Text + kInquiryVendorSize + 1, Inquiry + kInquiryProductOffset, kInquiryProductSize, FALSE);
  BmCollapseSpaces(Text);
  return Text;
}

CHAR16 *SdMmcDescription(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MESSAGING_DEVICE_PATH) {
      continue;
    }
    if (DevicePathSubType(Node) == MSG_SD_DP) {
      return Copy(u"SD Device");
    }
    if (DevicePathSubType(Node) == MSG_EMMC_DP) {
      return Copy(u"eMMC Device");
    }
    // The first messaging node settles the answer; nodes behind it are not looked at.
    return nullptr;
  }
  return nullptr;
}

CHAR16 *BmDiskInfoBootDescription(EFI_HANDLE Handle) {
  auto *DiskInfo = (EFI_DISK_INFO_PROTOCOL *)Protocol(Handle, &gEfiDiskInfoProtocolGuid);
  if (DiskInfo == nullptr) {
    return nullptr;
  }
  // The Interface GUID tells which command set the disk data comes from, and so which layout
  // applies. IDE and AHCI share the ATA identify layout. An unlisted interface gives nullptr and
  // the search moves on.
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid) ||
      CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid)) {
    return AtaDescription(DiskInfo);
  }
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) {
    return ScsiDescription(DiskInfo);
  }
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoSdMmcInterfaceGuid)) {
    return SdMmcDescription(Handle);
  }
  return nullptr;
}

CHAR16 *BmNetworkBootDescription(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  // Both a LoadFile protocol and, below, a MAC node are required, so a LoadFile handle without a
  // MAC address is left to BmLoadFileBootDescription.
  if (Path == nullptr || Protocol(Handle, &gEfiLoadFileProtocolGuid) == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsDevicePathEnd(Node) && !IsNode(Node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) {
    Node = GetNextDevicePathNode(Node);
  }
  if (IsDevicePathEnd(Node)) {
    return nullptr;
  }
  const UINT8 *Mac = (const UINT8 *)Node + offsetof(MAC_ADDR_DEVICE_PATH, MacAddress);
  // From here the optional nodes are expected in a fixed order: VLAN, Wi-Fi, IP, DNS, URI. Each
  // test steps forward only on a match, so an absent node costs nothing and a path that stops
  // early leaves Node on its end node.
  Node = GetNextDevicePathNode(Node);
  BOOLEAN HasVlan = IsNode(Node, MESSAGING_DEVICE_PATH, MSG_VLAN_DP);
  UINT16 Vlan = 0;
  if (HasVlan) {
    // Device path nodes are packed bytes with no alignment guarantee, hence the unaligned read.
    Vlan = UnalignedRead16((const UINT8 *)Node + offsetof(VLAN_DEVICE_PATH, VlanId));
    Node = GetNextDevicePathNode(Node);
  }
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_WIFI_DP)) {
    Node = GetNextDevicePathNode(Node);
  }
  // A path with no IP node at all is reported as version 4. MAC, IPv6 and URI nodes together give
  // "HTTPv6 (MAC:...)"; MAC alone gives "PXEv4 (MAC:...)".
  BOOLEAN Ipv6 = IsNode(Node, MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
  if (Ipv6 || IsNode(Node, MESSAGING_DEVICE_PATH, MSG_IPv4_DP)) {
    Node = GetNextDevicePathNode(Node);
  }
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_DNS_DP)) {
    Node = GetNextDevicePathNode(Node);
  }
  BOOLEAN Uri = IsNode(Node, MESSAGING_DEVICE_PATH, MSG_URI_DP);
  auto *Text = (CHAR16 *)AllocateZeroedPool(kNetworkDescriptionSize);
  if (Text == nullptr) {
    return nullptr;
  }
  // Vlan is passed in both cases; the shorter format simply does not consume it.
  const CHAR16 *Format = HasVlan ? u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)"
                                 : u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)";
  (VOID) UnicodeBufferPrint(Text, kNetworkDescriptionSize, Format, Uri ? u"HTTP" : u"PXE",
                            Ipv6 ? 6 : 4, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5], Vlan);
  return Text;
}

CHAR16 *BmLoadFileBootDescription(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr || Protocol(Handle, &gEfiLoadFileProtocolGuid) == nullptr) {
    return nullptr;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
      UINTN NameSize = GetDevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
      // The extra zeroed character ends the name even when the node's own text carries no
      // terminator.
      auto *Name = (CHAR16 *)AllocateZeroedPool(NameSize + sizeof(CHAR16));
      if (Name != nullptr) {
        CopyMem(Name, (const UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, NameSize);
      }
      return Name;
    }
  }
  return nullptr;
}

CHAR16 *BmNvmeBootDescription(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Controller = BmLocateDevicePath(&gEfiNvmExpressPassThruProtocolGuid,
                                             GetHandleDevicePath(Handle), &Remaining);
  // Controller is tested first because Remaining starts as nullptr. What remains after the
  // controller's path must begin with the namespace node, whose id is read later.
  if (Controller == nullptr || !IsNode(Remaining, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP)) {
    return nullptr;
  }
  auto *PassThru = (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *)Protocol(
      Controller, &gEfiNvmExpressPassThruProtocolGuid);
  auto *Data = (UINT8 *)AllocateZeroedPool(kNvmeIdentifySize);
  // Either the protocol or the buffer can be missing, so the buffer is freed only if it was
  // obtained.
  if (PassThru == nullptr || Data == nullptr) {
    if (Data != nullptr) {
      FreePool(Data);
    }
    return nullptr;
  }
  EFI_NVM_EXPRESS_COMMAND Command = {};
  Command.Cdw0 = NVME_ADMIN_IDENTIFY_CMD;
  // Value 1 asks Identify for the controller's data, which holds the model and serial; the flag
  // below marks this dword as in use.
  Command.Cdw10 = 1;
  Command.Flags = CDW10_VALID;
  EFI_NVM_EXPRESS_COMPLETION Completion = {};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet = {};
  Packet.CommandTimeout = kNvmeTimeout;
  Packet.TransferBuffer = Data;
  Packet.TransferLength = kNvmeIdentifySize;
  Packet.QueueType = NVME_ADMIN_QUEUE;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  CHAR16 *Text = nullptr;
  // The null event makes the call blocking, so the command, completion and packet on the stack
  // stay valid until it is done.
  if (!EFI_ERROR(PassThru->PassThru(PassThru, 0, &Packet, nullptr))) {
    UINT32 Namespace = UnalignedRead32((const UINT8 *)Remaining +
                                       offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceId));
    // Model, serial and the namespace id (at most ten digits), with a space between each.
    UINTN Length = kNvmeModelSize + 1 + kNvmeSerialSize + 1 + 10;
    // 40 + 1 + 20 + 1 + 10 is 72, plus a terminator 73. The id is printed from character 62 with
    // room for 11, which ends exactly at the buffer's end.
    Text = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
    if (Text != nullptr) {
      Widen(Text, Data + kNvmeModelOffset, kNvmeModelSize, FALSE);
      Text[kNvmeModelSize] = u' ';
      Widen(Text + kNvmeModelSize + 1, Data + kNvmeSerialOffset, kNvmeSerialSize, FALSE);
      Text[kNvmeModelSize + 1 + kNvmeSerialSize] = u' ';
      (VOID) UnicodeBufferPrint(Text + kNvmeModelSize + kNvmeSerialSize + 2, 11 * sizeof(CHAR16),
                                u"%u", Namespace);
      BmCollapseSpaces(Text);
    }
  }
  FreePool(Data);
  return Text;
}

// HasBlockIo lets the caller tell a fixed disk from a handle with no block device, as both return
// FALSE.
BOOLEAN IsRemovable(EFI_HANDLE Handle, BOOLEAN *HasBlockIo) {
  auto *BlockIo = (EFI_BLOCK_IO_PROTOCOL *)Protocol(Handle, &gEfiBlockIoProtocolGuid);
  *HasBlockIo = BlockIo != nullptr;
  return BlockIo != nullptr && BlockIo->Media->RemovableMedia;
}

// The last node of the path, logical units after it not counted.
BOOLEAN IsLastNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // Starts behind the given node, so the caller's node itself is not tested.
  for (Node = GetNextDevicePathNode(Node); !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (!IsNode(Node, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) {
      return FALSE;
    }
  }
  return TRUE;
}

CHAR16 *BmGenericBootDescription(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  ASSERT(Path != nullptr);
  BOOLEAN HasBlockIo = FALSE;
  BOOLEAN Removable = IsRemovable(Handle, &HasBlockIo);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) == ACPI_DEVICE_PATH &&
        GetDevicePathNodeLength(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (UnalignedRead32((const UINT8 *)Node + offsetof(ACPI_HID_DEVICE_PATH, HID)) >> 16) ==
            kEisaFloppy) {
      return Copy(u"Floppy");
    }
    if (IsNode(Node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP)) {
      return Copy(!HasBlockIo ? u"Misc Device" : Removable ? u"Removable Disk" : u"Hard Drive");
    }
    // Only the final messaging node names the device: with a SATA node behind a USB node, USB is
    // skipped and SATA decides. A logical unit behind the USB node still gives "USB Device".
    if (DevicePathType(Node) != MESSAGING_DEVICE_PATH || !IsLastNode(Node)) {
      continue;
    }
    switch (DevicePathSubType(Node)) {
      case MSG_ATAPI_DP:
      case MSG_SATA_DP:
        ASSERT(HasBlockIo);
        return Copy(Removable ? u"DVD/CDROM" : u"Hard Drive");
      case MSG_SCSI_DP:
        return Copy(u"SCSI Device");
      case MSG_USB_DP:
        return Copy(u"USB Device");
      default:
        break;
    }
  }
  // Reached when no node gave a name, including a last messaging node of an unlisted subtype. A
  // file system on the handle then separates the two wordings.
  return Copy(Protocol(Handle, &gEfiSimpleFileSystemProtocolGuid) != nullptr
                  ? u"Non-Block Boot Device"
                  : u"Misc Device");
}

// The first non-null answer wins, so order matters. Network comes before load file because both
// accept LoadFile handles, and the generic handler must stay last or it would hide those after it.
constexpr DESCRIPTION_HANDLER mBmBootDescriptionHandlers[] = {
    BmUsbBootDescription,      BmDiskInfoBootDescription, BmNetworkBootDescription,
    BmLoadFileBootDescription, BmNvmeBootDescription,     BmGenericBootDescription,
};

}  // namespace

// Works in place, as Out never overtakes In. Leading spaces are dropped and each later run shrinks
// to one, including a run at the end: "  AB   12  " becomes "AB 12 ".
VOID BmCollapseSpaces(CHAR16 *String) {
  UINTN Out = 0;
  for (UINTN In = 0; String[In] != 0; In++) {
    if (String[In] != u' ' || (Out != 0 && String[Out - 1] != u' ')) {
      String[Out++] = String[In];
    }
  }
  String[Out] = 0;
}

CHAR16 *BmBuildBootDescription(EFI_HANDLE Handle) {
  for (DESCRIPTION_HANDLER Handler : mBmBootDescriptionHandlers) {
    CHAR16 *Found = Handler(Handle);
    if (Found == nullptr) {
      continue;
    }
    // Six more characters hold "UEFI " and the terminator: "Floppy" needs 12, for the 11 of "UEFI
    // Floppy" and its zero.
    UINTN Size = (StrLen(Found) + 6) * sizeof(CHAR16);
    auto *Description = (CHAR16 *)AllocateZeroedPool(Size);
    // If this allocation fails the result is nullptr, and no further handler is asked. Otherwise
    // the caller owns the returned text.
    if (Description != nullptr) {
      (VOID) UnicodeBufferPrint(Description, Size, u"UEFI %s", Found);
    }
    FreePool(Found);
    // No other handlers are registered on this platform: the default stands.
    return Description;
  }
  // Reached only if the generic handler too returned nullptr, which happens when its copy could
  // not be allocated.
  ASSERT(FALSE);
  return nullptr;
}
