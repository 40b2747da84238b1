// The FAT driver binding: disk I/O is opened by the driver, or block I/O when there is none.
#include "host/storage/FatDriver.h"

#include <algorithm>
#include <string>

#include "Protocol/BlockIo.h"
#include "Protocol/DiskIo.h"
#include "host/dxe/Fault.h"

namespace kest::storage {

namespace {

// Binds FAT volumes to block device handles. Supported and Start both go through MountOn, which
// opens the controller and tries to mount it; Supported then lets everything go again, while Start
// wraps the volume in a file system, installs that on the same handle and records it in Bound_.
// Stop looks the record up by controller and undoes this. The volume reads through the disk I/O
// that MountOn opened or made, so that has to outlast the volume.
constexpr dxe::DriverBindingInfo kBinding = {SIGNATURE_32('h', 'f', 'a', 't'), 0x10, "FAT"};

}  // namespace

FatDriver::FatDriver(dxe::HandleDatabase &Handles)
    : Handles_(Handles), Binding_(Handles_, kBinding, this, Supported, Start, Stop) {}

FatDriver::~FatDriver() {
  // The platform disconnects its disks first; a volume still bound here is let go the same way.
  while (!Bound_.empty()) {
    // Copied out first, because the disconnect reaches Stop, which erases the record.
    EFI_HANDLE Controller = Bound_.back().Controller;
    if (EFI_ERROR(Handles_.DisconnectController(Controller, DriverHandle(), nullptr))) {
      dxe::PlatformFault("a FAT volume cannot be stopped");
    }
  }
}

bool FatDriver::MountOn(EFI_HANDLE Controller, Bound *Mounted, std::unique_ptr<FatVolume> *Volume) {
  VOID *Blocks = nullptr;
  VOID *Bytes = nullptr;
  // Block I/O is only looked up here, for its media data, so this open needs no close. The open by
  // the driver below is what claims the controller.
  if (EFI_ERROR(Handles_.OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &Blocks, DriverHandle(),
                                      Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return false;
  }
  auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Blocks);
  Mounted->Controller = Controller;
  EFI_STATUS Status =
      Handles_.OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Bytes, DriverHandle(), Controller,
                            EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    // Opened remembers which protocol was claimed, as the later close has to name the same one.
    Mounted->Opened = &gEfiDiskIoProtocolGuid;
  } else if (Status == EFI_UNSUPPORTED) {
    // Block I/O alone (a RAM disk): the driver holds it and reads through its own disk I/O.
    if (EFI_ERROR(Handles_.OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &Blocks,
                                        DriverHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER))) {
      return false;
    }
    Mounted->Opened = &gEfiBlockIoProtocolGuid;
    Mounted->OwnBytes = std::make_unique<DiskIo>(BlockIo);
    Bytes = Mounted->OwnBytes->Protocol();
  } else {
    // Any other error, such as another driver holding the disk I/O, must not lead to the block I/O
    // path, which would go around that driver.
    return false;
  }
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo->Media;
  std::string Error;
  if (Media.MediaPresent) {
    uint64_t DeviceBytes = (Media.LastBlock + 1) * uint64_t{Media.BlockSize};
    *Volume = FatVolume::Mount(static_cast<EFI_DISK_IO_PROTOCOL *>(Bytes), Media.MediaId,
                               DeviceBytes, Media.ReadOnly, &Error);
  }
  // Absent media and a failed mount both end here. Callers must pass an empty Volume, since this
  // test is what tells success from failure.
  if (*Volume == nullptr) {
    (void)Handles_.CloseProtocol(Controller, Mounted->Opened, DriverHandle(), Controller);
    Mounted->OwnBytes.reset();
    return false;
  }
  return true;
}

EFI_STATUS EFIAPI FatDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  auto &Driver = dxe::DriverBindingRecord::OwnerOf<FatDriver>(This, kBinding);
  // Declared before Volume and so destroyed after it: Probe may own the disk I/O the volume uses.
  Bound Probe;
  std::unique_ptr<FatVolume> Volume;
  if (!Driver.MountOn(Controller, &Probe, &Volume)) {
    return EFI_UNSUPPORTED;
  }
  Volume.reset();
  (void)Driver.Handles_.CloseProtocol(Controller, Probe.Opened, Driver.DriverHandle(), Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  auto &Driver = dxe::DriverBindingRecord::OwnerOf<FatDriver>(This, kBinding);
  Bound Mounted;
  std::unique_ptr<FatVolume> Volume;
  if (!Driver.MountOn(Controller, &Mounted, &Volume)) {
    return EFI_UNSUPPORTED;
  }
  Mounted.FileSystem = std::make_unique<FatFileSystem>(std::move(Volume));
  // The handle passed in is not null, so the file system is added to the controller's own handle
  // and no child is made.
  EFI_HANDLE Handle = Controller;
  EFI_STATUS Status = Driver.Handles_.InstallProtocolInterface(
      &Handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
      Mounted.FileSystem->FileSystem());
  if (EFI_ERROR(Status)) {
    // The file system goes before the close, because its destructor flushes the volume through the
    // protocol still held open.
    Mounted.FileSystem.reset();
    (void)Driver.Handles_.CloseProtocol(Controller, Mounted.Opened, Driver.DriverHandle(),
                                        Controller);
    return Status;
  }
  Driver.Bound_.push_back(std::move(Mounted));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  auto &Driver = dxe::DriverBindingRecord::OwnerOf<FatDriver>(This, kBinding);
  auto It =
      std::find_if(Driver.Bound_.begin(), Driver.Bound_.end(),
                   [Controller](const Bound &Known) { return Known.Controller == Controller; });
  if (It == Driver.Bound_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Driver.Handles_.UninstallProtocolInterface(
      Controller, &gEfiSimpleFileSystemProtocolGuid, It->FileSystem->FileSystem());
  // Nothing has been taken down yet, so the volume stays bound and a later Stop can try again.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The iterator is no longer valid after the erase, but the close still needs to know the
  // protocol.
  const EFI_GUID *Opened = It->Opened;
  Driver.Bound_.erase(It);  // the file system is flushed while what it reads through is open
  (void)Driver.Handles_.CloseProtocol(Controller, Opened, Driver.DriverHandle(), Controller);
  return EFI_SUCCESS;
}

}  // namespace kest::storage
