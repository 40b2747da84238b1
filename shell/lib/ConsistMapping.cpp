// Consistent mapping names: names for file systems derived from the hardware part of their
// device paths, which stay the same across boots while the hardware does.
#include "shell/lib/ConsistMapping.h"

#include "Protocol/BlockIo.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/UsbIo.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/QuickSort.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Node layouts the serializers read that no other code needs (UEFI 2.10, 10.3.4).
#pragma pack(push, 1)
struct ATAPI_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
struct FIBRECHANNEL_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
struct F1394_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};
struct I2O_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
struct INFINIBAND_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
struct LOGICAL_UNIT_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
struct SAS_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
#pragma pack(pop)
// These checks hold the packing in place. Without pack(1), the 8-byte fields of SAS_NODE would
// round its 44 bytes up to 48, and the length test in SerializeVendor would then turn away a
// full-size node.
static_assert(sizeof(ATAPI_NODE) == 8 && sizeof(FIBRECHANNEL_NODE) == 24 &&
              sizeof(F1394_NODE) == 16);
static_assert(sizeof(I2O_NODE) == 8 && sizeof(INFINIBAND_NODE) == 48);
static_assert(sizeof(LOGICAL_UNIT_NODE) == 5 && sizeof(SAS_NODE) == 44);

constexpr EFI_GUID gSasDevicePathGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// The values index kMediaPrefix, so the two must change together. Zero doubles as "not known yet",
// which is what a zeroed MAPPING_INFO starts with.
enum : UINT32 { kMediaNone = 0, kMediaFloppy = 1, kMediaHardDisk = 2, kMediaCdRom = 3 };
constexpr const CHAR16 *kMediaPrefix[] = {u"F", u"FP", u"HD", u"CD"};

// Bytes, not characters: one formatted piece may hold 2048 CHAR16 with its terminator. The longest
// hex field built here, 32 bytes, becomes at most 128 characters.
constexpr UINTN kCatPrintSize = 4096;

// Writable copies, because the boot services take EFI_GUID pointers that are not const.
EFI_GUID gFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
EFI_GUID gBlockIoGuid = gEfiBlockIoProtocolGuid;
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gUsbIoGuid = gEfiUsbIoProtocolGuid;

