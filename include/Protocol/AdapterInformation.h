// The adapter information protocol of a network device and the information types the dump
// knows (UEFI 2.10, 11.12).
#pragma once

#include "Uefi/BaseType.h"

// Declares how a network adapter's properties are queried by GUID. GetSupportedTypes lists the
// type GUIDs an adapter offers, and GetInformation takes one of them and returns an untyped block
// with its size. The GUID alone tells which of the records below the block holds, so check the
// size before casting.
inline constexpr EFI_GUID gEfiAdapterInformationProtocolGuid = {
    0xE5DD1403, 0xD622, 0xC24E, {0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02}};
inline constexpr EFI_GUID gEfiAdapterInfoMediaStateGuid = {
    0xD7C74207, 0xA831, 0x4A26, {0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6}};
inline constexpr EFI_GUID gEfiAdapterInfoNetworkBootGuid = {
    0x1FBD2960, 0x4130, 0x41E5, {0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C}};
inline constexpr EFI_GUID gEfiAdapterInfoSanMacAddressGuid = {
    0x114DA5EF, 0x2CF1, 0x4E12, {0x9B, 0xBB, 0xC4, 0x70, 0xB5, 0x52, 0x05, 0xD9}};
inline constexpr EFI_GUID gEfiAdapterInfoUndiIpv6SupportGuid = {
    0x4BD56BE3, 0x4975, 0x4D8A, {0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D}};

// This status is data inside the block; GetInformation's own return value tells only whether the
// query worked.
struct EFI_ADAPTER_INFO_MEDIA_STATE {
  EFI_STATUS MediaState;
};

// One-byte flags packed without padding; the block is read by position, so a new flag in the
// middle would shift those after it.
struct EFI_ADAPTER_INFO_NETWORK_BOOT {
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
};
static_assert(sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT) == 8);

// The field has a fixed 32 bytes, though an Ethernet address fills only the first 6.
struct EFI_ADAPTER_INFO_SAN_MAC_ADDRESS {
  UINT8 SanMacAddress[32];  // EFI_MAC_ADDRESS
};

struct EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT {
  BOOLEAN Ipv6Support;
};

struct EFI_ADAPTER_INFORMATION_PROTOCOL;

// The caller frees *InformationBlock and *InfoTypesBuffer.
using EFI_ADAPTER_INFO_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                       EFI_GUID *InformationType,
                                                       VOID **InformationBlock,
                                                       UINTN *InformationBlockSize);
using EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES =
    EFI_STATUS(EFIAPI *)(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **InfoTypesBuffer,
                         UINTN *InfoTypesBufferCount);

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  [[nodiscard]] EFI_ADAPTER_INFO_GET_INFO GetInformation;
  // Left untyped, so it can't be called without a cast; it must stay to keep GetSupportedTypes at
  // offset 16.
  VOID *SetInformation;
  [[nodiscard]] EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};
static_assert(sizeof(EFI_ADAPTER_INFORMATION_PROTOCOL) == 24);
