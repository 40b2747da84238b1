// TCP I/O throughput over the host's TCP4 service against socat echoing on loopback, against
// a plain blocking socket doing the same exchange: 1 MiB out and back, 64 KiB at a time.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/net/PlatformNetwork.h"
#include "support/net/TcpIo.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Both benchmarks take the one Setup from Shared, which starts the echo peer and the platform on
// first use, outside the timed loops. Each then opens its own connection to the same port and
// plays 1 MiB / 64 KiB = 16 rounds per iteration, sending a chunk and waiting for all of it to
// return before the next.
constexpr size_t kTotal = 1 << 20;
constexpr UINT32 kChunk = 65536;
// Serves only to give the image handle a protocol of its own.
constexpr EFI_GUID kMarker = {0x6E657434, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Global because the exit handler is a plain function pointer and cannot capture the pid.
pid_t PeerPid = 0;

// One socat echo peer and one platform with a NIC for the whole run.
struct Setup {
  Setup() {
    int Probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    // The port is still 0 here, so the kernel picks a free one; getsockname reads it back, and the
    // close releases it for socat to listen on.
    bind(Probe, (sockaddr *)&Address, Length);
    getsockname(Probe, (sockaddr *)&Address, &Length);
    close(Probe);
    Port = ntohs(Address.sin_port);
    Peer = fork();
    if (Peer == 0) {
      // Whole chunks and no delayed segments on socat's side, so that the exchange measures
      // the copying and not the peer's acknowledgement timer.
      std::string Listen =
          "TCP4-LISTEN:" + std::to_string(Port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay";
      // The fork option in Listen gives each connection its own child, so the listener outlives
      // the first one and serves both benchmarks. PIPE without a name returns what was written to
      // it, which makes the echo.
      execlp("socat", "socat", "-b", "131072", Listen.c_str(), "PIPE", (char *)nullptr);
      // Reached only if exec fails; _exit ends the child without running the exit handlers
      // inherited from the parent.
      _exit(127);
    }
    PeerPid = Peer;
    std::atexit([] { kill(PeerPid, SIGTERM); });
    // Gives socat time to start listening before the first connect.
    usleep(200000);
    kest::dxe::PlatformOptions Options;
    Options.ClockKind = kest::dxe::Clock::Kind::Real;
    Host = new kest::dxe::Platform(Options);
    Network = new kest::net::PlatformNetwork(*Host);
    // Image starts as null, so this creates a new handle, which UefiImageInitialize and later
    // TcpIoOpenSocket need.
    Host->Handles.InstallProtocolInterface(&Image, &kMarker, EFI_NATIVE_INTERFACE, &Marker);
    UefiImageInitialize(Image, Host->SystemTable());
    std::string Error;
    Nic = Network->AddNic("user", &Error);
  }
  UINT16 Port = 0;
  pid_t Peer = 0;
  kest::dxe::Platform *Host = nullptr;
  kest::net::PlatformNetwork *Network = nullptr;
  UINT8 Marker = 0;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Nic = nullptr;
};

Setup &Shared() {
  // Allocated and never deleted, so it stays valid until the process ends.
  static Setup *Instance = new Setup;
  return *Instance;
}

void BM_TcpIoEcho(benchmark::State &State) {
  Setup &S = Shared();
  TCP_IO_CONFIG_DATA Config;
  TcpIoDefaultTcp4Config({{127, 0, 0, 1}}, {{255, 0, 0, 0}}, {{0, 0, 0, 0}}, 0, {{127, 0, 0, 1}},
                         S.Port, TRUE, &Config);
  TCP_IO_CHANNEL Channel;
  if (TcpIoOpenSocket(S.Image, S.Nic, TCP_VERSION_4, &Config, &Channel) != EFI_SUCCESS ||
      TcpIoConnectSocket(&Channel, nullptr) != EFI_SUCCESS) {
    State.SkipWithError("cannot connect to socat");
    return;
  }
  NBUF *Out = NbufCreate(kChunk);
  std::memset(NbufExtend(Out, kChunk, FALSE), 0x5A, kChunk);
  NBUF *In = NbufCreate(kChunk);
  // Nothing is filled in here; extending gives In the length that a receive has to fill.
  NbufExtend(In, kChunk, FALSE);
  for (auto _ : State) {
    for (size_t Done = 0; Done < kTotal; Done += kChunk) {
      if (TcpIoSendPacket(&Channel, Out) != EFI_SUCCESS ||
          TcpIoReceivePacket(&Channel, In, nullptr) != EFI_SUCCESS) {
        State.SkipWithError("the exchange failed");
        break;
      }
    }
  }
  NbufRelease(Out);
  NbufRelease(In);
  TcpIoCloseSocket(&Channel);
  // Doubled because every byte travels out and back: 2 MiB per iteration.
  State.SetBytesProcessed((int64_t)(State.iterations() * kTotal * 2));
}

void BM_TcpIoEcho_Reference(benchmark::State &State) {
  Setup &S = Shared();
  int Socket = socket(AF_INET, SOCK_STREAM, 0);
  int One = 1;
  // Sends each segment at once instead of holding a small one until earlier data is acknowledged,
  // as socat's nodelay does on the other side.
  setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
  sockaddr_in Address = {};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(S.Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(Socket, (sockaddr *)&Address, sizeof(Address)) != 0) {
    State.SkipWithError("cannot connect to socat");
    return;
  }
  std::vector<char> Out(kChunk, 0x5A);
  std::vector<char> In(kChunk);
  for (auto _ : State) {
    for (size_t Done = 0; Done < kTotal; Done += kChunk) {
      // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
      // would end the program. MSG_WAITALL makes recv wait for the full 64 KiB; without it an
      // ordinary partial read would count as a failure.
      if (send(Socket, Out.data(), Out.size(), MSG_NOSIGNAL) != (ssize_t)Out.size() ||
          recv(Socket, In.data(), In.size(), MSG_WAITALL) != (ssize_t)In.size()) {
        State.SkipWithError("the exchange failed");
        break;
      }
    }
  }
  close(Socket);
  State.SetBytesProcessed((int64_t)(State.iterations() * kTotal * 2));
}

}  // namespace

BENCHMARK(BM_TcpIoEcho)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpIoEcho_Reference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