// Formats one piece into a scratch buffer and appends it to Text, which may start out zeroed. On
// failure Str and Len keep their old values, so the caller still has a string to free.
[[nodiscard]] EFI_STATUS EFIAPI ConsistMappingCatPrint(MAPPING_TEXT *Text, const CHAR16 *Format,
                                                       ...) {
  auto *Part = static_cast<CHAR16 *>(AllocateZeroedPool(kCatPrintSize));
  if (Part == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeBufferPrintVa(Part, kCatPrintSize, Format, Marker);
  VA_END(Marker);
  // A NULL Str counts as length zero, so the first call creates the string.
  UINTN Old = Text->Str == nullptr ? 0 : StrLen(Text->Str);
  UINTN Add = StrLen(Part);
  // One extra character for the terminator. Len stores this byte size, since the next ResizePool
  // call needs the size of the old block.
  UINTN NewSize = (Old + Add + 1) * sizeof(CHAR16);
  auto *Grown = static_cast<CHAR16 *>(ResizePool(Text->Len, NewSize, Text->Str));
  if (Grown == nullptr) {
    FreePool(Part);
    return EFI_OUT_OF_RESOURCES;
  }
  // Add + 1 takes the terminator along. Part begins where the old terminator stood, so the two
  // strings join without a gap.
  CopyMem(Grown + Old, Part, (Add + 1) * sizeof(CHAR16));
  Text->Str = Grown;
  Text->Len = NewSize;
  FreePool(Part);
  return EFI_SUCCESS;
}

template <class Node>
const Node *As(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return reinterpret_cast<const Node *>(DevicePath);
}

// Hex text of bytes, two digits each.
[[nodiscard]] EFI_STATUS AppendHexBytes(MAPPING_INFO *Info, const UINT8 *Bytes, UINTN Count) {
  // Room for 32 bytes, the longest field passed in (a full MAC address buffer). A larger Count
  // would overrun it.
  CHAR16 Text[2 * 32 + 1];
  for (UINTN Index = 0; Index < Count; Index++) {
    // The size of three characters covers two digits and a terminator, and the next round writes
    // over that terminator.
    UnicodeBufferPrint(Text + 2 * Index, 3 * sizeof(CHAR16), u"%02x", Bytes[Index]);
  }
  Text[2 * Count] = u'\0';
  return ConsistMappingAppendHexText(Info, Text);
}

// Appends the values from left to right, and after the first failure the rest are skipped. Each
// appended value flips Info->Digital, so the order and number of arguments are part of the
// resulting name. Changing either one changes existing names.
template <class... Numbers>
[[nodiscard]] EFI_STATUS AppendNumbers(MAPPING_INFO *Info, Numbers... Values) {
  EFI_STATUS Status = EFI_SUCCESS;
  ((Status =
        EFI_ERROR(Status) ? Status : ConsistMappingAppendNumber(Info, static_cast<UINT64>(Values))),
   ...);
  return Status;
}

// Of the ACPI nodes only the floppy controller adds to the name. Others, such as the PCI root,
// return success with Info untouched and show up only through the hardware index.
[[nodiscard]] EFI_STATUS SerializeAcpi(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                       const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Acpi = As<ACPI_HID_DEVICE_PATH>(Node);
  if (Acpi->HID != EISA_PNP_ID(0x0604)) {
    return EFI_SUCCESS;
  }
  // Set without looking at an earlier value, unlike in SerializeUsb and SerializeHardDrive, which
  // respect a type that is already known.
  Info->MediaType = kMediaFloppy;
  return ConsistMappingAppendNumber(Info, Acpi->UID);
}

[[nodiscard]] EFI_STATUS SerializeAtapi(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                        const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Atapi = As<ATAPI_NODE>(Node);
  // Folds both selectors into one number, so the node uses up one letter or digit turn. Secondary
  // master, for example, gives 1 * 2 + 0 = 2.
  return ConsistMappingAppendNumber(Info, Atapi->PrimarySecondary * 2u + Atapi->SlaveMaster);
}

[[nodiscard]] EFI_STATUS SerializeScsi(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                       const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Scsi = As<SCSI_DEVICE_PATH>(Node);
  return AppendNumbers(Info, Scsi->Pun, Scsi->Lun);
}

[[nodiscard]] EFI_STATUS SerializeFibreChannel(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                               const EFI_DEVICE_PATH_PROTOCOL *,
                                               MAPPING_INFO *Info) {
  const auto *Fibre = As<FIBRECHANNEL_NODE>(Node);
  return AppendNumbers(Info, Fibre->WWN, Fibre->Lun);
}

[[nodiscard]] EFI_STATUS Serialize1394(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                       const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  // Sixteen hex digits for 64 bits, and the terminator.
  CHAR16 Text[17];
  UnicodeBufferPrint(Text, sizeof(Text), u"%lx", As<F1394_NODE>(Node)->Guid);
  return ConsistMappingAppendHexText(Info, Text);
}

// Appends port and interface, then asks the device itself what kind of medium it is, since the USB
// node does not say. A failed lookup or descriptor read is returned, and ConsistMappingName then
// yields no name at all.
[[nodiscard]] EFI_STATUS SerializeUsb(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                      const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                      MAPPING_INFO *Info) {
  const auto *Usb = As<USB_DEVICE_PATH>(Node);
  EFI_STATUS Status = AppendNumbers(Info, Usb->ParentPortNumber, Usb->InterfaceNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // LocateDevicePath moves the pointer it is given past the part it matched, so it works on a
  // local copy. The search uses the whole path, not the current node, because a handle is found by
  // its path from the root.
  auto *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  Status = gBS->LocateDevicePath(&gUsbIoGuid, &Rest, &Handle);
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBS->HandleProtocol(Handle, &gUsbIoGuid, &Interface);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *UsbIo = static_cast<EFI_USB_IO_PROTOCOL *>(Interface);
  EFI_USB_INTERFACE_DESCRIPTOR Descriptor = {};
  Status = UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Descriptor);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  constexpr UINT8 kMassStorage = 8;
  // A type set by an earlier node wins. The subclass is consulted only for mass storage, and an
  // unlisted one leaves the type open for a later node, such as a hard drive partition, to fill
  // in.
  if (Descriptor.InterfaceClass == kMassStorage && Info->MediaType == kMediaNone) {
    switch (Descriptor.InterfaceSubClass) {
      case 2:
        Info->MediaType = kMediaCdRom;
        break;
      case 4:
      case 5:
        Info->MediaType = kMediaFloppy;
        break;
      case 6:
        Info->MediaType = kMediaHardDisk;
        break;
      default:
        break;
    }
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SerializeI2o(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                      const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  return ConsistMappingAppendNumber(Info, As<I2O_NODE>(Node)->Tid);
}

[[nodiscard]] EFI_STATUS SerializeMac(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                      const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Mac = As<MAC_ADDR_DEVICE_PATH>(Node);
  // Interface types 0 and 1 use a 6-byte address. For others the real length is not known here, so
  // the whole 32-byte field goes into the name, padding included.
  UINTN Count = Mac->IfType == 0 || Mac->IfType == 1 ? 6 : 32;
  return AppendHexBytes(Info, reinterpret_cast<const UINT8 *>(&Mac->MacAddress), Count);
}

// Adds four fields: local address, local port, remote address, remote port. Addresses go in as hex
// text and ports as numbers, but both flip Info->Digital, so neighbouring fields stay
// distinguishable.
[[nodiscard]] EFI_STATUS SerializeIpv4(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                       const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Ip = As<IPv4_DEVICE_PATH>(Node);
  EFI_STATUS Status = AppendHexBytes(Info, reinterpret_cast<const UINT8 *>(&Ip->LocalIpAddress), 4);
  if (!EFI_ERROR(Status)) {
    Status = ConsistMappingAppendNumber(Info, Ip->LocalPort);
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendHexBytes(Info, reinterpret_cast<const UINT8 *>(&Ip->RemoteIpAddress), 4);
  }
  return EFI_ERROR(Status) ? Status : ConsistMappingAppendNumber(Info, Ip->RemotePort);
}

[[nodiscard]] EFI_STATUS SerializeIpv6(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                       const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Ip = As<IPv6_DEVICE_PATH>(Node);
  EFI_STATUS Status =
      AppendHexBytes(Info, reinterpret_cast<const UINT8 *>(&Ip->LocalIpAddress), 16);
  if (!EFI_ERROR(Status)) {
    Status = ConsistMappingAppendNumber(Info, Ip->LocalPort);
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendHexBytes(Info, reinterpret_cast<const UINT8 *>(&Ip->RemoteIpAddress), 16);
  }
  return EFI_ERROR(Status) ? Status : ConsistMappingAppendNumber(Info, Ip->RemotePort);
}

// The 16-byte port GID goes in as hex text, followed by the three 64-bit ids as numbers.
// ResourceFlags is left out of the name.
[[nodiscard]] EFI_STATUS SerializeInfiniBand(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                             const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Ib = As<INFINIBAND_NODE>(Node);
  EFI_STATUS Status = AppendHexBytes(Info, Ib->PortGid, 16);
  return EFI_ERROR(Status) ? Status
                           : AppendNumbers(Info, Ib->ServiceId, Ib->TargetPortId, Ib->DeviceId);
}

[[nodiscard]] EFI_STATUS SerializeUart(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                       const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Uart = As<UART_DEVICE_PATH>(Node);
  return AppendNumbers(Info, Uart->BaudRate, Uart->DataBits, Uart->Parity, Uart->StopBits);
}

// Serves both messaging and media vendor nodes. The GUID always goes in, and a SAS node adds its
// address, LUN, topology and target port.
[[nodiscard]] EFI_STATUS SerializeVendor(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                         const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Vendor = As<VENDOR_DEVICE_PATH>(Node);
  // A printed GUID takes 36 characters and a terminator. Its dashes are dropped later by
  // ConsistMappingAppendHexText, which skips anything that is not a hex digit.
  CHAR16 Text[40];
  EFI_GUID Guid;
  // The GUID sits at byte 4 of a node that may begin at any address, so it is copied to an aligned
  // local before use.
  CopyMem(&Guid, &Vendor->Guid, sizeof(Guid));
  UnicodeBufferPrint(Text, sizeof(Text), u"%g", &Guid);
  EFI_STATUS Status = ConsistMappingAppendHexText(Info, Text);
  // The length test keeps the cast below from reading past a vendor node that carries the SAS GUID
  // but is too short. Such a node contributes its GUID alone.
  if (EFI_ERROR(Status) || !CompareGuid(&Guid, &gSasDevicePathGuid) ||
      GetDevicePathNodeLength(Node) < sizeof(SAS_NODE)) {
    return Status;
  }
  const auto *Sas = As<SAS_NODE>(Node);
  return AppendNumbers(Info, Sas->SasAddress, Sas->Lun, Sas->DeviceTopology,
                       Sas->RelativeTargetPort);
}

[[nodiscard]] EFI_STATUS SerializeLogicalUnit(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                              const EFI_DEVICE_PATH_PROTOCOL *,
                                              MAPPING_INFO *Info) {
  return ConsistMappingAppendNumber(Info, As<LOGICAL_UNIT_NODE>(Node)->Lun);
}

[[nodiscard]] EFI_STATUS SerializeSata(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                       const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  const auto *Sata = As<SATA_DEVICE_PATH>(Node);
  return AppendNumbers(Info, Sata->HBAPortNumber, Sata->PortMultiplierPortNumber, Sata->Lun);
}

[[nodiscard]] EFI_STATUS SerializeHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                            const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  // A partition implies a hard disk only when nothing earlier said otherwise. A USB device already
  // typed as floppy keeps its FP prefix even when it is partitioned.
  if (Info->MediaType == kMediaNone) {
    Info->MediaType = kMediaHardDisk;
  }
  return ConsistMappingAppendNumber(Info, As<HARDDRIVE_DEVICE_PATH>(Node)->PartitionNumber);
}

[[nodiscard]] EFI_STATUS SerializeCdRom(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                        const EFI_DEVICE_PATH_PROTOCOL *, MAPPING_INFO *Info) {
  // Overrides any earlier type, because an El Torito node marks the medium as a CD whatever the
  // device reported.
  Info->MediaType = kMediaCdRom;
  return ConsistMappingAppendNumber(Info, As<CDROM_DEVICE_PATH>(Node)->BootEntry);
}

using SERIALIZE = EFI_STATUS (*)(const EFI_DEVICE_PATH_PROTOCOL *Node,
                                 const EFI_DEVICE_PATH_PROTOCOL *DevicePath, MAPPING_INFO *Info);
using COMPARE = INTN (*)(const EFI_DEVICE_PATH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *);

struct DEV_PATH_SERIALIZER {
  UINT8 Type;
  UINT8 SubType;
  [[nodiscard]] SERIALIZE Serializer;
  COMPARE Compare;
};

// Looked up by type and subtype. A null Serializer means the node adds nothing to the name, and
// node types without an entry are passed over in the same way. PCI nodes need no text because the
// hardware index already stands for them.
constexpr DEV_PATH_SERIALIZER kSerializers[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, nullptr, ComparePciNodes},
    {ACPI_DEVICE_PATH, ACPI_DP, SerializeAcpi, CompareAcpiNodes},
    {MESSAGING_DEVICE_PATH, 0x01, SerializeAtapi, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, SerializeScsi, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, 0x03, SerializeFibreChannel, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, 0x04, Serialize1394, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, SerializeUsb, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, 0x06, SerializeI2o, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, SerializeMac, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, SerializeIpv4, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, SerializeIpv6, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, 0x09, SerializeInfiniBand, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, 0x0E, SerializeUart, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, SerializeVendor, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, 0x11, SerializeLogicalUnit, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, SerializeSata, CompareNodesBytewise},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, nullptr, CompareNodesBytewise},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, SerializeHardDrive, CompareNodesBytewise},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, SerializeCdRom, CompareNodesBytewise},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, SerializeVendor, CompareNodesBytewise},
};

