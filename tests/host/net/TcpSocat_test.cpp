// TCP I/O of the support library over the host's TCP4 and TCP6 services, against socat on
// loopback: a mebibyte each way, and a peer that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/net/PlatformNetwork.h"
#include "support/net/TcpIo.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using kest::net::PlatformNetwork;

// UEFI timers count in units of 100 ns, so ten million make a second.
constexpr UINT64 kSecond = 10000000;

// A port nothing listens on now, for the peer to take.
UINT16 FreePort(int Family) {
  int Probe = socket(Family, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind choose a free one; getsockname then
  // tells which.
  sockaddr_storage Address = {};
  socklen_t Length = Family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  Address.ss_family = (sa_family_t)Family;
  if (Family == AF_INET) {
    ((sockaddr_in *)&Address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    ((sockaddr_in6 *)&Address)->sin6_addr = in6addr_loopback;
  }
  // A result of 0 means that the address could not be bound; the TCP6 test skips on it.
  if (bind(Probe, (sockaddr *)&Address, Length) != 0) {
    close(Probe);
    return 0;
  }
  getsockname(Probe, (sockaddr *)&Address, &Length);
  // The probe has to be closed before the port is handed on, or the peer's own bind would fail.
  close(Probe);
  return ntohs(Family == AF_INET ? ((sockaddr_in *)&Address)->sin_port
                                 : ((sockaddr_in6 *)&Address)->sin6_port);
}

// socat echoing everything back, for the life of the object.
class EchoPeer {
 public:
  explicit EchoPeer(const std::string &Listen) {
    // The parent goes on at once, without waiting for socat to listen. Connect's retries cover
    // that gap.
    Pid_ = fork();
    if (Pid_ == 0) {
      execlp("socat", "socat", Listen.c_str(), "PIPE", (char *)nullptr);
      // Reached only when socat could not be started. _exit leaves the child's copy of the test
      // program without running its exit handlers.
      _exit(127);
    }
  }
  ~EchoPeer() {
    kill(Pid_, SIGTERM);
    // Reaps the child, so that no zombie is left and the peer is gone before the test ends.
    waitpid(Pid_, nullptr, 0);
  }

 private:
  pid_t Pid_;
};

// Plays the part of a loaded UEFI image on an emulated platform: it has an image handle, the
// library's globals and a NIC whose TCP services reach the host's sockets. Tests open TCP I/O
// channels, or TCP children of their own, through Nic.
class TcpOverHost : public testing::Test {
 protected:
  TcpOverHost() : Host(RealClock()) {
    // Installing on a null handle makes a new one, which serves as the image handle. The checks
    // here are EXPECT because gtest's ASSERT cannot return from a constructor.
    EXPECT_EQ(
        Host.Handles.InstallProtocolInterface(&Image, &kMarker, EFI_NATIVE_INTERFACE, &Marker),
        EFI_SUCCESS);
    // Has to come before TimerIn, which reaches the boot services through gBS.
    UefiImageInitialize(Image, Host.SystemTable());
    std::string Error;
    Nic = Network.AddNic("user", &Error);
    EXPECT_NE(Nic, nullptr) << Error;
  }
  // This body runs before the members are destroyed, so the library's globals are cleared while
  // Host still exists.
  ~TcpOverHost() override { UefiImageInitialize(nullptr, nullptr); }
  // Static because the constructor calls it to build Host, before the members exist. The peers run
  // in real time, so the time-outs have to as well.
  static kest::dxe::PlatformOptions RealClock() {
    kest::dxe::PlatformOptions Options;
    Options.ClockKind = kest::dxe::Clock::Kind::Real;
    return Options;
  }
  // Time is relative and in 100 ns units. The event has no notify function: whoever waits has to
  // check it, and the caller has to close it.
  EFI_EVENT TimerIn(UINT64 Time) {
    EFI_EVENT Timer = nullptr;
    EXPECT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
    EXPECT_EQ(gBS->SetTimer(Timer, TimerRelative, Time), EFI_SUCCESS);
    return Timer;
  }
  // Opens and connects, retrying while the peer is still coming up.
  [[nodiscard]] EFI_STATUS Connect(UINT8 Version, TCP_IO_CONFIG_DATA *Config,
                                   TCP_IO_CHANNEL *Channel) {
    // An open error is returned at once, and only a failed connect is tried again. A hundred
    // attempts with 20 ms pauses give the peer about two seconds to start when connects are
    // refused promptly.
    EFI_STATUS Status = EFI_NOT_READY;
    for (int Attempt = 0; Attempt < 100; Attempt++) {
      Status = TcpIoOpenSocket(Image, Nic, Version, Config, Channel);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      EFI_EVENT Timeout = TimerIn(kSecond);
      Status = TcpIoConnectSocket(Channel, Timeout);
      (VOID) gBS->CloseEvent(Timeout);
      if (Status == EFI_SUCCESS) {
        return Status;
      }
      // The next attempt opens the same Channel again, so the failed one is closed first. After a
      // failure the caller therefore has nothing to close.
      TcpIoCloseSocket(Channel);
      usleep(20000);
    }
    return Status;
  }
  // Sends Data in chunks and reads each echo back before the next.
  void Exchange(TCP_IO_CHANNEL *Channel, const std::vector<UINT8> &Data, UINT32 Chunk) {
    std::vector<UINT8> Back;
    for (size_t Offset = 0; Offset < Data.size(); Offset += Chunk) {
      // The last chunk may be short: 100000 bytes in chunks of 30000 go as three full ones and one
      // of 10000.
      UINT32 Size = (UINT32)std::min<size_t>(Chunk, Data.size() - Offset);
      NBUF *Out = NbufCreate(Size);
      // A new NBUF holds no data; extending it at the tail (FALSE) claims Size bytes and returns
      // where they start.
      std::memcpy(NbufExtend(Out, Size, FALSE), Data.data() + Offset, Size);
      ASSERT_EQ(TcpIoSendPacket(Channel, Out), EFI_SUCCESS);
      NbufRelease(Out);
      NBUF *In = NbufCreate(Size);
      // Room points into the buffer, so the bytes can be read from it after the receive. They are
      // copied out before the release, which ends that memory's life.
      UINT8 *Room = NbufExtend(In, Size, FALSE);
      // Waits for the whole chunk, however the echo was split on its way. Reading it back before
      // the next send keeps at most one chunk in flight.
      ASSERT_EQ(TcpIoReceivePacket(Channel, In, nullptr), EFI_SUCCESS);
      Back.insert(Back.end(), Room, Room + Size);
      NbufRelease(In);
    }
    EXPECT_TRUE(Back == Data);
  }

  // An arbitrary protocol that gives the image handle something to carry; nothing in these tests
  // looks it up.
  static constexpr EFI_GUID kMarker = {0x6E657433, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  kest::dxe::Platform Host;
  // Refers to Host, so it has to stay declared after it.
  PlatformNetwork Network{Host};
  UINT8 Marker = 0;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Nic = nullptr;
};

bool HaveSocat() { return system("command -v socat >/dev/null 2>&1") == 0; }

TEST_F(TcpOverHost, AMebibyteEachWayThroughSocatOverTcp4) {
  if (!HaveSocat()) {
    GTEST_SKIP() << "socat is not installed (scripts/setup installs it)";
  }
  UINT16 Port = FreePort(AF_INET);
  EchoPeer Peer("TCP4-LISTEN:" + std::to_string(Port) + ",bind=127.0.0.1,reuseaddr");
  TCP_IO_CONFIG_DATA Config;
  // Local port 0 leaves the choice to the service, and TRUE makes this the connecting side.
  TcpIoDefaultTcp4Config({{127, 0, 0, 1}}, {{255, 0, 0, 0}}, {{0, 0, 0, 0}}, 0, {{127, 0, 0, 1}},
                         Port, TRUE, &Config);
  TCP_IO_CHANNEL Channel;
  ASSERT_EQ(Connect(TCP_VERSION_4, &Config, &Channel), EFI_SUCCESS);
  std::vector<UINT8> Data(1 << 20);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    // 131 is odd, so the product runs through all 256 byte values before repeating. The shifted
    // term moves the pattern by one every 4096 bytes: byte 0 is 0 while byte 4096 is 1. A lost or
    // swapped 4 KiB block therefore shows.
    Data[Index] = (UINT8)(Index * 131 + (Index >> 12));
  }
  // Sixteen rounds of 64 KiB.
  Exchange(&Channel, Data, 65536);
  TcpIoCloseSocket(&Channel);
}

TEST_F(TcpOverHost, Tcp6ThroughSocatOnLoopback) {
  if (!HaveSocat()) {
    GTEST_SKIP() << "socat is not installed (scripts/setup installs it)";
  }
  UINT16 Port = FreePort(AF_INET6);
  if (Port == 0) {
    GTEST_SKIP() << "this host has no IPv6 loopback";
  }
  EchoPeer Peer("TCP6-LISTEN:" + std::to_string(Port) + ",bind=[::1],reuseaddr");
  EFI_IPv6_ADDRESS Loopback = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  TCP_IO_CONFIG_DATA Config;
  TcpIoDefaultTcp6Config(0, Loopback, Port, TRUE, &Config);
  TCP_IO_CHANNEL Channel;
  ASSERT_EQ(Connect(TCP_VERSION_6, &Config, &Channel), EFI_SUCCESS);
  // The size is no multiple of the chunk, so this run also covers a short last one.
  std::vector<UINT8> Data(100000, 0x6C);
  Exchange(&Channel, Data, 30000);
  // The abort resets the connection but leaves the channel open, so the close is still needed to
  // free it.
  TcpIoAbort(&Channel);
  TcpIoCloseSocket(&Channel);
}

TEST_F(TcpOverHost, ASilentPeerEndsTheReceiveInItsTimeout) {
  // A listener that never accepts: the kernel completes the handshake and nothing more comes.
  int Listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address = {};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof(Address);
  // The port is 0 here too; getsockname below fetches the chosen one for Config.
  ASSERT_EQ(bind(Listener, (sockaddr *)&Address, Length), 0);
  ASSERT_EQ(listen(Listener, 4), 0);
  getsockname(Listener, (sockaddr *)&Address, &Length);
  TCP_IO_CONFIG_DATA Config;
  TcpIoDefaultTcp4Config({{127, 0, 0, 1}}, {{255, 0, 0, 0}}, {{0, 0, 0, 0}}, 0, {{127, 0, 0, 1}},
                         ntohs(Address.sin_port), TRUE, &Config);
  TCP_IO_CHANNEL Channel;
  ASSERT_EQ(Connect(TCP_VERSION_4, &Config, &Channel), EFI_SUCCESS);
  NBUF *In = NbufCreate(16);
  NbufExtend(In, 16, FALSE);
  // 2,000,000 units, or 200 ms.
  EFI_EVENT Timeout = TimerIn(kSecond / 5);
  EXPECT_EQ(TcpIoReceivePacket(&Channel, In, Timeout), EFI_TIMEOUT);
  (VOID) gBS->CloseEvent(Timeout);
  // Without an event, the channel's limit ends it the same way.
  Channel.IoTimeout = kSecond / 5;
  // The first time-out leaves the channel usable: the same channel and the same buffer go into a
  // second receive.
  EXPECT_EQ(TcpIoReceivePacket(&Channel, In, nullptr), EFI_TIMEOUT);
  NbufRelease(In);
  TcpIoCloseSocket(&Channel);
  close(Listener);
  // Nothing listens any more: the connection is refused.
  TCP_IO_CHANNEL Refused;
  // Opening only prepares the socket, so it succeeds without a peer. The refusal comes from the
  // connect, as Config still names the port just closed.
  ASSERT_EQ(TcpIoOpenSocket(Image, Nic, TCP_VERSION_4, &Config, &Refused), EFI_SUCCESS);
  EXPECT_EQ(TcpIoConnectSocket(&Refused, nullptr), EFI_CONNECTION_REFUSED);
  TcpIoCloseSocket(&Refused);
}

// A child destroyed from the notify of its own token, as an unconfigure or a cancel aborts
// it: the service goes on without touching it, and a new child listens on the same port.
struct DestroyOnAbort {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_HANDLE Child = nullptr;
  int Signals = 0;
  // Runs inside the Configure or Cancel call that aborts the token, so the child disappears while
  // its own method is still on the stack. Context has to outlive the event.
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *Self = (DestroyOnAbort *)Context;
    Self->Signals++;
    EXPECT_EQ(Self->Binding->DestroyChild(Self->Binding, Self->Child), EFI_SUCCESS);
  }
};

TEST_F(TcpOverHost, AChildDestroyedFromItsOwnNotifyIsNotUsedAfterward) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiTcp4ServiceBindingProtocolGuid, (VOID **)&Binding),
            EFI_SUCCESS);
  UINT16 Port = FreePort(AF_INET);
  // Both rounds use the same Port, so the second Configure also shows that the destroyed child
  // gave it up.
  for (bool Unconfigure : {true, false}) {
    SCOPED_TRACE(Unconfigure ? "unconfigure" : "cancel");
    EFI_HANDLE Listener = nullptr;
    ASSERT_EQ(Binding->CreateChild(Binding, &Listener), EFI_SUCCESS);
    EFI_TCP4_PROTOCOL *Tcp = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Listener, &gEfiTcp4ProtocolGuid, (VOID **)&Tcp), EFI_SUCCESS);
    EFI_TCP4_CONFIG_DATA Config = {};
    Config.AccessPoint.StationAddress = {{127, 0, 0, 1}};
    Config.AccessPoint.StationPort = Port;
    // FALSE makes the child passive: it listens on its station port instead of connecting.
    Config.AccessPoint.ActiveFlag = FALSE;
    ASSERT_EQ(Tcp->Configure(Tcp, &Config), EFI_SUCCESS);
    DestroyOnAbort Victim{Binding, Listener};
    EFI_TCP4_LISTEN_TOKEN Listen = {};
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, DestroyOnAbort::Notify, &Victim,
                               &Listen.CompletionToken.Event),
              EFI_SUCCESS);
    // Nobody connects to this port, so the token stays pending until the call below aborts it.
    ASSERT_EQ(Tcp->Accept(Tcp, &Listen), EFI_SUCCESS);
    if (Unconfigure) {
      // Configure with null resets the child and aborts what it has pending; Cancel with a null
      // token aborts the pending tokens but keeps the configuration.
      EXPECT_EQ(Tcp->Configure(Tcp, nullptr), EFI_SUCCESS);
    } else {
      EXPECT_EQ(Tcp->Cancel(Tcp, nullptr), EFI_SUCCESS);
    }
    // Exactly one signal, and already by the time the call has returned.
    EXPECT_EQ(Victim.Signals, 1);
    // The token lives in the test, not in the child, so it can still be read now.
    EXPECT_EQ(Listen.CompletionToken.Status, EFI_ABORTED);
    // The refusal shows that the notify had already destroyed this child.
    EXPECT_EQ(Binding->DestroyChild(Binding, Listener), EFI_UNSUPPORTED);
    (void)gBS->CloseEvent(Listen.CompletionToken.Event);
  }
}

