// The storage of one platform run: host directories as file systems and image files as disks
// on the SATA ports of the machine's AHCI controller, PciRoot(0x0)/Pci(0x1F,0x2), in the order
// they are added. A disk's partitions get their child handles from the partition driver and
// its FAT volumes their file systems from the FAT driver, so maps such as FS0: and BLK1: arise
// as on a real machine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/dxe/Platform.h"
#include "host/storage/DiskIo.h"
#include "host/storage/FatDriver.h"
#include "host/storage/HostVolume.h"
#include "host/storage/ImageDisk.h"
#include "host/storage/Partitions.h"
#include "host/storage/ScsiDisks.h"

namespace kest::storage {

class PlatformStorage {
 public:
  explicit PlatformStorage(dxe::Platform &Platform);
  // Disconnects and removes every device it added.
  ~PlatformStorage();
  PlatformStorage(const PlatformStorage &) = delete;
  PlatformStorage &operator=(const PlatformStorage &) = delete;

  // Directory as the first partition of a drive, .../Sata(Port,0xFFFF,0)/HD(1,MBR,...), with a
  // simple file system; the handle, or nullptr with a message.
  EFI_HANDLE AddVolume(const std::filesystem::path &Directory, std::string *Error);
  // Image as the whole drive .../Sata(Port,0xFFFF,0) with block I/O and disk I/O, connected so
  // that its partitions appear; the disk's handle, or nullptr with a message.
  EFI_HANDLE AddDisk(const std::filesystem::path &Image, std::string *Error);
  // Image as a removable drive, a USB stick on the machine's USB controller:
  // PciRoot(0x0)/Pci(0x1D,0x0)/USB(Port,0x0), otherwise as AddDisk.
  EFI_HANDLE AddRemovableDisk(const std::filesystem::path &Image, std::string *Error);
  // The Index-th volume added (from 0), or nullptr.
  HostVolume *Volume(size_t Index);

 private:
  struct Device {
    EFI_HANDLE Handle = nullptr;
    std::vector<UINT8> Path;
    std::unique_ptr<HostVolume> Volume;
    std::unique_ptr<ImageDisk> Disk;
    std::unique_ptr<DiskIo> Bytes;
    dxe::HandleDatabase::ProtocolPairs Protocols;
  };

  std::vector<UINT8> DrivePath();
  std::vector<UINT8> UsbDrivePath();
  EFI_HANDLE InstallDisk(std::unique_ptr<Device> Added, const std::filesystem::path &Image,
                         std::string *Error);

  dxe::Platform &Platform_;
  PartitionDriver Partitions_;
  FatDriver Fat_;
  ScsiDisks Scsi_;
  UINT16 NextPort_ = 0;
  UINT8 NextUsbPort_ = 0;
  std::vector<std::unique_ptr<Device>> Devices_;
};

}  // namespace kest::storage