// The floppy, keyboard, serial and parallel controllers are not hardware instances.
BOOLEAN IsHardwareInstance(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node->Type == HARDWARE_DEVICE_PATH) {
    return TRUE;
  }
  // The length is checked before the HID is read, so a truncated ACPI node counts as not hardware.
  if (Node->Type != ACPI_DEVICE_PATH ||
      GetDevicePathNodeLength(Node) < sizeof(ACPI_HID_DEVICE_PATH)) {
    return FALSE;
  }
  // The upper half of an EISA id holds the product number. The vendor half is dropped, so these
  // products are excluded whoever the vendor is.
  UINT32 Product = As<ACPI_HID_DEVICE_PATH>(Node)->HID >> 16;
  return Product != 0x0301 && Product != 0x0401 && Product != 0x0501 && Product != 0x0604;
}

// An empty path: just the end node.
EFI_DEVICE_PATH_PROTOCOL *EmptyPath() {
  // The copy comes from pool because ConsistMappingHardwarePath frees its current path each time
  // it extends it.
  static constexpr EFI_DEVICE_PATH_PROTOCOL kEnd = {
      END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocatePoolCopy(sizeof(kEnd), &kEnd));
}

}  // namespace

// Orders by device, then function. The node stores Function first, so a bytewise compare would
// order them differently: device 1 function 0 must come after device 0 function 7. Both nodes must
// be PCI nodes, as the type is not checked.
INTN ComparePciNodes(const EFI_DEVICE_PATH_PROTOCOL *Node1, const EFI_DEVICE_PATH_PROTOCOL *Node2) {
  ASSERT(Node1 != nullptr);
  ASSERT(Node2 != nullptr);
  const auto *Pci1 = As<PCI_DEVICE_PATH>(Node1);
  const auto *Pci2 = As<PCI_DEVICE_PATH>(Node2);
  if (Pci1->Device != Pci2->Device) {
    return Pci1->Device > Pci2->Device ? 1 : -1;
  }
  if (Pci1->Function != Pci2->Function) {
    return Pci1->Function > Pci2->Function ? 1 : -1;
  }
  return 0;
}

