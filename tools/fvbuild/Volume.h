// Firmware volumes in the FFS2 and FFS3 formats (PI 1.8, volume 3): sections, files with their
// checksums, states and data alignment, pad files, and the volume header with its checksum and
// block map.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tools/fvbuild/Guid.h"

namespace kest::fvbuild {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kFileTypeRaw = 0x01;
inline constexpr uint8_t kFileTypeFreeform = 0x02;
inline constexpr uint8_t kFileTypePeiCore = 0x04;
inline constexpr uint8_t kFileTypePeim = 0x06;
inline constexpr uint8_t kFileTypeCombinedPeimDriver = 0x08;
inline constexpr uint8_t kFileTypeFirmwareVolumeImage = 0x0B;
inline constexpr uint8_t kFileTypePad = 0xF0;

inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionTe = 0x12;
inline constexpr uint8_t kSectionFirmwareVolumeImage = 0x17;
inline constexpr uint8_t kSectionRaw = 0x19;
inline constexpr uint8_t kSectionPeiDepex = 0x1B;

struct SectionSpec {
  uint8_t Type = kSectionRaw;
  Bytes Data;
  // The section's data starts DataPhase bytes past a multiple of DataAlignment (a power of two)
  // from the volume start; an empty raw section of the right size is put in front when needed.
  // Above 8 bytes the file carries the alignment in its attributes, a pad file in front puts
  // its data there, and the volume's own alignment is raised to it.
  uint32_t DataAlignment = 4;
  uint32_t DataPhase = 0;
  // Called with the data's offset in the volume once the layout is fixed; returns the data
  // to store there, of the same size (an image rebased to where it will run).
  std::function<Bytes(uint64_t DataOffset)> Place;
};

struct FileSpec {
  EFI_GUID_BYTES Name{};
  uint8_t Type = kFileTypeFreeform;
  std::vector<SectionSpec> Sections;
  bool Checksum = true;  // attribute 0x40: a real data checksum rather than 0xAA
  // A raw file holds its data unsectioned: its one section's data is the file's body.
  bool Unsectioned = false;
};

struct VolumeSpec {
  bool Ffs3 = false;
  bool ErasePolarity = true;
  uint8_t AlignmentLog2 = 3;           // attribute bits 16-20
  std::optional<EFI_GUID_BYTES> Name;  // written in an extension header
  uint64_t MinimumSize = 0;
  std::vector<FileSpec> Files;
};

inline constexpr EFI_GUID_BYTES kAprioriFileName = {0x0A, 0xCC, 0x45, 0x1B, 0x6A, 0x15, 0x8A, 0x42,
                                                    0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6};

// One encoded section: the 4-byte header, or the 8-byte one for a large section (FFS3 only).
Bytes EncodeSection(uint8_t Type, const Bytes &Data, bool Ffs3);
// The a-priori file listing Names in order.
FileSpec AprioriFile(const std::vector<EFI_GUID_BYTES> &Names);
// The volume; throws std::runtime_error when something does not fit the format.
Bytes BuildVolume(const VolumeSpec &Spec);

}  // namespace kest::fvbuild
