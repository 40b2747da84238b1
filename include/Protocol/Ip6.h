// The IPv6 protocol and its service binding: one IPv6 instance per child, sending and
// receiving packets of one upper-layer protocol (UEFI 2.10, 28.4).
#pragma once

#include <stddef.h>

#include "Protocol/ManagedNetwork.h"
#include "Protocol/ServiceBinding.h"
#include "Protocol/SimpleNetwork.h"
#include "Uefi/BaseType.h"

// Lays out the IPv6 call table, its settings, its packet records and the tokens that carry them. A
// caller creates a child through the service binding, configures it, then hands tokens to Transmit
// and Receive. Both calls may return before the work is done; the result arrives in the token's
// Status when its Event is signalled. A received packet stays on loan from the driver until its
// recycle event is signalled.
inline constexpr EFI_GUID gEfiIp6ServiceBindingProtocolGuid = {
    0xEC835DD3, 0xFE0F, 0x617B, {0xA6, 0x21, 0xB3, 0x50, 0xC3, 0xE1, 0x33, 0x88}};
inline constexpr EFI_GUID gEfiIp6ProtocolGuid = {
    0x2C8759D5, 0x5C2D, 0x66EF, {0x92, 0x5F, 0xB6, 0x6C, 0x10, 0x19, 0x57, 0xE2}};

// The address type is a byte array, so the record has alignment 1 and no tail padding: entries in
// a list lie 17 bytes apart.
struct EFI_IP6_ADDRESS_INFO {
  EFI_IPv6_ADDRESS Address;
  UINT8 PrefixLength;
};
static_assert(sizeof(EFI_IP6_ADDRESS_INFO) == 17);

struct EFI_IP6_ROUTE_TABLE {
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS Destination;
  // Leading bits of Destination that must match, 0 to 128; 0 matches any address and so describes
  // a default route.
  UINT8 PrefixLength;
};
static_assert(sizeof(EFI_IP6_ROUTE_TABLE) == 33);

// Follows the neighbor discovery states; the implicit values run from 0 to 4 in this order, so a
// reordering would change the binary interface.
enum EFI_IP6_NEIGHBOR_STATE : UINT32 {
  EfiNeighborInComplete,
  EfiNeighborReachable,
  EfiNeighborStale,
  EfiNeighborDelay,
  EfiNeighborProbe
};

struct EFI_IP6_NEIGHBOR_CACHE {
  EFI_IPv6_ADDRESS Neighbor;
  EFI_MAC_ADDRESS LinkAddress;
  EFI_IP6_NEIGHBOR_STATE State;
};
static_assert(sizeof(EFI_IP6_NEIGHBOR_CACHE) == 52);

struct EFI_IP6_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};
static_assert(sizeof(EFI_IP6_ICMP_TYPE) == 2);

struct EFI_IP6_CONFIG_DATA {
  // The upper-layer protocol (next header) sent and received by default.
  UINT8 DefaultProtocol;
  // When set, DefaultProtocol no longer limits what is received.
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptPromiscuous;
  // All zeros: each transmit names its destination.
  EFI_IPv6_ADDRESS DestinationAddress;
  // All zeros: the source is picked for each destination.
  EFI_IPv6_ADDRESS StationAddress;
  UINT8 TrafficClass;
  UINT8 HopLimit;
  // A 20-bit value in a 32-bit field, so the top 12 bits stay 0.
  UINT32 FlowLabel;
  // In microseconds; 0 waits without end.
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};
// The four one-byte fields put the first address at 4; 2 bytes of padding after HopLimit bring
// FlowLabel to 40.
static_assert(sizeof(EFI_IP6_CONFIG_DATA) == 52);
static_assert(offsetof(EFI_IP6_CONFIG_DATA, DestinationAddress) == 4);
static_assert(offsetof(EFI_IP6_CONFIG_DATA, StationAddress) == 20);
static_assert(offsetof(EFI_IP6_CONFIG_DATA, TrafficClass) == 36);
static_assert(offsetof(EFI_IP6_CONFIG_DATA, FlowLabel) == 40);
static_assert(offsetof(EFI_IP6_CONFIG_DATA, TransmitTimeout) == 48);

