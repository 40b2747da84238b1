// The IPv4 protocol and its service binding: one IPv4 instance per child, sending and receiving
// datagrams of one upper-layer protocol on one network interface (UEFI 2.10, 28.3).
#pragma once

#include <stddef.h>

#include "Protocol/ManagedNetwork.h"
#include "Protocol/ServiceBinding.h"
#include "Protocol/SimpleNetwork.h"
#include "Uefi/BaseType.h"

// Sends and receives IPv4 datagrams asynchronously. A child made through the service binding
// protocol carries its own EFI_IP4_PROTOCOL, which must be configured before it can move data.
// Transmit and Receive queue a completion token and return; the token's event is signalled when
// the work ends, and Poll helps it along. A received datagram belongs to the driver and goes back
// through RecycleSignal. Lengths and fragment tables describe the data in both directions.
inline constexpr EFI_GUID gEfiIp4ServiceBindingProtocolGuid = {
    0xC51711E7, 0xB4BF, 0x404A, {0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4}};
inline constexpr EFI_GUID gEfiIp4ProtocolGuid = {
    0x41D94CD2, 0x35B6, 0x455A, {0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD}};

struct EFI_IP4_ADDRESS_PAIR {
  EFI_HANDLE InstanceHandle;
  EFI_IPv4_ADDRESS Ip4Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_ADDRESS_PAIR) == 16);

struct EFI_IP4_CONFIG_DATA {
  // The protocol number to send and to accept; not used as a receive filter when AcceptAnyProtocol
  // is TRUE.
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When TRUE, the interface's default address is used and StationAddress and SubnetMask are
  // ignored by Configure.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  // In raw mode the data is not formatted by the driver, and fragmentation is off.
  BOOLEAN RawData;
  // Microseconds; 0xFFFFFFFF: receive nothing (ReceiveTimeout), 0: no limit.
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};
static_assert(sizeof(EFI_IP4_CONFIG_DATA) == 28);
// Six one-byte fields come first, and an address is aligned as bytes, so it follows at 6 without
// padding. The two addresses end at 14, four more bytes reach 18, and two of padding bring
// ReceiveTimeout to 20.
static_assert(offsetof(EFI_IP4_CONFIG_DATA, StationAddress) == 6);
static_assert(offsetof(EFI_IP4_CONFIG_DATA, TypeOfService) == 14);
static_assert(offsetof(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20);

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};
static_assert(sizeof(EFI_IP4_ICMP_TYPE) == 2);

// A snapshot filled by GetModeData. The three pointers go with the count just before them, and
// ConfigData is meaningful only once IsConfigured is TRUE.
struct EFI_IP4_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
};
static_assert(sizeof(EFI_IP4_MODE_DATA) == 88);
static_assert(offsetof(EFI_IP4_MODE_DATA, ConfigData) == 8);
static_assert(offsetof(EFI_IP4_MODE_DATA, IsConfigured) == 36);
static_assert(offsetof(EFI_IP4_MODE_DATA, GroupTable) == 48);
static_assert(offsetof(EFI_IP4_MODE_DATA, RouteTable) == 64);
static_assert(offsetof(EFI_IP4_MODE_DATA, IcmpTypeList) == 80);

#pragma pack(push, 1)
// The header as it is on the wire, so it is packed and its 16-bit fields are high byte first. A
// total length of 1500, 0x05DC, reads as 0xDC05 on a little-endian processor until swapped.
struct EFI_IP4_HEADER {
  // Counts 32-bit words: a first byte of 0x45 gives 5 here, for 5 * 4 = 20 bytes, and 4 in
  // Version. Larger values mean that options follow.
  UINT8 HeaderLength : 4;
  UINT8 Version : 4;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  // Flags in the top three bits and the offset in the low 13, in units of 8 bytes. After swapping,
  // 0x20B9 means more fragments follow and an offset of 185 * 8 = 1480.
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
};
#pragma pack(pop)
static_assert(sizeof(EFI_IP4_HEADER) == 20);
static_assert(offsetof(EFI_IP4_HEADER, Checksum) == 10);
static_assert(offsetof(EFI_IP4_HEADER, SourceAddress) == 12);

struct EFI_IP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == 16);