// Compares HID, then UID, as integers. Bytewise order would differ, since the low byte is stored
// first.
INTN CompareAcpiNodes(const EFI_DEVICE_PATH_PROTOCOL *Node1,
                      const EFI_DEVICE_PATH_PROTOCOL *Node2) {
  if (Node1 == nullptr || Node2 == nullptr) {
    return -2;
  }
  const auto *Acpi1 = As<ACPI_HID_DEVICE_PATH>(Node1);
  const auto *Acpi2 = As<ACPI_HID_DEVICE_PATH>(Node2);
  if (Acpi1->HID != Acpi2->HID) {
    return Acpi1->HID > Acpi2->HID ? 1 : -1;
  }
  if (Acpi1->UID != Acpi2->UID) {
    return Acpi1->UID > Acpi2->UID ? 1 : -1;
  }
  return 0;
}

// The shorter node sorts first. For equal lengths the whole node is compared, header included, and
// the result is reduced to its sign.
INTN CompareNodesBytewise(const EFI_DEVICE_PATH_PROTOCOL *Node1,
                          const EFI_DEVICE_PATH_PROTOCOL *Node2) {
  ASSERT(Node1 != nullptr);
  ASSERT(Node2 != nullptr);
  UINTN Length1 = GetDevicePathNodeLength(Node1);
  UINTN Length2 = GetDevicePathNodeLength(Node2);
  if (Length1 != Length2) {
    return Length1 > Length2 ? 1 : -1;
  }
  INTN Difference = CompareMem(Node1, Node2, Length1);
  return Difference > 0 ? 1 : (Difference < 0 ? -1 : 0);
}

