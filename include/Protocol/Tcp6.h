// The TCP6 protocol and its service binding: one TCP connection over IPv6 per child (UEFI 2.10,
// 28.2). Tokens and data records have the TCP4 layouts.
#pragma once

#include "Protocol/ManagedNetwork.h"
#include "Protocol/ServiceBinding.h"

// Lays out the binary interface through which a caller drives a TCP connection over IPv6. A child
// made through the service binding is given its addresses and options with Configure, then opened
// by Connect or Accept, depending on ActiveFlag. Transmit, Receive and Close then work through
// tokens: the call returns once the request is queued, and the token's event reports the end. The
// static_asserts fix sizes and offsets for 64-bit pointers, because the firmware on the other side
// of these calls was built separately.
inline constexpr EFI_GUID gEfiTcp6ServiceBindingProtocolGuid = {
    0xEC20EB79, 0x6C1A, 0x4664, {0x9A, 0x0D, 0xD2, 0xE4, 0xCC, 0x16, 0xD6, 0x64}};
inline constexpr EFI_GUID gEfiTcp6ProtocolGuid = {
    0x46E44855, 0xBD60, 0x4AB7, {0xAB, 0x0D, 0xA6, 0x79, 0xB9, 0x44, 0x7D, 0x77}};

// Defined with the IPv6 protocol; GetModeData only passes it through.
struct EFI_IP6_MODE_DATA;

// The layout relies on EFI_IPv6_ADDRESS needing no more than 2-byte alignment. The station address
// and port fill bytes 0 to 17, so RemoteAddress starts at 18; ActiveFlag sits at 36 and one
// padding byte rounds the size up to 38. ActiveFlag set means the child opens the connection
// itself; clear means it listens.
struct EFI_TCP6_ACCESS_POINT {
  EFI_IPv6_ADDRESS StationAddress;
  UINT16 StationPort;
  EFI_IPv6_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};
static_assert(sizeof(EFI_TCP6_ACCESS_POINT) == 38);
static_assert(offsetof(EFI_TCP6_ACCESS_POINT, RemoteAddress) == 18);
static_assert(offsetof(EFI_TCP6_ACCESS_POINT, ActiveFlag) == 36);

// Ten 32-bit fields take 40 bytes and five BOOLEANs take 5 more; three padding bytes bring the
// size to 48.
struct EFI_TCP6_OPTION {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
};
static_assert(sizeof(EFI_TCP6_OPTION) == 48);

// AccessPoint follows the two single bytes directly at offset 2 and ends at 40, which is already
// aligned for the ControlOption pointer, so no padding appears. Inserting a field before
// AccessPoint would break that.
struct EFI_TCP6_CONFIG_DATA {
  UINT8 TrafficClass;
  UINT8 HopLimit;
  EFI_TCP6_ACCESS_POINT AccessPoint;
  EFI_TCP6_OPTION *ControlOption;
};
static_assert(sizeof(EFI_TCP6_CONFIG_DATA) == 48);
static_assert(offsetof(EFI_TCP6_CONFIG_DATA, AccessPoint) == 2);
static_assert(offsetof(EFI_TCP6_CONFIG_DATA, ControlOption) == 40);

// GetModeData writes these values through a pointer, so both the numbers and the 32-bit underlying
// type belong to the interface.
enum EFI_TCP6_CONNECTION_STATE : UINT32 {
  Tcp6StateClosed = 0,
  Tcp6StateListen = 1,
  Tcp6StateSynSent = 2,
  Tcp6StateSynReceived = 3,
  Tcp6StateEstablished = 4,
  Tcp6StateFinWait1 = 5,
  Tcp6StateFinWait2 = 6,
  Tcp6StateClosing = 7,
  Tcp6StateTimeWait = 8,
  Tcp6StateCloseWait = 9,
  Tcp6StateLastAck = 10,
};

