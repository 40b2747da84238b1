// TCP over host sockets.
#include "host/net/HostTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "host/dxe/DevicePathBytes.h"
#include "host/dxe/Fault.h"

namespace kest::net {

namespace {

// Carries UEFI TCP4 and TCP6 instances over non-blocking host sockets. Transmit, Receive and
// Accept check a token and queue it; Progress later does the socket work and completes tokens,
// driven by the protocol's Poll or by the platform's poller through PollAll. TcpThunks leads both
// protocols to the same Child methods, with the TCP4 token types standing for both. Completing a
// token may run a notify that calls back into the child or destroys it, so tokens are unlinked
// before they are signalled and a destroyed child is retired, not freed on the spot.
constexpr UINT32 kBindingSignature = SIGNATURE_32('h', 't', 'c', 's');
constexpr UINT32 kChildSignature = SIGNATURE_32('h', 't', 'c', 'p');
// Connections the host may hold for a listener while no accept token is waiting.
constexpr int kBacklog = 16;

// The thunks cast TCP6 tokens to the TCP4 types, so a difference in size stops the build. The
// casts also rely on equal field order, which these sizes do not prove.
static_assert(sizeof(EFI_TCP4_IO_TOKEN) == sizeof(EFI_TCP6_IO_TOKEN) &&
              sizeof(EFI_TCP4_CLOSE_TOKEN) == sizeof(EFI_TCP6_CLOSE_TOKEN) &&
              sizeof(EFI_TCP4_LISTEN_TOKEN) == sizeof(EFI_TCP6_LISTEN_TOKEN));

// Turns the errors of connect, send, readv and SO_ERROR into token statuses. An error without a
// case counts as a reset, so callers must sort out EINPROGRESS and EAGAIN beforehand.
[[nodiscard]] EFI_STATUS StatusOfErrno(int Error) {
  switch (Error) {
    case ECONNREFUSED:
      return EFI_CONNECTION_REFUSED;
    case ETIMEDOUT:
      return EFI_TIMEOUT;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return EFI_NO_RESPONSE;
    default:
      return EFI_CONNECTION_RESET;
  }
}

}  // namespace

// One TCP instance: an active connection, a listener, or a connection that a listener accepted.
// Connections use Socket and listeners use Listener. The tokens belong to the caller and are held
// here as bare pointers, so they have to stay valid until they are completed.
struct HostTcpService::Child {
  // Both tables lie in one record, though just the one for the service's version is installed.
  // Signature and Owner serve either table, because TcpThunks::Of gets to the record by
  // subtracting the table's offset.
  struct Interfaces {
    EFI_TCP4_PROTOCOL Tcp4;
    EFI_TCP6_PROTOCOL Tcp6;
    UINT32 Signature;
    Child *Owner;
  };
  // Bytes is a copy of the caller's data, and Sent counts how much of it the socket has taken;
  // zero means the transmission can still be withdrawn.
  struct Transmission {
    EFI_TCP4_IO_TOKEN *Token;
    std::vector<UINT8> Bytes;
    size_t Sent;
  };

  Interfaces Protocols{};
  HostTcpService *Service = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  // True by default, which matters for accepted children: Progress sets them up without Configure,
  // and this value makes Accept refuse them.
  bool Active = true;
  EFI_TCP4_CONFIG_DATA Config4 = {};
  EFI_TCP6_CONFIG_DATA Config6 = {};
  sockaddr_storage Remote = {};
  socklen_t RemoteLength = 0;
  // -1 stands for no socket. When Connecting or Closing is set, that value tells Progress to end
  // the token without waiting.
  int Socket = -1;
  int Listener = -1;
  // Holds the TCP4 state numbers for both versions.
  UINT32 State = Tcp4StateClosed;
  EFI_TCP4_COMPLETION_TOKEN *Connecting = nullptr;
  std::deque<Transmission> Transmits;
  std::deque<EFI_TCP4_IO_TOKEN *> Receives;
  EFI_TCP4_CLOSE_TOKEN *Closing = nullptr;
  std::deque<EFI_TCP4_LISTEN_TOKEN *> Accepts;
  // The device path installed while the child is configured (empty when none).
  std::vector<UINT8> Path;

  void *Interface() {
    return Service->Version_ == 4 ? (void *)&Protocols.Tcp4 : (void *)&Protocols.Tcp6;
  }
  const EFI_GUID *Guid() const {
    return Service->Version_ == 4 ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid;
  }

  // The status is stored before the signal because a notify may read it. The token must be off its
  // queue by then, since the notify may submit it again.
  void Complete(EFI_TCP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
    Token->Status = Status;
    (void)Service->Platform_.Events.SignalEvent(Token->Event);
  }