// The lists are pool buffers the caller frees.
struct EFI_IP6_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  // Meaningful when IsConfigured is set.
  EFI_IP6_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 AddressCount;
  // Each count goes with the pointer after it. Release every list separately, as each is its own
  // allocation.
  EFI_IP6_ADDRESS_INFO *AddressList;
  UINT32 GroupCount;
  EFI_IPv6_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE *RouteTable;
  UINT32 NeighborCount;
  EFI_IP6_NEIGHBOR_CACHE *NeighborCache;
  UINT32 PrefixCount;
  EFI_IP6_ADDRESS_INFO *PrefixTable;
  UINT32 IcmpTypeCount;
  EFI_IP6_ICMP_TYPE *IcmpTypeList;
};
static_assert(sizeof(EFI_IP6_MODE_DATA) == 160);
static_assert(offsetof(EFI_IP6_MODE_DATA, ConfigData) == 8);
static_assert(offsetof(EFI_IP6_MODE_DATA, IsConfigured) == 60);
static_assert(offsetof(EFI_IP6_MODE_DATA, AddressList) == 72);
static_assert(offsetof(EFI_IP6_MODE_DATA, NeighborCache) == 120);
static_assert(offsetof(EFI_IP6_MODE_DATA, IcmpTypeList) == 152);

#pragma pack(push, 1)
// The fixed header as it is on the wire; the multi-byte fields are in network order.
struct EFI_IP6_HEADER {
  // Bit-fields fill a byte from the low bits up, so the half that comes second on the wire is
  // declared first. Version 6 with traffic class 0xB8 gives a first byte of 0x6B, and the 8 lands
  // in the high half of the next byte.
  UINT8 TrafficClassH : 4;
  UINT8 Version : 4;
  UINT8 FlowLabelH : 4;
  UINT8 TrafficClassL : 4;
  // Low 16 of the 20 flow label bits: label 0x12345 puts 1 in FlowLabelH and 0x2345 here, sent as
  // 23 45.
  UINT16 FlowLabelL;
  // Leaves out this 40-byte header but counts extension headers.
  UINT16 PayloadLength;
  UINT8 NextHeader;
  UINT8 HopLimit;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS DestinationAddress;
};
#pragma pack(pop)
static_assert(sizeof(EFI_IP6_HEADER) == 40);
static_assert(offsetof(EFI_IP6_HEADER, NextHeader) == 6);
static_assert(offsetof(EFI_IP6_HEADER, SourceAddress) == 8);

struct EFI_IP6_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_IP6_FRAGMENT_DATA) == 16);

struct EFI_IP6_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  // Signalled by the receiver when it is done with the packet.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP6_HEADER *Header;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Declared with one element but runs on for FragmentCount entries. Three fragments need 48 + 3 *
  // 16 = 96 bytes, so sizeof is not the size of the whole record.
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_IP6_RECEIVE_DATA) == 64);
static_assert(offsetof(EFI_IP6_RECEIVE_DATA, RecycleSignal) == 16);
static_assert(offsetof(EFI_IP6_RECEIVE_DATA, Header) == 32);
static_assert(offsetof(EFI_IP6_RECEIVE_DATA, FragmentTable) == 48);

// Replaces the configured values for one packet; a null OverrideData pointer keeps them.
struct EFI_IP6_OVERRIDE_DATA {
  UINT8 Protocol;
  UINT8 HopLimit;
  UINT32 FlowLabel;
};
static_assert(sizeof(EFI_IP6_OVERRIDE_DATA) == 8);

