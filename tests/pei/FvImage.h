// Firmware volumes built in memory for tests and fuzzers: sections, files with their checksums
// and states, and the volume header with its checksum.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Pi/FirmwareFile.h"
#include "Pi/FirmwareVolume.h"

namespace kest::test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes &To, const void *Data, size_t Size) {
  To.insert(To.end(), (const uint8_t *)Data, (const uint8_t *)Data + Size);
}

// Adds nothing when the size is already a multiple of Alignment. The offset counts from the start
// of To, so the alignment holds in a larger image only if To itself lands on such a boundary.
inline void PadTo(Bytes &To, size_t Alignment, uint8_t Fill = 0) {
  while (To.size() % Alignment != 0) {
    To.push_back(Fill);
  }
}

// One section; Large uses the 8-byte header.
inline Bytes Section(uint8_t Type, const Bytes &Data, bool Large = false) {
  Bytes Out;
  // The length counts the header too: 10 data bytes give 14, or 18 with Large.
  uint32_t Length = uint32_t(Data.size() + (Large ? 8 : 4));
  // All ones in the 24-bit size field send a reader to the 32-bit length that follows the type
  // byte.
  uint32_t Field = Large ? 0xFFFFFF : Length;
  uint8_t Header[4] = {uint8_t(Field), uint8_t(Field >> 8), uint8_t(Field >> 16), Type};
  Append(Out, Header, 4);
  if (Large) {
    Append(Out, &Length, 4);
  }
  Append(Out, Data.data(), Data.size());
  return Out;
}

// Sections one after the other, each 4-byte aligned.
inline Bytes Sections(std::initializer_list<Bytes> List) {
  Bytes Out;
  for (const Bytes &One : List) {
    // Padding goes in front of a section, so no section's length counts it and the last one gets
    // none behind it.
    PadTo(Out, 4);
    Append(Out, One.data(), One.size());
  }
  return Out;
}

inline Bytes GuidedSection(const EFI_GUID &Definition, uint16_t Attributes, const Bytes &Inner) {
  Bytes Data;
  Append(Data, &Definition, 16);
  // Counted from the start of the section: 4 bytes of header, 16 of GUID, 2 each for this offset
  // and the attributes.
  uint16_t DataOffset = 24;
  Append(Data, &DataOffset, 2);
  Append(Data, &Attributes, 2);
  Append(Data, Inner.data(), Inner.size());
  return Section(EFI_SECTION_GUID_DEFINED, Data);
}

struct FileSpec {
  EFI_GUID Name;
  uint8_t Type;
  Bytes Data;
  // Names the highest state reached; File sets the lower bits and applies the erase polarity.
  uint8_t State = EFI_FILE_DATA_VALID;
  uint8_t Attributes = FFS_ATTRIB_CHECKSUM;
  bool Large = false;
  bool BadChecksum = false;
};

inline Bytes File(const FileSpec &Spec, bool Polarity) {
  EFI_FFS_FILE_HEADER2 Header = {};
  Header.Name = Spec.Name;
  Header.Type = Spec.Type;
  Header.Attributes = uint8_t(Spec.Attributes | (Spec.Large ? FFS_ATTRIB_LARGE_FILE : 0));
  size_t HeaderLength = Spec.Large ? 32 : 24;
  uint64_t Length = HeaderLength + Spec.Data.size();
  if (Spec.Large) {
    Header.ExtendedSize = Length;
  } else {
    Header.Size[0] = uint8_t(Length);
    Header.Size[1] = uint8_t(Length >> 8);
    Header.Size[2] = uint8_t(Length >> 16);
  }
  // Summed while State and both checksum bytes are still zero, so a reader must also leave State
  // and the file checksum out. Filling either in earlier would change the header checksum.
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < HeaderLength; Index++) {
    Sum = uint8_t(Sum + ((uint8_t *)&Header)[Index]);
  }
  Header.IntegrityCheck.Checksum.Header = uint8_t(0 - Sum);
  if ((Spec.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    uint8_t DataSum = 0;
    for (uint8_t Byte : Spec.Data) {
      DataSum = uint8_t(DataSum + Byte);
    }
    Header.IntegrityCheck.Checksum.File = uint8_t(0 - DataSum);
  } else {
    Header.IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
  }
  if (Spec.BadChecksum) {
    Header.IntegrityCheck.Checksum.File ^= 0x5A;
  }
  // States accumulate: every lower state bit is set too.
  uint8_t State = Spec.State == 0 ? 0 : uint8_t(Spec.State | (Spec.State - 1));
  // For example, EFI_FILE_DATA_VALID (0x04) has become 0x07 here, and is stored as 0xF8 where
  // erased bits are ones.
  Header.State = Polarity ? uint8_t(~State) : State;
  Bytes Out;
  Append(Out, &Header, HeaderLength);
  Append(Out, Spec.Data.data(), Spec.Data.size());
  return Out;
}

struct VolumeSpec {
  EFI_GUID Format = gEfiFirmwareFileSystem2Guid;
  uint32_t Attributes = EFI_FVB2_MEMORY_MAPPED;
  std::vector<FileSpec> Files;
  size_t Spare = 64;  // erased bytes after the last file
};

// 56 bytes of fixed fields and two 8-byte block map entries, the second being the terminator.
inline constexpr size_t kFvHeaderLength = 72;

// Needs HeaderLength already set, even and within the buffer. Call it again after changing any
// header field.
inline void FixFvChecksum(Bytes &Volume) {
  auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Volume.data();
  Header->Checksum = 0;
  uint16_t Sum = 0;
  for (size_t Index = 0; Index < Header->HeaderLength; Index += 2) {
    uint16_t Word;
    std::memcpy(&Word, Volume.data() + Index, 2);
    Sum = uint16_t(Sum + Word);
  }
  Header->Checksum = uint16_t(0 - Sum);
}

inline Bytes Volume(const VolumeSpec &Spec) {
  bool Polarity = (Spec.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  uint8_t Erased = Polarity ? 0xFF : 0x00;
  Bytes Out(kFvHeaderLength, 0);
  for (const FileSpec &One : Spec.Files) {
    PadTo(Out, 8, Erased);
    Bytes Encoded = File(One, Polarity);
    Append(Out, Encoded.data(), Encoded.size());
  }
  PadTo(Out, 8, Erased);
  Out.resize(Out.size() + Spec.Spare, Erased);
  // Taken only after the last resize, which may move the buffer.
  auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)Out.data();
  Header->FileSystemGuid = Spec.Format;
  Header->FvLength = Out.size();
  Header->Signature = EFI_FVH_SIGNATURE;
  Header->Attributes = Spec.Attributes;
  Header->HeaderLength = kFvHeaderLength;
  Header->Revision = EFI_FVH_REVISION;
  auto *Blocks = (EFI_FV_BLOCK_MAP_ENTRY *)(Out.data() + 56);
  // A single 30-byte file ends at 102, is padded to 104 and gets 64 spare bytes: 168 bytes, or 21
  // blocks of 8.
  Blocks[0] = {uint32_t(Out.size() / 8), 8};
  Blocks[1] = {0, 0};
  FixFvChecksum(Out);
  return Out;
}

}  // namespace kest::test
