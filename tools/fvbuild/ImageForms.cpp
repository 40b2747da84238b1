// The TE form of a PE image and the in-place layout of an image rebased to its flash address.
#include "tools/fvbuild/ImageForms.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kest::fvbuild {
namespace {

template <class T>
T Read(const Bytes &Image, size_t Offset) {
  // The second test catches an offset so large that the sum wraps round to a small number.
  if (Offset + sizeof(T) > Image.size() || Offset + sizeof(T) < Offset) {
    throw std::runtime_error("PE image: read past its end at offset " + std::to_string(Offset));
  }
  T Value;
  std::memcpy(&Value, Image.data() + Offset, sizeof(T));
  return Value;
}

template <class T>
void Write(Bytes &Image, size_t Offset, T Value) {
  if (Offset + sizeof(T) > Image.size()) {
    throw std::runtime_error("PE image: write past its end at offset " + std::to_string(Offset));
  }
  std::memcpy(Image.data() + Offset, &Value, sizeof(T));
}

// Offsets of the fields both forms need, for PE32 and PE32+.
struct PeLayout {
  // This and the other offsets count from the start of the file, not from the signature.
  size_t Nt;        // "PE\0\0"
  size_t Optional;  // optional header
  bool Plus;        // PE32+
  size_t SectionTable;
  uint16_t NumberOfSections;
  uint32_t NumberOfDirectories;
  size_t Directories;  // first data directory
};

constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kTeHeaderSize = 40;
constexpr uint32_t kBaseRelocation = 5;
constexpr uint32_t kDebug = 6;

PeLayout Parse(const Bytes &Pe) {
  PeLayout Layout{};
  // A file that does not start with "MZ" is taken to start directly with the PE signature.
  Layout.Nt = Read<uint16_t>(Pe, 0) == 0x5A4D ? Read<uint32_t>(Pe, 0x3C) : 0;
  if (Read<uint32_t>(Pe, Layout.Nt) != 0x00004550) {
    throw std::runtime_error("PE image: no PE signature");
  }
  Layout.Optional = Layout.Nt + 4 + kFileHeaderSize;
  uint16_t Magic = Read<uint16_t>(Pe, Layout.Optional);
  if (Magic != 0x10B && Magic != 0x20B) {
    throw std::runtime_error("PE image: unknown optional header magic");
  }
  Layout.Plus = Magic == 0x20B;
  Layout.NumberOfSections = Read<uint16_t>(Pe, Layout.Nt + 4 + 2);
  uint16_t SizeOfOptionalHeader = Read<uint16_t>(Pe, Layout.Nt + 4 + 16);
  // The table is found through the stored header size, because the number of data directories, and
  // with it the header's length, can vary.
  Layout.SectionTable = Layout.Optional + SizeOfOptionalHeader;
  // PE32+ widens the four stack and heap sizes from 4 to 8 bytes, which moves what follows them by
  // 16.
  Layout.NumberOfDirectories = Read<uint32_t>(Pe, Layout.Optional + (Layout.Plus ? 108 : 92));
  Layout.Directories = Layout.Optional + (Layout.Plus ? 112 : 96);
  return Layout;
}

struct Directory {
  uint32_t Address = 0;
  uint32_t Size = 0;
};

Directory ReadDirectory(const Bytes &Pe, const PeLayout &Layout, uint32_t Index) {
  // A directory the header does not have reads as address 0 and size 0, so the relocation loop
  // does not run and the TE header gets zeros.
  if (Index >= Layout.NumberOfDirectories) {
    return {};
  }
  return {Read<uint32_t>(Pe, Layout.Directories + Index * 8),
          Read<uint32_t>(Pe, Layout.Directories + Index * 8 + 4)};
}

uint64_t ImageBaseOf(const Bytes &Pe, const PeLayout &Layout) {
  // PE32 has another 4-byte field at 24, so its 32-bit base follows at 28; PE32+ uses the 8 bytes
  // from 24.
  return Layout.Plus ? Read<uint64_t>(Pe, Layout.Optional + 24)
                     : Read<uint32_t>(Pe, Layout.Optional + 28);
}

}  // namespace

