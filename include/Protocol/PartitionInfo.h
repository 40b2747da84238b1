// What a partition is: its table kind, whether it is the EFI system partition, and its table
// entry (UEFI 2.10, 13.18).
#pragma once

#include "IndustryStandard/Gpt.h"
#include "IndustryStandard/Mbr.h"
#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiPartitionInfoProtocolGuid = {
    0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}};

inline constexpr UINT32 EFI_PARTITION_INFO_PROTOCOL_REVISION = 0x0001000;
inline constexpr UINT32 PARTITION_TYPE_OTHER = 0;
inline constexpr UINT32 PARTITION_TYPE_MBR = 1;
inline constexpr UINT32 PARTITION_TYPE_GPT = 2;

#pragma pack(push, 1)
struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
};
#pragma pack(pop)
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 16 + 128);
