// The DNS4 protocol and its service binding: host names to IPv4 addresses and back (UEFI 2.10,
// 29.4).
#pragma once

#include "Protocol/ServiceBinding.h"
#include "Uefi/BaseType.h"

// Lays down the binary contract of a DNS client for IPv4: its configuration, its cache entries and
// its lookups. A caller creates a child through the service binding, configures it, and passes a
// completion token to a lookup. The lookup finishes through that token: the driver sets Status and
// the response pointer and signals Event, so the token has to stay in place until then. Poll helps
// pending work along, and Cancel takes the token of a lookup to give up.
inline constexpr EFI_GUID gEfiDns4ServiceBindingProtocolGuid = {
    0xB625B186, 0xE063, 0x44F7, {0x89, 0x05, 0x6A, 0x74, 0xDC, 0x6F, 0x52, 0xB4}};
inline constexpr EFI_GUID gEfiDns4ProtocolGuid = {
    0xAE3D28CC, 0xE05B, 0x4FA1, {0xA0, 0x11, 0x7E, 0xB5, 0x5A, 0x3F, 0x14, 0x01}};

struct EFI_DNS4_CONFIG_DATA {
  UINTN DnsServerListCount;
  // An array of DnsServerListCount addresses.
  EFI_IPv4_ADDRESS *DnsServerList;
  BOOLEAN UseDefaultSetting;
  BOOLEAN EnableDnsCache;
  // 17 (UDP) or 6 (TCP).
  UINT8 Protocol;
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;
  UINT32 RetryCount;
  UINT32 RetryInterval;
};
static_assert(sizeof(EFI_DNS4_CONFIG_DATA) == 40);
// EFI_IPv4_ADDRESS has an alignment of 1, so StationIp follows the three single bytes directly at
// 19. The two addresses end at 27, and one byte of padding brings LocalPort to 28.
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, StationIp) == 19 &&
              offsetof(EFI_DNS4_CONFIG_DATA, LocalPort) == 28);
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, RetryInterval) == 36);

struct EFI_DNS4_CACHE_ENTRY {
  CHAR16 *HostName;
  // A pointer, so the copy of the entry that UpdateDnsCache takes by value still refers to the
  // caller's address and name.
  EFI_IPv4_ADDRESS *IpAddress;
  UINT32 Timeout;
};
static_assert(sizeof(EFI_DNS4_CACHE_ENTRY) == 24);

struct EFI_DNS4_MODE_DATA {
  EFI_DNS4_CONFIG_DATA DnsConfigData;
  UINT32 DnsServerCount;
  EFI_IPv4_ADDRESS *DnsServerList;
  UINT32 DnsCacheCount;
  EFI_DNS4_CACHE_ENTRY *DnsCacheList;
};
// The embedded configuration takes 40 bytes; each count then takes 4 and 4 of padding before its
// list pointer, which gives 48 and 64 for the lists.
static_assert(sizeof(EFI_DNS4_MODE_DATA) == 72 && offsetof(EFI_DNS4_MODE_DATA, DnsCacheList) == 64);

// Pool memory of the driver's that the caller frees: the record and its list.
struct DNS_HOST_TO_ADDR_DATA {
  UINT32 IpCount;
  EFI_IPv4_ADDRESS *IpList;
};
struct DNS_ADDR_TO_HOST_DATA {
  CHAR16 *HostName;
};
// One resource record in its general form, for types that the two address lookups do not cover.
struct DNS_RESOURCE_RECORD {
  CHAR8 *QName;
  UINT16 QType;
  UINT16 QClass;
  UINT32 TTL;
  UINT16 DataLength;
  // Holds DataLength bytes in the format that QType implies, not a terminated string despite
  // CHAR8: the data of an A record is 4 address bytes, any of which may be zero.
  CHAR8 *RData;
};
struct DNS_GENERAL_LOOKUP_DATA {
  UINTN RRCount;
  DNS_RESOURCE_RECORD *RRList;
};
static_assert(sizeof(DNS_HOST_TO_ADDR_DATA) == 16 && sizeof(DNS_RESOURCE_RECORD) == 32);

struct EFI_DNS4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  // The token does not record which member holds the answer; the call it was passed to decides.
  // HostNameToIp goes with H2AData, IpToHostName with A2HData and GeneralLookUp with GLookupData,
  // and reading another member would take one record type for another.
  union {
    DNS_HOST_TO_ADDR_DATA *H2AData;
    DNS_ADDR_TO_HOST_DATA *A2HData;
    DNS_GENERAL_LOOKUP_DATA *GLookupData;
  } RspData;
};
static_assert(sizeof(EFI_DNS4_COMPLETION_TOKEN) == 32 &&
              offsetof(EFI_DNS4_COMPLETION_TOKEN, RspData) == 24);

struct EFI_DNS4_PROTOCOL;

using EFI_DNS4_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This,
                                                    EFI_DNS4_MODE_DATA *DnsModeData);
using EFI_DNS4_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This,
                                                EFI_DNS4_CONFIG_DATA *DnsConfigData);
using EFI_DNS4_HOST_NAME_TO_IP = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This, CHAR16 *HostName,
                                                      EFI_DNS4_COMPLETION_TOKEN *Token);
using EFI_DNS4_IP_TO_HOST_NAME = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This,
                                                      EFI_IPv4_ADDRESS IpAddress,
                                                      EFI_DNS4_COMPLETION_TOKEN *Token);
using EFI_DNS4_GENERAL_LOOKUP = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This, CHAR8 *QName,
                                                     UINT16 QType, UINT16 QClass,
                                                     EFI_DNS4_COMPLETION_TOKEN *Token);
using EFI_DNS4_UPDATE_DNS_CACHE = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This, BOOLEAN DeleteFlag,
                                                       BOOLEAN Override,
                                                       EFI_DNS4_CACHE_ENTRY DnsCacheEntry);
using EFI_DNS4_POLL = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This);
using EFI_DNS4_CANCEL = EFI_STATUS(EFIAPI *)(EFI_DNS4_PROTOCOL *This,
                                             EFI_DNS4_COMPLETION_TOKEN *Token);

// As with other protocol tables, the order of the slots is fixed; eight pointers of 8 bytes make
// 64.
struct EFI_DNS4_PROTOCOL {
  [[nodiscard]] EFI_DNS4_GET_MODE_DATA GetModeData;
  [[nodiscard]] EFI_DNS4_CONFIGURE Configure;
  [[nodiscard]] EFI_DNS4_HOST_NAME_TO_IP HostNameToIp;
  [[nodiscard]] EFI_DNS4_IP_TO_HOST_NAME IpToHostName;
  [[nodiscard]] EFI_DNS4_GENERAL_LOOKUP GeneralLookUp;
  [[nodiscard]] EFI_DNS4_UPDATE_DNS_CACHE UpdateDnsCache;
  [[nodiscard]] EFI_DNS4_POLL Poll;
  [[nodiscard]] EFI_DNS4_CANCEL Cancel;
};
static_assert(sizeof(EFI_DNS4_PROTOCOL) == 64);