// A passive child hands an accepted connection to a new child, which carries its bytes.
TEST_F(TcpOverHost, PassiveOpenAcceptsAHostConnection) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiTcp4ServiceBindingProtocolGuid, (VOID **)&Binding),
            EFI_SUCCESS);
  EFI_HANDLE Listener = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Listener), EFI_SUCCESS);
  EFI_TCP4_PROTOCOL *Tcp = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Listener, &gEfiTcp4ProtocolGuid, (VOID **)&Tcp), EFI_SUCCESS);
  UINT16 Port = FreePort(AF_INET);
  EFI_TCP4_CONFIG_DATA Config = {};
  Config.AccessPoint.StationAddress = {{127, 0, 0, 1}};
  Config.AccessPoint.StationPort = Port;
  Config.AccessPoint.ActiveFlag = FALSE;
  ASSERT_EQ(Tcp->Configure(Tcp, &Config), EFI_SUCCESS);
  // A configured child has to be reset with null before it takes another configuration.
  EXPECT_EQ(Tcp->Configure(Tcp, &Config), EFI_ACCESS_DENIED);
  BOOLEAN Accepted = FALSE;
  EFI_TCP4_LISTEN_TOKEN Listen = {};
  // The library's notify sets the BOOLEAN passed as its context to TRUE, which ends the polling
  // loop below.
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TcpIoCompletionNotify, &Accepted,
                             &Listen.CompletionToken.Event),
            EFI_SUCCESS);
  ASSERT_EQ(Tcp->Accept(Tcp, &Listen), EFI_SUCCESS);
  int Client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address = {};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes this handshake from the listen queue, so a blocking connect works in the
  // same thread that polls for the accept afterwards.
  ASSERT_EQ(connect(Client, (sockaddr *)&Address, sizeof(Address)), 0);
  ASSERT_EQ(send(Client, "hello", 5, 0), 5);
  // At most 1000 polls, 1 ms apart, so a lost connection fails the test instead of hanging it.
  for (int Round = 0; Round < 1000 && !Accepted; Round++) {
    (void)Tcp->Poll(Tcp);
    usleep(1000);
  }
  ASSERT_TRUE(Accepted);
  ASSERT_EQ(Listen.CompletionToken.Status, EFI_SUCCESS);
  EFI_TCP4_PROTOCOL *Connection = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Listen.NewChildHandle, &gEfiTcp4ProtocolGuid, (VOID **)&Connection),
            EFI_SUCCESS);
  char Bytes[5] = {};
  BOOLEAN Received = FALSE;
  // Not urgent, five bytes in total, in one fragment that points at Bytes.
  EFI_TCP4_RECEIVE_DATA Rx = {FALSE, 5, 1, {{5, Bytes}}};
  EFI_TCP4_IO_TOKEN Token = {};
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TcpIoCompletionNotify, &Received,
                             &Token.CompletionToken.Event),
            EFI_SUCCESS);
  Token.Packet.RxData = &Rx;
  ASSERT_EQ(Connection->Receive(Connection, &Token), EFI_SUCCESS);
  for (int Round = 0; Round < 1000 && !Received; Round++) {
    (void)Connection->Poll(Connection);
    usleep(1000);
  }
  ASSERT_TRUE(Received);
  EXPECT_EQ(Token.CompletionToken.Status, EFI_SUCCESS);
  // On completion DataLength holds the number of bytes received.
  EXPECT_EQ(std::string(Bytes, Rx.DataLength), "hello");
  // The peer's close reaches the next receive.
  close(Client);
  // The flag, the lengths and the token serve a second time. The lengths are set again because a
  // receive may have changed them to what it delivered.
  Received = FALSE;
  Rx.DataLength = 5;
  Rx.FragmentTable[0].FragmentLength = 5;
  ASSERT_EQ(Connection->Receive(Connection, &Token), EFI_SUCCESS);
  for (int Round = 0; Round < 1000 && !Received; Round++) {
    (void)Connection->Poll(Connection);
    usleep(1000);
  }
  // With no data left, the close is reported through the token's status; the Receive call itself
  // succeeded.
  EXPECT_EQ(Token.CompletionToken.Status, EFI_CONNECTION_FIN);
  (VOID) gBS->CloseEvent(Token.CompletionToken.Event);
  (VOID) gBS->CloseEvent(Listen.CompletionToken.Event);
  // The accepted child is separate from its listener, so the test destroys both.
  EXPECT_EQ(Binding->DestroyChild(Binding, Listen.NewChildHandle), EFI_SUCCESS);
  EXPECT_EQ(Binding->DestroyChild(Binding, Listener), EFI_SUCCESS);
}

