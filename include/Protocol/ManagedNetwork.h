// The managed network protocol and its service binding: several clients sharing one network
// interface, each with its own filters and queues (UEFI 2.10, 24.3).
#pragma once

#include "Protocol/ServiceBinding.h"
#include "Protocol/SimpleNetwork.h"

// Lays out the call table and records for sending and receiving raw frames through a shared
// interface. A client creates a child through the service binding, configures its filters, and
// then queues tokens. Each token carries either a received frame or a frame to send, and its Event
// tells when Status is valid. Received frames are lent by the driver and go back through their
// recycle event, while transmit buffers stay with the client.
inline constexpr EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = {
    0xF36FF770, 0xA7E1, 0x42CF, {0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C}};
inline constexpr EFI_GUID gEfiManagedNetworkProtocolGuid = {
    0x7AB33A91, 0xACE5, 0x4326, {0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16}};

struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  // Microseconds a received frame waits for a receive token; 0: no limit.
  UINT32 ReceivedQueueTimeoutValue;
  // Microseconds too, with 0 again meaning no limit; it bounds how long a frame waits to be sent.
  UINT32 TransmitQueueTimeoutValue;
  // The EtherType to receive; 0: every type.
  UINT16 ProtocolTypeFilter;
  // The receive flags add up: a frame is delivered if one of the enabled kinds matches it and the
  // type filter lets it through.
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  // With background polling off, the client has to call Poll itself for traffic to move.
  BOOLEAN DisableBackgroundPolling;
};
// The fields end at byte 17 and the 32-bit members round the size up to 20.
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);
static_assert(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, ProtocolTypeFilter) == 8);
static_assert(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, DisableBackgroundPolling) == 16);

struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  // Signalled by the receiver when it is done with the frame.
  EFI_EVENT RecycleEvent;
  // Header and data together: a 14-byte Ethernet header with 46 bytes of data gives 60.
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  // The four pointers refer to parts of the one received frame, so none may be used or freed once
  // RecycleEvent is signalled.
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, RecycleEvent) == 16);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, PacketData) == 72);

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16);

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  // Null when the first fragment already holds the media header; otherwise the driver builds the
  // header from this address.
  EFI_MAC_ADDRESS *DestinationAddress;
  // Null stands for the interface's own current address.
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  // Leaves out the media header. With HeaderLength 14 and DataLength 100 the fragment lengths must
  // add up to 114.
  UINT32 DataLength;
  // Not 0: the first fragment already holds the media header of that many bytes.
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // Holds FragmentCount entries, though one is declared. Two fragments need 32 + 2 * 16 = 64
  // bytes.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_MANAGED_NETWORK_TRANSMIT_DATA) == 48);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentCount) == 26);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32);

// Has to stay valid until Event is signalled, because the driver writes Status and, on receive,
// RxData into it.
struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24);

struct EFI_MANAGED_NETWORK_PROTOCOL;

using EFI_MANAGED_NETWORK_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
    EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// NULL resets the instance: its tokens end with EFI_ABORTED.
using EFI_MANAGED_NETWORK_CONFIGURE = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
using EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC = EFI_STATUS(EFIAPI *)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                                 BOOLEAN Ipv6Flag,
                                                                 EFI_IP_ADDRESS *IpAddress,
                                                                 EFI_MAC_ADDRESS *MacAddress);
using EFI_MANAGED_NETWORK_GROUPS = EFI_STATUS(EFIAPI *)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                        BOOLEAN JoinFlag,
                                                        EFI_MAC_ADDRESS *MacAddress);
using EFI_MANAGED_NETWORK_TRANSMIT = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
using EFI_MANAGED_NETWORK_RECEIVE = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
using EFI_MANAGED_NETWORK_CANCEL = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
using EFI_MANAGED_NETWORK_POLL = EFI_STATUS(EFIAPI *)(EFI_MANAGED_NETWORK_PROTOCOL *This);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  [[nodiscard]] EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  [[nodiscard]] EFI_MANAGED_NETWORK_CONFIGURE Configure;
  [[nodiscard]] EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  [[nodiscard]] EFI_MANAGED_NETWORK_GROUPS Groups;
  [[nodiscard]] EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  [[nodiscard]] EFI_MANAGED_NETWORK_RECEIVE Receive;
  // A null Token cancels all of this instance's pending tokens, which then complete with
  // EFI_ABORTED.
  [[nodiscard]] EFI_MANAGED_NETWORK_CANCEL Cancel;
  // Drives the interface at once instead of waiting for the background timer, which helps in a
  // busy wait.
  [[nodiscard]] EFI_MANAGED_NETWORK_POLL Poll;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_PROTOCOL) == 64);