  // Putting the descriptors back to -1 makes repeated calls harmless; otherwise a second one could
  // close an unrelated descriptor that had been given the same number.
  void CloseSockets() {
    if (Socket >= 0) {
      close(Socket);
      Socket = -1;
    }
    if (Listener >= 0) {
      close(Listener);
      Listener = -1;
    }
  }

  // The NIC's path with a node of the configured addresses and ports.
  void InstallPath() {
    if (Service->ParentPath_.empty()) {
      return;
    }
    Path = dxe::PathNodes(
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Service->ParentPath_.data()));
    if (Service->Version_ == 4) {
      auto Node = dxe::MakeNode<IPv4_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
      const EFI_TCP4_ACCESS_POINT &Point = Config4.AccessPoint;
      Node.LocalIpAddress = Point.StationAddress;
      Node.RemoteIpAddress = Point.RemoteAddress;
      // The node takes the ports as they are configured, in host order, whereas the socket
      // addresses need htons.
      Node.LocalPort = Point.StationPort;
      Node.RemotePort = Point.RemotePort;
      Node.Protocol = IPPROTO_TCP;
      Node.StaticIpAddress = !Point.UseDefaultAddress;
      Node.SubnetMask = Point.SubnetMask;
      dxe::AppendNode(&Path, Node);
    } else {
      auto Node = dxe::MakeNode<IPv6_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
      const EFI_TCP6_ACCESS_POINT &Point = Config6.AccessPoint;
      Node.LocalIpAddress = Point.StationAddress;
      Node.RemoteIpAddress = Point.RemoteAddress;
      Node.LocalPort = Point.StationPort;
      Node.RemotePort = Point.RemotePort;
      Node.Protocol = IPPROTO_TCP;
      dxe::AppendNode(&Path, Node);
    }
    dxe::AppendEnd(&Path);
    // The installed interface is Path's own buffer, so Path must not change until UninstallPath
    // has run. A failure here does not fail the configuration; Path is emptied so that
    // UninstallPath will not withdraw a path that was not installed.
    if (EFI_ERROR(Service->Platform_.Handles.InstallProtocolInterface(
            &Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data()))) {
      Path.clear();
    }
  }
  // Does nothing when Path is empty, so callers need not know whether a path was installed.
  void UninstallPath() {
    if (!Path.empty()) {
      (void)Service->Platform_.Handles.UninstallProtocolInterface(
          Handle, &gEfiDevicePathProtocolGuid, Path.data());
      Path.clear();
    }
  }

  // Ends every pending token with Status and drops the connection.
  void AbortAll(EFI_STATUS Status) {
    // Opened before anything completes, because a notify may destroy this child while the loops
    // below still read its queues. The sockets and State are left to the callers.
    ChildRetirement<Child>::Walk Walk(Service->Retired_);
    if (Connecting != nullptr) {
      Complete(std::exchange(Connecting, nullptr), Status);
    }
    // The token is copied out and unlinked before it completes, so a notify sees a consistent
    // queue. The loop holds no iterator across the signal and looks at the queue afresh, which
    // lets the notify change it.
    while (!Transmits.empty()) {
      EFI_TCP4_IO_TOKEN *Token = Transmits.front().Token;
      Transmits.pop_front();
      Complete(&Token->CompletionToken, Status);
    }
    while (!Receives.empty()) {
      EFI_TCP4_IO_TOKEN *Token = Receives.front();
      Receives.pop_front();
      Complete(&Token->CompletionToken, Status);
    }
    while (!Accepts.empty()) {
      EFI_TCP4_LISTEN_TOKEN *Token = Accepts.front();
      Accepts.pop_front();
      Complete(&Token->CompletionToken, Status);
    }
    if (Closing != nullptr) {
      Complete(&std::exchange(Closing, nullptr)->CompletionToken, Status);
    }
  }

