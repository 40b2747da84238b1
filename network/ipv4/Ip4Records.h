// The records of the IPv4 driver: the per-controller service, its link interfaces, routing
// tables, reassembly entries, IGMP groups, children and configuration instance. They are private
// to the driver; only the protocol tables inside them cross an interface.
#pragma once

#include "Protocol/Arp.h"
#include "Protocol/DevicePath.h"
#include "Protocol/Dhcp4.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/Ip4.h"
#include "Protocol/Ip4Config2.h"
#include "Protocol/ManagedNetwork.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/net/NetAddress.h"
#include "support/net/NetBuffer.h"
#include "support/net/NetMap.h"
#include "support/net/NetSignature.h"
#include "support/uefi/TplLock.h"

// The IPv4 header as the driver keeps it: after input has checked a header it converts the
// multi-byte fields in place to host order.
#pragma pack(push, 1)
struct IP4_HEAD {
  // HeadLen is declared first because bit-fields fill from the low bits on UEFI's little-endian
  // targets, and the version sits in the high half of the byte: 0x45 reads as Ver 4 and HeadLen 5.
  UINT8 HeadLen : 4;
  UINT8 Ver : 4;
  UINT8 Tos;
  // Header and data together, in bytes: 1500 with a HeadLen of 5 leaves 1480 bytes of payload.
  UINT16 TotalLen;
  UINT16 Id;
  // Flags in the top three bits and the data offset in the low 13, counted in units of 8 bytes. In
  // host order 0x2003 says that more fragments follow and that this one's data starts at byte 24.
  UINT16 Fragment;
  UINT8 Ttl;
  UINT8 Protocol;
  UINT16 Checksum;
  IP4_ADDR Src;
  IP4_ADDR Dst;
};
#pragma pack(pop)
// The header without options, as it is on the wire: 12 bytes before Src, then two addresses of 4.
// The struct is laid straight over packet bytes, so padding or a reordered field would misread
// them.
static_assert(sizeof(IP4_HEAD) == 20 && offsetof(IP4_HEAD, Src) == 12);

inline constexpr UINT32 IP4_MIN_HEADLEN = 20;
// HeadLen has four bits and counts 4-byte words, so 15 * 4 = 60 is the longest header it can
// express.
inline constexpr UINT32 IP4_MAX_HEADLEN = 60;
// What the longest header leaves for options: 60 - 20.
inline constexpr UINT32 IP4_MAX_OPTIONS = 40;
inline constexpr UINT32 IP4_MAX_PACKET_SIZE = 0xFFFF;
inline constexpr UINT16 IP4_HEAD_DF_MASK = 0x4000;
inline constexpr UINT16 IP4_HEAD_MF_MASK = 0x2000;
// The largest offset is 0x1FFF * 8 = 65528, so the end of a fragment can lie beyond 65535 and
// needs a type wider than 16 bits.
inline constexpr UINT16 IP4_HEAD_OFFSET_MASK = 0x1FFF;
inline constexpr UINT8 IP4_PROTO_ICMP = 1;
inline constexpr UINT8 IP4_PROTO_IGMP = 2;
// Also used as a netmask: Ip4Route compares its SubnetMask argument with this value to recognise a
// host mask.
inline constexpr IP4_ADDR IP4_ALLONE_ADDRESS = 0xFFFFFFFF;
inline constexpr IP4_ADDR IP4_ALLSYSTEM_ADDRESS = 0xE0000001;
inline constexpr IP4_ADDR IP4_ALLROUTER_ADDRESS = 0xE0000002;
inline constexpr UINT16 IP4_ETHER_PROTO = 0x0800;

constexpr BOOLEAN IP4_IS_MULTICAST(IP4_ADDR Address) {
  return (Address & 0xF0000000) == 0xE0000000;
}
constexpr BOOLEAN IP4_NET_EQUAL(IP4_ADDR First, IP4_ADDR Second, IP4_ADDR Mask) {
  return ((First ^ Second) & Mask) == 0;
}
// Words to bytes: 5 << 2 = 20. The result ranges from 0 to 60, so a value below IP4_MIN_HEADLEN is
// possible until the header has been checked.
constexpr UINT32 Ip4HeaderLength(const IP4_HEAD *Head) { return (UINT32)Head->HeadLen << 2; }

