// TCP I/O over a scripted TCP4 (and TCP6) child on the host platform's virtual clock: every
// Poll moves the clock by a millisecond, so time-outs come without real waiting.
#include "support/net/TcpIo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "tests/support/net/NetFixture.h"

namespace {

using kest::net::test::NetFixture;

// Runs the TcpIo socket calls against a fake TCP driver and checks both the returned status and
// what the driver saw. Connect, transmit, receive and close requests only queue their tokens; a
// later Poll moves the virtual clock and completes at most one of them, while Cancel or a reset
// ends them with EFI_ABORTED. The fake is reached through one static pointer, and its switches and
// counters are what a test sets and reads. The fixture publishes it on a controller handle, and
// Open must run before the stall switches have any effect. On teardown the fixture checks that
// pool use is back at its starting value.
constexpr UINT64 kPollStep = 10000;  // 1 ms

// One scripted TCP child serving both versions (the records have the same layouts).
struct ScriptedTcp {
  EFI_SERVICE_BINDING_PROTOCOL Binding{CreateChild, DestroyChild};
  EFI_TCP4_PROTOCOL Tcp4{};
  EFI_TCP6_PROTOCOL Tcp6{};
  kest::dxe::Platform *Host = nullptr;
  bool Version6 = false;
  int LiveChildren = 0;
  EFI_STATUS CreateStatus = EFI_SUCCESS;
  EFI_STATUS ConfigureStatus = EFI_SUCCESS;
  // How many configurations with data are answered EFI_NO_MAPPING before ConfigureStatus is
  // returned.
  int NoMappingAnswers = 0;
  int Configures = 0;
  int Resets = 0;
  std::vector<UINT8> RouteGateway;
  // Behaviour: bytes delivered per completed receive; which tokens never complete by themselves.
  UINT32 Chunk = 7;
  bool SilentConnect = false;
  bool StallTransmit = false;
  bool StallClose = false;
  // When false, Cancel still reports success but leaves the token in Pending, like a driver that
  // never signals it.
  bool CancelCompletes = true;
  std::deque<UINT8> Inbound;
  std::vector<UINT8> Sent;
  std::vector<UINT32> SentFragments;
  UINT32 SentDataLength = 0;
  int Cancels = 0;
  bool Aborted = false;
  // Tokens belong to the caller and must stay valid until Complete takes them out of this list.
  std::vector<EFI_TCP4_COMPLETION_TOKEN *> Pending;
  // The receive in progress, kept as the whole I/O token because Poll needs its RxData. There is
  // room for one at a time.
  EFI_TCP4_IO_TOKEN *PendingReceive = nullptr;

  // The protocol functions ignore their This argument and find the script here, so the instance
  // constructed last gets the calls.
  static ScriptedTcp *Current;

