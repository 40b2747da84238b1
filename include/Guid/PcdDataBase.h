// The configuration database image that the build writes for each phase, and that PEI copies
// into its HOB and DXE takes over: header, token words, Ex map, variable heads, names and SKU
// delta records. Offsets are from the start of the database; integers are little-endian.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gPcdDataBaseSignatureGuid = {
    0x3C7D193C, 0x682C, 0x4C14, {0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E}};
inline constexpr UINT32 PCD_DB_BUILD_VERSION = 7;

// An image in a firmware file section is only 4-byte aligned.
#pragma pack(push, 4)
struct PCD_DB_IMAGE {
  EFI_GUID Signature;
  UINT32 BuildVersion;
  UINT32 Length;              // header, tables and initialised data
  UINT64 SystemSkuId;         // the SKU in force; 0 is the default SKU
  UINT32 LengthForAllSkus;    // Length plus the SKU delta records after it
  UINT32 UninitDataBaseSize;  // zeroed bytes after Length in a working copy
  UINT32 LocalTokenNumberTableOffset;
  UINT32 ExMapTableOffset;
  UINT32 GuidTableOffset;
  UINT32 StringTableOffset;
  UINT32 SizeTableOffset;
  UINT32 SkuIdTableOffset;
  UINT32 PcdNameTableOffset;  // 0: no names
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;
  UINT16 GuidTableCount;
  UINT8 Reserved[6];
};
#pragma pack(pop)
static_assert(sizeof(PCD_DB_IMAGE) == 80);
static_assert(offsetof(PCD_DB_IMAGE, BuildVersion) == 16);
static_assert(offsetof(PCD_DB_IMAGE, SystemSkuId) == 24);
static_assert(offsetof(PCD_DB_IMAGE, LengthForAllSkus) == 32);
static_assert(offsetof(PCD_DB_IMAGE, LocalTokenNumberTableOffset) == 40);
static_assert(offsetof(PCD_DB_IMAGE, PcdNameTableOffset) == 64);
static_assert(offsetof(PCD_DB_IMAGE, LocalTokenCount) == 68);
static_assert(offsetof(PCD_DB_IMAGE, GuidTableCount) == 72);

// The token word: storage kind, datum size and the boolean bit around the storage offset.
inline constexpr UINT32 PCD_TYPE_SHIFT = 28;
inline constexpr UINT32 PCD_TYPE_DATA = 0x0U << PCD_TYPE_SHIFT;
inline constexpr UINT32 PCD_TYPE_STRING = 0x1U << PCD_TYPE_SHIFT;
inline constexpr UINT32 PCD_TYPE_VPD = 0x4U << PCD_TYPE_SHIFT;
inline constexpr UINT32 PCD_TYPE_HII = 0x8U << PCD_TYPE_SHIFT;
inline constexpr UINT32 PCD_TYPE_ALL_SET =
    PCD_TYPE_DATA | PCD_TYPE_STRING | PCD_TYPE_VPD | PCD_TYPE_HII;
inline constexpr UINT32 PCD_STORAGE_KIND_MASK = 0xD0000000;
inline constexpr UINT32 PCD_DATUM_TYPE_SHIFT = 24;
inline constexpr UINT32 PCD_DATUM_TYPE_MASK = 0x0F000000;
inline constexpr UINT32 PCD_DATUM_TYPE_POINTER = 0x0U << PCD_DATUM_TYPE_SHIFT;
inline constexpr UINT32 PCD_DATUM_TYPE_UINT8 = 0x1U << PCD_DATUM_TYPE_SHIFT;
inline constexpr UINT32 PCD_DATUM_TYPE_UINT16 = 0x2U << PCD_DATUM_TYPE_SHIFT;
inline constexpr UINT32 PCD_DATUM_TYPE_UINT32 = 0x4U << PCD_DATUM_TYPE_SHIFT;
inline constexpr UINT32 PCD_DATUM_TYPE_UINT64 = 0x8U << PCD_DATUM_TYPE_SHIFT;
inline constexpr UINT32 PCD_DATUM_TYPE_UINT8_BOOLEAN = 0x1U << 20;
inline constexpr UINT32 PCD_DATABASE_OFFSET_MASK = 0x20EFFFFF;