// Writes Number in base 25 with the letters a to y, highest digit first, by recursing on the
// quotient before printing the remainder. So 24 gives "y", 25 gives "ba", and 630 gives "baf" (630
// / 25 = 25, which prints "ba", and the remainder 5 is "f").
EFI_STATUS ConsistMappingAppendLetters(MAPPING_INFO *Info, UINT64 Number) {
  constexpr UINT64 kBase = 25;
  if (Number > kBase - 1) {
    EFI_STATUS Status = ConsistMappingAppendLetters(Info, Number / kBase);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return ConsistMappingCatPrint(&Info->Text, u"%c", static_cast<UINTN>(u'a' + Number % kBase));
}

EFI_STATUS ConsistMappingAppendNumber(MAPPING_INFO *Info, UINT64 Number) {
  EFI_STATUS Status = Info->Digital ? ConsistMappingCatPrint(&Info->Text, u"%ld", Number)
                                    : ConsistMappingAppendLetters(Info, Number);
  // Switching styles after each field lets the name do without separators: 1, 23 gives "b23",
  // while 12, 3 gives "m3".
  Info->Digital = !Info->Digital;
  return Status;
}

// Turns each hex digit into one letter (a to p) or into decimal digits, depending on
// Info->Digital, then flips it once for the whole text. "1a" becomes "bk" in letters and "1610" in
// digits.
EFI_STATUS ConsistMappingAppendHexText(MAPPING_INFO *Info, const CHAR16 *Text) {
  UINTN Length = StrLen(Text);
  // Two characters per input character is the worst case, reached when each digit is 1 or at least
  // 10 in decimal style.
  auto *Out = static_cast<CHAR16 *>(AllocateZeroedPool((2 * Length + 1) * sizeof(CHAR16)));
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 Character = Text[Index];
    INTN Value = -1;
    if (Character >= u'0' && Character <= u'9') {
      Value = Character - u'0';
    } else if (Character >= u'a' && Character <= u'f') {
      Value = Character - u'a' + 10;
    } else if (Character >= u'A' && Character <= u'F') {
      Value = Character - u'A' + 10;
    }
    if (Value < 0) {
      continue;
    }
    if (!Info->Digital) {
      Out[Used++] = static_cast<CHAR16>(u'a' + Value);
    } else if (Value == 1 || Value >= 10) {
      // The values 10 to 15 take two digits starting with 1, so a lone 1 would be ambiguous: 1
      // followed by 0 would read like 10. Writing 1 as 16 means a leading 1 always opens a
      // two-digit group.
      UINTN Digits = Value == 1 ? 16 : static_cast<UINTN>(Value);
      Out[Used++] = static_cast<CHAR16>(u'0' + Digits / 10);
      Out[Used++] = static_cast<CHAR16>(u'0' + Digits % 10);
    } else {
      Out[Used++] = static_cast<CHAR16>(u'0' + Value);
    }
  }
  EFI_STATUS Status = ConsistMappingCatPrint(&Info->Text, u"%s", Out);
  FreePool(Out);
  Info->Digital = !Info->Digital;
  return Status;
}

