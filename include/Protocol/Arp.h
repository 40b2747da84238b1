// The ARP protocol and its service binding: address resolution on one network interface, with
// a cache of resolved entries (UEFI 2.10, 29.1).
#pragma once

#include "Protocol/ServiceBinding.h"
#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiArpServiceBindingProtocolGuid = {
    0xF44C00EE, 0x1F2C, 0x4A00, {0xAA, 0x09, 0x1C, 0x9F, 0x3E, 0x08, 0x00, 0xA3}};
inline constexpr EFI_GUID gEfiArpProtocolGuid = {
    0xF4B427BB, 0xBA21, 0x4F16, {0xBC, 0x4E, 0x43, 0xE4, 0x16, 0xAB, 0x61, 0x9C}};

struct EFI_ARP_CONFIG_DATA {
  // The EtherType of the protocol addresses, 0x0800 for IPv4.
  UINT16 SwAddressType;
  UINT8 SwAddressLength;
  // The station's own protocol address, SwAddressLength bytes in network order.
  VOID *StationAddress;
  // In 100-ns units; 0 for the driver's defaults.
  UINT32 EntryTimeOut;
  UINT32 RetryCount;
  UINT32 RetryTimeOut;
};
static_assert(sizeof(EFI_ARP_CONFIG_DATA) == 32);
static_assert(offsetof(EFI_ARP_CONFIG_DATA, StationAddress) == 8);
static_assert(offsetof(EFI_ARP_CONFIG_DATA, EntryTimeOut) == 16);
static_assert(offsetof(EFI_ARP_CONFIG_DATA, RetryTimeOut) == 24);

// One cache entry as Find returns them: this record, the hardware address, the protocol address.
struct EFI_ARP_FIND_DATA {
  UINT32 Size;
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12);

struct EFI_ARP_PROTOCOL;

using EFI_ARP_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This,
                                               EFI_ARP_CONFIG_DATA *ConfigData);
using EFI_ARP_ADD = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag,
                                         VOID *TargetSwAddress, VOID *TargetHwAddress,
                                         UINT32 TimeoutValue, BOOLEAN Overwrite);
// *Entries is pool memory that the caller frees.
using EFI_ARP_FIND = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress,
                                          VOID *AddressBuffer, UINT32 *EntryLength,
                                          UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                          BOOLEAN Refresh);
using EFI_ARP_DELETE = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress,
                                            VOID *AddressBuffer);
using EFI_ARP_FLUSH = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This);
// EFI_SUCCESS with the address already known; EFI_NOT_READY while a request is out, after which
// ResolvedEvent (when given) is signalled with TargetHwAddress filled, or left as it was when
// no answer came.
using EFI_ARP_REQUEST = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress,
                                             EFI_EVENT ResolvedEvent, VOID *TargetHwAddress);
using EFI_ARP_CANCEL = EFI_STATUS(EFIAPI *)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress,
                                            EFI_EVENT ResolvedEvent);

struct EFI_ARP_PROTOCOL {
  [[nodiscard]] EFI_ARP_CONFIGURE Configure;
  [[nodiscard]] EFI_ARP_ADD Add;
  [[nodiscard]] EFI_ARP_FIND Find;
  [[nodiscard]] EFI_ARP_DELETE Delete;
  [[nodiscard]] EFI_ARP_FLUSH Flush;
  [[nodiscard]] EFI_ARP_REQUEST Request;
  [[nodiscard]] EFI_ARP_CANCEL Cancel;
};
static_assert(sizeof(EFI_ARP_PROTOCOL) == 56);