// Rebasing to the base the image already has makes the adjustment zero: relocated values stay as
// they are and the file takes on its in-memory layout. An address x then lies at x - Stripped + 40
// in the result; with 392 bytes stripped, 4096 is found at 3744.
Bytes ConvertToTe(const Bytes &File) {
  // A TE image's headers end where its code begins, and its sections lie at their addresses:
  // the image is laid out as it runs first.
  Bytes Pe = RebaseInPlace(File, ImageBaseOf(File, Parse(File)));
  PeLayout Layout = Parse(Pe);
  // Everything before the section table goes; the TE header takes its place.
  size_t Stripped = Layout.SectionTable;
  // The stripped size goes into a 16-bit field, and the part removed must be larger than the
  // 40-byte header that replaces it.
  if (Layout.SectionTable <= kTeHeaderSize || Stripped > 0xFFFF) {
    throw std::runtime_error("PE image: headers too small or too large for a TE header");
  }
  uint32_t BaseOfCode = Read<uint32_t>(Pe, Layout.Optional + 20);
  // The section count has a single byte in the TE header, and the code must begin after the
  // stripped part, which is gone from the result.
  if (Layout.NumberOfSections > 0xFF || BaseOfCode <= Stripped) {
    throw std::runtime_error("PE image: cannot be expressed as a TE image");
  }
  Bytes Te(kTeHeaderSize, 0);
  Write<uint16_t>(Te, 0, 0x5A56);  // "VZ"
  Write<uint16_t>(Te, 2, Read<uint16_t>(Pe, Layout.Nt + 4));
  Te[4] = uint8_t(Layout.NumberOfSections);
  // Subsystem, entry point and base of code have the same offsets in PE32 and PE32+, so no case on
  // Layout.Plus is needed.
  Te[5] = uint8_t(Read<uint16_t>(Pe, Layout.Optional + 68));  // Subsystem
  Write<uint16_t>(Te, 6, uint16_t(Stripped));
  Write<uint32_t>(Te, 8, Read<uint32_t>(Pe, Layout.Optional + 16));
  Write<uint32_t>(Te, 12, BaseOfCode);
  // The base, like the entry point and directory addresses, still refers to the full PE image and
  // not to the start of the TE data; a reader needs the stripped size to find them.
  Write<uint64_t>(Te, 16, ImageBaseOf(Pe, Layout));
  Directory Relocation = ReadDirectory(Pe, Layout, kBaseRelocation);
  Directory Debug = ReadDirectory(Pe, Layout, kDebug);
  Write<uint32_t>(Te, 24, Relocation.Address);
  Write<uint32_t>(Te, 28, Relocation.Size);
  Write<uint32_t>(Te, 32, Debug.Address);
  Write<uint32_t>(Te, 36, Debug.Size);
  // Stripped is where the section table starts, so the section headers are carried over directly
  // behind the TE header.
  Te.insert(Te.end(), Pe.begin() + Stripped, Pe.end());
  return Te;
}