// Owned by the driver. The header, options and fragment buffers must not be touched after
// RecycleSignal is signalled, and leaving it unsignalled keeps the buffers from being reused.
struct EFI_IP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  // Signalled by the consumer when it is done with the datagram.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER *Header;
  UINT32 OptionsLength;
  VOID *Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Really FragmentCount entries long, so walk it by that count. Three fragments take 64 + 3 * 16
  // = 112 bytes, more than sizeof reports.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_IP4_RECEIVE_DATA) == 80);
static_assert(offsetof(EFI_IP4_RECEIVE_DATA, RecycleSignal) == 16);
static_assert(offsetof(EFI_IP4_RECEIVE_DATA, Header) == 32);
static_assert(offsetof(EFI_IP4_RECEIVE_DATA, DataLength) == 56);
static_assert(offsetof(EFI_IP4_RECEIVE_DATA, FragmentTable) == 64);

// Replaces the configured values for a single datagram.
struct EFI_IP4_OVERRIDE_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
};
static_assert(sizeof(EFI_IP4_OVERRIDE_DATA) == 12);

struct EFI_IP4_TRANSMIT_DATA {
  EFI_IPv4_ADDRESS DestinationAddress;
  // NULL sends with the values given to Configure.
  EFI_IP4_OVERRIDE_DATA *OverrideData;
  UINT32 OptionsLength;
  VOID *OptionsBuffer;
  // Must equal the sum of the FragmentLength values in the table.
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  // Allocate for FragmentCount entries: two need 40 + 2 * 16 = 72 bytes, while sizeof covers just
  // one.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_IP4_TRANSMIT_DATA) == 56);
static_assert(offsetof(EFI_IP4_TRANSMIT_DATA, OverrideData) == 8);
static_assert(offsetof(EFI_IP4_TRANSMIT_DATA, TotalDataLength) == 32);
static_assert(offsetof(EFI_IP4_TRANSMIT_DATA, FragmentTable) == 40);

// The token must stay in memory and unchanged from the call until Event is signalled; only then
// does Status hold the result.
struct EFI_IP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // For Transmit the caller sets TxData beforehand; for Receive the driver sets RxData on
  // completion.
  union {
    EFI_IP4_RECEIVE_DATA *RxData;
    EFI_IP4_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == 24);

struct EFI_IP4_PROTOCOL;

using EFI_IP4_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                                   EFI_IP4_MODE_DATA *Ip4ModeData,
                                                   EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                   EFI_SIMPLE_NETWORK_MODE *SnpModeData);
using EFI_IP4_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                               EFI_IP4_CONFIG_DATA *IpConfigData);
using EFI_IP4_GROUPS = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag,
                                            EFI_IPv4_ADDRESS *GroupAddress);
using EFI_IP4_ROUTES = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                            EFI_IPv4_ADDRESS *SubnetAddress,
                                            EFI_IPv4_ADDRESS *SubnetMask,
                                            EFI_IPv4_ADDRESS *GatewayAddress);
using EFI_IP4_TRANSMIT = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                              EFI_IP4_COMPLETION_TOKEN *Token);
using EFI_IP4_RECEIVE = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                             EFI_IP4_COMPLETION_TOKEN *Token);
using EFI_IP4_CANCEL = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                            EFI_IP4_COMPLETION_TOKEN *Token);
using EFI_IP4_POLL = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This);

struct EFI_IP4_PROTOCOL {
  [[nodiscard]] EFI_IP4_GET_MODE_DATA GetModeData;
  // A NULL configuration resets the instance and cancels its pending tokens; it must be configured
  // again before further traffic.
  [[nodiscard]] EFI_IP4_CONFIGURE Configure;
  [[nodiscard]] EFI_IP4_GROUPS Groups;
  [[nodiscard]] EFI_IP4_ROUTES Routes;
  [[nodiscard]] EFI_IP4_TRANSMIT Transmit;
  [[nodiscard]] EFI_IP4_RECEIVE Receive;
  // A NULL token cancels the pending ones together; cancelled tokens still have their events
  // signalled, with EFI_ABORTED as Status.
  [[nodiscard]] EFI_IP4_CANCEL Cancel;
  [[nodiscard]] EFI_IP4_POLL Poll;
};
static_assert(sizeof(EFI_IP4_PROTOCOL) == 64);
