// A synchronous socket over the platform's TCP4 or TCP6 protocol: every operation starts the
// asynchronous call with a token whose event sets a completion flag, then polls the protocol
// until the flag is set or a time-out ends the wait.
#pragma once

#include "Protocol/Tcp4.h"
#include "Protocol/Tcp6.h"
#include "support/net/NetBuffer.h"

inline constexpr UINT8 TCP_VERSION_4 = 4;
inline constexpr UINT8 TCP_VERSION_6 = 6;

// How long TCP6 is given to find an address for the station, in 100-ns units.
inline constexpr UINT64 TCP_IO_CONFIGURE_TIMEOUT = 100000000;
// The limit on a send, an abort and a receive without a time-out event when the channel's
// IoTimeout is 0, in 100-ns units: a peer that stops reading or a driver that never completes
// its token ends the wait with EFI_TIMEOUT instead of hanging the caller.
inline constexpr UINT64 TCP_IO_DEFAULT_TIMEOUT = 600000000;

// The caller's configuration. ControlOption may point at Option; a Gateway other than 0.0.0.0
// becomes the default route of a TCP4 socket.
struct TCP4_IO_CONFIG_DATA {
  EFI_TCP4_CONFIG_DATA ConfigData;
  EFI_TCP4_OPTION Option;
  EFI_IPv4_ADDRESS Gateway;
};
struct TCP6_IO_CONFIG_DATA {
  EFI_TCP6_CONFIG_DATA ConfigData;
  EFI_TCP6_OPTION Option;
};
union TCP_IO_CONFIG_DATA {
  TCP4_IO_CONFIG_DATA Tcp4IoConfigData;
  TCP6_IO_CONFIG_DATA Tcp6IoConfigData;
};

union TCP_IO_PROTOCOL {
  EFI_TCP4_PROTOCOL *Tcp4;
  EFI_TCP6_PROTOCOL *Tcp6;
};

union TCP_IO_CONNECTION_TOKEN {
  EFI_TCP4_CONNECTION_TOKEN Tcp4Token;
  EFI_TCP6_CONNECTION_TOKEN Tcp6Token;
};
union TCP_IO_IO_TOKEN {
  EFI_TCP4_IO_TOKEN Tcp4Token;
  EFI_TCP6_IO_TOKEN Tcp6Token;
};
union TCP_IO_CLOSE_TOKEN {
  EFI_TCP4_CLOSE_TOKEN Tcp4Token;
  EFI_TCP6_CLOSE_TOKEN Tcp6Token;
};
union TCP_IO_LISTEN_TOKEN {
  EFI_TCP4_LISTEN_TOKEN Tcp4Token;
  EFI_TCP6_LISTEN_TOKEN Tcp6Token;
};

struct TCP_IO_CHANNEL {
  // 4 or 6; any other value makes the operations fail with EFI_UNSUPPORTED or do nothing.
  UINT8 TcpVersion;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  // The TCP child.
  EFI_HANDLE Handle;
  TCP_IO_PROTOCOL TcpProtocol;
  // The accepted child's, used instead of TcpProtocol once IsListenDone is set.
  TCP_IO_PROTOCOL NewTcpProtocol;
  TCP_IO_CONNECTION_TOKEN ConnToken;
  TCP_IO_IO_TOKEN TxToken;
  TCP_IO_IO_TOKEN RxToken;
  TCP_IO_CLOSE_TOKEN CloseToken;
  TCP_IO_LISTEN_TOKEN ListenToken;
  BOOLEAN IsConnDone;
  BOOLEAN IsTxDone;
  BOOLEAN IsRxDone;
  BOOLEAN IsCloseDone;
  BOOLEAN IsListenDone;
  // The limit of the waits that have no time-out event (100-ns units); 0 for the default.
  UINT64 IoTimeout;
  // A transmit record whose token was still pending when its send timed out; freed once the
  // token ends, or when the socket is closed.
  VOID *PendingTxData;
};

VOID EFIAPI TcpIoCompletionNotify(EFI_EVENT Event, VOID *Context);
[[nodiscard]] EFI_STATUS TcpIoOpenSocket(EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 TcpVersion,
                                         TCP_IO_CONFIG_DATA *ConfigData, TCP_IO_CHANNEL *TcpIo);
// Timeout (optional) ends the wait with EFI_TIMEOUT once it is signalled.
[[nodiscard]] EFI_STATUS TcpIoConnectSocket(TCP_IO_CHANNEL *TcpIo, EFI_EVENT Timeout);
// Waits on a passive socket for a connection; the accepted child then carries the sends and
// receives, and is destroyed with the socket. Timeout (optional) as for connecting.
[[nodiscard]] EFI_STATUS TcpIoAccept(TCP_IO_CHANNEL *TcpIo, EFI_EVENT Timeout);
[[nodiscard]] EFI_STATUS TcpIoSendPacket(TCP_IO_CHANNEL *TcpIo, NBUF *Packet);
// Fills exactly the packet's data windows from the connection.
[[nodiscard]] EFI_STATUS TcpIoReceivePacket(TCP_IO_CHANNEL *TcpIo, NBUF *Packet, EFI_EVENT Timeout);
// The form with the asynchronous flag; only the synchronous mode (FALSE) is supported.
[[nodiscard]] EFI_STATUS TcpIoReceivePacket(TCP_IO_CHANNEL *TcpIo, NBUF *Packet, BOOLEAN AsyncMode,
                                            EFI_EVENT Timeout);
VOID TcpIoAbort(TCP_IO_CHANNEL *TcpIo);
VOID TcpIoCloseSocket(TCP_IO_CHANNEL *TcpIo);

// A TCP4 configuration with the values iSCSI sessions use: type of service 8, time to live
// 255, 2 MiB buffers, 6 data retries, 4 keep-alive probes, window scaling; addresses and ports
// as given.
VOID TcpIoDefaultTcp4Config(const EFI_IPv4_ADDRESS &Station, const EFI_IPv4_ADDRESS &SubnetMask,
                            const EFI_IPv4_ADDRESS &Gateway, UINT16 StationPort,
                            const EFI_IPv4_ADDRESS &Remote, UINT16 RemotePort, BOOLEAN ActiveFlag,
                            TCP_IO_CONFIG_DATA *ConfigData);
// The same for TCP6: traffic class 0, hop limit 255.
VOID TcpIoDefaultTcp6Config(UINT16 StationPort, const EFI_IPv6_ADDRESS &Remote, UINT16 RemotePort,
                            BOOLEAN ActiveFlag, TCP_IO_CONFIG_DATA *ConfigData);
