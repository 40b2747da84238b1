// Reading an image's dynamic symbols straight from its ELF bytes, every offset checked.
#include "host/dxe/ImageFile.h"

#include <elf.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "host/io/HostFile.h"

namespace kest::dxe {

namespace {

// Indexed by the value of ImageKind, so the order must match the enumerators: ReadKind casts a
// matching index back to the enum, and ImageKindName goes the other way.
constexpr const char *kKindNames[] = {"application", "driver", "peim", "pei-core"};

// Where the ELF bytes come from: a buffer, or a file read piece by piece, so that learning an
// image's kind reads its headers and symbols, not the whole object.
class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual uint64_t Size() const = 0;
  // Length bytes at Offset; FALSE when they are not all in the file.
  virtual bool Read(uint64_t Offset, void *Out, size_t Length) const = 0;
};

class BufferBytes final : public Bytes {
 public:
  explicit BufferBytes(const std::vector<uint8_t> &Buffer) : Buffer_(Buffer) {}
  uint64_t Size() const override { return Buffer_.size(); }
  bool Read(uint64_t Offset, void *Out, size_t Length) const override {
    // Testing Offset first keeps the subtraction from wrapping, where Offset + Length could
    // overflow. With 100 bytes, Offset 90 and Length 20, the 10 bytes left are fewer than 20 and
    // the read is refused.
    if (Offset > Buffer_.size() || Buffer_.size() - Offset < Length) {
      return false;
    }
    std::memcpy(Out, Buffer_.data() + Offset, Length);
    return true;
  }

 private:
  // Held by reference, so the vector must outlive this object and keep its contents meanwhile.
  const std::vector<uint8_t> &Buffer_;
};

// Reads go through a window of the file, so the symbol table, read one symbol at a time, costs a
// few reads of the file rather than one per symbol.
class FileBytes final : public Bytes {
 public:
  FileBytes(int Fd, uint64_t Size) : Fd_(Fd), Size_(Size) {}
  uint64_t Size() const override { return Size_; }
  bool Read(uint64_t Offset, void *Out, size_t Length) const override {
    if (Offset > Size_ || Size_ - Offset < Length) {
      return false;
    }
    // A read larger than the window goes straight to the caller's memory and leaves the window as
    // it was.
    if (Length > sizeof(Window_)) {
      return ReadFile(Offset, Out, Length);
    }
    if (Offset < WindowStart_ || Offset + Length > WindowStart_ + WindowLength_) {
      // The window starts at the 4096-byte boundary at or below Offset: offset 5000 gives a window
      // from 4096 up to 20480, or to the end of the file if that is nearer.
      WindowStart_ = Offset & ~uint64_t(4095);
      WindowLength_ =
          static_cast<size_t>(std::min<uint64_t>(sizeof(Window_), Size_ - WindowStart_));
      // Rounding down can spend up to 4095 bytes ahead of Offset, leaving too few for a long read.
      // A 16384-byte read at 8191 ends at 24575, past a window of 4096 to 20480, so the window
      // then starts at Offset itself, where any Length that gets here fits.
      if (Offset + Length > WindowStart_ + WindowLength_) {
        WindowStart_ = Offset;
        WindowLength_ = static_cast<size_t>(std::min<uint64_t>(sizeof(Window_), Size_ - Offset));
      }
      if (!ReadFile(WindowStart_, Window_, WindowLength_)) {
        // The failed read may have overwritten part of the window; a length of zero makes the next
        // read fill it again instead of using those bytes.
        WindowLength_ = 0;
        return false;
      }
    }
    std::memcpy(Out, Window_ + (Offset - WindowStart_), Length);
    return true;
  }

 private:
  bool ReadFile(uint64_t Offset, void *Out, size_t Length) const {
    auto *Into = static_cast<uint8_t *>(Out);
    while (Length > 0) {
      // pread may return fewer bytes than asked, hence the loop, and it does not move the
      // descriptor's file position.
      ssize_t Count = pread(Fd_, Into, Length, static_cast<off_t>(Offset));
      if (Count < 0 && errno == EINTR) {
        continue;
      }
      // Zero means the file ends before the size given to the constructor; without this test the
      // loop would never finish.
      if (Count <= 0) {
        return false;
      }
      Into += Count;
      Offset += static_cast<uint64_t>(Count);
      Length -= static_cast<size_t>(Count);
    }
    return true;
  }

