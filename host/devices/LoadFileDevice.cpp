// The load-file device: sizes first, then the file, and a RAM disk of a file system image.
#include "host/devices/LoadFileDevice.h"

#include <cstring>

#include "Protocol/RamDisk.h"
#include "host/dxe/Fault.h"

namespace kest::devices {

namespace {

// Acts as a network boot device that hands out one file held in memory. The constructor publishes
// a device path and a load-file protocol on a new handle, and the destructor withdraws both. A
// caller asks for the size first and comes back with a large enough buffer; LoadFile then copies
// the file and, for a file system image, may have the platform's RAM disk protocol make a disk of
// that buffer.
constexpr UINT32 kLoadFileSignature = SIGNATURE_32('h', 'l', 'd', 'f');

}  // namespace

LoadFileDevice::LoadFileDevice(dxe::Platform &Platform, std::vector<UINT8> Path,
                               std::vector<UINT8> File, Serves Kind, bool RegistersRamDisk)
    : Platform_(Platform),
      Path_(std::move(Path)),
      File_(std::move(File)),
      Kind_(Kind),
      RegistersRamDisk_(RegistersRamDisk) {
  // The protocol is the first member of Instance, so LoadFile can cast the pointer it gets back to
  // the whole record and reach Owner.
  Instance_.Protocol.LoadFile = LoadFile;
  Instance_.Signature = kLoadFileSignature;
  Instance_.Owner = this;
  dxe::HandleDatabase::ProtocolPairs Protocols = {{&gEfiDevicePathProtocolGuid, Path_.data()},
                                                  {&gEfiLoadFileProtocolGuid, &Instance_.Protocol}};
  if (EFI_ERROR(Platform_.Handles.InstallMultipleProtocolInterfaces(&Handle_, Protocols))) {
    dxe::PlatformFault("cannot install a load-file device");
  }
}

LoadFileDevice::~LoadFileDevice() {
  dxe::HandleDatabase::ProtocolPairs Protocols = {{&gEfiDevicePathProtocolGuid, Path_.data()},
                                                  {&gEfiLoadFileProtocolGuid, &Instance_.Protocol}};
  (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(Handle_, Protocols);
  // Cleared only after the uninstall, so the record stays recognisable to LoadFile while that
  // runs.
  Instance_.Signature = 0;
}

EFI_STATUS LoadFileDevice::MakeRamDisk(VOID *Buffer) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Platform_.Handles.LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, &Interface))) {
    return EFI_NOT_FOUND;
  }
  auto *RamDisk = static_cast<EFI_RAM_DISK_PROTOCOL *>(Interface);
  EFI_GUID Type = gEfiVirtualDiskGuid;
  EFI_DEVICE_PATH_PROTOCOL *DiskPath = nullptr;
  // The disk is registered over the caller's buffer, not over File_, so that buffer has to outlive
  // the disk. Path_ is given as the parent path, which places the disk below this device.
  return RamDisk->Register(reinterpret_cast<UINTN>(Buffer), File_.size(), &Type,
                           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path_.data()), &DiskPath);
}

EFI_STATUS LoadFileDevice::LoadFile(EFI_LOAD_FILE_PROTOCOL *This,
                                    EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                    UINTN *BufferSize, VOID *Buffer) {
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record == nullptr || Record->Signature != kLoadFileSignature) {
    dxe::PlatformFault("a load-file call on a protocol that is not a host load-file device");
  }
  LoadFileDevice &Self = *Record->Owner;
  if (FilePath == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A network device only boots: nothing else is to be had from it.
  if (!BootPolicy) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Handed = Self.Kind_ == Serves::Image ? EFI_SUCCESS : EFI_WARN_FILE_SYSTEM;
  // A file system image gives the same warning code here as after a full copy, so a caller tells
  // the two apart by the size it passed, not by the status.
  if (Buffer == nullptr || *BufferSize < Self.File_.size()) {
    *BufferSize = Self.File_.size();
    return Self.Kind_ == Serves::Image ? EFI_BUFFER_TOO_SMALL : EFI_WARN_FILE_SYSTEM;
  }
  std::memcpy(Buffer, Self.File_.data(), Self.File_.size());
  *BufferSize = Self.File_.size();
  // Counted before the RAM disk is made, so a failed registration still counts as a download.
  Self.Downloads_++;
  if (Self.Kind_ == Serves::FileSystem && Self.RegistersRamDisk_) {
    EFI_STATUS Status = Self.MakeRamDisk(Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return Handed;
}

}  // namespace kest::devices
