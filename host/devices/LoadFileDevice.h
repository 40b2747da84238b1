// A network boot device as a load-file protocol (UEFI 2.10, 13.1) on a handle of its own: it
// serves a boot image itself, or a file system image that it turns into a RAM disk below
// itself through the platform's RAM disk protocol, as an HTTP boot device does with a
// downloaded disk image.
#pragma once

#include <vector>

#include "Protocol/LoadFile.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class LoadFileDevice {
 public:
  enum class Serves { Image, FileSystem };

  // Path is the device's whole device path, end node included. With RegistersRamDisk FALSE a
  // file system image is handed out but no disk made of it, as a faulty device would.
  LoadFileDevice(dxe::Platform &Platform, std::vector<UINT8> Path, std::vector<UINT8> File,
                 Serves Kind, bool RegistersRamDisk = true);
  ~LoadFileDevice();
  LoadFileDevice(const LoadFileDevice &) = delete;
  LoadFileDevice &operator=(const LoadFileDevice &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  // How often the file was handed out whole.
  unsigned Downloads() const { return Downloads_; }

 private:
  struct Instance {
    EFI_LOAD_FILE_PROTOCOL Protocol;
    UINT32 Signature;
    LoadFileDevice *Owner;
  };

  [[nodiscard]] static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This,
                                                  EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                  BOOLEAN BootPolicy, UINTN *BufferSize,
                                                  VOID *Buffer);
  [[nodiscard]] EFI_STATUS MakeRamDisk(VOID *Buffer);

  dxe::Platform &Platform_;
  std::vector<UINT8> Path_;
  std::vector<UINT8> File_;
  Serves Kind_;
  bool RegistersRamDisk_;
  Instance Instance_;
  EFI_HANDLE Handle_ = nullptr;
  unsigned Downloads_ = 0;
};

}  // namespace kest::devices
