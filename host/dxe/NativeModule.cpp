// Private instances of image shared objects: the file's bytes go to an anonymous memory file of
// their own, which the dynamic loader cannot take for one it already has (a plain dlopen of the
// same path would hand back the first instance and its globals). RTLD_LOCAL keeps instances
// apart, while their host calls (KestVm*) resolve against the program that loads them.
#include "host/dxe/NativeModule.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kest::dxe {

namespace {

template <class T>
bool ReadAt(const std::vector<UINT8> &Bytes, uint64_t Offset, T *Value) {
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) {
    return false;
  }
  std::memcpy(Value, Bytes.data() + Offset, sizeof(T));
  return true;
}

}  // namespace

bool NativeModule::IsSharedObject(const std::vector<UINT8> &Bytes) {
  return dxe::IsSharedObject(Bytes);
}

std::unique_ptr<NativeModule> NativeModule::Load(const std::vector<UINT8> &Bytes,
                                                 EFI_STATUS *Status, std::string *Message) {
  // Nothing of the file runs before it shows itself an image.
  ImageFile Image;
  if (!ReadImageFile(Bytes, &Image, Message)) {
    *Status = IsSharedObject(Bytes) ? EFI_LOAD_ERROR : EFI_UNSUPPORTED;
    return nullptr;
  }
  // PEI modules have other entries, for another phase.
  if (Image.Kind != ImageKind::Application && Image.Kind != ImageKind::Driver) {
    *Status = EFI_UNSUPPORTED;
    *Message = std::string("a PEI image (") + ImageKindName(Image.Kind) +
               "), not a UEFI application or driver";
    return nullptr;
  }
  *Status = EFI_LOAD_ERROR;
  std::unique_ptr<NativeModule> Module(new NativeModule);
  Module->EntryName_ = Image.Entry;
  Module->Kind_ = Image.Kind;
  Module->Fd_ = memfd_create("kest-image", MFD_CLOEXEC);
  if (Module->Fd_ < 0) {
    *Message = std::string("memfd_create: ") + std::strerror(errno);
    return nullptr;
  }
  for (size_t Written = 0; Written < Bytes.size();) {
    ssize_t Count = write(Module->Fd_, Bytes.data() + Written, Bytes.size() - Written);
    if (Count <= 0) {
      *Message = std::string("write: ") + std::strerror(errno);
      return nullptr;
    }
    Written += Count;
  }
  // The descriptor stays open while the instance lives, so that its path is never reused for
  // another instance, which the loader would take for this one. The path names the process,
  // so the sanitizers' symbolizer, a process of its own, can read the image's symbols too.
  std::string Path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Module->Fd_);
  Module->Library_ = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Module->Library_ == nullptr) {
    *Message = dlerror();
    return nullptr;
  }
  Module->Entry_ =
      reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Module->Library_, Module->EntryName_.c_str()));
  link_map *Map = nullptr;
  if (Module->Entry_ == nullptr || dlinfo(Module->Library_, RTLD_DI_LINKMAP, &Map) != 0) {
    *Message = "entry not found after loading";
    return nullptr;
  }
  Elf64_Ehdr Header;
  ReadAt(Bytes, 0, &Header);
  uint64_t Low = UINT64_MAX;
  uint64_t High = 0;
  for (uint64_t Index = 0; Index < Header.e_phnum; Index++) {
    Elf64_Phdr Segment;
    if (ReadAt(Bytes, Header.e_phoff + Index * sizeof(Elf64_Phdr), &Segment) &&
        Segment.p_type == PT_LOAD) {
      Low = std::min(Low, Segment.p_vaddr);
      High = std::max(High, Segment.p_vaddr + Segment.p_memsz);
    }
  }
  if (Low < High) {
    Module->Base_ = reinterpret_cast<VOID *>(Map->l_addr + Low);
    Module->Size_ = High - Low;
  }
  *Status = EFI_SUCCESS;
  return Module;
}

NativeModule::~NativeModule() {
  if (Library_ != nullptr) {
    dlclose(Library_);
  }
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

}  // namespace kest::dxe
