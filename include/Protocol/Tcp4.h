// The TCP4 protocol and its service binding: one TCP connection over IPv4 per child (UEFI 2.10,
// 28.1).
#pragma once

#include "Protocol/ManagedNetwork.h"
#include "Protocol/ServiceBinding.h"

// Declares an asynchronous TCP interface over IPv4. A caller creates a child through the service
// binding, opens the TCP protocol on it and calls Configure, then Connect for an active open or
// Accept for a listening child. Connect, Accept, Transmit, Receive and Close take a token and
// return at once; the driver later writes the token's Status and signals its Event. Tokens,
// fragment tables and buffers must therefore stay in place until that signal. Close or a reset
// through Configure ends the connection before the child is destroyed.
inline constexpr EFI_GUID gEfiTcp4ServiceBindingProtocolGuid = {
    0x00720665, 0x67EB, 0x4A99, {0xBA, 0xF7, 0xD3, 0xC3, 0x3A, 0x1C, 0x7C, 0xC9}};
inline constexpr EFI_GUID gEfiTcp4ProtocolGuid = {
    0x65530BC7, 0xA359, 0x410F, {0xB0, 0x10, 0x5A, 0xAD, 0xC7, 0xEC, 0x2B, 0x62}};

// Completion statuses of the TCP protocols (UEFI 2.10, appendix D).
inline constexpr EFI_STATUS EFI_CONNECTION_FIN = ENCODE_ERROR(104);
inline constexpr EFI_STATUS EFI_CONNECTION_RESET = ENCODE_ERROR(105);
inline constexpr EFI_STATUS EFI_CONNECTION_REFUSED = ENCODE_ERROR(106);

// Defined with the IPv4 protocol; GetModeData only passes it through.
struct EFI_IP4_MODE_DATA;

// The station fields are not used while UseDefaultAddress is TRUE. On a listening child the remote
// fields restrict who may connect, and zero leaves them open.
struct EFI_TCP4_ACCESS_POINT {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  // TRUE: active open (connect); FALSE: listen.
  BOOLEAN ActiveFlag;
};
static_assert(sizeof(EFI_TCP4_ACCESS_POINT) == 20);
// The addresses are aligned to single bytes: 1 + 4 + 4 = 9, then one byte of padding for the
// UINT16 port. A 4-byte alignment would break this.
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, StationPort) == 10);
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, RemoteAddress) == 12);
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, ActiveFlag) == 18);

struct EFI_TCP4_OPTION {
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
static_assert(sizeof(EFI_TCP4_OPTION) == 48);
// Ten UINT32 fields take 40 bytes; the five flags after them end at 45, padded to 48.
static_assert(offsetof(EFI_TCP4_OPTION, EnableNagle) == 40);

struct EFI_TCP4_CONFIG_DATA {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  // Optional: NULL leaves the options to the driver.
  EFI_TCP4_OPTION *ControlOption;
};
static_assert(sizeof(EFI_TCP4_CONFIG_DATA) == 32);
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, AccessPoint) == 2);
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, ControlOption) == 24);

// The states of the TCP standard. They are not a scale of progress: CloseWait (9) lies past
// Established, yet the local side can still send there, so compare with named states and not by
// order.
enum EFI_TCP4_CONNECTION_STATE : UINT32 {
  Tcp4StateClosed = 0,
  Tcp4StateListen = 1,
  Tcp4StateSynSent = 2,
  Tcp4StateSynReceived = 3,
  Tcp4StateEstablished = 4,
  Tcp4StateFinWait1 = 5,
  Tcp4StateFinWait2 = 6,
  Tcp4StateClosing = 7,
  Tcp4StateTimeWait = 8,
  Tcp4StateCloseWait = 9,
  Tcp4StateLastAck = 10,
};

// Status counts only after Event is signalled. The return value of the call that took the token
// says just whether the request was accepted, so both need checking.
struct EFI_TCP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};
static_assert(sizeof(EFI_TCP4_COMPLETION_TOKEN) == 16);

struct EFI_TCP4_CONNECTION_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
};
static_assert(sizeof(EFI_TCP4_CONNECTION_TOKEN) == 16);

struct EFI_TCP4_LISTEN_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Set by the driver on completion: a new child that carries the accepted connection, while the
  // listening child goes on listening. The receiver of the handle must destroy that child in the
  // end.
  EFI_HANDLE NewChildHandle;
};
static_assert(sizeof(EFI_TCP4_LISTEN_TOKEN) == 24);

