// The master boot record of a PC disk and its four partition records (UEFI 2.10, 5.2.1).
#pragma once

#include "Base.h"

inline constexpr UINT16 MBR_SIGNATURE = 0xAA55;
inline constexpr UINTN MAX_MBR_PARTITIONS = 4;

// Partition types (OSIndicator) that firmware treats specially.
inline constexpr UINT8 EXTENDED_DOS_PARTITION = 0x05;
inline constexpr UINT8 EXTENDED_WINDOWS_PARTITION = 0x0F;
inline constexpr UINT8 PMBR_GPT_PARTITION = 0xEE;
inline constexpr UINT8 EFI_PARTITION = 0xEF;

#pragma pack(push, 1)

// The LBA fields are little-endian 32-bit values at odd offsets, hence the byte arrays.
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);
static_assert(offsetof(MBR_PARTITION_RECORD, OSIndicator) == 4 &&
              offsetof(MBR_PARTITION_RECORD, StartingLBA) == 8);
static_assert(offsetof(MBR_PARTITION_RECORD, SizeInLBA) == 12);

struct MASTER_BOOT_RECORD {
  UINT8 BootStrapCode[440];
  UINT8 UniqueMbrSignature[4];
  UINT8 Unknown[2];
  MBR_PARTITION_RECORD Partition[MAX_MBR_PARTITIONS];
  UINT16 Signature;
};
static_assert(sizeof(MASTER_BOOT_RECORD) == 512);
static_assert(offsetof(MASTER_BOOT_RECORD, UniqueMbrSignature) == 440);
static_assert(offsetof(MASTER_BOOT_RECORD, Partition) == 446 &&
              offsetof(MASTER_BOOT_RECORD, Signature) == 510);

#pragma pack(pop)
