// The FAT driver: binds to every block I/O handle with a disk I/O whose blocks hold a sound
// FAT12/16/32 volume (a partition of a disk image, a RAM disk, a LUN) and installs a simple
// file system on it, so that the shell maps it as FSn:.
#pragma once

#include <memory>
#include <vector>

#include "Protocol/DriverBinding.h"
#include "host/dxe/Handles.h"
#include "host/storage/FatFileSystem.h"

namespace kest::storage {

class FatDriver {
 public:
  // Installs the driver binding on a handle of its own.
  explicit FatDriver(dxe::HandleDatabase &Handles);
  ~FatDriver();
  FatDriver(const FatDriver &) = delete;
  FatDriver &operator=(const FatDriver &) = delete;

  EFI_HANDLE DriverHandle() const { return Instance_.Binding.DriverBindingHandle; }

 private:
  struct Instance {
    EFI_DRIVER_BINDING_PROTOCOL Binding;
    UINT32 Signature;
    FatDriver *Owner;
  };
  struct Bound {
    EFI_HANDLE Controller;
    std::unique_ptr<FatFileSystem> FileSystem;
  };

  static FatDriver &From(EFI_DRIVER_BINDING_PROTOCOL *This);
  // The volume on Controller, its disk I/O opened by the driver; nothing when it holds none.
  std::unique_ptr<FatVolume> MountOn(EFI_HANDLE Controller);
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
  Instance Instance_;
  std::vector<Bound> Bound_;
};

}  // namespace kest::storage