struct EFI_TCP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_TCP4_FRAGMENT_DATA) == 16);

// The receiver describes the room it offers; the driver sets DataLength and the fragment
// lengths to what it filled.
struct EFI_TCP4_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Declared with one entry but used with FragmentCount of them, so allocate by count: three
  // fragments need 32 + 2 * 16 = 64 bytes.
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_TCP4_RECEIVE_DATA) == 32);
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, DataLength) == 4);
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16);

// DataLength must equal the sum of the fragment lengths; two fragments of 100 and 50 bytes need
// 150.
struct EFI_TCP4_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_TCP4_TRANSMIT_DATA) == 32);
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, DataLength) == 4);
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16);

struct EFI_TCP4_IO_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // One pointer seen in two ways: Receive reads RxData and Transmit TxData, so the member set must
  // match the call.
  union {
    EFI_TCP4_RECEIVE_DATA *RxData;
    EFI_TCP4_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_TCP4_IO_TOKEN) == 24);

struct EFI_TCP4_CLOSE_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // TRUE: reset the connection instead of the orderly close.
  BOOLEAN AbortOnClose;
};
// 16 + 1 bytes, padded to 24 for the 8-byte alignment of the token.
static_assert(sizeof(EFI_TCP4_CLOSE_TOKEN) == 24);

struct EFI_TCP4_PROTOCOL;

using EFI_TCP4_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This,
                                                    EFI_TCP4_CONNECTION_STATE *Tcp4State,
                                                    EFI_TCP4_CONFIG_DATA *Tcp4ConfigData,
                                                    EFI_IP4_MODE_DATA *Ip4ModeData,
                                                    EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                    EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// NULL resets the child: the connection is dropped and its tokens end with EFI_ABORTED.
using EFI_TCP4_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This,
                                                EFI_TCP4_CONFIG_DATA *TcpConfigData);
using EFI_TCP4_ROUTES = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                             EFI_IPv4_ADDRESS *SubnetAddress,
                                             EFI_IPv4_ADDRESS *SubnetMask,
                                             EFI_IPv4_ADDRESS *GatewayAddress);
using EFI_TCP4_CONNECT = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This,
                                              EFI_TCP4_CONNECTION_TOKEN *ConnectionToken);
using EFI_TCP4_ACCEPT = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This,
                                             EFI_TCP4_LISTEN_TOKEN *ListenToken);
using EFI_TCP4_TRANSMIT = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
using EFI_TCP4_RECEIVE = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
using EFI_TCP4_CLOSE = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This,
                                            EFI_TCP4_CLOSE_TOKEN *CloseToken);
// A NULL token cancels every pending one; a token that is not pending gives EFI_NOT_FOUND.
using EFI_TCP4_CANCEL = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This,
                                             EFI_TCP4_COMPLETION_TOKEN *Token);
using EFI_TCP4_POLL = EFI_STATUS(EFIAPI *)(EFI_TCP4_PROTOCOL *This);

// Each pointer's place in the table is part of the interface, so members can be neither moved nor
// inserted.
struct EFI_TCP4_PROTOCOL {
  [[nodiscard]] EFI_TCP4_GET_MODE_DATA GetModeData;
  // Comes before the connection calls, which fail on a child that has no configuration.
  [[nodiscard]] EFI_TCP4_CONFIGURE Configure;
  [[nodiscard]] EFI_TCP4_ROUTES Routes;
  [[nodiscard]] EFI_TCP4_CONNECT Connect;
  [[nodiscard]] EFI_TCP4_ACCEPT Accept;
  [[nodiscard]] EFI_TCP4_TRANSMIT Transmit;
  [[nodiscard]] EFI_TCP4_RECEIVE Receive;
  [[nodiscard]] EFI_TCP4_CLOSE Close;
  // Takes the inner completion token; since that is the first member of each token type, its
  // address is also the address of the whole token.
  [[nodiscard]] EFI_TCP4_CANCEL Cancel;
  // Drives the network stack forward; a caller that waits for a token in a loop calls it there to
  // speed up completion.
  [[nodiscard]] EFI_TCP4_POLL Poll;
};
static_assert(sizeof(EFI_TCP4_PROTOCOL) == 80);
