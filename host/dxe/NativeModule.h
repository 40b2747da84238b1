// An image's natively built shared object, loaded as a private instance: each load maps its own
// copy with its own globals, even of a file that is already loaded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Uefi/SystemTable.h"
#include "host/dxe/ImageFile.h"

namespace kest::dxe {

class NativeModule {
 public:
  // Loads the shared object in Bytes. On failure returns nullptr, with the status for LoadImage
  // (EFI_UNSUPPORTED: not an x86-64 shared object; EFI_LOAD_ERROR: one that is no image or
  // cannot be loaded) and a message. A shared object without the image marker, or whose marker
  // names a PEI image (EFI_UNSUPPORTED), is refused before any of its code runs.
  static std::unique_ptr<NativeModule> Load(const std::vector<UINT8> &Bytes, EFI_STATUS *Status,
                                            std::string *Message);
  // The same for a host file; one that cannot be read is EFI_NOT_FOUND with "cannot read PATH:
  // REASON". The file is kept open while the instance lives: replace it (as a linker does)
  // rather than write over it.
  static std::unique_ptr<NativeModule> LoadFile(const std::filesystem::path &File,
                                                EFI_STATUS *Status, std::string *Message);
  ~NativeModule();
  NativeModule(const NativeModule &) = delete;
  NativeModule &operator=(const NativeModule &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const { return Entry_; }
  VOID *Base() const { return Base_; }
  UINT64 Size() const { return Size_; }
  ImageKind Kind() const { return Kind_; }

  static bool IsSharedObject(const std::vector<UINT8> &Bytes);

 private:
  NativeModule() = default;
  // Refuses what is no UEFI application or driver, with the status and reason for LoadImage.
  static bool Acceptable(bool Read, bool SharedObject, const ImageFile &Image, EFI_STATUS *Status,
                         std::string *Message);
  // Loads the instance from its memory file, which holds Image.
  bool Open(const ImageFile &Image, std::string *Message);

  // A loaded file by device and inode.
  using FileId = std::pair<dev_t, ino_t>;
  // The files that a live instance is loaded from.
  static std::set<FileId> &LiveFiles();

  int Fd_ = -1;
  std::optional<FileId> File_;
  void *Library_ = nullptr;
  EFI_IMAGE_ENTRY_POINT Entry_ = nullptr;
  std::string EntryName_;
  ImageKind Kind_ = ImageKind::Application;
  VOID *Base_ = nullptr;
  UINT64 Size_ = 0;
};

}  // namespace kest::dxe
