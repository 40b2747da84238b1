// The description handlers in their order, over handles with the device paths and protocols of
// each kind of device: ATA and SCSI disks and SD/eMMC cards by their disk information, NVMe
// namespaces by the controller's identify data, and the generic texts by the path alone.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Protocol/BlockIo.h"
#include "Protocol/DiskInfo.h"
#include "Protocol/NvmExpressPassThru.h"
#include "Protocol/SimpleFileSystem.h"
#include "host/text/TextServices.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace kest::test {
namespace {

using Bytes = std::vector<UINT8>;

// The length goes into one byte and the high byte stays 0, so the payload may be at most 251
// bytes. Two bytes of payload, as in kPci, give a length of 6.
Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Payload = {}) {
  Bytes Out = {Type, SubType, UINT8(4 + Payload.size()), 0};
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}
// The nodes come without an end node; the one added here closes the whole path, so a caller can
// lengthen a path by listing another node.
Bytes PathOf(const std::vector<Bytes> &Nodes) {
  Bytes Out;
  for (const Bytes &Each : Nodes) {
    Out.insert(Out.end(), Each.begin(), Each.end());
  }
  Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Out;
}
const Bytes kPciRoot = Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
// The payload of a PCI node is the function, then the device: function 0 of device 4.
const Bytes kPci = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 4});

// Text padded with spaces to Size bytes; Swap stores each pair of bytes the other way round.
void Put(UINT8 *Data, const std::string &Text, size_t Size, bool Swap) {
  // Text must not be longer than Size, as the count of spaces is an unsigned difference.
  std::string Padded = Text + std::string(Size - Text.size(), ' ');
  for (size_t Index = 0; Index < Size; Index++) {
    // Index ^ 1 exchanges the neighbours 0 and 1, 2 and 3 and so on, so "KEST" is stored as
    // "EKTS". With Swap, Size has to be even, or the last character would land one byte past the
    // field.
    Data[Swap ? (Index ^ 1) : Index] = UINT8(Padded[Index]);
  }
}

// Static functions with the signatures of the protocols' members, so that the test can put them
// straight into an interface structure. They keep no state: what a device answers depends on which
// of them its structure points to.
struct Fakes {
  [[nodiscard]] static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *, VOID *Data,
                                                  UINT32 *Size) {
    if (*Size < 512) {
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memset(Data, 0, 512);
    // ATA identify data holds the model in 40 bytes from offset 54 and the serial number in 20
    // bytes from offset 20, both with the bytes of each word exchanged. A reader that doesn't
    // exchange them back gets "EKTS" for "KEST".
    Put((UINT8 *)Data + 54, "KEST DISK", 40, true);
    Put((UINT8 *)Data + 20, "SN42", 20, true);
    *Size = 512;
    return EFI_SUCCESS;
  }
  // All 96 bytes are written whatever *Size holds on entry, so the caller's buffer needs room for
  // them.
  [[nodiscard]] static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *, VOID *Data,
                                                 UINT32 *Size) {
    std::memset(Data, 0, 96);
    Put((UINT8 *)Data + 8, "KEST", 8, false);
    // The vendor ends at byte 15 and the product follows at 16. The padding after "KEST" and the
    // two spaces inside the product each have to come out as one space in the description.
    Put((UINT8 *)Data + 16, "VIRTUAL  DISK", 16, false);
    *Size = 96;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Fails(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *) {
    return EFI_DEVICE_ERROR;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *,
                                                  UINT32 Namespace,
                                                  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet,
                                                  EFI_EVENT) {
    // Only one command is answered: Identify on the admin queue, for namespace 0, with Cdw10 set
    // to 1 for the controller's data and a 4096-byte transfer. Any other request fails, and the
    // NVMe case then misses its expected text.
    if (Namespace != 0 || Packet->QueueType != NVME_ADMIN_QUEUE ||
        Packet->NvmeCmd->Cdw0 != NVME_ADMIN_IDENTIFY_CMD || Packet->NvmeCmd->Cdw10 != 1 ||
        Packet->TransferLength != 4096) {
      return EFI_INVALID_PARAMETER;
    }
    // NVMe strings are stored in reading order, unlike ATA's. The serial number fills bytes 4 to
    // 23 and the model bytes 24 to 63; the rest of the buffer is left as the caller passed it.
    Put((UINT8 *)Packet->TransferBuffer + 24, "KEST NVME", 40, false);
    Put((UINT8 *)Packet->TransferBuffer + 4, "NV01", 20, false);
    return EFI_SUCCESS;
  }
};