// Head of every token below. Status is meaningful only after Event has been signalled, and the
// token must stay in memory until then. Cancel takes a pointer to this part, not to the enclosing
// token.
struct EFI_TCP6_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};
struct EFI_TCP6_CONNECTION_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
};
struct EFI_TCP6_LISTEN_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  // Filled in when a connection is accepted: the handle of a new child that carries it, while the
  // listening child goes on listening.
  EFI_HANDLE NewChildHandle;
};
struct EFI_TCP6_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
// FragmentTable is declared with one entry but holds FragmentCount of them, so allocate by count,
// not by sizeof. The table starts at 16 and each entry takes 16 bytes: three fragments need 16 + 3
// * 16 = 64 bytes.
struct EFI_TCP6_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP6_FRAGMENT_DATA FragmentTable[1];
};
struct EFI_TCP6_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP6_FRAGMENT_DATA FragmentTable[1];
};
struct EFI_TCP6_IO_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  // The call decides which pointer is read: Receive uses RxData and Transmit uses TxData.
  union {
    EFI_TCP6_RECEIVE_DATA *RxData;
    EFI_TCP6_TRANSMIT_DATA *TxData;
  } Packet;
};
struct EFI_TCP6_CLOSE_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  BOOLEAN AbortOnClose;
};
static_assert(sizeof(EFI_TCP6_COMPLETION_TOKEN) == 16 && sizeof(EFI_TCP6_LISTEN_TOKEN) == 24);
static_assert(sizeof(EFI_TCP6_RECEIVE_DATA) == 32 && sizeof(EFI_TCP6_TRANSMIT_DATA) == 32);
static_assert(sizeof(EFI_TCP6_IO_TOKEN) == 24 && sizeof(EFI_TCP6_CLOSE_TOKEN) == 24);

struct EFI_TCP6_PROTOCOL;

using EFI_TCP6_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This,
                                                    EFI_TCP6_CONNECTION_STATE *Tcp6State,
                                                    EFI_TCP6_CONFIG_DATA *Tcp6ConfigData,
                                                    EFI_IP6_MODE_DATA *Ip6ModeData,
                                                    EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                    EFI_SIMPLE_NETWORK_MODE *SnpModeData);
using EFI_TCP6_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This,
                                                EFI_TCP6_CONFIG_DATA *Tcp6ConfigData);
using EFI_TCP6_CONNECT = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This,
                                              EFI_TCP6_CONNECTION_TOKEN *ConnectionToken);
using EFI_TCP6_ACCEPT = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This,
                                             EFI_TCP6_LISTEN_TOKEN *ListenToken);
using EFI_TCP6_TRANSMIT = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *Token);
using EFI_TCP6_RECEIVE = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *Token);
using EFI_TCP6_CLOSE = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This,
                                            EFI_TCP6_CLOSE_TOKEN *CloseToken);
using EFI_TCP6_CANCEL = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This,
                                             EFI_TCP6_COMPLETION_TOKEN *Token);
using EFI_TCP6_POLL = EFI_STATUS(EFIAPI *)(EFI_TCP6_PROTOCOL *This);

struct EFI_TCP6_PROTOCOL {
  [[nodiscard]] EFI_TCP6_GET_MODE_DATA GetModeData;
  [[nodiscard]] EFI_TCP6_CONFIGURE Configure;
  [[nodiscard]] EFI_TCP6_CONNECT Connect;
  [[nodiscard]] EFI_TCP6_ACCEPT Accept;
  [[nodiscard]] EFI_TCP6_TRANSMIT Transmit;
  [[nodiscard]] EFI_TCP6_RECEIVE Receive;
  [[nodiscard]] EFI_TCP6_CLOSE Close;
  [[nodiscard]] EFI_TCP6_CANCEL Cancel;
  [[nodiscard]] EFI_TCP6_POLL Poll;
};
static_assert(sizeof(EFI_TCP6_PROTOCOL) == 72);
