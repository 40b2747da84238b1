// The GUID partition table: its header, its entries and the partition types that firmware
// knows (UEFI 2.10, 5.3).
#pragma once

#include "Uefi/SystemTable.h"

// "EFI PART" read as a little-endian 64-bit value.
inline constexpr UINT64 EFI_PTAB_HEADER_ID = SIGNATURE_64('E', 'F', 'I', ' ', 'P', 'A', 'R', 'T');
inline constexpr UINT32 EFI_GPT_REVISION = 0x00010000;
inline constexpr EFI_LBA PRIMARY_PART_HEADER_LBA = 1;

inline constexpr EFI_GUID gEfiPartTypeUnusedGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr EFI_GUID gEfiPartTypeSystemPartGuid = {
    0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
inline constexpr EFI_GUID gEfiPartTypeLegacyMbrGuid = {
    0x024DEE41, 0x33E7, 0x11D3, {0x9D, 0x69, 0x00, 0x08, 0xC7, 0x81, 0xF3, 0x9F}};

// Partition entry attribute bits.
inline constexpr UINT64 EFI_PART_REQUIRED_TO_FUNCTION = BIT0;
inline constexpr UINT64 EFI_PART_NO_BLOCK_IO_PROTOCOL = BIT1;
inline constexpr UINT64 EFI_PART_LEGACY_BIOS_BOOTABLE = BIT2;

#pragma pack(push, 1)

// Header.HeaderSize counts these 92 bytes; the rest of the block is zero.
struct EFI_PARTITION_TABLE_HEADER {
  EFI_TABLE_HEADER Header;
  EFI_LBA MyLBA;
  EFI_LBA AlternateLBA;
  EFI_LBA FirstUsableLBA;
  EFI_LBA LastUsableLBA;
  EFI_GUID DiskGUID;
  EFI_LBA PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCRC32;
};
static_assert(sizeof(EFI_PARTITION_TABLE_HEADER) == 92);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, MyLBA) == 24);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, DiskGUID) == 56);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA) == 72);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, NumberOfPartitionEntries) == 80);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryArrayCRC32) == 88);

// SizeOfPartitionEntry may be larger (128 x 2^n); these are the first 128 bytes of each entry.
struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);
static_assert(offsetof(EFI_PARTITION_ENTRY, StartingLBA) == 32 &&
              offsetof(EFI_PARTITION_ENTRY, Attributes) == 48);
static_assert(offsetof(EFI_PARTITION_ENTRY, PartitionName) == 56);

#pragma pack(pop)
