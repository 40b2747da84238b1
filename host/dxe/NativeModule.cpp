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

// The one defined, exported function of the object: its entry (the image build hides the rest).
bool FindEntry(const std::vector<UINT8> &Bytes, std::string *Name, std::string *Message) {
  Elf64_Ehdr Header;
  ReadAt(Bytes, 0, &Header);
  if (Header.e_shentsize != sizeof(Elf64_Shdr)) {
    *Message = "no section table";
    return false;
  }
  std::vector<std::string> Found;
  for (uint64_t Index = 0; Index < Header.e_shnum; Index++) {
    Elf64_Shdr Symbols;
    Elf64_Shdr Strings;
    if (!ReadAt(Bytes, Header.e_shoff + Index * sizeof(Elf64_Shdr), &Symbols)) {
      *Message = "section table outside the file";
      return false;
    }
    if (Symbols.sh_type != SHT_DYNSYM) {
      continue;
    }
    if (Symbols.sh_entsize != sizeof(Elf64_Sym) ||
        !ReadAt(Bytes, Header.e_shoff + uint64_t(Symbols.sh_link) * sizeof(Elf64_Shdr), &Strings)) {
      *Message = "malformed dynamic symbol table";
      return false;
    }
    for (uint64_t Offset = 0; Offset + sizeof(Elf64_Sym) <= Symbols.sh_size; Offset += sizeof(Elf64_Sym)) {
      Elf64_Sym Symbol;
      if (!ReadAt(Bytes, Symbols.sh_offset + Offset, &Symbol)) {
        *Message = "dynamic symbols outside the file";
        return false;
      }
      if (Symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(Symbol.st_info) != STT_FUNC ||
          ELF64_ST_BIND(Symbol.st_info) != STB_GLOBAL) {
        continue;
      }
      uint64_t NameOffset = Strings.sh_offset + Symbol.st_name;
      if (Symbol.st_name >= Strings.sh_size || NameOffset >= Bytes.size()) {
        *Message = "symbol name outside the file";
        return false;
      }
      const char *Start = reinterpret_cast<const char *>(Bytes.data() + NameOffset);
      size_t Limit = std::min<uint64_t>(Strings.sh_size - Symbol.st_name, Bytes.size() - NameOffset);
      Found.emplace_back(Start, strnlen(Start, Limit));
    }
  }
  if (Found.size() != 1) {
    *Message = Found.empty() ? "no exported entry" : "more than one exported function";
    return false;
  }
  *Name = Found.front();
  return true;
}

}  // namespace

bool NativeModule::IsSharedObject(const std::vector<UINT8> &Bytes) {
  Elf64_Ehdr Header;
  return ReadAt(Bytes, 0, &Header) && std::memcmp(Header.e_ident, ELFMAG, SELFMAG) == 0 &&
         Header.e_ident[EI_CLASS] == ELFCLASS64 && Header.e_type == ET_DYN &&
         Header.e_machine == EM_X86_64;
}

std::unique_ptr<NativeModule> NativeModule::Load(const std::vector<UINT8> &Bytes, EFI_STATUS *Status,
                                                 std::string *Message) {
  if (!IsSharedObject(Bytes)) {
    *Status = EFI_UNSUPPORTED;
    *Message = "not an x86-64 shared object";
    return nullptr;
  }
  *Status = EFI_LOAD_ERROR;
  std::unique_ptr<NativeModule> Module(new NativeModule);
  if (!FindEntry(Bytes, &Module->EntryName_, Message)) {
    return nullptr;
  }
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
  // another instance, which the loader would take for this one.
  std::string Path = "/proc/self/fd/" + std::to_string(Module->Fd_);
  Module->Library_ = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Module->Library_ == nullptr) {
    *Message = dlerror();
    return nullptr;
  }
  Module->Entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Module->Library_, Module->EntryName_.c_str()));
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
    if (ReadAt(Bytes, Header.e_phoff + Index * sizeof(Elf64_Phdr), &Segment) && Segment.p_type == PT_LOAD) {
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
