// Private instances of image shared objects. The dynamic loader takes a file it has loaded for
// the instance it has (a plain dlopen of the same path or file would hand back the first
// instance and its globals), so a file's first live instance is loaded from the file and every
// other from an anonymous memory file of its own, as are images from a buffer. RTLD_LOCAL keeps
// instances apart, while their host calls (KestVm*) resolve against the program that loads them.
#include "host/dxe/NativeModule.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/io/HostFile.h"

namespace kest::dxe {

bool NativeModule::IsSharedObject(const std::vector<UINT8> &Bytes) {
  return dxe::IsSharedObject(Bytes);
}

bool NativeModule::Acceptable(bool Read, bool SharedObject, const ImageFile &Image,
                              EFI_STATUS *Status, std::string *Message) {
  if (!Read) {
    *Status = SharedObject ? EFI_LOAD_ERROR : EFI_UNSUPPORTED;
    return false;
  }
  // PEI modules have other entries, for another phase.
  if (Image.Kind != ImageKind::Application && Image.Kind != ImageKind::Driver) {
    *Status = EFI_UNSUPPORTED;
    *Message = std::string("a PEI image (") + ImageKindName(Image.Kind) +
               "), not a UEFI application or driver";
    return false;
  }
  return true;
}

std::unique_ptr<NativeModule> NativeModule::Load(const std::vector<UINT8> &Bytes,
                                                 EFI_STATUS *Status, std::string *Message) {
  // Nothing of the file runs before it shows itself an image.
  ImageFile Image;
  bool Read = ReadImageFile(Bytes, &Image, Message);
  if (!Acceptable(Read, IsSharedObject(Bytes), Image, Status, Message)) {
    return nullptr;
  }
  *Status = EFI_LOAD_ERROR;
  std::unique_ptr<NativeModule> Module(new NativeModule);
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
  if (!Module->Open(Image, Message)) {
    return nullptr;
  }
  *Status = EFI_SUCCESS;
  return Module;
}

std::unique_ptr<NativeModule> NativeModule::LoadFile(const std::filesystem::path &File,
                                                     EFI_STATUS *Status, std::string *Message) {
  *Status = EFI_NOT_FOUND;
  uint64_t Size = 0;
  int Source = io::OpenHostFile(File, &Size, Message);
  struct stat Identity {};
  if (Source >= 0 && fstat(Source, &Identity) != 0) {
    *Message = io::ErrnoText(File);
    close(Source);
    Source = -1;
  }
  if (Source < 0) {
    *Message = "cannot read " + *Message;
    return nullptr;
  }
  std::unique_ptr<NativeModule> Module(new NativeModule);
  FileId Loaded{Identity.st_dev, Identity.st_ino};
  if (!LiveFiles().contains(Loaded)) {
    // The first instance maps the file itself, as any shared object is mapped: its pages come
    // from the page cache as they are touched, with no copy.
    Module->Fd_ = Source;
    Module->File_ = Loaded;
    LiveFiles().insert(Loaded);
  } else {
    // The loader would hand back the live instance of this file: a copy of its own, made in the
    // kernel, page cache to memory file.
    Module->Fd_ = memfd_create("kest-image", MFD_CLOEXEC);
    if (Module->Fd_ < 0) {
      *Status = EFI_LOAD_ERROR;
      *Message = std::string("memfd_create: ") + std::strerror(errno);
      close(Source);
      return nullptr;
    }
    off_t Offset = 0;
    while (static_cast<uint64_t>(Offset) < Size) {
      ssize_t Count = sendfile(Module->Fd_, Source, &Offset, Size - static_cast<uint64_t>(Offset));
      if (Count < 0 && errno == EINTR) {
        continue;
      }
      if (Count <= 0) {
        *Message =
            "cannot read " + (Count < 0 ? io::ErrnoText(File) : File.string() + ": cut short");
        close(Source);
        return nullptr;
      }
    }
    close(Source);
  }
  // What is checked is what is loaded.
  ImageFile Image;
  bool Read = ReadImageFileAt(Module->Fd_, Size, &Image, Message);
  if (!Acceptable(Read, IsSharedObjectAt(Module->Fd_, Size), Image, Status, Message)) {
    return nullptr;
  }
  *Status = EFI_LOAD_ERROR;
  if (!Module->Open(Image, Message)) {
    return nullptr;
  }
  *Status = EFI_SUCCESS;
  return Module;
}

std::set<NativeModule::FileId> &NativeModule::LiveFiles() {
  // Never destroyed: platforms that live until exit release their images after statics go.
  static auto *Files = new std::set<FileId>;
  return *Files;
}

bool NativeModule::Open(const ImageFile &Image, std::string *Message) {
  EntryName_ = Image.Entry;
  Kind_ = Image.Kind;
  // The descriptor stays open while the instance lives, so that its path is never reused for
  // another instance, which the loader would take for this one. The path names the process,
  // so the sanitizers' symbolizer, a process of its own, can read the image's symbols too.
  std::string Path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Fd_);
  Library_ = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Library_ == nullptr) {
    *Message = dlerror();
    return false;
  }
  Entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Library_, EntryName_.c_str()));
  link_map *Map = nullptr;
  if (Entry_ == nullptr || dlinfo(Library_, RTLD_DI_LINKMAP, &Map) != 0) {
    *Message = "entry not found after loading";
    return false;
  }
  if (Image.LoadLow < Image.LoadHigh) {
    Base_ = reinterpret_cast<VOID *>(Map->l_addr + Image.LoadLow);
    Size_ = Image.LoadHigh - Image.LoadLow;
  }
  return true;
}

NativeModule::~NativeModule() {
  if (Library_ != nullptr) {
    dlclose(Library_);
  }
  if (File_) {
    LiveFiles().erase(*File_);
  }
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

}  // namespace kest::dxe