inline constexpr UINT32 PcdStorageKind(UINT32 LocalTokenNumber) {
  return LocalTokenNumber & PCD_STORAGE_KIND_MASK;
}
inline constexpr UINT32 PcdDatumSize(UINT32 LocalTokenNumber) {
  return (LocalTokenNumber & PCD_DATUM_TYPE_MASK) >> PCD_DATUM_TYPE_SHIFT;
}
inline constexpr UINT32 PcdStorageOffset(UINT32 LocalTokenNumber) {
  return LocalTokenNumber & PCD_DATABASE_OFFSET_MASK;
}
inline constexpr bool PcdIsHii(UINT32 LocalTokenNumber) {
  return (LocalTokenNumber & PCD_TYPE_HII) != 0;
}

struct PCD_EX_MAP_ENTRY {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;  // PEI: the local number; DXE: the number over both databases
  UINT16 ExGuidIndex;  // into the GUID table of the same database
};
static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8);

// What a variable-backed token's storage holds.
struct PCD_VARIABLE_HEAD {
  UINT32 StringIndex;         // the UCS-2 variable name in the string table
  UINT32 DefaultValueOffset;  // the default; for a string default, where its string offset is
  UINT16 GuidTableIndex;      // the variable's vendor GUID
  UINT16 Offset;              // where the value lies in the variable's data
  UINT32 Attributes;          // to write the variable with; 0: the writer chooses
  UINT32 Property;            // bit 0: lock the variable
};
static_assert(sizeof(PCD_VARIABLE_HEAD) == 20);
static_assert(offsetof(PCD_VARIABLE_HEAD, GuidTableIndex) == 8);
static_assert(offsetof(PCD_VARIABLE_HEAD, Offset) == 10);
static_assert(offsetof(PCD_VARIABLE_HEAD, Attributes) == 12);
static_assert(offsetof(PCD_VARIABLE_HEAD, Property) == 16);
inline constexpr UINT32 PCD_VARIABLE_PROPERTY_LOCK = 0x1;

// Maximum and current size of a buffer token.
struct PCD_SIZE_PAIR {
  UINT16 MaxSize;
  UINT16 CurrentSize;
};
static_assert(sizeof(PCD_SIZE_PAIR) == 4);

struct PCD_NAME_ENTRY {
  UINT32 SpaceNameOffset;
  UINT32 TokenNameOffset;
};
static_assert(sizeof(PCD_NAME_ENTRY) == 8);

// A SKU's changes to the default database; its 32-bit deltas follow the 20-byte head.
struct PCD_SKU_DELTA {
  UINT64 SkuId;
  UINT64 SkuIdCompared;
  UINT32 Length;  // of the whole record
};
inline constexpr UINT32 PCD_SKU_DELTA_HEAD_SIZE = 20;
static_assert(offsetof(PCD_SKU_DELTA, Length) == 16);

// One delta: the low 24 bits a database offset, the high 8 bits the byte to store.
inline constexpr UINT32 PcdDeltaOffset(UINT32 Delta) { return Delta & 0x00FFFFFF; }
inline constexpr UINT8 PcdDeltaValue(UINT32 Delta) { return UINT8(Delta >> 24); }

// The token space of the database's own tokens: the default-store id, the default-value
// buffer and the VPD base.
inline constexpr EFI_GUID gEfiVurmModulePkgTokenSpaceGuid = {
    0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
inline constexpr UINTN kPcdDefaultStoreIdExToken = 0x30004;
inline constexpr UINTN kPcdDefaultValueBufferExToken = 0x30005;
inline constexpr UINTN kPcdVpdBaseExToken = 0x30006;
