// The partition stand-in: a driver that finds the GPT or MBR partitions of a whole-disk block
// I/O (UEFI 2.10, 5 and 13.3.2) and gives each a child handle with its hard-drive device path
// node, its own block I/O and a disk I/O.
#pragma once

#include <vector>

#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "host/dxe/DriverBindingRecord.h"
#include "host/dxe/Handles.h"
#include "host/storage/BlockBus.h"

namespace kest::storage {

struct FoundPartition {
  HARDDRIVE_DEVICE_PATH Node;  // PartitionStart and PartitionSize in the disk's blocks
};

// The partitions of Disk: those of a valid GPT (the primary table, else the backup) when the
// MBR is protective, else the primary partitions of a valid MBR. Extended partitions are not
// followed; a partition's own block I/O has none.
std::vector<FoundPartition> FindPartitions(EFI_BLOCK_IO_PROTOCOL *Disk);

class PartitionDriver {
 public:
  // Installs the driver binding on a handle of its own.
  explicit PartitionDriver(dxe::HandleDatabase &Handles);
  PartitionDriver(const PartitionDriver &) = delete;
  PartitionDriver &operator=(const PartitionDriver &) = delete;

  EFI_HANDLE DriverHandle() const { return Binding_.Handle(); }

 private:
  class Child;

  [[nodiscard]] static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                   EFI_HANDLE Controller,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  [[nodiscard]] static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This,
                                               EFI_HANDLE Controller,
                                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  [[nodiscard]] static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This,
                                              EFI_HANDLE Controller, UINTN NumberOfChildren,
                                              EFI_HANDLE *ChildHandleBuffer);

  dxe::HandleDatabase &Handles_;
  dxe::DriverBindingRecord Binding_;
  BlockBus Bus_;  // after the binding: its partitions are stopped while the binding is there
};

}  // namespace kest::storage