// TCP I/O's accept: the connection that the host made to a passive socket carries the bytes
// both ways, and closing the socket takes the accepted child with it; without a peer the
// accept ends at its time-out.
TEST_F(TcpOverHost, TcpIoAcceptsAndClosesTheAcceptedChild) {
  // Zeroed and never opened, so there is no TCP child to accept on.
  TCP_IO_CHANNEL Unopened = {};
  EXPECT_EQ(TcpIoAccept(&Unopened, nullptr), EFI_INVALID_PARAMETER);
  UINT16 Port = FreePort(AF_INET);
  TCP_IO_CONFIG_DATA Config;
  // The passive form: a local port, no remote address or port, and FALSE for the active flag.
  TcpIoDefaultTcp4Config({{127, 0, 0, 1}}, {{255, 0, 0, 0}}, {}, Port, {}, 0, FALSE, &Config);
  TCP_IO_CHANNEL Channel = {};
  ASSERT_EQ(TcpIoOpenSocket(Image, Nic, TCP_VERSION_4, &Config, &Channel), EFI_SUCCESS);
  EFI_EVENT Short = TimerIn(kSecond / 5);
  // The channel survives this time-out: the accept further down uses it again.
  EXPECT_EQ(TcpIoAccept(&Channel, Short), EFI_TIMEOUT) << "nobody connected";
  (VOID) gBS->CloseEvent(Short);

  int Client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address = {};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connection and its five bytes wait in the kernel until the accept below collects them.
  ASSERT_EQ(connect(Client, (sockaddr *)&Address, sizeof(Address)), 0);
  ASSERT_EQ(send(Client, "hello", 5, 0), 5);
  EFI_EVENT Timeout = TimerIn(2 * kSecond);
  ASSERT_EQ(TcpIoAccept(&Channel, Timeout), EFI_SUCCESS);
  (VOID) gBS->CloseEvent(Timeout);
  // A channel carries one accepted connection, so a second accept is refused even without a peer
  // waiting.
  EXPECT_EQ(TcpIoAccept(&Channel, nullptr), EFI_ALREADY_STARTED);
  // Kept aside so that the child can still be looked up after the channel is closed.
  EFI_HANDLE Accepted = Channel.ListenToken.Tcp4Token.NewChildHandle;
  ASSERT_NE(Channel.NewTcpProtocol.Tcp4, nullptr);

  NBUF *In = NbufCreate(5);
  UINT8 *Room = NbufExtend(In, 5, FALSE);
  ASSERT_EQ(TcpIoReceivePacket(&Channel, In, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::string((char *)Room, 5), "hello");
  NbufRelease(In);
  NBUF *Out = NbufCreate(5);
  std::memcpy(NbufExtend(Out, 5, FALSE), "world", 5);
  ASSERT_EQ(TcpIoSendPacket(&Channel, Out), EFI_SUCCESS);
  NbufRelease(Out);
  char Back[5] = {};
  size_t Got = 0;
  // A stream may deliver the five bytes in pieces; a result of 0 or less fails the test instead of
  // looping.
  while (Got < 5) {
    ssize_t Read = recv(Client, Back + Got, 5 - Got, 0);
    ASSERT_GT(Read, 0);
    Got += (size_t)Read;
  }
  EXPECT_EQ(std::string(Back, 5), "world");

  TcpIoCloseSocket(&Channel);
  VOID *Gone = nullptr;
  EXPECT_NE(gBS->HandleProtocol(Accepted, &gEfiTcp4ProtocolGuid, &Gone), EFI_SUCCESS)
      << "the accepted child outlived its socket";
  char End = 0;
  // 0 is an orderly end of the stream; a reset would give -1.
  EXPECT_EQ(recv(Client, &End, 1, 0), 0) << "the host side did not see the close";
  close(Client);
}

}  // namespace
