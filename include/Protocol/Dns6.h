// The DNS6 protocol and its service binding: host names to IPv6 addresses and back (UEFI 2.10,
// 29.4).
#pragma once

#include <stddef.h>

#include "Protocol/ServiceBinding.h"
#include "Uefi/BaseType.h"

// Fixes the binary interface between a DNS6 driver and its callers. The service binding GUID leads
// to the creation of a child instance, and the second GUID names the protocol on that child. A
// caller gives its settings to Configure, then starts a lookup with a completion token; the answer
// arrives through the token once its event is signalled. Poll moves pending network work along,
// Cancel withdraws a token, and GetModeData reports the settings, servers and cache.
inline constexpr EFI_GUID gEfiDns6ServiceBindingProtocolGuid = {
    0x7F1647C8, 0xB76E, 0x44B2, {0xA5, 0x65, 0xF7, 0x0F, 0xF1, 0x9C, 0xD1, 0x9E}};
inline constexpr EFI_GUID gEfiDns6ProtocolGuid = {
    0xCA37BC1F, 0xA327, 0x4AE9, {0x82, 0x8A, 0x8C, 0x40, 0xD8, 0x50, 0x6A, 0x17}};

struct EFI_DNS6_CONFIG_DATA {
  BOOLEAN EnableDnsCache;
  // 17 (UDP) or 6 (TCP).
  UINT8 Protocol;
  EFI_IPv6_ADDRESS StationIp;
  UINT16 LocalPort;
  // Number of addresses behind DnsServerList; the pointer carries no length, so the two must be
  // set together.
  UINT32 DnsServerCount;
  EFI_IPv6_ADDRESS *DnsServerList;
  UINT32 RetryCount;
  UINT32 RetryInterval;
};
static_assert(sizeof(EFI_DNS6_CONFIG_DATA) == 40);
// StationIp starts at offset 2 because the address needs no wider alignment; 2 + 16 puts LocalPort
// at 18, and the count at 20 ends at 24, where the pointer is already aligned.
static_assert(offsetof(EFI_DNS6_CONFIG_DATA, LocalPort) == 18 &&
              offsetof(EFI_DNS6_CONFIG_DATA, DnsServerList) == 24);

struct EFI_DNS6_CACHE_ENTRY {
  CHAR16 *HostName;
  EFI_IPv6_ADDRESS *IpAddress;
  UINT32 Timeout;
};
// 8 + 8 + 4 is 20; four bytes of tail padding keep the pointers aligned from one entry of
// DnsCacheList to the next.
static_assert(sizeof(EFI_DNS6_CACHE_ENTRY) == 24);

struct EFI_DNS6_MODE_DATA {
  EFI_DNS6_CONFIG_DATA DnsConfigData;
  UINT32 DnsServerCount;
  EFI_IPv6_ADDRESS *DnsServerList;
  UINT32 DnsCacheCount;
  EFI_DNS6_CACHE_ENTRY *DnsCacheList;
};
static_assert(sizeof(EFI_DNS6_MODE_DATA) == 72);

// Pool memory of the driver's that the caller frees: the record and its list.
struct DNS6_HOST_TO_ADDR_DATA {
  UINT32 IpCount;
  EFI_IPv6_ADDRESS *IpList;
};
struct DNS6_ADDR_TO_HOST_DATA {
  CHAR16 *HostName;
};
static_assert(sizeof(DNS6_HOST_TO_ADDR_DATA) == 16);

// The driver writes to the token after the call has returned, so the token must stay in place
// until its event is signalled or it is cancelled.
struct EFI_DNS6_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  // The pointers share one 8-byte slot, so the call that took the token decides which to read:
  // H2AData for HostNameToIp, A2HData for IpToHostName, GLookupDATA for GeneralLookUp.
  union {
    DNS6_HOST_TO_ADDR_DATA *H2AData;
    DNS6_ADDR_TO_HOST_DATA *A2HData;
    VOID *GLookupDATA;
  } RspData;
};
static_assert(sizeof(EFI_DNS6_COMPLETION_TOKEN) == 32 &&
              offsetof(EFI_DNS6_COMPLETION_TOKEN, RspData) == 24);

struct EFI_DNS6_PROTOCOL;

using EFI_DNS6_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This,
                                                    EFI_DNS6_MODE_DATA *DnsModeData);
using EFI_DNS6_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This,
                                                EFI_DNS6_CONFIG_DATA *DnsConfigData);
using EFI_DNS6_HOST_NAME_TO_IP = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This, CHAR16 *HostName,
                                                      EFI_DNS6_COMPLETION_TOKEN *Token);
using EFI_DNS6_IP_TO_HOST_NAME = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This,
                                                      EFI_IPv6_ADDRESS IpAddress,
                                                      EFI_DNS6_COMPLETION_TOKEN *Token);
using EFI_DNS6_GENERAL_LOOKUP = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This, CHAR8 *QName,
                                                     UINT16 QType, UINT16 QClass,
                                                     EFI_DNS6_COMPLETION_TOKEN *Token);
using EFI_DNS6_UPDATE_DNS_CACHE = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This, BOOLEAN DeleteFlag,
                                                       BOOLEAN Override,
                                                       EFI_DNS6_CACHE_ENTRY DnsCacheEntry);
using EFI_DNS6_POLL = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This);
using EFI_DNS6_CANCEL = EFI_STATUS(EFIAPI *)(EFI_DNS6_PROTOCOL *This,
                                             EFI_DNS6_COMPLETION_TOKEN *Token);

struct EFI_DNS6_PROTOCOL {
  [[nodiscard]] EFI_DNS6_GET_MODE_DATA GetModeData;
  [[nodiscard]] EFI_DNS6_CONFIGURE Configure;
  [[nodiscard]] EFI_DNS6_HOST_NAME_TO_IP HostNameToIp;
  [[nodiscard]] EFI_DNS6_IP_TO_HOST_NAME IpToHostName;
  [[nodiscard]] EFI_DNS6_GENERAL_LOOKUP GeneralLookUp;
  [[nodiscard]] EFI_DNS6_UPDATE_DNS_CACHE UpdateDnsCache;
  [[nodiscard]] EFI_DNS6_POLL Poll;
  [[nodiscard]] EFI_DNS6_CANCEL Cancel;
};
static_assert(sizeof(EFI_DNS6_PROTOCOL) == 64);