// How a received datagram was addressed to this host.
inline constexpr INTN IP4_PROMISCUOUS = 1;
inline constexpr INTN IP4_LOCAL_HOST = 2;
inline constexpr INTN IP4_MULTICAST = 3;
// The three broadcast kinds must keep the highest values, because IP4_IS_BROADCAST tests with a
// single comparison.
inline constexpr INTN IP4_LOCAL_BROADCAST = 4;
inline constexpr INTN IP4_SUBNET_BROADCAST = 5;
inline constexpr INTN IP4_NET_BROADCAST = 6;
constexpr BOOLEAN IP4_IS_BROADCAST(INTN CastType) { return CastType >= IP4_LOCAL_BROADCAST; }

// Link flags of a received frame.
inline constexpr UINT32 IP4_LINK_BROADCAST = 0x1;
// These are bits, so a frame's flags can be combined and are tested with a mask.
inline constexpr UINT32 IP4_LINK_MULTICAST = 0x2;
inline constexpr UINT32 IP4_LINK_PROMISC = 0x4;

// What input knows of a packet, kept in its protocol-data area.
struct IP4_CLIP_INFO {
  UINT32 LinkFlag;
  INT32 CastType;
  INT32 Start;
  INT32 End;
  INT32 Length;
  UINT32 Life;
  EFI_STATUS Status;
};
// The record is laid over the packet's fixed ProtoData area; a field that made it larger than that
// area would let writes run into whatever follows.
static_assert(sizeof(IP4_CLIP_INFO) <= NBUF_PROTO_DATA_SIZE);
// The result points into the packet itself, so it is valid just as long as the packet is.
inline IP4_CLIP_INFO *IP4_GET_CLIP_INFO(NBUF *Packet) { return (IP4_CLIP_INFO *)Packet->ProtoData; }

struct IP4_NIC_SERVICE;
struct IP4_CHILD;
struct IP4_LINK_INTERFACE;

// ---- Routing ----
inline constexpr UINTN IP4_ROUTE_CACHE_HASH_VALUE = 31;
// Applies to one bucket, not to the whole table. Ip4Route drops the 64th entry of a bucket and
// those after it, so a bucket keeps at most 63 and a table 31 * 63 = 1953.
inline constexpr UINTN IP4_ROUTE_CACHE_MAX = 64;
inline constexpr UINT32 IP4_DIRECT_ROUTE = 0x1;

struct IP4_ROUTE_RECORD {
  LIST_LINK Link;
  // One reference belongs to the RouteArea list; Ip4FreeRouteEntry frees the record when the count
  // reaches zero.
  INTN RefCnt;
  IP4_ADDR Dest;
  IP4_ADDR Netmask;
  IP4_ADDR NextHop;
  // IP4_DIRECT_ROUTE when the route was made with a gateway of 0, else 0.
  UINT32 Flag;
};

struct IP4_ROUTE_CACHE_RECORD {
  LIST_LINK Link;
  // One reference for the cache list and one for each caller handed the entry, so an entry purged
  // from the cache stays valid for those who still hold it.
  INTN RefCnt;
  IP4_ADDR Dest;
  IP4_ADDR Src;
  // The resolved hop, which is Dest itself for a direct route and may be so under a host mask; it
  // need not equal the NextHop of the route in Tag.
  IP4_ADDR NextHop;
  // The route this entry was made from, or null when no route matched. It holds no reference on
  // that route and serves as an identity to compare when a deleted route's entries are purged.
  IP4_ROUTE_RECORD *Tag;
};

struct IP4_ROUTING_TABLE {
  INTN RefCnt;
  // Counts this table's own routes, not those of Next; Ip4AddRoute and Ip4DelRoute keep it in step
  // with the lists.
  UINT32 TotalNum;
  // Indexed by prefix length: a /24 route is in RouteArea[24] and a default route in RouteArea[0].
  LIST_LINK RouteArea[IP4_MASK_NUM];
  // The table searched after this one at each prefix length; null ends the chain.
  IP4_ROUTING_TABLE *Next;
  LIST_LINK Cache[IP4_ROUTE_CACHE_HASH_VALUE];
};

// ---- Link interface ----
inline constexpr UINT32 IP4_INTERFACE_SIGNATURE = SIGNATURE_32('I', 'P', 'I', 'F');
inline constexpr UINT32 IP4_FRAME_TX_SIGNATURE = SIGNATURE_32('I', 'P', 'F', 'T');
inline constexpr UINT32 IP4_FRAME_RX_SIGNATURE = SIGNATURE_32('I', 'P', 'F', 'R');
inline constexpr UINT32 IP4_FRAME_ARP_SIGNATURE = SIGNATURE_32('I', 'P', 'F', 'A');

