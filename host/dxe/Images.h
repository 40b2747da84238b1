// Image services (UEFI 2.10, 7.4): LoadImage of an image's shared object by file or by
// registered name, StartImage with Exit back into it, UnloadImage, and the loaded image protocol.
#pragma once

#include <csetjmp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Protocol/LoadedImage.h"
#include "host/dxe/Handles.h"
#include "host/dxe/NativeModule.h"

namespace kest::dxe {

class ImageServices {
 public:
  enum class Kind { Application, Driver };
  // Images started from a running image, one inside the other, at most this deep.
  static constexpr size_t kNestingLimit = 32;

  ImageServices(HandleDatabase &Handles, MemoryArena &Memory, EFI_SYSTEM_TABLE *SystemTable);
  ~ImageServices();

  // The platform's own image: the parent of what it loads and the agent of HandleProtocol.
  EFI_HANDLE PlatformImage() const { return PlatformImage_; }
  // An image that LoadImage finds by the last name of a file path (case ignored, as FAT does),
  // or for a path without one by the text of its firmware-volume file node's GUID.
  // Applications are unloaded when they return; a driver that returns success stays.
  void RegisterImage(const std::u16string &Name, const std::filesystem::path &File, Kind Kind);

  [[nodiscard]] EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                     const EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                     UINTN SourceSize, EFI_HANDLE *ImageHandle);
  [[nodiscard]] EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                      CHAR16 **ExitData);
  [[nodiscard]] EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                CHAR16 *ExitData);
  [[nodiscard]] EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);

  // Loads a shared object from a host file, as `kest` does with the image on its command line.
  [[nodiscard]] EFI_STATUS LoadFile(const std::filesystem::path &File, Kind Kind,
                                    EFI_HANDLE *ImageHandle, std::string *Message);
  // While on, LoadImage answers EFI_SECURITY_VIOLATION for every image it loads, as a platform
  // whose security policy refuses the image: the image is loaded all the same, cannot be
  // started, and stays until UnloadImage.
  void SetSecurityViolation(bool On) { SecurityViolation_ = On; }
  // Images loaded and not yet gone, the platform's own not counted.
  size_t LoadedCount() const { return Images_.size(); }
  // Why the last LoadImage failed, for the platform's messages.
  const std::string &LastError() const { return LastError_; }

 private:
  struct Image {
    EFI_LOADED_IMAGE_PROTOCOL Loaded;
    std::unique_ptr<NativeModule> Module;
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;  // pool copy, for the device path protocol
    Kind Kind = Kind::Application;
    bool Started = false;
    bool Refused = false;
    std::jmp_buf *ExitJump = nullptr;
    EFI_STATUS ExitStatus = EFI_SUCCESS;
    UINTN ExitDataSize = 0;
    CHAR16 *ExitData = nullptr;
  };
  struct Registered {
    std::filesystem::path File;
    Kind Kind;
  };

  Image *Find(EFI_HANDLE Handle) const;
  [[nodiscard]] EFI_STATUS Install(std::unique_ptr<NativeModule> Module, Kind Kind,
                                   EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   EFI_HANDLE *ImageHandle);
  void Release(EFI_HANDLE Handle);
  const Registered *Lookup(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           std::u16string *FileName) const;

  HandleDatabase &Handles_;
  MemoryArena &Memory_;
  EFI_SYSTEM_TABLE *SystemTable_;
  EFI_HANDLE PlatformImage_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL PlatformLoaded_{};
  std::unordered_map<EFI_HANDLE, std::unique_ptr<Image>> Images_;
  std::vector<EFI_HANDLE> Running_;
  std::map<std::u16string, Registered> Registry_;
  std::string LastError_;
  bool SecurityViolation_ = false;
};

}  // namespace kest::dxe