class Descriptions : public testing::Test {
 protected:
  Descriptions() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Text().Install(Firmware.Host, &Handle), EFI_SUCCESS);
    DevicePathUtilitiesInitialize();
  }
  // One object serves the whole process and outlives every fixture, while the constructor installs
  // it anew into each test's own Firmware.
  static text::TextServices &Text() {
    static text::TextServices Services;
    return Services;
  }

  // A handle with the path and the protocols given (NULL interfaces left out).
  EFI_HANDLE Device(const Bytes &Path, EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr,
                    EFI_DISK_INFO_PROTOCOL *DiskInfo = nullptr, bool FileSystem = false) {
    // The handle gets a pointer into this stored copy, not into the argument, which may be a
    // temporary. The copy has to live as long as the handle is in use, so it belongs to the
    // fixture.
    Paths.push_back(Path);
    // The first install starts from a null handle and fills it in; the later ones add their
    // interfaces to that same handle.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Firmware.Install(&Handle, gEfiDevicePathProtocolGuid, Paths.back().data()),
              EFI_SUCCESS);
    if (BlockIo != nullptr) {
      EXPECT_EQ(Firmware.Install(&Handle, gEfiBlockIoProtocolGuid, BlockIo), EFI_SUCCESS);
    }
    if (DiskInfo != nullptr) {
      EXPECT_EQ(Firmware.Install(&Handle, gEfiDiskInfoProtocolGuid, DiskInfo), EFI_SUCCESS);
    }
    if (FileSystem) {
      // The interface has no functions behind it, so only its presence on the handle can be used;
      // opening the volume through it would call a null pointer.
      EXPECT_EQ(Firmware.Install(&Handle, gEfiSimpleFileSystemProtocolGuid, &FileSystemMarker),
                EFI_SUCCESS);
    }
    return Handle;
  }
  // The text is pool memory that the caller owns, so it is copied before it is freed. A null
  // result becomes "(none)", which matches no expected text and fails the comparison instead of
  // crashing.
  std::u16string Describe(EFI_HANDLE Handle) {
    CHAR16 *Text = BmBuildBootDescription(Handle);
    std::u16string Out = Text != nullptr ? Text : u"(none)";
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Out;
  }

  ImagePlatform Firmware;
  std::list<Bytes> Paths;  // where the handles' paths live
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystemMarker = {};
};

