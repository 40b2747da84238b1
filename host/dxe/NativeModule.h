// An image's natively built shared object, loaded as a private instance: each load maps its own
// copy with its own globals, even of a file that is already loaded.
#pragma once

#include <cstdint>
#include <memory>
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

  int Fd_ = -1;
  void *Library_ = nullptr;
  EFI_IMAGE_ENTRY_POINT Entry_ = nullptr;
  std::string EntryName_;
  ImageKind Kind_ = ImageKind::Application;
  VOID *Base_ = nullptr;
  UINT64 Size_ = 0;
};

}  // namespace kest::dxe
