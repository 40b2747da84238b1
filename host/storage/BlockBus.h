// What the block bus drivers (the SCSI disks of a pass-thru, the partitions of a disk) share:
// the protocol the driver opens on each controller it starts, and the children it makes there.
// A child is a block device on a handle of its own with the controller's device path and one
// node more and a disk I/O over its blocks; it holds the controller's protocol open as a child
// controller, so that DisconnectController finds it and stops it first.
#pragma once

#include <memory>
#include <vector>

#include "Protocol/DevicePath.h"
#include "host/dxe/Handles.h"
#include "host/storage/BlockDevice.h"
#include "host/storage/DiskIo.h"

namespace kest::storage {

class BlockChild : public BlockDevice {
 public:
  BlockChild(const EFI_BLOCK_IO_MEDIA &Media, EFI_HANDLE Controller,
             const EFI_DEVICE_PATH_PROTOCOL *ControllerPath, const EFI_DEVICE_PATH_PROTOCOL *Node);

  EFI_HANDLE Controller() const { return Controller_; }
  EFI_HANDLE Handle() const { return Handle_; }

 private:
  friend class BlockBus;
  dxe::HandleDatabase::ProtocolPairs Protocols();

  EFI_HANDLE Controller_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<UINT8> Path_;
  DiskIo Bytes_;
};

class BlockBus {
 public:
  // Parent: what the driver opens on a controller, and what each child holds open on it.
  // ChildName names a child in the fault of one that cannot be stopped ("a SCSI disk").
  BlockBus(dxe::HandleDatabase &Handles, EFI_HANDLE DriverHandle, const EFI_GUID &Parent,
           const char *ChildName);
  // Disconnects the controllers that still have children.
  ~BlockBus();
  BlockBus(const BlockBus &) = delete;
  BlockBus &operator=(const BlockBus &) = delete;

  // The controller's parent protocol, opened by the driver.
  [[nodiscard]] EFI_STATUS Open(EFI_HANDLE Controller, VOID **Interface);
  void Close(EFI_HANDLE Controller);
  // Child on a new handle, holding its controller open; false, with nothing left installed,
  // when either step fails.
  bool Add(std::unique_ptr<BlockChild> Child);
  // What Start returns once it has added the controller's children: EFI_NOT_FOUND, with the
  // controller closed, when there are none.
  [[nodiscard]] EFI_STATUS Started(EFI_HANDLE Controller);
  // The binding's Stop: the controller closed when NumberOfChildren is 0, else each child
  // stopped, and EFI_DEVICE_ERROR when any of them cannot be.
  [[nodiscard]] EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                                EFI_HANDLE *ChildHandleBuffer);

 private:
  [[nodiscard]] EFI_STATUS StopChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle);

  dxe::HandleDatabase &Handles_;
  EFI_HANDLE DriverHandle_;
  const EFI_GUID &Parent_;
  const char *ChildName_;
  std::vector<std::unique_ptr<BlockChild>> Children_;
};

}  // namespace kest::storage