// The callback of every frame: (child, packet, status, link flags, context).
using IP4_FRAME_CALLBACK = VOID (*)(IP4_CHILD *Child, NBUF *Packet, EFI_STATUS IoStatus,
                                    UINT32 LinkFlag, VOID *Context);

struct IP4_LINK_INTERFACE {
  UINT32 Signature;
  LIST_LINK Link;
  INTN RefCnt;
  IP4_ADDR Ip;
  IP4_ADDR SubnetMask;
  IP4_ADDR SubnetBroadcast;
  IP4_ADDR NetBroadcast;
  BOOLEAN Configured;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_ARP_PROTOCOL *Arp;
  EFI_HANDLE ArpHandle;
  LIST_LINK ArpQues;
  LIST_LINK SentFrames;
  struct IP4_FRAME_RX_TOKEN *RecvRequest;
  EFI_MAC_ADDRESS Mac;
  EFI_MAC_ADDRESS BroadcastMac;
  UINT32 HwaddrLen;
  LIST_LINK IpInstances;
  BOOLEAN PromiscRecv;
};

struct IP4_FRAME_TX_TOKEN {
  UINT32 Signature;
  LIST_LINK Link;
  IP4_LINK_INTERFACE *Interface;
  IP4_NIC_SERVICE *IpSb;
  IP4_CHILD *IpInstance;
  IP4_FRAME_CALLBACK CallBack;
  NBUF *Packet;
  VOID *Context;
  EFI_MAC_ADDRESS DstMac;
  EFI_MAC_ADDRESS SrcMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  // Must stay the last member, since a table of more fragments than the type declares would
  // otherwise overwrite the next field. The allocation has to include the extra entries.
  EFI_MANAGED_NETWORK_TRANSMIT_DATA MnpTxData;  // its fragment table runs on past the record
};

struct IP4_FRAME_RX_TOKEN {
  UINT32 Signature;
  IP4_LINK_INTERFACE *Interface;  // none once the receive was cancelled
  IP4_CHILD *IpInstance;
  IP4_FRAME_CALLBACK CallBack;
  VOID *Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
};

struct IP4_ARP_WAIT_QUEUE {
  UINT32 Signature;
  LIST_LINK Link;
  LIST_LINK Frames;
  IP4_LINK_INTERFACE *Interface;
  EFI_EVENT OnResolved;
  IP4_ADDR Ip;  // network order
  EFI_MAC_ADDRESS Mac;
};

// ---- Reassembly ----
inline constexpr UINTN IP4_ASSEMLE_HASH_SIZE = 31;
// Counted in the one-second passes of Ip4AgeAssembleTable, so 120 is two minutes.
inline constexpr INT32 IP4_FRAGMENT_LIFE = 120;

struct IP4_REASSEMBLY_ENTRY {
  LIST_LINK Link;
  // Dst, Src, Id and Protocol together identify a datagram in IPv4; Id alone can repeat between
  // hosts or protocols.
  IP4_ADDR Dst;
  IP4_ADDR Src;
  UINT16 Id;
  UINT8 Protocol;
  // The full length becomes known with the fragment that has no more-fragments flag, and that one
  // may arrive before others.
  INT32 TotalLen;
  INT32 CurLen;
  LIST_LINK Fragments;
  IP4_HEAD *Head;
  IP4_CLIP_INFO *Info;
  INT32 Life;
};

// ---- IGMP ----
struct IGMP_GROUP_RECORD {
  LIST_LINK Link;
  INTN RefCnt;
  IP4_ADDR Address;
  INTN DelayTime;
  BOOLEAN ReportByUs;
  EFI_MAC_ADDRESS Mac;
};

// ---- Children ----
inline constexpr UINT32 IP4_PROTOCOL_SIGNATURE = SIGNATURE_32('I', 'P', '4', 'P');
inline constexpr INTN Ip4ChildUnconfigured = 0;
inline constexpr INTN Ip4ChildConfigured = 1;
// Counted in CHAR16 units with the terminator, so a name has at most 79 characters.
inline constexpr UINTN IP4_CONTROLLER_NAME_LENGTH = 80;

