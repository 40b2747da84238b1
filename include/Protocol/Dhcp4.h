// The DHCP4 protocol and its service binding: the client side of DHCP (RFC 2131) on one network
// interface (UEFI 2.10, 29.2).
#pragma once

#include "Protocol/ServiceBinding.h"
#include "Uefi/BaseType.h"

// Lays down the binary contract between a DHCPv4 driver and its callers: packet layout,
// configuration, results and the table of calls. A caller creates a child through the service
// binding, opens the protocol on that child, hands a configuration to Configure and then calls
// Start. While the process runs, the driver reports to the configured callback with a state, an
// event and a packet, and GetModeData gives the addresses and lease that came out of it. The size
// and offset assertions stop the build when an edit or a target with other pointer sizes moves a
// checked field.
inline constexpr EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = {
    0x9D9A39D8, 0xBD42, 0x4A73, {0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80}};
inline constexpr EFI_GUID gEfiDhcp4ProtocolGuid = {
    0x8A219718, 0x4EF5, 0x4761, {0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56}};

#pragma pack(push, 1)
// Data[1] only marks where the payload begins, so sizeof, which is 3, is not the size of an
// option. Length leaves out OpCode and itself: an option with Length 4 takes 2 + 4 = 6 bytes. The
// pad and end options of DHCP are a single byte and have no Length to read.
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
};

// The small fields take 12 bytes, the four addresses 16 and the arrays 16 + 64 + 128, which makes
// the 236 asserted below.
struct EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  // HwAddrLen tells how many of the 16 bytes count; an Ethernet address uses the first 6.
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);

// Size: bytes of the whole record; Length: bytes of Dhcp4 that hold the message.
struct EFI_DHCP4_PACKET {
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;
    UINT8 Option[1];
  } Dhcp4;
};
// Options begin at 8 + 236 + 4 = 248 and the final 1 is Option[1], so a record with n option bytes
// needs 248 + n. With 10 option bytes, Length is 236 + 4 + 10 = 250 and Size at least 258. Without
// the packing, sizeof would round up to 252.
static_assert(offsetof(EFI_DHCP4_PACKET, Dhcp4) == 8 &&
              sizeof(EFI_DHCP4_PACKET) == 8 + 236 + 4 + 1);
#pragma pack(pop)

// These are the client states of RFC 2131. The UINT32 base fixes the width at four bytes, on which
// the layout of EFI_DHCP4_MODE_DATA depends.
enum EFI_DHCP4_STATE : UINT32 {
  Dhcp4Stopped = 0,
  Dhcp4Init = 1,
  Dhcp4Selecting = 2,
  Dhcp4Requesting = 3,
  Dhcp4Bound = 4,
  Dhcp4Renewing = 5,
  Dhcp4Rebinding = 6,
  Dhcp4InitReboot = 7,
  Dhcp4Rebooting = 8,
};

// Numbered from 1 and independently of the states: 4 is Dhcp4SendRequest here but Dhcp4Bound in
// EFI_DHCP4_STATE.
enum EFI_DHCP4_EVENT : UINT32 {
  Dhcp4SendDiscover = 1,
  Dhcp4RcvdOffer = 2,
  Dhcp4SelectOffer = 3,
  Dhcp4SendRequest = 4,
  Dhcp4RcvdAck = 5,
  Dhcp4RcvdNak = 6,
  Dhcp4SendDecline = 7,
  Dhcp4BoundCompleted = 8,
  Dhcp4EnterRenewing = 9,
  Dhcp4EnterRebinding = 10,
  Dhcp4AddressLost = 11,
  Dhcp4Fail = 12,
};

// Declared ahead to break a cycle: the callback takes a protocol pointer, the configuration holds
// the callback, and Configure in the protocol takes the configuration.
struct EFI_DHCP4_PROTOCOL;

// An error status from the callback ends the process (EFI_ABORTED from Start), except at an
// offer (Dhcp4RcvdOffer, Dhcp4SelectOffer), where only EFI_ABORTED does: EFI_NOT_READY (or
// another refusal) passes the offer over and the selection waits for another.
using EFI_DHCP4_CALLBACK = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, VOID *Context,
                                                EFI_DHCP4_STATE CurrentState,
                                                EFI_DHCP4_EVENT Dhcp4Event,
                                                EFI_DHCP4_PACKET *Packet,
                                                EFI_DHCP4_PACKET **NewPacket);

struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;
  // DiscoverTryCount time-outs in seconds; NULL for the driver's.
  UINT32 *DiscoverTimeout;
  UINT32 RequestTryCount;
  // Works as DiscoverTimeout does, with RequestTryCount entries.
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;
  [[nodiscard]] EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  // An array of OptionCount pointers rather than of options, because options differ in length and
  // cannot be indexed in one block.
  EFI_DHCP4_PACKET_OPTION **OptionList;
};
static_assert(sizeof(EFI_DHCP4_CONFIG_DATA) == 72);
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, ClientAddress) == 32);
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, OptionList) == 64);

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  EFI_DHCP4_PACKET *ReplyPacket;
};
static_assert(sizeof(EFI_DHCP4_MODE_DATA) == 144);
// State and its padding take 8 bytes and the embedded configuration 72, so this address falls at
// 80. The 32-byte MAC address then runs from 84 to 116.
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ClientAddress) == 80);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ServerAddress) == 116);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, LeaseTime) == 128);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ReplyPacket) == 136);

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};

struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  // Points at packet records, not at an array of pointers. ResponseList[1] would step a fixed 249
  // bytes whatever the first packet holds, so the extent of a record has to come from its Size.
  EFI_DHCP4_PACKET *ResponseList;
};

using EFI_DHCP4_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This,
                                                     EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
using EFI_DHCP4_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This,
                                                 EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// Without CompletionEvent, Start returns once the lease is bound or the process failed.
using EFI_DHCP4_START = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
using EFI_DHCP4_RENEW_REBIND = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                    EFI_EVENT CompletionEvent);
using EFI_DHCP4_RELEASE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This);
using EFI_DHCP4_STOP = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This);
using EFI_DHCP4_BUILD = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket,
                                             UINT32 DeleteCount, UINT8 *DeleteList,
                                             UINT32 AppendCount,
                                             EFI_DHCP4_PACKET_OPTION *AppendList[],
                                             EFI_DHCP4_PACKET **NewPacket);
using EFI_DHCP4_TRANSMIT_RECEIVE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This,
                                                        EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// Fills PacketOptionList with pointers to the options inside Packet; EFI_BUFFER_TOO_SMALL with
// the count needed when *OptionCount is short.
using EFI_DHCP4_PARSE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet,
                                             UINT32 *OptionCount,
                                             EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

// Callers reach a function by its slot, so the order of the members is part of the interface. Nine
// pointers of 8 bytes make 72.
struct EFI_DHCP4_PROTOCOL {
  [[nodiscard]] EFI_DHCP4_GET_MODE_DATA GetModeData;
  [[nodiscard]] EFI_DHCP4_CONFIGURE Configure;
  [[nodiscard]] EFI_DHCP4_START Start;
  [[nodiscard]] EFI_DHCP4_RENEW_REBIND RenewRebind;
  [[nodiscard]] EFI_DHCP4_RELEASE Release;
  [[nodiscard]] EFI_DHCP4_STOP Stop;
  [[nodiscard]] EFI_DHCP4_BUILD Build;
  [[nodiscard]] EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  [[nodiscard]] EFI_DHCP4_PARSE Parse;
};
static_assert(sizeof(EFI_DHCP4_PROTOCOL) == 72);