  int Fd_;
  uint64_t Size_;
  // Mutable because the const Read refills it, so one object must not be read from two threads at
  // once.
  mutable uint8_t Window_[16384];
  mutable uint64_t WindowStart_ = 0;
  mutable size_t WindowLength_ = 0;
};

template <class T>
bool ReadAt(const Bytes &File, uint64_t Offset, T *Value) {
  // Copies raw bytes over the value, so T must be a plain structure such as the ELF ones.
  return File.Read(Offset, Value, sizeof(T));
}

// The NUL-ended text at Offset within [Start, Start + Size) of the file; FALSE past either end.
bool ReadText(const Bytes &File, uint64_t Start, uint64_t Size, uint64_t Offset,
              std::string *Text) {
  if (Offset >= Size || Start > File.Size() || File.Size() - Start <= Offset) {
    return false;
  }
  // Stops at the nearer of the section's end and the file's end: Size 100, Offset 40 and 50 file
  // bytes from Start give min(60, 10) = 10.
  uint64_t Limit = std::min<uint64_t>(Size - Offset, File.Size() - Start - Offset);
  Text->clear();
  char Chunk[256];
  for (uint64_t Done = 0; Done < Limit;) {
    size_t Length = static_cast<size_t>(std::min<uint64_t>(sizeof(Chunk), Limit - Done));
    if (!File.Read(Start + Offset + Done, Chunk, Length)) {
      return false;
    }
    // strnlen gives Length when the chunk holds no NUL, and the text then goes on in the next
    // chunk: a 300-character name takes 256 characters, then 44.
    size_t End = strnlen(Chunk, Length);
    Text->append(Chunk, End);
    if (End < Length) {
      break;
    }
    Done += Length;
  }
  return true;
}

bool ReadKind(const Bytes &File, const Elf64_Ehdr &Header, const Elf64_Sym &Symbol,
              ImageKind *Kind) {
  Elf64_Shdr Section;
  // st_value is an address, so the section's own address is subtracted to get an offset into its
  // bytes: address 0x2010 in a section at 0x2000 is offset 0x10. SHT_NOBITS sections occupy no
  // file bytes to read. A value exactly at the section's end passes here, but ReadText refuses it.
  if (Symbol.st_shndx >= Header.e_shnum ||
      !ReadAt(File, Header.e_shoff + uint64_t(Symbol.st_shndx) * sizeof(Elf64_Shdr), &Section) ||
      Section.sh_type == SHT_NOBITS || Symbol.st_value < Section.sh_addr ||
      Symbol.st_value - Section.sh_addr > Section.sh_size) {
    return false;
  }
  std::string Text;
  if (!ReadText(File, Section.sh_offset, Section.sh_size, Symbol.st_value - Section.sh_addr,
                &Text) ||
      Text.rfind(kImageMarkerPrefix, 0) != 0) {
    return false;
  }
  // sizeof counts the prefix's closing NUL, hence the minus one. "kest-image:driver" leaves
  // "driver", which matches index 1, ImageKind::Driver; the whole remainder must match.
  std::string_view Name = std::string_view(Text).substr(sizeof(kImageMarkerPrefix) - 1);
  for (size_t Index = 0; Index < std::size(kKindNames); Index++) {
    if (Name == kKindNames[Index]) {
      *Kind = static_cast<ImageKind>(Index);
      return true;
    }
  }
  return false;
}

bool IsSharedObjectHeader(const Bytes &File, Elf64_Ehdr *Header) {
  // The read comes first, so the later tests see only a filled header, and a file too short for
  // one is refused.
  return ReadAt(File, 0, Header) && std::memcmp(Header->e_ident, ELFMAG, SELFMAG) == 0 &&
         Header->e_ident[EI_CLASS] == ELFCLASS64 && Header->e_type == ET_DYN &&
         Header->e_machine == EM_X86_64;
}

bool ReadImage(const Bytes &File, ImageFile *Image, std::string *Error) {
  Elf64_Ehdr Header;
  if (!IsSharedObjectHeader(File, &Header)) {
    *Error = "not an x86-64 shared object";
    return false;
  }
  // Section headers are located below by multiplying an index by sizeof(Elf64_Shdr), which holds
  // only if the file uses that same entry size.
  if (Header.e_shentsize != sizeof(Elf64_Shdr)) {
    *Error = "no section table";
    return false;
  }
  std::vector<std::string> Functions;
  bool Marked = false;
  for (uint64_t Index = 0; Index < Header.e_shnum; Index++) {
    Elf64_Shdr Symbols;
    Elf64_Shdr Strings;
    if (!ReadAt(File, Header.e_shoff + Index * sizeof(Elf64_Shdr), &Symbols)) {
      *Error = "section table outside the file";
      return false;
    }
    if (Symbols.sh_type != SHT_DYNSYM) {
      continue;
    }
    // For a dynamic symbol table, sh_link is the section index of the string table that holds its
    // names.
    if (Symbols.sh_entsize != sizeof(Elf64_Sym) || Symbols.sh_link >= Header.e_shnum ||
        !ReadAt(File, Header.e_shoff + uint64_t(Symbols.sh_link) * sizeof(Elf64_Shdr), &Strings)) {
      *Error = "malformed dynamic symbol table";
      return false;
    }
    for (uint64_t Offset = 0; Offset + sizeof(Elf64_Sym) <= Symbols.sh_size;
         Offset += sizeof(Elf64_Sym)) {
      Elf64_Sym Symbol;
      if (!ReadAt(File, Symbols.sh_offset + Offset, &Symbol)) {
        *Error = "dynamic symbols outside the file";
        return false;
      }
      // Undefined symbols are imports. Local and weak ones are passed over too, so a weak function
      // does not count as an exported entry.
      if (Symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(Symbol.st_info) != STB_GLOBAL) {
        continue;
      }
      std::string Name;
      if (!ReadText(File, Strings.sh_offset, Strings.sh_size, Symbol.st_name, &Name)) {
        *Error = "symbol name outside the file";
        return false;
      }
      if (ELF64_ST_TYPE(Symbol.st_info) == STT_FUNC) {
        Functions.push_back(std::move(Name));
      } else if (ELF64_ST_TYPE(Symbol.st_info) == STT_OBJECT && Name == kImageMarkerSymbol) {
        // Kind is stored here, before the later checks, so Image can be partly changed when the
        // result is FALSE.
        if (!ReadKind(File, Header, Symbol, &Image->Kind)) {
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
  uint64_t Low = UINT64_MAX;
  uint64_t High = 0;
  for (uint64_t Index = 0; Index < Header.e_phnum; Index++) {
    Elf64_Phdr Segment;
    if (ReadAt(File, Header.e_phoff + Index * sizeof(Elf64_Phdr), &Segment) &&
        Segment.p_type == PT_LOAD) {
      Low = std::min(Low, Segment.p_vaddr);
      // p_memsz includes zero-filled memory that the file does not store. Segments at 0 of size
      // 0x800 and at 0x2000 of size 0x300 give the range 0 to 0x2300.
      High = std::max(High, Segment.p_vaddr + Segment.p_memsz);
    }
  }
  // With no loadable segment, Low is still UINT64_MAX and High 0, so the fields keep their equal
  // defaults.
  if (Low < High) {
    Image->LoadLow = Low;
    Image->LoadHigh = High;
  }
  return true;
}

}  // namespace

// The index is not checked, so Kind must be one of the enumerators.
const char *ImageKindName(ImageKind Kind) { return kKindNames[static_cast<size_t>(Kind)]; }

bool IsSharedObject(const std::vector<uint8_t> &Bytes) {
  Elf64_Ehdr Header;
  return IsSharedObjectHeader(BufferBytes(Bytes), &Header);
}

bool IsSharedObjectAt(int Fd, uint64_t Size) {
  Elf64_Ehdr Header;
  // Fd stays open and remains the caller's to close.
  return IsSharedObjectHeader(FileBytes(Fd, Size), &Header);
}

bool ReadImageFile(const std::vector<uint8_t> &Bytes, ImageFile *Image, std::string *Error) {
  return ReadImage(BufferBytes(Bytes), Image, Error);
}

bool ReadImageFileHeaders(const std::filesystem::path &Path, ImageFile *Image, std::string *Error) {
  uint64_t Size = 0;
  int Fd = io::OpenHostFile(Path, &Size, Error);
  if (Fd < 0) {
    return false;
  }
  bool Read = ReadImageFileAt(Fd, Size, Image, Error);
  // Adds the path to the reason from ReadImageFileAt; when opening fails, the earlier return
  // leaves Error without this prefix.
  if (!Read) {
    *Error = Path.string() + ": " + *Error;
  }
  close(Fd);
  return Read;
}

bool ReadImageFileAt(int Fd, uint64_t Size, ImageFile *Image, std::string *Error) {
  return ReadImage(FileBytes(Fd, Size), Image, Error);
}

}  // namespace kest::dxe
