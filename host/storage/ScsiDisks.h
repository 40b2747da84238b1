// The SCSI bus and disk stand-in: a driver over every extended SCSI pass-thru (an iSCSI
// session, a SCSI controller) that asks each target and LUN what it is (INQUIRY) and gives each
// direct-access LUN a child handle with the pass-thru's device path node, a block I/O over READ
// and WRITE (10, or 16 past 2 TiB or 65,535 blocks) and a disk I/O, so that its partitions and
// FAT volumes appear as on any disk.
#pragma once

#include "Protocol/ExtScsiPassThru.h"
#include "host/dxe/DriverBindingRecord.h"
#include "host/dxe/Platform.h"
#include "host/storage/BlockBus.h"

namespace kest::storage {

class ScsiDisks {
 public:
  // Installs the driver binding on a handle of its own.
  explicit ScsiDisks(dxe::Platform &Platform);
  ScsiDisks(const ScsiDisks &) = delete;
  ScsiDisks &operator=(const ScsiDisks &) = delete;

  EFI_HANDLE DriverHandle() const { return Binding_.Handle(); }

 private:
  class Lun;

  [[nodiscard]] static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                   EFI_HANDLE Controller,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  [[nodiscard]] static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This,
                                               EFI_HANDLE Controller,
                                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  [[nodiscard]] static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This,
                                              EFI_HANDLE Controller, UINTN NumberOfChildren,
                                              EFI_HANDLE *ChildHandleBuffer);
  // A child for the LUN when it is a disk that answers; nothing otherwise.
  void AddLun(EFI_HANDLE Controller, EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru,
              const EFI_DEVICE_PATH_PROTOCOL *ControllerPath, const UINT8 *Target, UINT64 LunId);

  dxe::Platform &Platform_;
  dxe::HandleDatabase &Handles_;
  dxe::DriverBindingRecord Binding_;
  BlockBus Bus_;  // after the binding: its LUNs are stopped while the binding is there
};

}  // namespace kest::storage