// The skip count is not reset after a hardware node. For hardware A, other X, hardware B, hardware
// C the result is A, marker, B, marker, C. Nodes skipped after the last hardware node leave no
// trace, so partitions and disks behind one controller share a path.
EFI_DEVICE_PATH_PROTOCOL *ConsistMappingHardwarePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Path = EmptyPath();
  static constexpr EFI_DEVICE_PATH_PROTOCOL kSkipped = {
      END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  UINTN Skipped = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Path != nullptr && !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (!IsHardwareInstance(Node)) {
      Skipped++;
      continue;
    }
    // Runs Skipped + 1 times: the markers first, then the node itself in the last round.
    for (UINTN Index = 0; Path != nullptr && Index <= Skipped; Index++) {
      const EFI_DEVICE_PATH_PROTOCOL *Add = Index < Skipped ? &kSkipped : Node;
      // Appending yields a new path, so the old one is freed each round. If it fails, Path is
      // NULL, which ends both loops and becomes the result.
      EFI_DEVICE_PATH_PROTOCOL *Longer = AppendDeviceNode(Path, Add);
      FreePool(Path);
      Path = Longer;
    }
  }
  return Path;
}

// Collects the distinct hardware paths of handles that carry block I/O or a file system, and sorts
// them. A path's position in the result is the number ConsistMappingName prints. *Table is written
// only on success, and the caller releases it with ConsistMappingTableFree.
EFI_STATUS ConsistMappingTableBuild(EFI_DEVICE_PATH_PROTOCOL ***Table) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gDevicePathGuid, nullptr, &Count, &Handles);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // One slot more than there are handles, all zeroed, so the list ends in NULL even if each handle
  // adds an entry.
  auto **Paths =
      static_cast<EFI_DEVICE_PATH_PROTOCOL **>(AllocateZeroedPool((Count + 1) * sizeof(VOID *)));
  if (Paths == nullptr) {
    FreePool(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handles[Index]);
    if (DevicePath == nullptr) {
      continue;
    }
    VOID *Interface = nullptr;
    // Skips the handle only when both protocols are absent; one of them is enough.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gBlockIoGuid, &Interface)) &&
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gFileSystemGuid, &Interface))) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistMappingHardwarePath(DevicePath);
    if (Hardware == nullptr) {
      continue;
    }
    BOOLEAN Known = FALSE;
    // Many handles, such as a disk and its partitions, reduce to the same hardware path. Keeping
    // one entry gives that hardware a single index.
    for (UINTN Slot = 0; Slot < Used && !Known; Slot++) {
      Known = ShellCommandCompareDevicePaths(&Paths[Slot], &Hardware) == 0;
    }
    if (Known) {
      FreePool(Hardware);
    } else {
      Paths[Used++] = Hardware;
    }
  }
  FreePool(Handles);
  // Sorting makes the index independent of the order in which the firmware lists its handles. The
  // comparer receives pointers to the array slots, which is why the calls elsewhere pass the
  // address of a path pointer.
  QuickSortArray(Paths, Used, sizeof(VOID *), ShellCommandCompareDevicePaths);
  *Table = Paths;
  return EFI_SUCCESS;
}

