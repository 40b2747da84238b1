// The FAT driver: binds to every block I/O handle whose blocks hold a sound FAT12/16/32 volume
// (a partition of a disk image, a RAM disk, a LUN) and installs a simple file system on it, so
// that the shell maps it as FSn:. It reads through the handle's disk I/O, or through one of its
// own over the block I/O when the handle has none.
#pragma once

#include <memory>
#include <vector>

#include "host/dxe/DriverBindingRecord.h"
#include "host/dxe/Handles.h"
#include "host/storage/DiskIo.h"
#include "host/storage/FatFileSystem.h"

namespace kest::storage {

class FatDriver {
 public:
  // Installs the driver binding on a handle of its own.
  explicit FatDriver(dxe::HandleDatabase &Handles);
  ~FatDriver();
  FatDriver(const FatDriver &) = delete;
  FatDriver &operator=(const FatDriver &) = delete;

  EFI_HANDLE DriverHandle() const { return Binding_.Handle(); }

 private:
  struct Bound {
    EFI_HANDLE Controller = nullptr;
    const EFI_GUID *Opened = nullptr;  // what the driver holds open on the controller
    std::unique_ptr<DiskIo> OwnBytes;  // declared first: the file system flushes through it
    std::unique_ptr<FatFileSystem> FileSystem;
  };

  // The volume on Controller with what the driver opened for it (Bound without its file
  // system); false, with nothing left open, when it holds none.
  bool MountOn(EFI_HANDLE Controller, Bound *Mounted, std::unique_ptr<FatVolume> *Volume);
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
  std::vector<Bound> Bound_;
};

}  // namespace kest::storage
