// Dumps of bus and storage protocols: block I/O, PCI root bridges and functions, USB
// interfaces and partitions.
#include "HandleParsingLibStrings.h"
#include "Protocol/BlockIo.h"
#include "Protocol/PartitionInfo.h"
#include "Protocol/PciIo.h"
#include "Protocol/PciRootBridgeIo.h"
#include "Protocol/UsbIo.h"
#include "shell/lib/ProtocolDumpText.h"
#include "shell/lib/ProtocolDumps.h"
#include "support/base/memory/Memory.h"

namespace {

// Turns the state of block, PCI, USB and partition protocols on a handle into text. Each dump
// opens its protocol with DumpOpenProtocol, asks it for data and builds a string piece by piece
// through DumpAppend or DumpAppendId. A null result means there is nothing to show, as when the
// protocol cannot be opened. Without Verbose only the root bridge dump returns text, a short fixed
// name.
constexpr UINTN kPciHeaderBytes = 64;
// The 64 header bytes print as 64 / 16 = 4 rows.
constexpr UINTN kPciRowBytes = 16;

// Returns null for other types, which the caller must test before printing.
const CHAR16 *AddressSpaceLabel(UINT8 Type) {
  switch (Type) {
    case ACPI_ADDRESS_SPACE_TYPE_MEM:
      return u"   MEM : ";
    case ACPI_ADDRESS_SPACE_TYPE_IO:
      return u"   IO  : ";
    case ACPI_ADDRESS_SPACE_TYPE_BUS:
      return u"   BUS : ";
    default:
      return nullptr;
  }
}

}  // namespace

CHAR16 *DumpBlockIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Block =
      static_cast<EFI_BLOCK_IO_PROTOCOL *>(DumpOpenProtocol(TheHandle, &gEfiBlockIoProtocolGuid));
  // Media is used for the read and for the output, so a protocol without it gives no dump.
  if (Block == nullptr || Block->Media == nullptr) {
    return nullptr;
  }
  // Reading nothing refreshes what the device knows of its media.
  UINT8 Nothing = 0;
  (VOID) Block->ReadBlocks(Block, Block->Media->MediaId, 0, 0, &Nothing);
  // Media is fetched after the read, so the text shows what the driver holds once it has looked at
  // the device.
  const EFI_BLOCK_IO_MEDIA *Media = Block->Media;
  // LastBlock is the number of the last block, counted from 0, so the size uses one more. With
  // LastBlock 2047 and 512-byte blocks, lblock shows 7ff and the size is 2048 * 512 = 1,048,576
  // bytes. The cast makes the product 64 bits wide.
  CHAR16 *Text = nullptr;
  (VOID) DumpAppend(&Text, u"  %s%sMId:%%H%x%%N bsize %%H%x%%N, lblock %lx (%,ld), %s %s %s",
                    Media->RemovableMedia ? u"Removable " : u"Fixed ",
                    Media->MediaPresent ? u"" : u"not-present ", Media->MediaId, Media->BlockSize,
                    Media->LastBlock, (Media->LastBlock + 1) * (UINT64)Media->BlockSize,
                    Media->LogicalPartition ? u"partition" : u"raw",
                    Media->ReadOnly ? u"ro" : u"rw", Media->WriteCaching ? u"cached" : u"!cached");
  return Text;
}

CHAR16 *DumpPciRootBridgeIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Bridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiPciRootBridgeIoProtocolGuid));
  if (Bridge == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return DumpCopy(u"PciRootBridgeIo");
  }
  CHAR16 *Text = nullptr;
  if (!DumpAppend(&Text, u"  ParentHandle..: %%H%x%%N\r\n", Bridge->ParentHandle) ||
      !DumpAppend(&Text, u"  Segment #.....: %%H%x%%N\r\n", Bridge->SegmentNumber)) {
    return nullptr;
  }
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  // If the attributes cannot be read, both lines are left out and the dump goes on.
  if (!EFI_ERROR(Bridge->GetAttributes(Bridge, &Supports, &Attributes)) &&
      (!DumpAppend(&Text, u"  Attributes....: %%H%x%%N\r\n", Attributes) ||
       !DumpAppend(&Text, u"  Supports......: %%H%x%%N\r\n", Supports))) {
    return nullptr;
  }
  VOID *Resources = nullptr;
  // Without a resource list the lines gathered so far are still a valid result.
  if (EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) || Resources == nullptr) {
    return Text;
  }
  if (!DumpAppendId(&Text, STR_PCIRB_DUMP_TITLE)) {
    return nullptr;
  }
  // The list has no count. It is walked by descriptor size until a first byte that is not the
  // address space tag, which is normally the end tag.
  for (const auto *Descriptor = static_cast<const UINT8 *>(Resources);
       *Descriptor == ACPI_ADDRESS_SPACE_DESCRIPTOR;
       Descriptor += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Space;
    // The packed descriptor is 46 bytes long, so the second starts at byte 46 and its 64-bit
    // fields are unaligned. Copying to a local avoids reading them in place.
    CopyMem(&Space, Descriptor, sizeof(Space));
    const CHAR16 *Label = AddressSpaceLabel(Space.ResType);
    // The label also brings the line break. A type without a label still has its flag, range and
    // granularity printed.
    if ((Label != nullptr && !DumpAppend(&Text, u"\r\n%s", Label)) ||
        !DumpAppend(&Text, u"%%H%02x    %016lx  %016lx  %02x%%N", Space.SpecificFlag,
                    Space.AddrRangeMin, Space.AddrRangeMax, Space.AddrSpaceGranularity)) {
      return nullptr;
    }
  }
  return Text;
}