struct IP4_CHILD {
  UINT32 Signature;
  // Embedded by value, not pointed to: IP4_INSTANCE_FROM_PROTOCOL finds the child by stepping back
  // from this field's address.
  EFI_IP4_PROTOCOL Ip4Proto;
  EFI_HANDLE Handle;
  INTN State;
  BOOLEAN InDestroy;
  IP4_NIC_SERVICE *Service;
  LIST_LINK Link;
  NET_ITEM_MAP RxTokens;
  NET_ITEM_MAP TxTokens;
  LIST_LINK Received;
  LIST_LINK Delivered;
  TPL_LOCK RecycleLock;
  IP4_LINK_INTERFACE *Interface;
  LIST_LINK AddrLink;
  IP4_ROUTING_TABLE *RouteTable;
  EFI_IP4_ROUTE_TABLE *EfiRouteTable;
  UINT32 EfiRouteCount;
  IP4_ADDR *Groups;  // network order
  UINT32 GroupCount;
  EFI_IP4_CONFIG_DATA ConfigData;
  // The text GetControllerName hands out; it lives as long as the child.
  CHAR16 ControllerName[IP4_CONTROLLER_NAME_LENGTH];
};

struct IP4_TX_WRAP {
  IP4_CHILD *IpInstance;
  EFI_IP4_COMPLETION_TOKEN *Token;
  NBUF *Packet;
  BOOLEAN Sent;
  INTN Life;
};

struct IP4_RX_WRAP {
  LIST_LINK Link;
  IP4_CHILD *IpInstance;
  NBUF *Packet;
  // Last for the same reason as MnpTxData in IP4_FRAME_TX_TOKEN: entries beyond the declared table
  // are stored behind the record.
  EFI_IP4_RECEIVE_DATA RxData;  // its fragment table runs on past the record
};

// ---- Configuration ----
inline constexpr UINT32 IP4_CONFIG2_SIGNATURE = SIGNATURE_32('I', 'P', 'C', '2');
// Attribute bits, which one item may combine.
inline constexpr UINT32 DATA_ATTRIB_SIZE_FIXED = 0x1;
inline constexpr UINT32 DATA_ATTRIB_VOLATILE = 0x2;

struct IP4_CONFIG2_RECORD;
using IP4_CONFIG2_SET_DATA = EFI_STATUS (*)(IP4_CONFIG2_RECORD *Instance, UINTN DataSize,
                                            VOID *Data);
using IP4_CONFIG2_GET_DATA = EFI_STATUS (*)(IP4_CONFIG2_RECORD *Instance, UINTN *DataSize,
                                            VOID *Data);

struct IP4_CONFIG2_ITEM {
  [[nodiscard]] IP4_CONFIG2_SET_DATA SetData;
  [[nodiscard]] IP4_CONFIG2_GET_DATA GetData;
  EFI_STATUS Status;
  UINT32 Attribute;
  NET_ITEM_MAP EventMap;
  VOID *Data;
  UINTN DataSize;
};

// The configuration page of the instance (its child handle, access protocol and package list).
inline constexpr UINT32 IP4_FORM_CALLBACK_INFO_SIGNATURE = SIGNATURE_32('I', 'F', 'C', 'I');
struct IP4_FORM_PRIVATE {
  UINT32 Signature;
  EFI_HANDLE ChildHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_DEVICE_PATH_PROTOCOL *HiiVendorDevicePath;
  EFI_HII_HANDLE RegisteredHandle;
};

// The values last submitted on the page (network order).
struct IP4_FORM_NV_COPY {
  EFI_IP4_CONFIG2_POLICY Policy;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS *ManualAddress;
  UINTN ManualAddressCount;
  EFI_IPv4_ADDRESS *GatewayAddress;
  UINTN GatewayAddressCount;
  EFI_IPv4_ADDRESS *DnsAddress;
  UINTN DnsAddressCount;
};

struct IP4_CONFIG2_RECORD {
  UINT32 Signature;
  BOOLEAN Configured;
  LIST_LINK Link;
  UINT16 IfIndex;
  EFI_IP4_CONFIG2_PROTOCOL Ip4Config2;
  EFI_IP4_CONFIG2_INTERFACE_INFO InterfaceInfo;
  EFI_IP4_CONFIG2_POLICY Policy;
  // Indexed by configuration data type; Ip4Config2DataTypeMaximum is the count and is itself no
  // valid index.
  IP4_CONFIG2_ITEM DataItem[Ip4Config2DataTypeMaximum];
  EFI_EVENT Dhcp4SbNotifyEvent;
  VOID *Registration;
  EFI_HANDLE Dhcp4Handle;
  EFI_DHCP4_PROTOCOL *Dhcp4;
  BOOLEAN LeaseApplied;
  EFI_EVENT Dhcp4Event;
  IP4_FORM_PRIVATE CallbackInfo;
  IP4_FORM_NV_COPY Ip4NvData;
};

