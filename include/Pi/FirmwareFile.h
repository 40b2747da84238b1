// Firmware file system files and sections (PI 1.8, volume 3, 2.2 and 3.2.3 - 3.2.5).
#pragma once

#include "Uefi/BaseType.h"

using EFI_FV_FILETYPE = UINT8;
using EFI_FFS_FILE_ATTRIBUTES = UINT8;
using EFI_FFS_FILE_STATE = UINT8;
using EFI_SECTION_TYPE = UINT8;

// A wildcard for searches, such as the SearchType of EFI_PEI_FFS_FIND_NEXT_FILE2, rather than a
// type for a stored file.
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEI_CORE = 0x04;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DXE_CORE = 0x05;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEIM = 0x06;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM = 0x0A;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
// A pad file only fills space, so that the data of the file after it lands on its required
// alignment.
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// Tells a reader to take EFI_FFS_FILE_HEADER2, so the contents start at byte 32 instead of 24.
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_LARGE_FILE = 0x01;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_FIXED = 0x04;
// A three-bit field in bits 3 to 5 that indexes a table of alignments and is not an exponent:
// Attributes 0x28 gives 0x28 >> 3 = 5, which means 4 KiB. FFS_ATTRIB_DATA_ALIGNMENT_2 switches the
// index to a second table of larger alignments.
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_CHECKSUM = 0x40;

// The state bits are set one after another as a file is written and later retired, and the highest
// one set is the current state. They count relative to the erased value of the flash: where erased
// bytes read 0xFF, State 0xF8 must be inverted to 0x07 first, whose highest bit is
// EFI_FILE_DATA_VALID.
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_VALID = 0x02;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_DATA_VALID = 0x04;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_DELETED = 0x10;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_INVALID = 0x20;

// The file checksum of a file whose attributes lack FFS_ATTRIB_CHECKSUM.
inline constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;
// The largest length three bytes can hold, one byte short of 16 MiB.
inline constexpr UINT32 FFS_MAX_SIZE_24 = 0x00FFFFFF;

// Two views of the same two bytes. On a little-endian machine Header is the low byte of
// Checksum16, so Header 0x12 and File 0xAA read as 0xAA12.
union EFI_FFS_INTEGRITY_CHECK {
  struct {
    // Makes the header bytes sum to zero modulo 256, with File and State counted as zero, because
    // State still changes after the header is written.
    UINT8 Header;
    UINT8 File;
  } Checksum;
  UINT16 Checksum16;
};
static_assert(sizeof(EFI_FFS_INTEGRITY_CHECK) == 2);

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  // Three separate bytes, to be read with FfsSize24; the length includes this header.
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23);

// A large file (FFS3 only): Size is zero and ExtendedSize holds the whole length.
struct EFI_FFS_FILE_HEADER2 {
  // The first 24 bytes match EFI_FFS_FILE_HEADER, so a reader can test Attributes through the
  // short header before it knows which form it has.
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
  UINT64 ExtendedSize;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32);
static_assert(offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24);

inline constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;
// Types 0x01 to 0x03 wrap further sections, so a search has to descend into them; those from 0x10
// up are leaves.
inline constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_DISPOSABLE = 0x03;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PIC = 0x11;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_COMPATIBILITY16 = 0x16;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_MM_DEPEX = 0x1C;

// A section whose 24-bit Size is 0xFFFFFF uses the long header form (FFS3 only).
struct EFI_COMMON_SECTION_HEADER {
  // The length includes the header but not the padding that brings the next section to a 4-byte
  // boundary: a section of 21 bytes is followed by one at offset 24.
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
  // Replaces Size as the whole section length, which is why the payload begins at byte 8 and not
  // 4.
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8);

inline constexpr UINT8 EFI_NOT_COMPRESSED = 0x00;
inline constexpr UINT8 EFI_STANDARD_COMPRESSION = 0x01;

// Packed: the compressed stream starts right after CompressionType.
struct __attribute__((packed)) EFI_COMPRESSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};
// 4 + 4 + 1 bytes; without packing the struct would be padded to 12 and sizeof would point past
// the start of the stream.
static_assert(sizeof(EFI_COMPRESSION_SECTION) == 9);

struct __attribute__((packed)) EFI_COMPRESSION_SECTION2 {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};
static_assert(sizeof(EFI_COMPRESSION_SECTION2) == 13);

// When set, the contents are unusable until a handler for the section's GUID has processed them;
// when clear, they can also be read as they stand from DataOffset.
inline constexpr UINT16 EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;
inline constexpr UINT16 EFI_GUIDED_SECTION_AUTH_STATUS_VALID = 0x02;

struct EFI_GUID_DEFINED_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  // Counted from the start of the section, common header included. Data specific to the GUID may
  // lie between this struct and DataOffset, so sizeof must not be used to find the contents.
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24);
static_assert(offsetof(EFI_GUID_DEFINED_SECTION, DataOffset) == 20);

struct EFI_GUID_DEFINED_SECTION2 {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION2) == 28);
static_assert(offsetof(EFI_GUID_DEFINED_SECTION2, DataOffset) == 24);

// Sizes held in the 24-bit little-endian fields of file and section headers.
constexpr UINT32 FfsSize24(const UINT8 Size[3]) {
  // The lowest byte comes first: {0x34, 0x12, 0x00} gives 0x1234. The parameter is really a
  // pointer, so the compiler does not check that three bytes are there.
  return (UINT32)Size[0] | ((UINT32)Size[1] << 8) | ((UINT32)Size[2] << 16);
}

// The file whose raw section lists the files the dispatcher runs first, in order.
inline constexpr EFI_GUID gPeiAprioriFileNameGuid = {
    0x1B45CC0A, 0x156A, 0x428A, {0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6}};
