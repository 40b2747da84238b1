// The DHCP6 protocol and its service binding: the client side of DHCPv6 (RFC 8415) on one
// network interface (UEFI 2.10, 29.1). Option codes and lengths are in network byte order.
#pragma once

#include <stddef.h>

#include "Protocol/ServiceBinding.h"
#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiDhcp6ServiceBindingProtocolGuid = {
    0x9FB9A8A1, 0x2F4A, 0x43A6, {0x88, 0x9C, 0xD0, 0xF7, 0xB6, 0xC4, 0x7A, 0xD5}};
inline constexpr EFI_GUID gEfiDhcp6ProtocolGuid = {
    0x87C8BAD7, 0x0595, 0x4053, {0x82, 0x97, 0xDE, 0xDE, 0x39, 0x5F, 0x5D, 0x5B}};

#pragma pack(push, 1)
struct EFI_DHCP6_PACKET_OPTION {
  UINT16 OpCode;
  UINT16 OpLen;
  UINT8 Data[1];
};
static_assert(offsetof(EFI_DHCP6_PACKET_OPTION, Data) == 4);

// Size: bytes of the whole record; Length: bytes of Dhcp6 that hold the message (the message
// type, the 24-bit transaction id and the options).
struct EFI_DHCP6_PACKET {
  UINT32 Size;
  UINT32 Length;
  struct {
    UINT8 MessageType;
    UINT8 TransactionId[3];
    UINT8 Option[1];
  } Dhcp6;
};
static_assert(offsetof(EFI_DHCP6_PACKET, Dhcp6) == 8 &&
              offsetof(EFI_DHCP6_PACKET, Dhcp6.Option) == 12);
#pragma pack(pop)

// Retransmission of a message, in seconds (RFC 8415 15): initial time, maximum count, maximum
// time and maximum duration.
struct EFI_DHCP6_RETRANSMISSION {
  UINT32 Irt;
  UINT32 Mrc;
  UINT32 Mrt;
  UINT32 Mrd;
};
static_assert(sizeof(EFI_DHCP6_RETRANSMISSION) == 16);

struct EFI_DHCP6_PROTOCOL;
struct EFI_DHCP6_MODE_DATA;
struct EFI_DHCP6_CONFIG_DATA;

// The reply of an information request; an error status refuses it.
using EFI_DHCP6_INFO_CALLBACK = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This, VOID *Context,
                                                     EFI_DHCP6_PACKET *Packet);

using EFI_DHCP6_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This,
                                                     EFI_DHCP6_MODE_DATA *Dhcp6ModeData,
                                                     EFI_DHCP6_CONFIG_DATA *Dhcp6ConfigData);
using EFI_DHCP6_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This,
                                                 EFI_DHCP6_CONFIG_DATA *Dhcp6CfgData);
using EFI_DHCP6_START = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This);
// Without TimeoutEvent the call returns once the reply came or the retransmission ended.
using EFI_DHCP6_INFO_REQUEST = EFI_STATUS(EFIAPI *)(
    EFI_DHCP6_PROTOCOL *This, BOOLEAN SendClientId, EFI_DHCP6_PACKET_OPTION *OptionRequest,
    UINT32 OptionCount, EFI_DHCP6_PACKET_OPTION *OptionList[],
    EFI_DHCP6_RETRANSMISSION *Retransmission, EFI_EVENT TimeoutEvent,
    EFI_DHCP6_INFO_CALLBACK ReplyCallback, VOID *CallbackContext);
using EFI_DHCP6_RENEW_REBIND = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This,
                                                    BOOLEAN RebindRequest);
using EFI_DHCP6_DECLINE = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This, UINT32 AddressCount,
                                               EFI_IPv6_ADDRESS *Addresses);
using EFI_DHCP6_RELEASE = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This, UINT32 AddressCount,
                                               EFI_IPv6_ADDRESS *Addresses);
using EFI_DHCP6_STOP = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This);
// Fills PacketOptionList with pointers to the options inside Packet; EFI_BUFFER_TOO_SMALL with
// the count needed when *OptionCount is short.
using EFI_DHCP6_PARSE = EFI_STATUS(EFIAPI *)(EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_PACKET *Packet,
                                             UINT32 *OptionCount,
                                             EFI_DHCP6_PACKET_OPTION *PacketOptionList[]);

struct EFI_DHCP6_PROTOCOL {
  [[nodiscard]] EFI_DHCP6_GET_MODE_DATA GetModeData;
  [[nodiscard]] EFI_DHCP6_CONFIGURE Configure;
  [[nodiscard]] EFI_DHCP6_START Start;
  [[nodiscard]] EFI_DHCP6_INFO_REQUEST InfoRequest;
  [[nodiscard]] EFI_DHCP6_RENEW_REBIND RenewRebind;
  [[nodiscard]] EFI_DHCP6_DECLINE Decline;
  [[nodiscard]] EFI_DHCP6_RELEASE Release;
  [[nodiscard]] EFI_DHCP6_STOP Stop;
  [[nodiscard]] EFI_DHCP6_PARSE Parse;
};
static_assert(sizeof(EFI_DHCP6_PROTOCOL) == 72);