  ScriptedTcp() {
    Current = this;
    Tcp4.Configure = Configure4;
    Tcp4.Routes = Routes;
    Tcp4.Connect = [](EFI_TCP4_PROTOCOL *, EFI_TCP4_CONNECTION_TOKEN *Token)
                       EFIAPI { return Current->Queue(&Token->CompletionToken); };
    Tcp4.Transmit = Transmit;
    Tcp4.Receive = Receive;
    Tcp4.Close = [](EFI_TCP4_PROTOCOL *, EFI_TCP4_CLOSE_TOKEN *Token) EFIAPI {
      Current->Aborted = Token->AbortOnClose;
      return Current->Queue(&Token->CompletionToken);
    };
    Tcp4.Cancel = Cancel;
    Tcp4.Poll = [](EFI_TCP4_PROTOCOL *) EFIAPI { return Current->Poll(); };
    // Version 6 has just Configure and Poll; its other members stay null, so a test can open and
    // close such a socket but not connect or transfer.
    Tcp6.Configure = [](EFI_TCP6_PROTOCOL *, EFI_TCP6_CONFIG_DATA *Config)
                         EFIAPI { return Current->Configure(Config != nullptr); };
    Tcp6.Poll = [](EFI_TCP6_PROTOCOL *) EFIAPI { return Current->Poll(); };
  }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Handle) {
    // A refused creation returns before the count goes up, so LiveChildren covers only children
    // that need a DestroyChild.
    if (EFI_ERROR(Current->CreateStatus)) {
      return Current->CreateStatus;
    }
    Current->LiveChildren++;
    // Version6 picks the protocol here and again in DestroyChild, so it must be set before the
    // open and stay unchanged until the close.
    return gBS->InstallProtocolInterface(
        Handle, Current->Version6 ? &gEfiTcp6ProtocolGuid : &gEfiTcp4ProtocolGuid,
        EFI_NATIVE_INTERFACE, Current->Version6 ? (VOID *)&Current->Tcp6 : (VOID *)&Current->Tcp4);
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Handle) {
    Current->LiveChildren--;
    return gBS->UninstallProtocolInterface(
        Handle, Current->Version6 ? &gEfiTcp6ProtocolGuid : &gEfiTcp4ProtocolGuid,
        Current->Version6 ? (VOID *)&Current->Tcp6 : (VOID *)&Current->Tcp4);
  }
  EFI_STATUS Configure(bool WithData) {
    if (!WithData) {
      Resets++;
      // Null data is a reset, which ends the waiting tokens. Complete erases the token from
      // Pending, so taking the front each time empties the list without holding an iterator.
      while (!Pending.empty()) {
        Complete(Pending.front(), EFI_ABORTED);
      }
      return EFI_SUCCESS;
    }
    Configures++;
    if (NoMappingAnswers > 0) {
      NoMappingAnswers--;
      return EFI_NO_MAPPING;
    }
    return ConfigureStatus;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Configure4(EFI_TCP4_PROTOCOL *,
                                                    EFI_TCP4_CONFIG_DATA *Config) {
    return Current->Configure(Config != nullptr);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Routes(EFI_TCP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *,
                                                EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *Gateway) {
    Current->RouteGateway.assign(Gateway->Addr, Gateway->Addr + 4);
    return EFI_SUCCESS;
  }
  [[nodiscard]] EFI_STATUS Queue(EFI_TCP4_COMPLETION_TOKEN *Token) {
    Pending.push_back(Token);
    return EFI_SUCCESS;
  }
  // The bytes are copied at the call, so Sent grows even when the token later stalls or is
  // cancelled. SentFragments and SentDataLength describe the latest transmit alone.
  static EFI_STATUS EFIAPI Transmit(EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *Token) {
    EFI_TCP4_TRANSMIT_DATA *Data = Token->Packet.TxData;
    Current->SentDataLength = Data->DataLength;
    Current->SentFragments.clear();
    for (UINT32 Index = 0; Index < Data->FragmentCount; Index++) {
      const auto &Fragment = Data->FragmentTable[Index];
      Current->SentFragments.push_back(Fragment.FragmentLength);
      const UINT8 *Bytes = (const UINT8 *)Fragment.FragmentBuffer;
      Current->Sent.insert(Current->Sent.end(), Bytes, Bytes + Fragment.FragmentLength);
    }
    return Current->Queue(&Token->CompletionToken);
  }
  static EFI_STATUS EFIAPI Receive(EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *Token) {
    Current->PendingReceive = Token;
    return Current->Queue(&Token->CompletionToken);
  }
  static EFI_STATUS EFIAPI Cancel(EFI_TCP4_PROTOCOL *, EFI_TCP4_COMPLETION_TOKEN *Token) {
    Current->Cancels++;
    for (auto *Waiting : Current->Pending) {
      if (Waiting == Token) {
        if (Current->CancelCompletes) {
          // Complete erases from Pending and so invalidates this loop's iterators; the return
          // below must follow without another step of the loop.
          Current->Complete(Token, EFI_ABORTED);
        }
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  // The token leaves the lists and gets its status before the event is signalled, because a notify
  // function may run inside SignalEvent and must find both settled.
  void Complete(EFI_TCP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
    std::erase(Pending, Token);
    if (PendingReceive != nullptr && &PendingReceive->CompletionToken == Token) {
      PendingReceive = nullptr;
    }
    Token->Status = Status;
    (VOID) gBS->SignalEvent(Token->Event);
  }
  // Completes what the script lets complete, one token per poll.
  EFI_STATUS Poll() {
    // Time moves even when nothing can complete, which is what lets a stalled operation reach its
    // time-out.
    Host->Events.Advance(kPollStep);
    // Walks a copy, since Complete changes Pending. A receive with data waiting goes ahead of
    // older tokens; without data it stays pending.
    for (auto *Token : std::vector(Pending)) {
      if (PendingReceive != nullptr && Token == &PendingReceive->CompletionToken) {
        if (Inbound.empty()) {
          continue;
        }
        EFI_TCP4_RECEIVE_DATA *Data = PendingReceive->Packet.RxData;
        // With Chunk 7 and 10 bytes inbound, a receive with room for 10 gets 7, and the next gets
        // the remaining 3. Just the first fragment is filled, so it must have room for Count
        // bytes.
        UINT32 Count = std::min<UINT32>({Chunk, Data->DataLength, (UINT32)Inbound.size()});
        UINT8 *Into = (UINT8 *)Data->FragmentTable[0].FragmentBuffer;
        for (UINT32 Index = 0; Index < Count; Index++) {
          Into[Index] = Inbound.front();
          Inbound.pop_front();
        }
        // The lengths are written back because the receiver learns from them how much of its room
        // was used.
        Data->DataLength = Count;
        Data->FragmentTable[0].FragmentLength = Count;
        Complete(Token, EFI_SUCCESS);
        return EFI_SUCCESS;
      }
    }
    // Without a receive to serve, the oldest token that no switch holds back completes.
    for (auto *Token : std::vector(Pending)) {
      if (PendingReceive != nullptr && Token == &PendingReceive->CompletionToken) {
        continue;
      }
      if ((SilentConnect && Token == ConnectToken) || (StallTransmit && Token == TransmitToken) ||
          (StallClose && Token == CloseToken)) {
        continue;
      }
      Complete(Token, EFI_SUCCESS);
      return EFI_SUCCESS;
    }
    return EFI_SUCCESS;
  }
  // Addresses inside the test's channel, set by Open. While they are null the stall switches match
  // no token.
  EFI_TCP4_COMPLETION_TOKEN *ConnectToken = nullptr;
  EFI_TCP4_COMPLETION_TOKEN *TransmitToken = nullptr;
  EFI_TCP4_COMPLETION_TOKEN *CloseToken = nullptr;
};
ScriptedTcp *ScriptedTcp::Current = nullptr;

class TcpIo : public NetFixture {
 protected:
  TcpIo() {
    Tcp.Host = &Host;
    UINT8 Other = 0;
    Controller = NewHandle(kest::net::test::kImageMarker, &Other);
    Add(Controller, gEfiTcp4ServiceBindingProtocolGuid, &Tcp.Binding);
    Add(Controller, gEfiTcp6ServiceBindingProtocolGuid, &Tcp.Binding);
    TcpIoDefaultTcp4Config({{10, 0, 0, 2}}, {{255, 255, 255, 0}}, {{10, 0, 0, 1}}, 0,
                           {{10, 0, 0, 9}}, 3260, TRUE, &Config);
    // Taken last, so that the fixture's own allocations are not counted against the test.
    PoolBefore = Host.Memory.PoolBytesInUse();
  }
  ~TcpIo() override { EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore); }

  // A failed ASSERT leaves this helper but not the calling test.
  void Open(UINT8 Version = TCP_VERSION_4) {
    ASSERT_EQ(TcpIoOpenSocket(Image, Controller, Version, &Config, &Channel), EFI_SUCCESS);
    Tcp.ConnectToken = &Channel.ConnToken.Tcp4Token.CompletionToken;
    Tcp.TransmitToken = &Channel.TxToken.Tcp4Token.CompletionToken;
    Tcp.CloseToken = &Channel.CloseToken.Tcp4Token.CompletionToken;
  }
  // Time is relative and in units of 100 ns, as kPollStep is. The caller closes the event.
  EFI_EVENT TimerIn(UINT64 Time) {
    EFI_EVENT Timer = nullptr;
    EXPECT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
    EXPECT_EQ(gBS->SetTimer(Timer, TimerRelative, Time), EFI_SUCCESS);
    return Timer;
  }

  ScriptedTcp Tcp;
  EFI_HANDLE Controller = nullptr;
  TCP_IO_CONFIG_DATA Config;
  TCP_IO_CHANNEL Channel;
  UINTN PoolBefore = 0;
};

TEST_F(TcpIo, ConnectSendReceiveAbortAndClose) {
  Open();
  EXPECT_EQ(Tcp.RouteGateway, (std::vector<UINT8>{10, 0, 0, 1}));
  ASSERT_EQ(TcpIoConnectSocket(&Channel, nullptr), EFI_SUCCESS);

  // Three windows, the middle one empty: two fragments, the whole size.
  UINT8 First[5] = {1, 2, 3, 4, 5};
  UINT8 Last[3] = {6, 7, 8};
  NBUF_FRAGMENT Fragments[3] = {{5, First}, {0, nullptr}, {3, Last}};
  // The callback has nothing to free: the bytes are in local arrays, which must outlive the
  // packet.
  NBUF *Packet = NbufWrapFragments(
      Fragments, 3, 0, 0, [](VOID *) EFIAPI {}, nullptr);
  ASSERT_EQ(TcpIoSendPacket(&Channel, Packet), EFI_SUCCESS);
  EXPECT_EQ(Tcp.SentFragments, (std::vector<UINT32>{5, 3}));
  EXPECT_EQ(Tcp.SentDataLength, 8u);
  EXPECT_EQ(Tcp.Sent, (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
  NbufRelease(Packet);

  // 100 bytes into windows of 60 and 40, delivered 7 at a time.
  for (int Index = 0; Index < 100; Index++) {
    // Each byte equals its position, so a lost or repeated byte shows. The window border falls
    // inside a chunk: eight deliveries make 56 bytes, leaving 4 of the first 60.
    Tcp.Inbound.push_back((UINT8)Index);
  }
  std::vector<UINT8> Front(60);
  std::vector<UINT8> Back(40);
  NBUF_FRAGMENT Room[2] = {{60, Front.data()}, {40, Back.data()}};
  NBUF *Into = NbufWrapFragments(
      Room, 2, 0, 0, [](VOID *) EFIAPI {}, nullptr);
  ASSERT_EQ(TcpIoReceivePacket(&Channel, Into, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Front[59], 59);
  EXPECT_EQ(Back[0], 60);
  EXPECT_EQ(Back[39], 99);
  EXPECT_TRUE(Tcp.Inbound.empty());
  NbufRelease(Into);

  TcpIoAbort(&Channel);
  EXPECT_TRUE(Tcp.Aborted);
  TcpIoCloseSocket(&Channel);
  EXPECT_EQ(Tcp.LiveChildren, 0);
  // Abort and close together reset the child exactly once.
  EXPECT_EQ(Tcp.Resets, 1);
}

TEST_F(TcpIo, ReceiveEndsWhenItsTimeoutFiresFirst) {
  Open();
  std::vector<UINT8> Room(10);
  NBUF_FRAGMENT Fragment = {10, Room.data()};
  NBUF *Into = NbufWrapFragments(
      &Fragment, 1, 0, 0, [](VOID *) EFIAPI {}, nullptr);
  EFI_EVENT Timeout = TimerIn(50 * kPollStep);
  EXPECT_EQ(TcpIoReceivePacket(&Channel, Into, Timeout), EFI_TIMEOUT);
  EXPECT_EQ(Tcp.Cancels, 1);
  // No token may stay queued after the time-out, or a later delivery would write into a buffer the
  // caller has taken back.
  EXPECT_TRUE(Tcp.Pending.empty());
  // Without an event of the caller's, the channel's own limit ends a silent peer's receive.
  Channel.IoTimeout = 30 * kPollStep;
  EXPECT_EQ(TcpIoReceivePacket(&Channel, Into, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(Tcp.Cancels, 2);
  // Data after the time-out is received by the next call.
  Tcp.Inbound.assign(10, 0x7E);
  EXPECT_EQ(TcpIoReceivePacket(&Channel, Into, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Room[9], 0x7E);
  NbufRelease(Into);
  (VOID) gBS->CloseEvent(Timeout);
  TcpIoCloseSocket(&Channel);
}

TEST_F(TcpIo, SendAndAbortEndAtTheChannelsLimit) {
  Open();
  Channel.IoTimeout = 20 * kPollStep;
  Tcp.StallTransmit = true;
  UINT8 Byte = 1;
  NBUF_FRAGMENT Fragment = {1, &Byte};
  NBUF *Packet = NbufWrapFragments(
      &Fragment, 1, 0, 0, [](VOID *) EFIAPI {}, nullptr);
  // The cancel completes the token with EFI_ABORTED, yet the caller is told EFI_TIMEOUT.
  EXPECT_EQ(TcpIoSendPacket(&Channel, Packet), EFI_TIMEOUT);
  EXPECT_EQ(Tcp.Cancels, 1);
  // A driver that ignores the cancel keeps the record until the socket closes.
  Tcp.CancelCompletes = false;
  EXPECT_EQ(TcpIoSendPacket(&Channel, Packet), EFI_TIMEOUT);
  EXPECT_NE(Channel.PendingTxData, nullptr);
  // The transmit token is still with the driver, so this send is refused before reaching it and
  // adds no cancel.
  EXPECT_EQ(TcpIoSendPacket(&Channel, Packet), EFI_ACCESS_DENIED);
  Tcp.StallClose = true;
  TcpIoAbort(&Channel);
  // One cancel from each of the two timed-out sends and one from the stalled abort.
  EXPECT_EQ(Tcp.Cancels, 3);
  NbufRelease(Packet);
  // The reset completes the tokens that ignored their cancels, and after that the pending record
  // can be freed.
  TcpIoCloseSocket(&Channel);
  EXPECT_EQ(Channel.PendingTxData, nullptr);
}

TEST_F(TcpIo, ConnectToASilentPeerTimesOut) {
  Open();
  Tcp.SilentConnect = true;
  EFI_EVENT Timeout = TimerIn(100 * kPollStep);
  EXPECT_EQ(TcpIoConnectSocket(&Channel, Timeout), EFI_TIMEOUT);
  EXPECT_EQ(Tcp.Cancels, 1);
  (VOID) gBS->CloseEvent(Timeout);
  TcpIoCloseSocket(&Channel);
}

TEST_F(TcpIo, FailedOpenReleasesOnlyWhatItMade) {
  Tcp.ConfigureStatus = EFI_INVALID_PARAMETER;
  EXPECT_EQ(TcpIoOpenSocket(Image, Controller, TCP_VERSION_4, &Config, &Channel),
            EFI_INVALID_PARAMETER);
  // The child was created before its configuration failed, so the open itself had to destroy it.
  EXPECT_EQ(Tcp.LiveChildren, 0);
  Tcp.CreateStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(TcpIoOpenSocket(Image, Controller, TCP_VERSION_4, &Config, &Channel),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TcpIoOpenSocket(Image, Controller, 5, &Config, &Channel), EFI_UNSUPPORTED);
  // A channel whose open failed is refused here, and the abort and close below must cope with it
  // too.
  EXPECT_EQ(TcpIoConnectSocket(&Channel, nullptr), EFI_INVALID_PARAMETER);
  TcpIoAbort(&Channel);
  TcpIoCloseSocket(&Channel);
}

TEST_F(TcpIo, Tcp6RetriesTheConfigurationWhileTheAddressIsFound) {
  Tcp.Version6 = true;
  TcpIoDefaultTcp6Config(0, {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}, 3260, TRUE,
                         &Config);
  Tcp.NoMappingAnswers = 3;
  Open(TCP_VERSION_6);
  // Three EFI_NO_MAPPING answers and the one that succeeds.
  EXPECT_EQ(Tcp.Configures, 4);
  TcpIoCloseSocket(&Channel);
  EXPECT_EQ(Tcp.LiveChildren, 0);
  // An address that never comes: the retries stop after ten seconds.
  Tcp.NoMappingAnswers = 1 << 30;
  EXPECT_EQ(TcpIoOpenSocket(Image, Controller, TCP_VERSION_6, &Config, &Channel), EFI_NO_MAPPING);
  EXPECT_EQ(Tcp.LiveChildren, 0);
}

}  // namespace