// All the handles exist side by side before the first one is described, since building the table
// installs them.
TEST_F(Descriptions, EachKindOfDevice) {
  EFI_BLOCK_IO_MEDIA Fixed = {}, Removable = {};
  Removable.RemovableMedia = TRUE;
  EFI_BLOCK_IO_PROTOCOL FixedIo = {}, RemovableIo = {};
  FixedIo.Media = &Fixed;
  RemovableIo.Media = &Removable;
  // The interface GUID says which kind of data the disk offers. The other call is Fails, so an
  // AHCI disk asked for inquiry data, or a SCSI disk asked for identify data, wouldn't give its
  // expected name.
  EFI_DISK_INFO_PROTOCOL Ata = {gEfiDiskInfoAhciInterfaceGuid, Fakes::Fails, Fakes::Identify,
                                nullptr, nullptr};
  EFI_DISK_INFO_PROTOCOL Ide = {gEfiDiskInfoIdeInterfaceGuid, Fakes::Fails, Fakes::Fails, nullptr,
                                nullptr};
  EFI_DISK_INFO_PROTOCOL Scsi = {gEfiDiskInfoScsiInterfaceGuid, Fakes::Inquiry, Fakes::Fails,
                                 nullptr, nullptr};
  // Both calls fail and the SD and eMMC cases share this structure, so their different texts can
  // only come from the last node of the path.
  EFI_DISK_INFO_PROTOCOL SdMmc = {gEfiDiskInfoSdMmcInterfaceGuid, Fakes::Fails, Fakes::Fails,
                                  nullptr, nullptr};
  const Bytes Sata = Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {0, 0, 0xFF, 0xFF, 0, 0});
  const Bytes Usb = Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {1, 0});
  const Bytes Unit = Node(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, {0});
  // 38 zero bytes after the 4-byte header make up the 42 bytes of a hard-drive node.
  const Bytes Partition = Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(38, 0));

  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL Nvme = {nullptr, Fakes::PassThru, nullptr, nullptr, nullptr};
  // The pass-through protocol sits on the controller's handle, whose path is the start of the
  // namespace's path. The namespace's own handle carries only block I/O, so its description has to
  // be found by way of the parent.
  EFI_HANDLE Controller = Device(PathOf({kPciRoot, kPci}));
  ASSERT_EQ(Firmware.Install(&Controller, gEfiNvmExpressPassThruProtocolGuid, &Nvme), EFI_SUCCESS);

  // Padding explains the trailing spaces in some texts: "SN42" is followed by 16 spaces, which
  // shrink to one but don't vanish. The NVMe text ends in the namespace number instead, taken from
  // the first payload byte of its node.
  struct {
    const char *What;
    EFI_HANDLE Handle;
    std::u16string Description;
  } const Cases[] = {
      {"AHCI identify, bytes swapped", Device(PathOf({kPciRoot, kPci, Sata}), &FixedIo, &Ata),
       u"UEFI KEST DISK SN42 "},
      {"failed identify: the generic text", Device(PathOf({kPciRoot, kPci, Sata}), &FixedIo, &Ide),
       u"UEFI Hard Drive"},
      {"SCSI inquiry",
       Device(PathOf({kPciRoot, kPci, Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {0, 0, 0, 0})}),
              &FixedIo, &Scsi),
       u"UEFI KEST VIRTUAL DISK "},
      {"SD card",
       Device(PathOf({kPciRoot, kPci, Node(MESSAGING_DEVICE_PATH, MSG_SD_DP, {0})}), &FixedIo,
              &SdMmc),
       u"UEFI SD Device"},
      {"eMMC",
       Device(PathOf({kPciRoot, kPci, Node(MESSAGING_DEVICE_PATH, MSG_EMMC_DP, {0})}), &FixedIo,
              &SdMmc),
       u"UEFI eMMC Device"},
      {"NVMe namespace 1",
       Device(PathOf({kPciRoot, kPci,
                      Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP,
                           {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}),
              &FixedIo),
       u"UEFI KEST NVME NV01 1"},
      {"floppy",
       Device(PathOf(
           {kPciRoot, Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x04, 0x06, 0, 0, 0, 0})})),
       u"UEFI Floppy"},
      {"controller, removable",
       Device(PathOf({kPciRoot, Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {0, 0, 0, 0})}),
              &RemovableIo),
       u"UEFI Removable Disk"},
      {"controller, no block I/O",
       Device(PathOf({kPciRoot, Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {0, 0, 0, 0})})),
       u"UEFI Misc Device"},
      {"ATAPI, removable",
       Device(PathOf({kPciRoot, kPci, Node(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {0, 0, 0, 0})}),
              &RemovableIo),
       u"UEFI DVD/CDROM"},
      {"USB before a logical unit", Device(PathOf({kPciRoot, kPci, Usb, Unit}), &RemovableIo),
       u"UEFI USB Device"},
      {"USB with a partition after it, a file system",
       Device(PathOf({kPciRoot, kPci, Usb, Partition}), nullptr, nullptr, true),
       u"UEFI Non-Block Boot Device"},
      {"nothing that decides", Device(PathOf({kPciRoot, kPci})), u"UEFI Misc Device"},
  };
  // A failed comparison doesn't end the loop, so one run reports each wrong description under its
  // What.
  for (const auto &Case : Cases) {
    EXPECT_EQ(Describe(Case.Handle), Case.Description) << Case.What;
  }
}

}  // namespace
}  // namespace kest::test
