// Volumes and disks attached to a platform.
#include "host/storage/PlatformStorage.h"

#include "host/dxe/DevicePathBytes.h"
#include "host/runtime/Crc32.h"

namespace kest::storage {

using dxe::AppendEnd;
using dxe::AppendNode;
using dxe::MakeNode;

namespace {

// Attaches host directories and image files to a platform as storage devices. Each add method
// opens the backing object, builds a device path and installs protocols on a new handle; a disk is
// then also connected, so that the drivers can add their own children and file systems. A Device
// owns everything its installed protocols point to and enters Devices_ only after the installation
// succeeded. The destructor takes the devices away in reverse order.
constexpr UINT32 kPciRootHid = EISA_PNP_ID(0x0A03);
constexpr UINT8 kAhciDevice = 0x1F;
constexpr UINT8 kAhciFunction = 0x2;
constexpr UINT16 kNoPortMultiplier = 0xFFFF;
constexpr UINT8 kUsbDevice = 0x1D;
// Where a first partition starts on a disk partitioned today, in 512-byte blocks.
constexpr UINT64 kVolumeStart = 0x800;
constexpr UINT64 kVolumeBlockSize = 512;

}  // namespace

// The drivers are constructed with the platform before a device can be added, so they are there
// when InstallDisk connects a disk.
PlatformStorage::PlatformStorage(dxe::Platform &Platform)
    : Platform_(Platform), Partitions_(Platform.Handles), Fat_(Platform.Handles), Scsi_(Platform) {}

PlatformStorage::~PlatformStorage() {
  // Runs before the members are destroyed, so the drivers still exist while their disks are
  // disconnected.
  for (auto It = Devices_.rbegin(); It != Devices_.rend(); ++It) {
    Device &Added = **It;
    // Volumes are never connected by this class, so only disks need it. Disconnecting comes before
    // the uninstall, because drivers may still hold the disk's protocols open.
    if (Added.Disk) {
      (void)Platform_.Handles.DisconnectController(Added.Handle, nullptr, nullptr);
    }
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(Added.Handle, Added.Protocols);
  }
}

// Returns the path without its end node, so that AddVolume can still append a partition. Each call
// uses up a port.
std::vector<UINT8> PlatformStorage::DrivePath() {
  std::vector<UINT8> Path;
  auto Root = MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = kPciRootHid;
  Root.UID = 0;
  AppendNode(&Path, Root);
  auto Controller = MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  Controller.Device = kAhciDevice;
  Controller.Function = kAhciFunction;
  AppendNode(&Path, Controller);
  auto Port = MakeNode<SATA_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  // Volumes and fixed disks share this counter: a volume added first gets port 0 and a disk after
  // it port 1.
  Port.HBAPortNumber = NextPort_++;
  Port.PortMultiplierPortNumber = kNoPortMultiplier;
  Port.Lun = 0;
  AppendNode(&Path, Port);
  return Path;
}

std::vector<UINT8> PlatformStorage::UsbDrivePath() {
  std::vector<UINT8> Path;
  auto Root = MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = kPciRootHid;
  Root.UID = 0;
  AppendNode(&Path, Root);
  auto Controller = MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  Controller.Device = kUsbDevice;
  Controller.Function = 0;
  AppendNode(&Path, Controller);
  auto Port = MakeNode<USB_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_USB_DP);
  // Counted apart from the SATA ports, so adding a removable disk does not renumber the fixed
  // drives.
  Port.ParentPortNumber = NextUsbPort_++;
  Port.InterfaceNumber = 0;
  AppendNode(&Path, Port);
  return Path;
}

