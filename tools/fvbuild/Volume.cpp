// The volume builder: files laid out 8-byte aligned (or at their data alignment, behind a pad
// file), sections 4-byte aligned, checksums last.
#include "tools/fvbuild/Volume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kest::fvbuild {
namespace {

// Lays a volume out in one growing byte vector whose indexes are also offsets from the volume
// start. BuildVolume first appends the files behind room left for the volume header and notes
// where each file and each piece of section data landed. With the layout fixed, it lets sections
// rewrite their data for the offset they got, then computes the file checksums over the final
// bytes. The volume header comes last, since length and alignment are known only then.
constexpr size_t kFvHeaderSize = 56 + 2 * 8;  // fixed part and a block map of one entry
constexpr size_t kExtHeaderSize = 20;
constexpr uint32_t kMaxSize24 = 0xFFFFFF;
constexpr uint64_t kBlockSize = 4096;
constexpr uint8_t kFfs2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                               0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr uint8_t kFfs3[16] = {0x7A, 0xC0, 0x73, 0x54, 0xCB, 0x3D, 0xCA, 0x4D,
                               0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A};
constexpr uint32_t kAttributeMemoryMapped = 0x400;
constexpr uint32_t kAttributeErasePolarity = 0x800;
constexpr uint8_t kFileAttributeLarge = 0x01;
constexpr uint8_t kFileAttributeDataAlignment2 = 0x02;
constexpr uint8_t kFileAttributeChecksum = 0x40;
constexpr uint8_t kStateDataValid = 0x07;  // construction, header valid, data valid

void Put(Bytes &To, size_t Offset, const void *Data, size_t Size) {
  std::memcpy(To.data() + Offset, Data, Size);
}
// The type of Value decides how many bytes are written, so the casts at the calls are part of the
// format: kBlockSize is 64 bits wide and goes into its 4-byte field as uint32_t.
template <class T>
void Put(Bytes &To, size_t Offset, T Value) {
  Put(To, Offset, &Value, sizeof(T));
}

void Pad(Bytes &To, size_t Alignment, uint8_t Fill) {
  while (To.size() % Alignment != 0) {
    To.push_back(Fill);
  }
}

// The powers of two a file's data-alignment attribute can say: bits 3-5 index the first eight,
// or the last eight with the second alignment bit.
constexpr uint8_t kFileAlignmentLog2[16] = {0,  4,  7,  9,  10, 12, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24};

struct FileAlignment {
  uint8_t Attributes = 0;
  uint8_t Log2 = 3;  // every file starts 8-byte aligned
};

// The smallest alignment the attribute can say that holds every section's; none for 8 bytes
// or less, which every file has.
FileAlignment FileAlignmentOf(const FileSpec &File) {
  uint64_t Needed = 8;
  for (const SectionSpec &Section : File.Sections) {
    uint32_t Alignment = Section.DataAlignment;
    // Sections start on 4-byte boundaries and can only be moved by multiples of 4, so no other
    // phase could be reached.
    if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0 || Section.DataPhase % 4 != 0) {
      throw std::runtime_error("section data cannot be aligned to " + std::to_string(Alignment) +
                               " plus " + std::to_string(Section.DataPhase));
    }
    Needed = std::max<uint64_t>(Needed, Alignment);
  }
  if (Needed <= 8) {
    return {};
  }
  // The table ascends, so the first match is the smallest. A need of 32 skips 16 and takes index
  // 2, 128 bytes, with attribute bits 0x10; a need of 128 KB takes index 8, whose low three bits
  // are 0, leaving just the second alignment bit, 0x02.
  for (uint8_t Index = 0; Index < 16; Index++) {
    if (uint64_t(1) << kFileAlignmentLog2[Index] >= Needed) {
      return {uint8_t((Index & 7) << 3 | (Index >= 8 ? kFileAttributeDataAlignment2 : 0)),
              kFileAlignmentLog2[Index]};
    }
  }
  throw std::runtime_error("a file alignment above 16 MB");
}

