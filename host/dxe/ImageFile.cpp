// Reading an image's dynamic symbols straight from its ELF bytes, every offset checked.
#include "host/dxe/ImageFile.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace kest::dxe {

namespace {

constexpr const char *kKindNames[] = {"application", "driver", "peim", "pei-core"};

template <class T>
bool ReadAt(const std::vector<uint8_t> &Bytes, uint64_t Offset, T *Value) {
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) {
    return false;
  }
  std::memcpy(Value, Bytes.data() + Offset, sizeof(T));
  return true;
}

// The NUL-ended text at Offset within [Start, Start + Size) of the file; FALSE past either end.
bool ReadText(const std::vector<uint8_t> &Bytes, uint64_t Start, uint64_t Size, uint64_t Offset,
              std::string *Text) {
  if (Offset >= Size || Start > Bytes.size() || Bytes.size() - Start <= Offset) {
    return false;
  }
  const char *Begin = reinterpret_cast<const char *>(Bytes.data() + Start + Offset);
  size_t Limit = std::min<uint64_t>(Size - Offset, Bytes.size() - Start - Offset);
  Text->assign(Begin, strnlen(Begin, Limit));
  return true;
}

bool ReadKind(const std::vector<uint8_t> &Bytes, const Elf64_Ehdr &Header, const Elf64_Sym &Symbol,
              ImageKind *Kind) {
  Elf64_Shdr Section;
  if (Symbol.st_shndx >= Header.e_shnum ||
      !ReadAt(Bytes, Header.e_shoff + uint64_t(Symbol.st_shndx) * sizeof(Elf64_Shdr), &Section) ||
      Section.sh_type == SHT_NOBITS || Symbol.st_value < Section.sh_addr ||
      Symbol.st_value - Section.sh_addr > Section.sh_size) {
    return false;
  }
  std::string Text;
  if (!ReadText(Bytes, Section.sh_offset, Section.sh_size, Symbol.st_value - Section.sh_addr,
                &Text) ||
      Text.rfind(kImageMarkerPrefix, 0) != 0) {
    return false;
  }
  std::string_view Name = std::string_view(Text).substr(sizeof(kImageMarkerPrefix) - 1);
  for (size_t Index = 0; Index < std::size(kKindNames); Index++) {
    if (Name == kKindNames[Index]) {
      *Kind = static_cast<ImageKind>(Index);
      return true;
    }
  }
  return false;
}

}  // namespace

const char *ImageKindName(ImageKind Kind) { return kKindNames[static_cast<size_t>(Kind)]; }

bool IsSharedObject(const std::vector<uint8_t> &Bytes) {
  Elf64_Ehdr Header;
  return ReadAt(Bytes, 0, &Header) && std::memcmp(Header.e_ident, ELFMAG, SELFMAG) == 0 &&
         Header.e_ident[EI_CLASS] == ELFCLASS64 && Header.e_type == ET_DYN &&
         Header.e_machine == EM_X86_64;
}

bool ReadImageFile(const std::vector<uint8_t> &Bytes, ImageFile *Image, std::string *Error) {
  if (!IsSharedObject(Bytes)) {
    *Error = "not an x86-64 shared object";
    return false;
  }
  Elf64_Ehdr Header;
  ReadAt(Bytes, 0, &Header);
  if (Header.e_shentsize != sizeof(Elf64_Shdr)) {
    *Error = "no section table";
    return false;
  }
  std::vector<std::string> Functions;
  bool Marked = false;
  for (uint64_t Index = 0; Index < Header.e_shnum; Index++) {
    Elf64_Shdr Symbols;
    Elf64_Shdr Strings;
    if (!ReadAt(Bytes, Header.e_shoff + Index * sizeof(Elf64_Shdr), &Symbols)) {
      *Error = "section table outside the file";
      return false;
    }
    if (Symbols.sh_type != SHT_DYNSYM) {
      continue;
    }
    if (Symbols.sh_entsize != sizeof(Elf64_Sym) || Symbols.sh_link >= Header.e_shnum ||
        !ReadAt(Bytes, Header.e_shoff + uint64_t(Symbols.sh_link) * sizeof(Elf64_Shdr), &Strings)) {
      *Error = "malformed dynamic symbol table";
      return false;
    }
    for (uint64_t Offset = 0; Offset + sizeof(Elf64_Sym) <= Symbols.sh_size;
         Offset += sizeof(Elf64_Sym)) {
      Elf64_Sym Symbol;
      if (!ReadAt(Bytes, Symbols.sh_offset + Offset, &Symbol)) {
        *Error = "dynamic symbols outside the file";
        return false;
      }
      if (Symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(Symbol.st_info) != STB_GLOBAL) {
        continue;
      }
      std::string Name;
      if (!ReadText(Bytes, Strings.sh_offset, Strings.sh_size, Symbol.st_name, &Name)) {
        *Error = "symbol name outside the file";
        return false;
      }
      if (ELF64_ST_TYPE(Symbol.st_info) == STT_FUNC) {
        Functions.push_back(std::move(Name));
      } else if (ELF64_ST_TYPE(Symbol.st_info) == STT_OBJECT && Name == kImageMarkerSymbol) {
        if (!ReadKind(Bytes, Header, Symbol, &Image->Kind)) {
          *Error = "malformed image marker";
          return false;
        }
        Marked = true;
      }
    }
  }
  if (!Marked) {
    *Error = "not a Kest image (no image marker)";
    return false;
  }
  if (Functions.size() != 1) {
    *Error = Functions.empty() ? "no exported entry" : "more than one exported function";
    return false;
  }
  Image->Entry = Functions.front();
  return true;
}

}  // namespace kest::dxe