EFI_STATUS ConsistMappingTableFree(EFI_DEVICE_PATH_PROTOCOL **Table) {
  // clang-format off
  ASSERT(Table != ((void *) 0));
  // clang-format on
  if (Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Stops at the first NULL, so a slot must not be cleared by hand or the entries after it would
  // stay allocated.
  for (UINTN Index = 0; Table[Index] != nullptr; Index++) {
    FreePool(Table[Index]);
  }
  FreePool(Table);
  return EFI_SUCCESS;
}

// Builds prefix, hardware index, serialized nodes and a colon. "HD0a65535a1:" arises from index 0,
// a SATA node with port 0 ("a"), multiplier 65535 and LUN 0 ("a"), then partition 1. The caller
// frees the result.
CHAR16 *ConsistMappingName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           EFI_DEVICE_PATH_PROTOCOL **Table) {
  // clang-format off
  ASSERT(DevicePath != ((void *) 0));
  ASSERT(Table != ((void *) 0));
  // clang-format on
  if (DevicePath == nullptr || Table == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistMappingHardwarePath(DevicePath);
  if (Hardware == nullptr) {
    return nullptr;
  }
  // Zeroed on purpose: no media type yet, no text, and Digital FALSE, so the first field comes out
  // as letters and stays apart from the decimal index before it.
  MAPPING_INFO Info = {};
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Table[Index] != nullptr; Index++) {
    if (ShellCommandCompareDevicePaths(&Table[Index], &Hardware) == 0) {
      Info.HardwareIndex = Index;
      Found = TRUE;
      break;
    }
  }
  FreePool(Hardware);
  // The hardware was not in the table when it was built, so there is no index to print.
  if (!Found) {
    return nullptr;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    for (const DEV_PATH_SERIALIZER &Entry : kSerializers) {
      if (Entry.Type == Node->Type && Entry.SubType == Node->SubType) {
        if (Entry.Serializer != nullptr) {
          // The whole path is passed along with the node because SerializeUsb has to locate the
          // device handle from it.
          Status = Entry.Serializer(Node, DevicePath, &Info);
        }
        break;
      }
    }
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  // Kept apart from Info.Text because the prefix comes first but depends on MediaType, which is
  // settled only after the last node.
  MAPPING_TEXT Name = {};
  if (!EFI_ERROR(Status) && Info.MediaType <= kMediaCdRom) {
    Status = ConsistMappingCatPrint(&Name, u"%s", kMediaPrefix[Info.MediaType]);
  }
  if (!EFI_ERROR(Status)) {
    // A path whose nodes added no text still gets a name, such as "F0:".
    Status = ConsistMappingCatPrint(&Name, u"%d%s:", Info.HardwareIndex,
                                    Info.Text.Str != nullptr ? Info.Text.Str : u"");
  }
  // Reached on success and failure alike, since a serializer may have appended text before a later
  // one failed.
  if (Info.Text.Str != nullptr) {
    FreePool(Info.Text.Str);
  }
  if (EFI_ERROR(Status)) {
    if (Name.Str != nullptr) {
      FreePool(Name.Str);
    }
    return nullptr;
  }
  return Name.Str;
}