// ---- The service ----
inline constexpr UINT32 IP4_SERVICE_SIGNATURE = SIGNATURE_32('I', 'P', '4', 'S');
inline constexpr INTN Ip4ServiceUnstarted = 0;
inline constexpr INTN Ip4ServiceStarted = 1;
inline constexpr INTN Ip4ServiceConfigured = 2;
inline constexpr INTN Ip4ServiceDestroying = 3;

struct IP4_NIC_SERVICE {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL Ip4ServiceBinding;
  INTN State;
  LIST_LINK Children;
  UINTN NumChildren;
  LIST_LINK Interfaces;
  IP4_LINK_INTERFACE *DefaultInterface;
  IP4_ROUTING_TABLE *DefaultRouteTable;
  // The table the reassembly functions take as a bare LIST_LINK pointer. No length travels with
  // it, so its size has to remain IP4_ASSEMLE_HASH_SIZE.
  LIST_LINK Assemble[IP4_ASSEMLE_HASH_SIZE];
  INTN V1QuerierTime;
  LIST_LINK Groups;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfigData;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_EVENT Timer;
  EFI_EVENT ReconfigCheckTimer;
  EFI_EVENT ReconfigEvent;
  BOOLEAN Reconfig;
  BOOLEAN MediaPresent;
  // Embedded, so the configuration instance shares the service's lifetime, and each can be reached
  // from the other without a stored pointer.
  IP4_CONFIG2_RECORD Ip4Config2Instance;
  CHAR16 *MacString;
  UINT32 MaxPacketSize;
  UINT32 OldMaxPacketSize;
};

inline IP4_NIC_SERVICE *IP4_SERVICE_FROM_PROTOCOL(EFI_SERVICE_BINDING_PROTOCOL *Sb) {
  return CR(Sb, IP4_NIC_SERVICE, Ip4ServiceBinding, IP4_SERVICE_SIGNATURE);
}
// Valid just for a record that is the Ip4Config2Instance member of a service; a separately
// allocated one would yield a bad address.
inline IP4_NIC_SERVICE *IP4_SERVICE_FROM_CONFIG2_INSTANCE(IP4_CONFIG2_RECORD *Instance) {
  return CR(Instance, IP4_NIC_SERVICE, Ip4Config2Instance, IP4_SERVICE_SIGNATURE);
}
inline IP4_CHILD *IP4_INSTANCE_FROM_PROTOCOL(EFI_IP4_PROTOCOL *Ip4) {
  return CR(Ip4, IP4_CHILD, Ip4Proto, IP4_PROTOCOL_SIGNATURE);
}
// Second step from a form callback: the access protocol leads to IP4_FORM_PRIVATE, and that leads
// here to the configuration record.
inline IP4_CONFIG2_RECORD *IP4_CONFIG2_INSTANCE_FROM_FORM_CALLBACK(IP4_FORM_PRIVATE *Callback) {
  return CR(Callback, IP4_CONFIG2_RECORD, CallbackInfo, IP4_CONFIG2_SIGNATURE);
}
// The protocol's methods receive a const pointer, while the record around it is changed by the
// driver; the cast removes that const before stepping back.
inline IP4_FORM_PRIVATE *IP4_FORM_CALLBACK_INFO_FROM_CONFIG_ACCESS(
    const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access) {
  return CR(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access), IP4_FORM_PRIVATE, ConfigAccess,
            IP4_FORM_CALLBACK_INFO_SIGNATURE);
}
inline IP4_CONFIG2_RECORD *IP4_CONFIG2_INSTANCE_FROM_PROTOCOL(EFI_IP4_CONFIG2_PROTOCOL *Proto) {
  return CR(Proto, IP4_CONFIG2_RECORD, Ip4Config2, IP4_CONFIG2_SIGNATURE);
}

// The driver-wide state.
extern UINT16 mIp4Id;
extern EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding;

// These records are reached from their list links by a plain cast.
static_assert(offsetof(IP4_ROUTE_RECORD, Link) == 0 && offsetof(IP4_ROUTE_CACHE_RECORD, Link) == 0);
static_assert(offsetof(IP4_REASSEMBLY_ENTRY, Link) == 0 && offsetof(IGMP_GROUP_RECORD, Link) == 0);
static_assert(offsetof(IP4_RX_WRAP, Link) == 0);