EFI_HANDLE PlatformStorage::AddVolume(const std::filesystem::path &Directory, std::string *Error) {
  auto Added = std::make_unique<Device>();
  Added->Volume = HostVolume::Open(Directory, false, Error);
  if (!Added->Volume) {
    return nullptr;
  }
  Added->Path = DrivePath();
  // The partition a real drive of the volume's size would hold; its disk signature is taken
  // from the directory's name so that it stays the same from run to run.
  std::string Name = std::filesystem::absolute(Directory).lexically_normal().string();
  // The path is made absolute and normalised first, so "esp" and "./esp" in the same working
  // directory give the same signature. A CRC-32 has just the four bytes of an MBR disk signature.
  UINT32 Signature = runtime::Crc32(Name.data(), Name.size());
  auto Partition = MakeNode<HARDDRIVE_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  Partition.PartitionNumber = 1;
  Partition.PartitionStart = kVolumeStart;
  // A 64 MiB volume gives 131072 blocks.
  Partition.PartitionSize = Added->Volume->SizeInBytes() / kVolumeBlockSize;
  std::memcpy(Partition.Signature, &Signature, sizeof(Signature));
  Partition.MBRType = MBR_TYPE_PCAT;
  Partition.SignatureType = SIGNATURE_TYPE_MBR;
  AppendNode(&Added->Path, Partition);
  AppendEnd(&Added->Path);
  // The pairs point into Path's buffer, so the path has to be complete by now: appending later
  // could move it. Moving the unique_ptr into Devices_ leaves the Device and these pointers in
  // place.
  Added->Protocols = {{&gEfiDevicePathProtocolGuid, Added->Path.data()},
                      {&gEfiSimpleFileSystemProtocolGuid, Added->Volume->FileSystem()}};
  EFI_STATUS Status =
      Platform_.Handles.InstallMultipleProtocolInterfaces(&Added->Handle, Added->Protocols);
  // Returning here destroys Added, and the volume with it.
  if (EFI_ERROR(Status)) {
    *Error = "cannot install the volume " + Directory.string();
    return nullptr;
  }
  Devices_.push_back(std::move(Added));
  return Devices_.back()->Handle;
}

EFI_HANDLE PlatformStorage::AddDisk(const std::filesystem::path &Image, std::string *Error) {
  auto Added = std::make_unique<Device>();
  Added->Disk = ImageDisk::Open(Image, false, Error);
  if (!Added->Disk) {
    return nullptr;
  }
  Added->Path = DrivePath();
  return InstallDisk(std::move(Added), Image, Error);
}

EFI_HANDLE PlatformStorage::AddRemovableDisk(const std::filesystem::path &Image,
                                             std::string *Error) {
  auto Added = std::make_unique<Device>();
  Added->Disk = ImageDisk::Open(Image, false, Error, true);
  if (!Added->Disk) {
    return nullptr;
  }
  Added->Path = UsbDrivePath();
  return InstallDisk(std::move(Added), Image, Error);
}

// Expects Path without an end node and Disk already open. It takes over the device, which is
// destroyed on return if the installation fails.
EFI_HANDLE PlatformStorage::InstallDisk(std::unique_ptr<Device> Added,
                                        const std::filesystem::path &Image, std::string *Error) {
  Added->Bytes = std::make_unique<DiskIo>(Added->Disk->BlockIo());
  AppendEnd(&Added->Path);
  Added->Protocols = {{&gEfiDevicePathProtocolGuid, Added->Path.data()},
                      {&gEfiBlockIoProtocolGuid, Added->Disk->BlockIo()},
                      {&gEfiDiskIoProtocolGuid, Added->Bytes->Protocol()}};
  EFI_STATUS Status =
      Platform_.Handles.InstallMultipleProtocolInterfaces(&Added->Handle, Added->Protocols);
  if (EFI_ERROR(Status)) {
    *Error = "cannot install the disk " + Image.string();
    return nullptr;
  }
  // Stored before connecting, so that the device already has its owner when drivers start to use
  // its protocols.
  Devices_.push_back(std::move(Added));
  // A disk without a partition table is still a disk: not finding partitions is no failure.
  (void)Platform_.Handles.ConnectController(Devices_.back()->Handle, nullptr, nullptr, TRUE);
  return Devices_.back()->Handle;
}

HostVolume *PlatformStorage::Volume(size_t Index) {
  for (const auto &Device : Devices_) {
    // Index counts down only at volumes, since the second test is skipped for disks. With a disk
    // followed by two volumes, index 1 is the third device.
    if (Device->Volume != nullptr && Index-- == 0) {
      return Device->Volume.get();
    }
  }
  return nullptr;
}

}  // namespace kest::storage