struct EFI_IP6_TRANSMIT_DATA {
  // All zeros: the child's configured destination.
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IP6_OVERRIDE_DATA *OverrideData;
  UINT32 ExtHdrsLength;
  VOID *ExtHdrs;
  // The protocol of the first extension header; unused without extension headers.
  UINT8 NextHeader;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Variable length as in the receive record, but starting at 56: three fragments take 56 + 3 * 16
  // = 104 bytes.
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_IP6_TRANSMIT_DATA) == 72);
static_assert(offsetof(EFI_IP6_TRANSMIT_DATA, OverrideData) == 16);
static_assert(offsetof(EFI_IP6_TRANSMIT_DATA, ExtHdrs) == 32);
static_assert(offsetof(EFI_IP6_TRANSMIT_DATA, NextHeader) == 40);
static_assert(offsetof(EFI_IP6_TRANSMIT_DATA, FragmentTable) == 56);

// The caller keeps the token, and for a transmit the data and fragments behind it, alive and
// unchanged until Event is signalled.
struct EFI_IP6_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // The call decides the member: Receive fills in RxData, while Transmit reads the TxData set by
  // the caller.
  union {
    EFI_IP6_RECEIVE_DATA *RxData;
    EFI_IP6_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_IP6_COMPLETION_TOKEN) == 24);

struct EFI_IP6_PROTOCOL;
// The three outputs are optional; pass null for those not wanted.
typedef EFI_STATUS(EFIAPI *EFI_IP6_GET_MODE_DATA)(EFI_IP6_PROTOCOL *This,
                                                  EFI_IP6_MODE_DATA *Ip6ModeData,
                                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// Null configuration data resets the instance, dropping its settings and aborting its pending
// tokens.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIGURE)(EFI_IP6_PROTOCOL *This,
                                              EFI_IP6_CONFIG_DATA *Ip6ConfigData);
// With JoinFlag FALSE, a null GroupAddress leaves all joined groups.
typedef EFI_STATUS(EFIAPI *EFI_IP6_GROUPS)(EFI_IP6_PROTOCOL *This, BOOLEAN JoinFlag,
                                           EFI_IPv6_ADDRESS *GroupAddress);
typedef EFI_STATUS(EFIAPI *EFI_IP6_ROUTES)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteRoute,
                                           EFI_IPv6_ADDRESS *Destination, UINT8 PrefixLength,
                                           EFI_IPv6_ADDRESS *GatewayAddress);
// Timeout is in 100 ns units, and 0 makes the entry permanent. Override says whether an existing
// entry may be replaced.
typedef EFI_STATUS(EFIAPI *EFI_IP6_NEIGHBORS)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteFlag,
                                              EFI_IPv6_ADDRESS *TargetIp6Address,
                                              EFI_MAC_ADDRESS *TargetLinkAddress, UINT32 Timeout,
                                              BOOLEAN Override);
typedef EFI_STATUS(EFIAPI *EFI_IP6_TRANSMIT)(EFI_IP6_PROTOCOL *This,
                                             EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_RECEIVE)(EFI_IP6_PROTOCOL *This,
                                            EFI_IP6_COMPLETION_TOKEN *Token);
// A null Token cancels all pending tokens of the instance.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CANCEL)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_POLL)(EFI_IP6_PROTOCOL *This);

struct EFI_IP6_PROTOCOL {
  [[nodiscard]] EFI_IP6_GET_MODE_DATA GetModeData;
  [[nodiscard]] EFI_IP6_CONFIGURE Configure;
  [[nodiscard]] EFI_IP6_GROUPS Groups;
  [[nodiscard]] EFI_IP6_ROUTES Routes;
  [[nodiscard]] EFI_IP6_NEIGHBORS Neighbors;
  [[nodiscard]] EFI_IP6_TRANSMIT Transmit;
  [[nodiscard]] EFI_IP6_RECEIVE Receive;
  [[nodiscard]] EFI_IP6_CANCEL Cancel;
  [[nodiscard]] EFI_IP6_POLL Poll;
};
// Nine 8-byte pointers. Callers reach a function by its slot, so the member order is part of the
// interface.
static_assert(sizeof(EFI_IP6_PROTOCOL) == 72);