CHAR16 *DumpPciIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Pci =
      static_cast<EFI_PCI_IO_PROTOCOL *>(DumpOpenProtocol(TheHandle, &gEfiPciIoProtocolGuid));
  if (Pci == nullptr) {
    return nullptr;
  }
  // Starts zeroed because the result of the configuration read is ignored: if the read fails, the
  // dump shows zeros and not stack contents. The location values are preset for the same reason.
  UINT8 Header[kPciHeaderBytes] = {};
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  (VOID) Pci->Pci.Read(Pci, EfiPciIoWidthUint8, 0, sizeof(Header), Header);
  (VOID) Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function);
  CHAR16 *Text = nullptr;
  // PCI configuration space is little-endian, so the vendor and device IDs are joined low byte
  // first: bytes 34 12 give 0x1234. Bytes 11, 10 and 9 are the class code from base class down to
  // programming interface.
  if (!DumpAppendId(&Text, STR_PCIIO_DUMP_MAIN, Segment, Bus, Device, Function, Pci->RomSize,
                    Pci->RomImage, Header[0] | Header[1] << 8, Header[2] | Header[3] << 8,
                    Header[11], Header[10], Header[9])) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < sizeof(Header); Index++) {
    // A new row starts at indexes 0, 16, 32 and 48, so the first row also begins on a line of its
    // own.
    if ((Index % kPciRowBytes == 0 && !DumpAppend(&Text, u"\r\n       ")) ||
        !DumpAppend(&Text, u"%02x", Header[Index])) {
      return nullptr;
    }
  }
  return Text;
}

CHAR16 *DumpUsbIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Usb =
      static_cast<EFI_USB_IO_PROTOCOL *>(DumpOpenProtocol(TheHandle, &gEfiUsbIoProtocolGuid));
  if (Usb == nullptr) {
    return nullptr;
  }
  // Zeroed first, since the status of the descriptor request is ignored and the fields are printed
  // either way.
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {};
  (VOID) Usb->UsbGetInterfaceDescriptor(Usb, &Interface);
  CHAR16 *Text = nullptr;
  (VOID) DumpAppend(&Text,
                    u"  Interface Number #.....: %02x\r\n  Interface Class #......: %02x\r\n"
                    u"  Interface Subclass #...: %02x\r\n  Interface Protocol #...: %02x",
                    Interface.InterfaceNumber, Interface.InterfaceClass,
                    Interface.InterfaceSubClass, Interface.InterfaceProtocol);
  return Text;
}

CHAR16 *DumpPartitionInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Partition = static_cast<EFI_PARTITION_INFO_PROTOCOL *>(
      DumpOpenProtocol(TheHandle, &gEfiPartitionInfoProtocolGuid));
  if (Partition == nullptr) {
    return nullptr;
  }
  // Anything but MBR and GPT is shown as "Other", so a new type value needs no change to keep the
  // dump working.
  const CHAR16 *Type = Partition->Type == PARTITION_TYPE_MBR   ? u"  Partition Type       : MBR"
                       : Partition->Type == PARTITION_TYPE_GPT ? u"  Partition Type       : GPT"
                                                               : u"  Partition Type       : Other";
  // Only the value 1 means a system partition.
  const CHAR16 *System =
      Partition->System == 1 ? u"  EFI System Partition : Yes" : u"  EFI System Partition : No";
  CHAR16 *Text = nullptr;
  (VOID) DumpAppend(&Text, u"%s\r\n%s", Type, System);
  return Text;
}