struct FileRange {
  size_t Start;
  size_t HeaderSize;
  bool Checksum;
};

struct Placement {
  size_t File;
  size_t Section;
  size_t DataOffset;  // in the volume
  size_t DataSize;
};

}  // namespace

Bytes EncodeSection(uint8_t Type, const Bytes &Data, bool Ffs3) {
  Bytes Out;
  uint64_t Length = Data.size() + 4;
  // The length counts the header, and 0xFFFFFF itself marks the large form, so the short form ends
  // one below it: 0xFFFFFA data bytes still fit, 0xFFFFFB do not.
  if (Length < kMaxSize24) {
    Out.resize(4);
    Out[0] = uint8_t(Length);
    Out[1] = uint8_t(Length >> 8);
    Out[2] = uint8_t(Length >> 16);
    Out[3] = Type;
  } else {
    if (!Ffs3) {
      throw std::runtime_error("a section of 16 MB or more needs an FFS3 volume");
    }
    Length = Data.size() + 8;
    Out = {0xFF, 0xFF, 0xFF, Type, 0, 0, 0, 0};
    Put(Out, 4, uint32_t(Length));
  }
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

FileSpec AprioriFile(const std::vector<EFI_GUID_BYTES> &Names) {
  FileSpec File;
  File.Name = kAprioriFileName;
  File.Type = kFileTypeFreeform;
  SectionSpec List;
  List.Type = kSectionRaw;
  // The GUIDs follow each other with no count, so the section length alone gives their number.
  for (const auto &Name : Names) {
    List.Data.insert(List.Data.end(), Name.begin(), Name.end());
  }
  File.Sections.push_back(List);
  return File;
}

Bytes BuildVolume(const VolumeSpec &Spec) {
  uint8_t Erased = Spec.ErasePolarity ? 0xFF : 0x00;
  size_t HeaderLength = kFvHeaderSize;
  Bytes Volume(HeaderLength, 0);
  // The extension header lies right behind the block map, at 72, and is not counted in
  // HeaderLength. It ends at 92, so the first file then starts no lower than 96.
  if (Spec.Name) {
    Volume.resize(HeaderLength + kExtHeaderSize, 0);
    Put(Volume, HeaderLength, Spec.Name->data(), 16);
    Put(Volume, HeaderLength + 16, uint32_t(kExtHeaderSize));
  }
  std::vector<Placement> Placements;
  std::vector<FileRange> FileRanges;
  uint8_t VolumeAlignmentLog2 = Spec.AlignmentLog2 & 0x1F;
  for (size_t FileIndex = 0; FileIndex < Spec.Files.size(); FileIndex++) {
    const FileSpec &File = Spec.Files[FileIndex];
    Pad(Volume, 8, Erased);
    FileAlignment Alignment = FileAlignmentOf(File);
    // The volume is placed on the largest alignment of its files, so that they keep theirs.
    VolumeAlignmentLog2 = std::max(VolumeAlignmentLog2, Alignment.Log2);
    size_t Free = Volume.size();
    // The header size depends on the file size: lay the data out behind the short header
    // first, and again behind the large one when it does not fit.
    for (size_t FileHeader : {size_t(24), size_t(32)}) {
      if (FileHeader == 32 && !Spec.Ffs3) {
        throw std::runtime_error("a file of 16 MB or more needs an FFS3 volume");
      }
      // The file's data starts on its alignment: a pad file, at least a header long, fills
      // the space in front.
      size_t AlignmentBytes = size_t(1) << Alignment.Log2;
      // With Free at 96, a 24-byte header and 128-byte alignment, the data would start at 120. The
      // 8 bytes missing cannot hold a pad file's header, so the pad grows to 136: the file starts
      // at 232 and its data at 256.
      size_t PadSize = (AlignmentBytes - (Free + FileHeader) % AlignmentBytes) % AlignmentBytes;
      if (PadSize != 0 && PadSize < 24) {
        PadSize += AlignmentBytes;
      }
      if (PadSize >= kMaxSize24) {
        throw std::runtime_error("a pad file of 16 MB or more");
      }
      size_t FileStart = Free + PadSize;
      // Data and offsets are collected locally, so a round that turns out too long can be dropped
      // without leaving traces in Volume.
      Bytes Data;
      std::vector<Placement> Placed;
      for (size_t Index = 0; Index < File.Sections.size(); Index++) {
        const SectionSpec &Section = File.Sections[Index];
        if (File.Unsectioned) {
          Placed.push_back({FileIndex, Index, FileStart + FileHeader, Section.Data.size()});
          Data.insert(Data.end(), Section.Data.begin(), Section.Data.end());
          continue;
        }
        Pad(Data, 4, 0);
        // This has to agree with the choice EncodeSection makes, because the data offset is worked
        // out before the section is encoded.
        size_t HeaderSize = Section.Data.size() + 4 >= kMaxSize24 ? 8 : 4;
        // An empty raw section moves the data to its alignment; it is at least 4 bytes long.
        size_t At = FileStart + FileHeader + Data.size() + HeaderSize;
        // Off is how far the data would lie past the last wanted position. At 268 with alignment
        // 32 and phase 0 it is 12, so a 20-byte raw section goes in front, 4 bytes of header and
        // 16 zeros, and the data moves to 288.
        size_t Off = (At + Section.DataAlignment - Section.DataPhase % Section.DataAlignment) %
                     Section.DataAlignment;
        if (Off != 0) {
          size_t Gap = Section.DataAlignment - Off;
          while (Gap < 4) {
            Gap += Section.DataAlignment;
          }
          Bytes Filler = EncodeSection(kSectionRaw, Bytes(Gap - 4, 0), Spec.Ffs3);
          Data.insert(Data.end(), Filler.begin(), Filler.end());
        }
        Bytes Encoded = EncodeSection(Section.Type, Section.Data, Spec.Ffs3);
        Placed.push_back({FileIndex, Index, FileStart + FileHeader + Data.size() + HeaderSize,
                          Section.Data.size()});
        Data.insert(Data.end(), Encoded.begin(), Encoded.end());
      }
      uint64_t FileLength = FileHeader + Data.size();
      // Too long for the 24-bit size: go round again, since 8 more header bytes also change the
      // padding and the data offsets.
      if (FileHeader == 24 && FileLength >= kMaxSize24) {
        continue;
      }
      Bytes Header(FileHeader, 0);
      Put(Header, 0, File.Name.data(), 16);
      Header[18] = File.Type;
      Header[19] = uint8_t((File.Checksum ? kFileAttributeChecksum : 0) |
                           (FileHeader == 32 ? kFileAttributeLarge : 0) | Alignment.Attributes);
      if (FileHeader == 32) {
        Header[20] = Header[21] = Header[22] = 0;
        Put(Header, 24, FileLength);
      } else {
        Header[20] = uint8_t(FileLength);
        Header[21] = uint8_t(FileLength >> 8);
        Header[22] = uint8_t(FileLength >> 16);
      }
      if (PadSize != 0) {
        Bytes PadFile(PadSize, Erased);
        std::fill_n(PadFile.begin(), 24, 0);
        PadFile[18] = kFileTypePad;
        PadFile[20] = uint8_t(PadSize);
        PadFile[21] = uint8_t(PadSize >> 8);
        PadFile[22] = uint8_t(PadSize >> 16);
        Volume.insert(Volume.end(), PadFile.begin(), PadFile.end());
        FileRanges.push_back({Free, 24, false});
      }
      Volume.insert(Volume.end(), Header.begin(), Header.end());
      Volume.insert(Volume.end(), Data.begin(), Data.end());
      FileRanges.push_back({FileStart, FileHeader, File.Checksum});
      Placements.insert(Placements.end(), Placed.begin(), Placed.end());
      break;
    }
  }
  Pad(Volume, 8, Erased);
  // The block map counts whole blocks, so 5000 bytes become 8192.
  uint64_t Length = std::max<uint64_t>(Volume.size(), Spec.MinimumSize);
  Length = (Length + kBlockSize - 1) / kBlockSize * kBlockSize;
  Volume.resize(Length, Erased);

  // Data placed where it runs, then the checksums over the final bytes.
  for (const Placement &Placed : Placements) {
    const SectionSpec &Section = Spec.Files[Placed.File].Sections[Placed.Section];
    if (Section.Place) {
      Bytes Final = Section.Place(Placed.DataOffset);
      // File lengths and later offsets are already settled, so a callback may change bytes but not
      // their number.
      if (Final.size() != Placed.DataSize) {
        throw std::runtime_error("placed section data changed its size");
      }
      Put(Volume, Placed.DataOffset, Final.data(), Final.size());
    }
  }
  for (auto [Start, HeaderSize, Checksum] : FileRanges) {
    uint64_t Large = 0;
    // For a short header this copies nothing, as the length is not stored at 24 there.
    std::memcpy(&Large, Volume.data() + Start + 24, HeaderSize == 32 ? 8 : 0);
    uint64_t FileLength = HeaderSize == 32
                              ? Large
                              : uint64_t(Volume[Start + 20]) | uint64_t(Volume[Start + 21]) << 8 |
                                    uint64_t(Volume[Start + 22]) << 16;
    uint8_t DataSum = 0;
    for (uint64_t Byte = HeaderSize; Byte < FileLength; Byte++) {
      DataSum = uint8_t(DataSum + Volume[Start + Byte]);
    }
    // The header sum is taken with both checksums and the state as zero, so they are cleared first
    // and written only after the sum. A sum of 0x35 is stored as 0xCB, which brings the total to 0
    // modulo 256.
    Volume[Start + 16] = 0;
    Volume[Start + 17] = 0;
    Volume[Start + 23] = 0;
    uint8_t HeaderSum = 0;
    for (size_t Byte = 0; Byte < HeaderSize; Byte++) {
      HeaderSum = uint8_t(HeaderSum + Volume[Start + Byte]);
    }
    Volume[Start + 16] = uint8_t(0 - HeaderSum);
    Volume[Start + 17] = Checksum ? uint8_t(0 - DataSum) : 0xAA;
    // On flash that erases to ones, a state bit is set by clearing it, so 0x07 is stored as 0xF8.
    Volume[Start + 23] = Spec.ErasePolarity ? uint8_t(~kStateDataValid) : kStateDataValid;
  }

  Put(Volume, 16, Spec.Ffs3 ? kFfs3 : kFfs2, 16);
  Put(Volume, 32, Length);
  Put(Volume, 40, uint32_t(0x4856465F));  // "_FVH"
  uint32_t Attributes = kAttributeMemoryMapped |
                        (Spec.ErasePolarity ? kAttributeErasePolarity : 0) |
                        (uint32_t(VolumeAlignmentLog2) << 16);
  Put(Volume, 44, Attributes);
  Put(Volume, 48, uint16_t(HeaderLength));
  Put(Volume, 52, uint16_t(Spec.Name ? HeaderLength : 0));  // ExtHeaderOffset
  Volume[55] = 2;                                           // Revision
  Put(Volume, 56, uint32_t(Length / kBlockSize));
  Put(Volume, 60, uint32_t(kBlockSize));
  Put(Volume, 64, uint64_t(0));
  // Summed as little-endian 16-bit words while the checksum field at 50 is still zero, so the
  // other header fields must be written before this. Only the first 72 bytes count; the extension
  // header is left out.
  uint16_t Sum = 0;
  for (size_t Byte = 0; Byte < HeaderLength; Byte += 2) {
    Sum = uint16_t(Sum + (Volume[Byte] | Volume[Byte + 1] << 8));
  }
  Put(Volume, 50, uint16_t(0 - Sum));
  return Volume;
}

}  // namespace kest::fvbuild