// Returns a new image of SizeOfImage bytes in which file offset and address are the same. Fields
// are read from Pe, while relocations are read and applied in the copy, after its sections are in
// place.
Bytes RebaseInPlace(const Bytes &Pe, uint64_t NewBase) {
  PeLayout Layout = Parse(Pe);
  uint32_t SectionAlignment = Read<uint32_t>(Pe, Layout.Optional + 32);
  uint32_t SizeOfImage = Read<uint32_t>(Pe, Layout.Optional + 56);
  uint32_t SizeOfHeaders = Read<uint32_t>(Pe, Layout.Optional + 60);
  // NewBase need not be a multiple of the section alignment: a TE image, whose base lies
  // before its header, runs at any address.
  if (SizeOfHeaders > SizeOfImage || SizeOfHeaders > Pe.size()) {
    throw std::runtime_error("PE image: headers larger than the image");
  }
  // The zero fill matters: gaps between sections, and the part of a section the file has no data
  // for, are not written again.
  Bytes Image(SizeOfImage, 0);
  std::copy(Pe.begin(), Pe.begin() + SizeOfHeaders, Image.begin());
  for (uint16_t Index = 0; Index < Layout.NumberOfSections; Index++) {
    size_t Header = Layout.SectionTable + Index * kSectionHeaderSize;
    uint32_t VirtualSize = Read<uint32_t>(Pe, Header + 8);
    uint32_t Address = Read<uint32_t>(Pe, Header + 12);
    uint32_t RawSize = Read<uint32_t>(Pe, Header + 16);
    uint32_t RawOffset = Read<uint32_t>(Pe, Header + 20);
    // A virtual size of 0 means the raw size counts. With raw 0x200 and virtual 0x1A4 the file
    // padding is dropped and 0x1A4 bytes are copied; with virtual 0x1000, 0x200 are copied and
    // Span is 0x1000.
    uint32_t Copy = std::min(RawSize, VirtualSize == 0 ? RawSize : VirtualSize);
    uint32_t Span = std::max(VirtualSize, Copy);
    // The sums are made in 64 bits, so a large address or offset cannot wrap and pass the check.
    if (uint64_t(Address) + Span > SizeOfImage || uint64_t(RawOffset) + Copy > Pe.size()) {
      throw std::runtime_error("PE image: section " + std::to_string(Index) + " outside the image");
    }
    std::copy(Pe.begin() + RawOffset, Pe.begin() + RawOffset + Copy, Image.begin() + Address);
    // The file now holds the section where it runs, .bss included.
    Write<uint32_t>(Image, Header + 16, Span);
    Write<uint32_t>(Image, Header + 20, Address);
  }
  // File offsets now equal addresses, so the file alignment has to equal the section alignment.
  Write<uint32_t>(Image, Layout.Optional + 36, SectionAlignment);  // FileAlignment
  // The unsigned difference wraps when the new base is lower and turns negative as a signed
  // number: from 0x10000 to 0x4000 it is -0xC000, and a stored 0x11000 becomes 0x5000.
  int64_t Adjust = int64_t(NewBase - ImageBaseOf(Pe, Layout));
  if (Layout.Plus) {
    Write<uint64_t>(Image, Layout.Optional + 24, NewBase);
  } else {
    Write<uint32_t>(Image, Layout.Optional + 28, uint32_t(NewBase));
  }
  Directory Relocation = ReadDirectory(Pe, Layout, kBaseRelocation);
  // The directory's address serves directly as an offset into Image because the sections are
  // already at their addresses. A remainder of less than 8 bytes cannot hold a block header and
  // ends the loop.
  for (uint32_t Block = Relocation.Address;
       Block + 8 <= uint64_t(Relocation.Address) + Relocation.Size;) {
    uint32_t Page = Read<uint32_t>(Image, Block);
    uint32_t BlockSize = Read<uint32_t>(Image, Block + 4);
    // A block size of 0 would keep the loop on the same block for ever, and the size includes the
    // 8-byte header.
    if (BlockSize < 8) {
      throw std::runtime_error("PE image: malformed base relocation block");
    }
    for (uint32_t Entry = 8; Entry + 2 <= BlockSize; Entry += 2) {
      uint16_t Value = Read<uint16_t>(Image, Block + Entry);
      // The low 12 bits are the offset in the page and the top 4 the type: 0xA010 in page 0x2000
      // is type 10 at 0x2010.
      size_t Site = size_t(Page) + (Value & 0xFFF);
      switch (Value >> 12) {
        // Type 0 is padding that fills a block up to a 4-byte boundary and changes nothing.
        case 0:
          break;
        // Type 3 adjusts a 32-bit address and type 10 a 64-bit one; Read and Write throw if the
        // site lies outside the image.
        case 3:
          Write<uint32_t>(Image, Site, uint32_t(Read<uint32_t>(Image, Site) + Adjust));
          break;
        case 10:
          Write<uint64_t>(Image, Site, uint64_t(Read<uint64_t>(Image, Site) + Adjust));
          break;
        default:
          throw std::runtime_error("PE image: unsupported base relocation type " +
                                   std::to_string(Value >> 12));
      }
    }
    Block += BlockSize;
  }
  return Image;
}

}  // namespace kest::fvbuild