  // A null Config resets the child; another one sets it up, and is refused until a reset if the
  // child is already configured. A listener gets its bound socket here, while an active child gets
  // its socket in Connect.
  EFI_STATUS Configure(const void *Config) {
    ChildRetirement<Child>::Walk Walk(Service->Retired_);
    if (Config == nullptr) {
      AbortAll(EFI_ABORTED);
      CloseSockets();
      UninstallPath();
      Configured = false;
      State = Tcp4StateClosed;
      return EFI_SUCCESS;
    }
    if (Configured) {
      return EFI_ACCESS_DENIED;
    }
    UINT16 StationPort;
    Remote = {};
    if (Service->Version_ == 4) {
      Config4 = *static_cast<const EFI_TCP4_CONFIG_DATA *>(Config);
      Active = Config4.AccessPoint.ActiveFlag;
      StationPort = Config4.AccessPoint.StationPort;
      auto *Address = reinterpret_cast<sockaddr_in *>(&Remote);
      Address->sin_family = AF_INET;
      Address->sin_port = htons(Config4.AccessPoint.RemotePort);
      std::memcpy(&Address->sin_addr, Config4.AccessPoint.RemoteAddress.Addr, 4);
      RemoteLength = sizeof(sockaddr_in);
    } else {
      Config6 = *static_cast<const EFI_TCP6_CONFIG_DATA *>(Config);
      Active = Config6.AccessPoint.ActiveFlag;
      StationPort = Config6.AccessPoint.StationPort;
      auto *Address = reinterpret_cast<sockaddr_in6 *>(&Remote);
      Address->sin6_family = AF_INET6;
      Address->sin6_port = htons(Config6.AccessPoint.RemotePort);
      std::memcpy(&Address->sin6_addr, Config6.AccessPoint.RemoteAddress.Addr, 16);
      RemoteLength = sizeof(sockaddr_in6);
    }
    // sin_port and sin6_port lie at the same offset, so this one cast reads the port of either
    // family. A listener may leave the remote port zero.
    if (Active && ntohs(reinterpret_cast<sockaddr_in *>(&Remote)->sin_port) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Active) {
      int Family = Service->Version_ == 4 ? AF_INET : AF_INET6;
      // The result is tested below together with bind and listen. Non-blocking mode is needed
      // because Progress calls accept4 from inside the platform's waits and must not stall them.
      Listener = socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Lets the port be bound again while connections of an earlier listener are still in
      // TIME_WAIT.
      int One = 1;
      (void)setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
      sockaddr_storage Local = {};
      socklen_t LocalLength;
      if (Family == AF_INET) {
        auto *Address = reinterpret_cast<sockaddr_in *>(&Local);
        Address->sin_family = AF_INET;
        Address->sin_port = htons(StationPort);
        std::memcpy(&Address->sin_addr, Config4.AccessPoint.StationAddress.Addr, 4);
        LocalLength = sizeof(sockaddr_in);
      } else {
        auto *Address = reinterpret_cast<sockaddr_in6 *>(&Local);
        Address->sin6_family = AF_INET6;
        Address->sin6_port = htons(StationPort);
        std::memcpy(&Address->sin6_addr, Config6.AccessPoint.StationAddress.Addr, 16);
        LocalLength = sizeof(sockaddr_in6);
      }
      // A negative Listener ends the condition before bind is tried. CloseSockets puts Listener
      // back to -1 and Configured is still false, so Configure can be called again without a
      // reset.
      if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr *>(&Local), LocalLength) != 0 ||
          listen(Listener, kBacklog) != 0) {
        CloseSockets();
        return EFI_ACCESS_DENIED;
      }
      State = Tcp4StateListen;
    }
    Configured = true;
    InstallPath();
    return EFI_SUCCESS;
  }

  // Starts the connection and returns; the token is completed from Progress even when the host
  // connects at once.
  [[nodiscard]] EFI_STATUS Connect(EFI_TCP4_COMPLETION_TOKEN *Token) {
    if (Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Configured) {
      return EFI_NOT_STARTED;
    }
    if (!Active || State != Tcp4StateClosed || Connecting != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    Socket = socket(Remote.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Socket < 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Small segments then go out without waiting for earlier ones to be acknowledged.
    int One = 1;
    (void)setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
    if (connect(Socket, reinterpret_cast<sockaddr *>(&Remote), RemoteLength) != 0 &&
        errno != EINPROGRESS) {
      // errno is saved first because closing the socket may change it. The failure is kept in the
      // token with Socket at -1; the next Progress finds that pair and signals the event, so an
      // immediate refusal reaches the caller the same way as a late one.
      int Error = errno;
      CloseSockets();
      Token->Status = StatusOfErrno(Error);
      Connecting = Token;
      State = Tcp4StateSynSent;
      return EFI_SUCCESS;
    }
    Connecting = Token;
    State = Tcp4StateSynSent;
    return EFI_SUCCESS;
  }

  // Checks the fragments and queues a copy of them for Progress to send. The caller may reuse its
  // buffers after the return, but not the token.
  EFI_STATUS Transmit(EFI_TCP4_IO_TOKEN *Token) {
    if (Token == nullptr || Token->CompletionToken.Event == nullptr ||
        Token->Packet.TxData == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Configured) {
      return EFI_NOT_STARTED;
    }
    const EFI_TCP4_TRANSMIT_DATA &Data = *Token->Packet.TxData;
    if (Data.FragmentCount == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The sum is 64 bits wide so that large fragment lengths cannot wrap round to match
    // DataLength. Fragments of 100 and 28 bytes need a DataLength of 128. A null buffer passes
    // when its length is zero.
    UINT64 Total = 0;
    for (UINT32 Index = 0; Index < Data.FragmentCount; Index++) {
      if (Data.FragmentTable[Index].FragmentBuffer == nullptr &&
          Data.FragmentTable[Index].FragmentLength != 0) {
        return EFI_INVALID_PARAMETER;
      }
      Total += Data.FragmentTable[Index].FragmentLength;
    }
    if (Total != Data.DataLength) {
      return EFI_INVALID_PARAMETER;
    }
    // A pending close refuses new data, because it waits for this queue to empty.
    if (State != Tcp4StateEstablished || Closing != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    // A token queued twice would be completed twice through its one status field.
    for (const auto &Pending : Transmits) {
      if (Pending.Token == Token) {
        return EFI_ACCESS_DENIED;
      }
    }
    Transmission Entry{Token, {}, 0};
    for (UINT32 Index = 0; Index < Data.FragmentCount; Index++) {
      const auto *Start = static_cast<const UINT8 *>(Data.FragmentTable[Index].FragmentBuffer);
      Entry.Bytes.insert(Entry.Bytes.end(), Start,
                         Start + Data.FragmentTable[Index].FragmentLength);
    }
    Transmits.push_back(std::move(Entry));
    return EFI_SUCCESS;
  }

  EFI_STATUS Receive(EFI_TCP4_IO_TOKEN *Token) {
    if (Token == nullptr || Token->CompletionToken.Event == nullptr ||
        Token->Packet.RxData == nullptr || Token->Packet.RxData->FragmentCount == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Configured) {
      return EFI_NOT_STARTED;
    }
    // A receive may be queued while the connection is still being made; it waits there until
    // Progress sets the established state.
    if (State != Tcp4StateEstablished && State != Tcp4StateSynSent) {
      return EFI_CONNECTION_FIN;
    }
    if (std::find(Receives.begin(), Receives.end(), Token) != Receives.end()) {
      return EFI_ACCESS_DENIED;
    }
    // Unlike Transmit, nothing is copied: Progress reads straight into the token's fragments, so
    // the buffers have to stay valid until it completes.
    Receives.push_back(Token);
    return EFI_SUCCESS;
  }

  [[nodiscard]] EFI_STATUS Close(EFI_TCP4_CLOSE_TOKEN *Token) {
    if (Token == nullptr || Token->CompletionToken.Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Configured) {
      return EFI_NOT_STARTED;
    }
    if (Closing != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    // Setting Closing is what starts the close; Progress completes the token once the
    // transmissions have drained or there is no socket. AbortOnClose closes the socket here, which
    // gives up the unsent bytes and removes the need to drain them.
    Closing = Token;
    if (Token->AbortOnClose && Socket >= 0) {
      // A reset, not the orderly close: the peer sees the connection refused from here on.
      linger Abort = {1, 0};
      (void)setsockopt(Socket, SOL_SOCKET, SO_LINGER, &Abort, sizeof(Abort));
      CloseSockets();
    }
    return EFI_SUCCESS;
  }

  // Ends one token with EFI_ABORTED, or the pending ones together when Token is null. A match is
  // unlinked, completed and followed by a return, so the iterator that erase invalidated is not
  // used again.
  EFI_STATUS Cancel(EFI_TCP4_COMPLETION_TOKEN *Token) {
    ChildRetirement<Child>::Walk Walk(Service->Retired_);
    if (!Configured) {
      return EFI_NOT_STARTED;
    }
    if (Token == nullptr) {
      AbortAll(EFI_ABORTED);
      return EFI_SUCCESS;
    }
    // The socket has to go as well, or the host would go on connecting. With State back at closed,
    // Connect is allowed again.
    if (Connecting == Token) {
      Connecting = nullptr;
      CloseSockets();
      State = Tcp4StateClosed;
      Complete(Token, EFI_ABORTED);
      return EFI_SUCCESS;
    }
    for (auto It = Transmits.begin(); It != Transmits.end(); ++It) {
      // Once part of the bytes has gone out, dropping the rest would leave a gap in the stream.
      // Such a transmission is passed over, and Cancel ends with EFI_NOT_FOUND.
      if (&It->Token->CompletionToken == Token && It->Sent == 0) {
        Transmits.erase(It);
        Complete(Token, EFI_ABORTED);
        return EFI_SUCCESS;
      }
    }
    for (auto It = Receives.begin(); It != Receives.end(); ++It) {
      if (&(*It)->CompletionToken == Token) {
        Receives.erase(It);
        Complete(Token, EFI_ABORTED);
        return EFI_SUCCESS;
      }
    }
    for (auto It = Accepts.begin(); It != Accepts.end(); ++It) {
      if (&(*It)->CompletionToken == Token) {
        Accepts.erase(It);
        Complete(Token, EFI_ABORTED);
        return EFI_SUCCESS;
      }
    }
    if (Closing != nullptr && &Closing->CompletionToken == Token) {
      Closing = nullptr;
      Complete(Token, EFI_ABORTED);
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }

  // Moves the connection forward without waiting; TRUE when a token ended.
  bool Progress() {
    ChildRetirement<Child>::Walk Walk(Service->Retired_);
    // The order of the stages matters: a connection made on this pass can carry queued data at
    // once, and the close comes last so that it sees what the transmit stage has drained.
    bool Moved = false;
    if (Connecting != nullptr) {
      // Connect failed at once and left its error in the token's own Status, which is passed on
      // here.
      if (Socket < 0) {
        EFI_TCP4_COMPLETION_TOKEN *Token = std::exchange(Connecting, nullptr);
        Complete(Token, Token->Status);
        State = Tcp4StateClosed;
        return true;
      }
      pollfd Watch = {Socket, POLLOUT, 0};
      // The socket reports ready both when it is connected and when the attempt failed; SO_ERROR
      // tells the two apart. The zero timeout makes this a look, not a wait.
      if (poll(&Watch, 1, 0) > 0) {
        int Error = 0;
        socklen_t Length = sizeof(Error);
        (void)getsockopt(Socket, SOL_SOCKET, SO_ERROR, &Error, &Length);
        EFI_TCP4_COMPLETION_TOKEN *Token = std::exchange(Connecting, nullptr);
        if (Error != 0) {
          // The socket and State are settled before the signal, so a notify may call Connect again
          // straight away.
          CloseSockets();
          State = Tcp4StateClosed;
          Complete(Token, StatusOfErrno(Error));
        } else {
          State = Tcp4StateEstablished;
          Complete(Token, EFI_SUCCESS);
        }
        Moved = true;
      }
    }
    // A connection is taken from the host when a token is there to receive it; until then it stays
    // in the backlog. An accept token queued by a notify is served by the same loop.
    while (!Accepts.empty() && Listener >= 0) {
      int Accepted = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (Accepted < 0) {
        break;
      }
      EFI_STATUS Status = EFI_SUCCESS;
      EFI_HANDLE NewHandle = nullptr;
      // The new child is appended to Children_, possibly while PollAll is walking that vector.
      Child *Connection = Service->NewChild(&NewHandle, &Status);
      EFI_TCP4_LISTEN_TOKEN *Token = Accepts.front();
      Accepts.pop_front();
      if (Connection == nullptr) {
        // No child owns the accepted socket, so it has to be closed here or it would leak. The
        // token gets the status of the failed installation.
        close(Accepted);
        Complete(&Token->CompletionToken, Status);
        continue;
      }
      // Set up by hand, since Configure with the listener's configuration would open another
      // listener. It has to be finished before the token is signalled, because a notify may use
      // the new child at once.
      Connection->Configured = true;
      Connection->Config4 = Config4;
      Connection->Config6 = Config6;
      Connection->Socket = Accepted;
      Connection->State = Tcp4StateEstablished;
      Token->NewChildHandle = NewHandle;
      Complete(&Token->CompletionToken, EFI_SUCCESS);
      Moved = true;
    }
    while (!Transmits.empty() && Socket >= 0 && State == Tcp4StateEstablished) {
      Transmission &Next = Transmits.front();
      // An empty transmission skips send and completes below. If the socket takes 600 of 1000
      // bytes, Sent becomes 600 and the next round offers the 400 from that offset. MSG_NOSIGNAL
      // turns a broken connection into an error instead of a SIGPIPE, which would by default end
      // the process.
      ssize_t Count = Next.Bytes.size() == Next.Sent
                          ? 0
                          : send(Socket, Next.Bytes.data() + Next.Sent,
                                 Next.Bytes.size() - Next.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (Count < 0) {
        // The socket's buffer is full. The entry stays at the head with its Sent count, and a
        // later pass goes on from there.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          break;
        }
        // Copied out because pop_front destroys the entry that Next refers to.
        EFI_TCP4_IO_TOKEN *Token = Next.Token;
        Transmits.pop_front();
        Complete(&Token->CompletionToken, StatusOfErrno(errno));
        Moved = true;
        continue;
      }
      Next.Sent += static_cast<size_t>(Count);
      if (Next.Sent == Next.Bytes.size()) {
        EFI_TCP4_IO_TOKEN *Token = Next.Token;
        Transmits.pop_front();
        Complete(&Token->CompletionToken, EFI_SUCCESS);
        Moved = true;
      }
    }
    while (!Receives.empty() && Socket >= 0 && State == Tcp4StateEstablished) {
      EFI_TCP4_IO_TOKEN *Token = Receives.front();
      EFI_TCP4_RECEIVE_DATA &Data = *Token->Packet.RxData;
      // One vector per fragment lets a single readv fill the fragments in table order without a
      // buffer in between.
      std::vector<iovec> Vectors;
      UINT64 Room = 0;
      for (UINT32 Index = 0; Index < Data.FragmentCount; Index++) {
        Vectors.push_back(
            {Data.FragmentTable[Index].FragmentBuffer, Data.FragmentTable[Index].FragmentLength});
        Room += Data.FragmentTable[Index].FragmentLength;
      }
      Room = std::min<UINT64>(Room, Data.DataLength);
      ssize_t Count =
          Room == 0 ? 0 : readv(Socket, Vectors.data(), static_cast<int>(Vectors.size()));
      // Nothing has arrived yet; the token stays at the head, so receives are filled in the order
      // they were queued.
      if (Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      }
      Receives.pop_front();
      if (Count <= 0) {
        // State changes before the signal, so a notify already sees the ended connection; the
        // loop's condition then stops further reads.
        State = Count == 0 ? Tcp4StateCloseWait : Tcp4StateClosed;
        Complete(&Token->CompletionToken, Count == 0 ? EFI_CONNECTION_FIN : StatusOfErrno(errno));
        Moved = true;
        continue;
      }
      // Spreads the byte count over the fragments to tell the caller how much of each is filled:
      // 150 bytes read into two fragments of 100 give lengths of 100 and 50, and a third fragment
      // would get 0.
      UINT64 Left = static_cast<UINT64>(Count);
      for (UINT32 Index = 0; Index < Data.FragmentCount; Index++) {
        UINT32 Used =
            static_cast<UINT32>(std::min<UINT64>(Left, Data.FragmentTable[Index].FragmentLength));
        Data.FragmentTable[Index].FragmentLength = Used;
        Left -= Used;
      }
      Data.DataLength = static_cast<UINT32>(Count);
      Data.UrgentFlag = FALSE;
      Complete(&Token->CompletionToken, EFI_SUCCESS);
      Moved = true;
    }
    // An orderly close waits for the transmit queue to empty, and shutdown then marks the end of
    // the stream. Without a socket nothing can be sent any more, so there is nothing to wait for.
    if (Closing != nullptr && (Transmits.empty() || Socket < 0)) {
      if (Socket >= 0) {
        (void)shutdown(Socket, SHUT_WR);
      }
      // Closed before the remaining tokens end, so a notify finds no open socket. AbortAll ends
      // the close token along with the others.
      CloseSockets();
      AbortAll(EFI_CONNECTION_FIN);
      State = Tcp4StateClosed;
      Moved = true;
    }
    return Moved;
  }
};

// The EFIAPI entries; TCP6's take TCP4's records, whose layouts they share.
struct TcpThunks {
  using Child = HostTcpService::Child;
  // Offset is where the table lies in Interfaces: 0 for TCP4 and, after its ten pointers of 8
  // bytes, 80 for TCP6 on a 64-bit host. A wrong offset would miss the signature and end in the
  // fault.
  static Child &Of(const void *Interface, size_t Offset) {
    auto *Record =
        reinterpret_cast<Child::Interfaces *>(reinterpret_cast<UINTN>(Interface) - Offset);
    if (Record->Signature != kChildSignature) {
      dxe::PlatformFault("a TCP call on a protocol that is not a host TCP child's");
    }
    return *Record->Owner;
  }
  static Child &Of4(EFI_TCP4_PROTOCOL *This) { return Of(This, offsetof(Child::Interfaces, Tcp4)); }
  static Child &Of6(EFI_TCP6_PROTOCOL *This) { return Of(This, offsetof(Child::Interfaces, Tcp6)); }

  // State is reported for an unconfigured child too, but Config is then left untouched. The void
  // pointer must lead to the record of the service's version, which the two GetModeData entries
  // see to.
  [[nodiscard]] static EFI_STATUS State(Child &Self, UINT32 *State, void *Config) {
    if (State != nullptr) {
      *State = Self.State;
    }
    if (Config != nullptr && Self.Configured) {
      if (Self.Service->Version_ == 4) {
        *static_cast<EFI_TCP4_CONFIG_DATA *>(Config) = Self.Config4;
      } else {
        *static_cast<EFI_TCP6_CONFIG_DATA *>(Config) = Self.Config6;
      }
    }
    return Self.Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
  }

  [[nodiscard]] static EFI_STATUS EFIAPI GetModeData4(
      EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *State, EFI_TCP4_CONFIG_DATA *Config,
      EFI_IP4_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
    return This == nullptr ? EFI_INVALID_PARAMETER
                           : TcpThunks::State(Of4(This), (UINT32 *)State, Config);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetModeData6(
      EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_STATE *State, EFI_TCP6_CONFIG_DATA *Config,
      EFI_IP6_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
    return This == nullptr ? EFI_INVALID_PARAMETER
                           : TcpThunks::State(Of6(This), (UINT32 *)State, Config);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Configure4(EFI_TCP4_PROTOCOL *This,
                                                    EFI_TCP4_CONFIG_DATA *Config) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of4(This).Configure(Config);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Configure6(EFI_TCP6_PROTOCOL *This,
                                                    EFI_TCP6_CONFIG_DATA *Config) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of6(This).Configure(Config);
  }
  // The host's routing table decides; a route given here changes nothing.
  [[nodiscard]] static EFI_STATUS EFIAPI Routes4(EFI_TCP4_PROTOCOL *This, BOOLEAN,
                                                 EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *,
                                                 EFI_IPv4_ADDRESS *) {
    return This == nullptr ? EFI_INVALID_PARAMETER
                           : (Of4(This).Configured ? EFI_SUCCESS : EFI_NOT_STARTED);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Connect4(EFI_TCP4_PROTOCOL *This,
                                                  EFI_TCP4_CONNECTION_TOKEN *Token) {
    // Connect keeps the address of the inner completion token, and Cancel compares with that same
    // address.
    return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER
                                               : Of4(This).Connect(&Token->CompletionToken);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Connect6(EFI_TCP6_PROTOCOL *This,
                                                  EFI_TCP6_CONNECTION_TOKEN *Token) {
    return This == nullptr || Token == nullptr
               ? EFI_INVALID_PARAMETER
               : Of6(This).Connect((EFI_TCP4_COMPLETION_TOKEN *)&Token->CompletionToken);
  }
  // Queues the token; Progress takes the connection and writes the new child's handle into it.
  // Active and accepted children have no listener and are refused.
  [[nodiscard]] static EFI_STATUS Accept(Child &Self, EFI_TCP4_LISTEN_TOKEN *Token) {
    if (Token == nullptr || Token->CompletionToken.Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Self.Configured) {
      return EFI_NOT_STARTED;
    }
    if (Self.Active || Self.Listener < 0) {
      return EFI_ACCESS_DENIED;
    }
    Self.Accepts.push_back(Token);
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Accept4(EFI_TCP4_PROTOCOL *This,
                                                 EFI_TCP4_LISTEN_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Accept(Of4(This), Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Accept6(EFI_TCP6_PROTOCOL *This,
                                                 EFI_TCP6_LISTEN_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER
                           : Accept(Of6(This), (EFI_TCP4_LISTEN_TOKEN *)Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Transmit4(EFI_TCP4_PROTOCOL *This,
                                                   EFI_TCP4_IO_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of4(This).Transmit(Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Transmit6(EFI_TCP6_PROTOCOL *This,
                                                   EFI_TCP6_IO_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of6(This).Transmit((EFI_TCP4_IO_TOKEN *)Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Receive4(EFI_TCP4_PROTOCOL *This,
                                                  EFI_TCP4_IO_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of4(This).Receive(Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Receive6(EFI_TCP6_PROTOCOL *This,
                                                  EFI_TCP6_IO_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of6(This).Receive((EFI_TCP4_IO_TOKEN *)Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Close4(EFI_TCP4_PROTOCOL *This,
                                                EFI_TCP4_CLOSE_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of4(This).Close(Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Close6(EFI_TCP6_PROTOCOL *This,
                                                EFI_TCP6_CLOSE_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of6(This).Close((EFI_TCP4_CLOSE_TOKEN *)Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Cancel4(EFI_TCP4_PROTOCOL *This,
                                                 EFI_TCP4_COMPLETION_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of4(This).Cancel(Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Cancel6(EFI_TCP6_PROTOCOL *This,
                                                 EFI_TCP6_COMPLETION_TOKEN *Token) {
    return This == nullptr ? EFI_INVALID_PARAMETER
                           : Of6(This).Cancel((EFI_TCP4_COMPLETION_TOKEN *)Token);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Poll4(EFI_TCP4_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of4(This);
    // EFI_NOT_READY here tells that this pass ended no token, not that the connection failed.
    return Self.Progress() ? EFI_SUCCESS : EFI_NOT_READY;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Poll6(EFI_TCP6_PROTOCOL *This) {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Child &Self = Of6(This);
    return Self.Progress() ? EFI_SUCCESS : EFI_NOT_READY;
  }
};

// The destructor does not remove the poller, so the poller holds its own share of Alive_. The flag
// stays readable after the service is gone, and testing it first keeps PollAll from running on a
// destroyed object.
HostTcpService::HostTcpService(dxe::Platform &Platform, UINT8 Version)
    : Platform_(Platform),
      Version_(Version),
      Binding_{{CreateChild, DestroyChild}, kBindingSignature, this},
      Alive_(std::make_shared<bool>(true)) {
  // Every wait of the platform moves the connections, so a token's event can be waited on.
  Platform_.Events.AddPoller([Alive = Alive_, this] { return *Alive && PollAll(); });
}

// The poller is switched off first, so a platform wait made from a notify below does not move
// connections that are being torn down. The interfaces are withdrawn before Children_ frees the
// memory they lie in.
HostTcpService::~HostTcpService() {
  *Alive_ = false;
  for (auto &Instance : Children_) {
    Instance->AbortAll(EFI_ABORTED);
    Instance->CloseSockets();
    (void)Platform_.Handles.UninstallProtocolInterface(Instance->Handle, Instance->Guid(),
                                                       Instance->Interface());
  }
  Binding_.Signature = 0;
}

const EFI_GUID *HostTcpService::ServiceBindingGuid() const {
  return Version_ == 4 ? &gEfiTcp4ServiceBindingProtocolGuid : &gEfiTcp6ServiceBindingProtocolGuid;
}

bool HostTcpService::PollAll() {
  bool Moved = false;
  // Walked by index because Progress may append accepted children and reallocate the vector, which
  // would break iterators. Children added this way get their turn in the same pass.
  for (size_t Index = 0; Index < Children_.size(); Index++) {
    // Progress stands on the left so that it runs even when Moved is already true.
    Moved = Children_[Index]->Progress() || Moved;
  }
  return Moved;
}

HostTcpService &HostTcpService::From(EFI_SERVICE_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BindingInstance *>(This);
  if (Record->Signature != kBindingSignature) {
    dxe::PlatformFault("a TCP service binding call on another protocol");
  }
  return *Record->Owner;
}

// Children_ owns the result, which stays valid when the vector grows because the child is held by
// unique_ptr. On failure the child is freed, null is returned and Status has the reason.
HostTcpService::Child *HostTcpService::NewChild(EFI_HANDLE *Handle, EFI_STATUS *Status) {
  auto Instance = std::make_unique<Child>();
  using T = TcpThunks;
  Instance->Protocols.Tcp4 = {T::GetModeData4, T::Configure4, T::Routes4, T::Connect4, T::Accept4,
                              T::Transmit4,    T::Receive4,   T::Close4,  T::Cancel4,  T::Poll4};
  Instance->Protocols.Tcp6 = {T::GetModeData6, T::Configure6, T::Connect6, T::Accept6, T::Transmit6,
                              T::Receive6,     T::Close6,     T::Cancel6,  T::Poll6};
  Instance->Protocols.Signature = kChildSignature;
  Instance->Protocols.Owner = Instance.get();
  Instance->Service = this;
  *Status = Platform_.Handles.InstallProtocolInterface(Handle, Instance->Guid(),
                                                       EFI_NATIVE_INTERFACE, Instance->Interface());
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  Instance->Handle = *Handle;
  Children_.push_back(std::move(Instance));
  return Children_.back().get();
}

EFI_STATUS EFIAPI HostTcpService::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                              EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  From(This).NewChild(ChildHandle, &Status);
  return Status;
}

EFI_STATUS EFIAPI HostTcpService::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This,
                                               EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HostTcpService &Self = From(This);
  auto Found = std::find_if(Self.Children_.begin(), Self.Children_.end(),
                            [&](const auto &Instance) { return Instance->Handle == ChildHandle; });
  if (Found == Self.Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  Child &Instance = **Found;
  Instance.UninstallPath();
  // Tried before any token is ended: after a failure the child stays in Children_ with its sockets
  // and pending tokens.
  EFI_STATUS Status = Self.Platform_.Handles.UninstallProtocolInterface(
      ChildHandle, Instance.Guid(), Instance.Interface());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Destroyed from a notify of its own, the child is still in use below that notify.
  ChildRetirement<Child>::Walk Walk(Self.Retired_);
  // Retired_ takes ownership before the erase, so Gone stays valid. The erase comes before
  // AbortAll because a notify may create or destroy children, which would invalidate Found; by
  // then PollAll no longer reaches this child either.
  Child &Gone = Self.Retired_.Retire(std::move(*Found));
  Self.Children_.erase(Found);
  Gone.AbortAll(EFI_ABORTED);
  Gone.CloseSockets();
  return EFI_SUCCESS;
}

}  // namespace kest::net
