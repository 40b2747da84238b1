// The DHCP4 client's packet building, its own exchanges and the renewal of a bound lease,
// against the user-mode gateway's DHCP server.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/net/PlatformNetwork.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using kest::net::PlatformNetwork;

// A client child is driven through its protocol on a hosted platform whose user-mode network card
// answers DHCP. The fixture installs the globals, creates the child and points gSeen at its own
// list; Bind then configures the child with Record as callback, so later client events land in
// that list as Seen entries, with the packet bytes copied. Tests compare those events, the
// client's mode data and the packets themselves. Calls given no event finish before they return,
// while those given one are waited for with a timer.
struct Seen {
  EFI_DHCP4_EVENT Event;
  EFI_DHCP4_STATE State;
  std::vector<UINT8> Message;
};
// Record is configured without a context, so it finds its list through this pointer, which must be
// set before a child using Record starts.
std::vector<Seen> *gSeen = nullptr;

[[nodiscard]] EFI_STATUS EFIAPI Record(EFI_DHCP4_PROTOCOL *, VOID *, EFI_DHCP4_STATE State,
                                       EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *Packet,
                                       EFI_DHCP4_PACKET **) {
  std::vector<UINT8> Message;
  // Some events carry no packet and leave the message empty. Length counts the bytes from Dhcp4
  // on, without the two size fields before it.
  if (Packet != nullptr) {
    auto *Bytes = reinterpret_cast<UINT8 *>(&Packet->Dhcp4);
    Message.assign(Bytes, Bytes + Packet->Length);
  }
  gSeen->push_back({Event, State, Message});
  // Success lets the exchange go on; an error from the callback could end it.
  return EFI_SUCCESS;
}

VOID EFIAPI Count(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

// The codes of a packet's options, in order.
std::vector<UINT8> Codes(EFI_DHCP4_PROTOCOL *Dhcp, EFI_DHCP4_PACKET *Packet) {
  UINT32 Count = 0;
  // The first call offers no room, so it fails and reports how many options there are; the second
  // fills a list of that size.
  EXPECT_EQ(Dhcp->Parse(Dhcp, Packet, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP4_PACKET_OPTION *> List(Count);
  EXPECT_EQ(Dhcp->Parse(Dhcp, Packet, &Count, List.data()), EFI_SUCCESS);
  std::vector<UINT8> Found;
  for (EFI_DHCP4_PACKET_OPTION *Option : List) {
    Found.push_back(Option->OpCode);
  }
  return Found;
}

// Returns null when the option is missing. The result points into Packet, so it must not be used
// after the packet is freed.
const EFI_DHCP4_PACKET_OPTION *FindOption(EFI_DHCP4_PROTOCOL *Dhcp, EFI_DHCP4_PACKET *Packet,
                                          UINT8 Code) {
  // Room for 32 options goes in, and the number found comes back in the same variable and bounds
  // the search.
  UINT32 Count = 32;
  std::vector<EFI_DHCP4_PACKET_OPTION *> List(Count);
  EXPECT_EQ(Dhcp->Parse(Dhcp, Packet, &Count, List.data()), EFI_SUCCESS);
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (List[Index]->OpCode == Code) {
      return List[Index];
    }
  }
  return nullptr;
}

class UserDhcp : public testing::Test {
 protected:
  UserDhcp() {
    // Installing any protocol on a null handle creates a new handle. This one stands for the
    // image, and the interface itself is not used.
    const EFI_GUID Marker = {0x6E657437, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(
        Host.Handles.InstallProtocolInterface(&Image, &Marker, EFI_NATIVE_INTERFACE, &MarkerValue),
        EFI_SUCCESS);
    // Sets up gBS, so it must come before the first call through it below.
    UefiImageInitialize(Image, Host.SystemTable());
    std::string Error;
    Nic = Network.AddNic("user", &Error);
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Nic, &gEfiDhcp4ServiceBindingProtocolGuid, (VOID **)&Binding),
              EFI_SUCCESS);
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
    EXPECT_EQ(gBS->HandleProtocol(Child, &gEfiDhcp4ProtocolGuid, (VOID **)&Dhcp), EFI_SUCCESS);
    gSeen = &Events;
  }
  // Clears the globals while Host, whose system table they came from, still exists, since members
  // are destroyed after this body.
  ~UserDhcp() override { UefiImageInitialize(nullptr, nullptr); }

  // Start without an event returns once the lease is bound. The events up to then are dropped, so
  // a test sees just what it causes itself.
  void Bind() {
    EFI_DHCP4_CONFIG_DATA Config = {0, nullptr, 0, nullptr, {}, Record, nullptr, 0, nullptr};
    ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
    Events.clear();
  }
  std::vector<EFI_DHCP4_EVENT> EventList() const {
    std::vector<EFI_DHCP4_EVENT> List;
    for (const Seen &One : Events) {
      List.push_back(One.Event);
    }
    return List;
  }

  // Must stay ahead of Network, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  kest::dxe::Platform Host;
  PlatformNetwork Network{Host};
  UINT8 MarkerValue = 0;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Nic = nullptr;
  EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
  std::vector<Seen> Events;
};

TEST_F(UserDhcp, BuildDeletesReplacesAndAppendsOptions) {
  Bind();
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EFI_DHCP4_PACKET *Seed = Mode.ReplyPacket;
  ASSERT_EQ(Codes(Dhcp, Seed), (std::vector<UINT8>{53, 54, 51, 1, 3, 6}));

  // 99 is not among the seed's options, and deleting it must do no harm.
  UINT8 Delete[] = {51, 6, 99};
  UINT8 MaskBytes[] = {1, 4, 255, 255, 0, 0};
  UINT8 NameBytes[] = {12, 4, 'k', 'e', 's', 't'};
  EFI_DHCP4_PACKET_OPTION *Append[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(MaskBytes),
                                       reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(NameBytes)};
  EFI_DHCP4_PACKET *Built = nullptr;
  ASSERT_EQ(Dhcp->Build(Dhcp, Seed, 3, Delete, 2, Append, &Built), EFI_SUCCESS);
  // The deleted 51 and 6 are gone, and the appended mask replaces the old option 1 instead of
  // standing beside it, which moves it behind 3.
  EXPECT_EQ(Codes(Dhcp, Built), (std::vector<UINT8>{53, 54, 3, 1, 12}));
  EXPECT_EQ(std::memcmp(&Built->Dhcp4.Header, &Seed->Dhcp4.Header, sizeof(EFI_DHCP4_HEADER)), 0);
  const EFI_DHCP4_PACKET_OPTION *Mask = FindOption(Dhcp, Built, 1);
  ASSERT_NE(Mask, nullptr);
  EXPECT_EQ(Mask->Data[2], 0);
  // The options must still be closed by the end option, 255, as the last byte counted by Length.
  EXPECT_EQ(reinterpret_cast<UINT8 *>(&Built->Dhcp4)[Built->Length - 1], 255);
  // Size also covers the two 4-byte fields, Size and Length, that precede the packet's data.
  EXPECT_EQ(Built->Size, Built->Length + 8);
  FreePool(Built);

  // Seeds and lists that cannot be read.
  EFI_DHCP4_PACKET Bad = *Seed;
  Bad.Dhcp4.Magik = 0;
  EFI_DHCP4_PACKET Wrapping = *Seed;
  // Adding the 8 bytes of the size fields gives 4 in 32 bits, so a check on the sum alone would
  // find this huge length small enough.
  Wrapping.Length = 0xFFFFFFFC;
  struct Case {
    const char *What;
    EFI_DHCP4_PACKET *Seed;
    UINT32 DeleteCount;
    UINT8 *DeleteList;
    UINT32 AppendCount;
    EFI_DHCP4_PACKET_OPTION **AppendList;
  };
  const Case Cases[] = {
      {"no seed", nullptr, 0, nullptr, 0, nullptr},
      {"no magic cookie", &Bad, 0, nullptr, 0, nullptr},
      {"a length that wraps the size check", &Wrapping, 0, nullptr, 0, nullptr},
      {"a delete count without its list", Seed, 1, nullptr, 0, nullptr},
      {"an append count without its list", Seed, 0, nullptr, 1, nullptr},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(
        Dhcp->Build(Dhcp, C.Seed, C.DeleteCount, C.DeleteList, C.AppendCount, C.AppendList, &Built),
        EFI_INVALID_PARAMETER)
        << C.What;
  }
  EXPECT_EQ(Dhcp->Build(Dhcp, Seed, 0, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// A discover of the caller's own, sent by TransmitReceive: the gateway's offer comes back.
TEST_F(UserDhcp, TransmitReceiveGathersTheServersAnswer) {
  EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN Token = {};
  // The child is not configured yet and the token has no packet.
  EXPECT_EQ(Dhcp->TransmitReceive(Dhcp, &Token), EFI_INVALID_PARAMETER);
  Bind();
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  // The acknowledgement as a seed: a request of our own with a new transaction id.
  UINT8 Delete[] = {53, 54, 51, 1, 3, 6};
  // Option 53, one byte long, with value 1: a discover. Deleting the reply's six options leaves
  // this as the one option in the request.
  UINT8 Discover[] = {53, 1, 1};
  EFI_DHCP4_PACKET_OPTION *Append[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Discover)};
  EFI_DHCP4_PACKET *Request = nullptr;
  ASSERT_EQ(Dhcp->Build(Dhcp, Mode.ReplyPacket, 6, Delete, 1, Append, &Request), EFI_SUCCESS);
  // The seed is a server's reply, so the operation has to be turned back into a request, 1. The
  // new transaction id lets the answer be matched to this exchange.
  Request->Dhcp4.Header.OpCode = 1;
  Request->Dhcp4.Header.Xid = 0x01020304;

  Token.RemoteAddress = {{255, 255, 255, 255}};
  Token.TimeoutValue = 1;
  Token.Packet = Request;
  ASSERT_EQ(Dhcp->TransmitReceive(Dhcp, &Token), EFI_SUCCESS);
  ASSERT_EQ(Token.Status, EFI_SUCCESS);
  ASSERT_EQ(Token.ResponseCount, 1u);
  EFI_DHCP4_PACKET *Answer = Token.ResponseList;
  EXPECT_EQ(Answer->Dhcp4.Header.OpCode, 2);
  EXPECT_EQ(Answer->Dhcp4.Header.Xid, 0x01020304u);
  const UINT8 Lease[4] = {10, 0, 2, 15};
  EXPECT_EQ(std::memcmp(Answer->Dhcp4.Header.YourAddr.Addr, Lease, 4), 0);
  const EFI_DHCP4_PACKET_OPTION *Type = FindOption(Dhcp, Answer, 53);
  ASSERT_NE(Type, nullptr);
  // Message type 2 is an offer, the answer to a discover.
  EXPECT_EQ(Type->Data[0], 2);
  FreePool(Token.ResponseList);
  EXPECT_TRUE(EventList().empty()) << "the exchange went through the client's own states";

  // Nothing answers on another listen port: a time-out, signalled to the caller's event.
  EFI_DHCP4_LISTEN_POINT Elsewhere = {{{10, 0, 2, 15}}, {{255, 255, 255, 0}}, 1068};
  // Clears the results of the first exchange before the token is used again.
  Token = {};
  int Signals = 0;
  ASSERT_EQ(
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Signals, &Token.CompletionEvent),
      EFI_SUCCESS);
  Token.RemoteAddress = {{10, 0, 2, 2}};
  Token.ListenPointCount = 1;
  Token.ListenPoints = &Elsewhere;
  Token.TimeoutValue = 1;
  Token.Packet = Request;
  ASSERT_EQ(Dhcp->TransmitReceive(Dhcp, &Token), EFI_SUCCESS);
  // The token has an event, so the call above returned with its exchange still running, and a
  // child takes one at a time.
  EXPECT_EQ(Dhcp->TransmitReceive(Dhcp, &Token), EFI_NOT_READY) << "a second exchange at once";
  EFI_EVENT Wait[1] = {nullptr};
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Wait[0]), EFI_SUCCESS);
  // Timer units are 100 ns, so this is 1.5 seconds, enough to outlast the token's time-out of 1
  // second.
  ASSERT_EQ(gBS->SetTimer(Wait[0], TimerRelative, 15000000), EFI_SUCCESS);
  UINTN Index = 0;
  ASSERT_EQ(gBS->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  EXPECT_EQ(Signals, 1);
  EXPECT_EQ(Token.Status, EFI_TIMEOUT);
  EXPECT_EQ(Token.ResponseCount, 0u);
  (void)gBS->CloseEvent(Wait[0]);
  (void)gBS->CloseEvent(Token.CompletionEvent);
  // Both exchanges send this packet, so it is freed after the second has ended.
  FreePool(Request);
}

// A callback that stops, unconfigures or destroys its own child as the offer comes: the
// exchange ends there with an abort, nothing of the child is used afterward, and a new one binds.
enum class Ending { Configure, Stop, Destroy };
// Passed as the callback's context. It is a local of the test's loop, which works because Start is
// called without an event and returns before it goes out of scope.
struct Ender {
  Ending How;
  EFI_SERVICE_BINDING_PROTOCOL *Binding;
  EFI_HANDLE Child;
};
[[nodiscard]] EFI_STATUS EFIAPI EndAtOffer(EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE,
                                           EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *,
                                           EFI_DHCP4_PACKET **) {
  auto *End = static_cast<Ender *>(Context);
  if (Event == Dhcp4RcvdOffer) {
    // Configuring with null resets the child, where Stop and DestroyChild end it by other routes.
    EFI_STATUS Status = End->How == Ending::Configure ? This->Configure(This, nullptr)
                        : End->How == Ending::Stop
                            ? This->Stop(This)
                            : End->Binding->DestroyChild(End->Binding, End->Child);
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
  // Success even after ending the child, so the abort that Start reports comes from the ending and
  // not from the callback's status.
  return EFI_SUCCESS;
}

TEST_F(UserDhcp, ACallbackThatEndsItsChildEndsTheExchange) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiDhcp4ServiceBindingProtocolGuid, (VOID **)&Binding),
            EFI_SUCCESS);
  for (Ending How : {Ending::Configure, Ending::Stop, Ending::Destroy}) {
    SCOPED_TRACE(int(How));
    EFI_HANDLE Child = nullptr;
    ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
    EFI_DHCP4_PROTOCOL *Own = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Child, &gEfiDhcp4ProtocolGuid, (VOID **)&Own), EFI_SUCCESS);
    Ender End = {How, Binding, Child};
    EFI_DHCP4_CONFIG_DATA Config = {0, nullptr, 0, nullptr, {}, EndAtOffer, &End, 0, nullptr};
    ASSERT_EQ(Own->Configure(Own, &Config), EFI_SUCCESS);
    EXPECT_EQ(Own->Start(Own, nullptr), EFI_ABORTED);
    if (How == Ending::Destroy) {
      // The callback has already destroyed the child, so a second attempt finds no child on the
      // handle. Own is no longer valid, hence the continue before it is used again.
      EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_UNSUPPORTED);
      continue;
    }
    EFI_DHCP4_MODE_DATA Mode = {};
    EXPECT_EQ(Own->GetModeData(Own, &Mode), EFI_SUCCESS);
    EXPECT_EQ(Mode.State, Dhcp4Stopped);
    EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  }
  // The fixture's own child, on the same card, must still get a lease after the three endings.
  Bind();
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
}

TEST_F(UserDhcp, RenewAndRebindKeepTheLease) {
  // Three states in turn: not configured, configured without a lease, and bound.
  EXPECT_EQ(Dhcp->RenewRebind(Dhcp, FALSE, nullptr), EFI_NOT_STARTED);
  EFI_DHCP4_CONFIG_DATA Config = {0, nullptr, 0, nullptr, {}, Record, nullptr, 0, nullptr};
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->RenewRebind(Dhcp, FALSE, nullptr), EFI_ACCESS_DENIED) << "no lease to renew";
  Bind();

  ASSERT_EQ(Dhcp->RenewRebind(Dhcp, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(EventList(), (std::vector<EFI_DHCP4_EVENT>{Dhcp4EnterRenewing, Dhcp4SendRequest,
                                                       Dhcp4RcvdAck, Dhcp4BoundCompleted}));
  // Events[1], the sent request, is read below, and the comparison above does not stop the test
  // when it fails.
  ASSERT_GE(Events.size(), 2u);
  // The renewal names its address in ciaddr and asks for no address or server.
  const std::vector<UINT8> &Sent = Events[1].Message;
  const UINT8 Lease[4] = {10, 0, 2, 15};
  // Options begin at byte 240, after the 236-byte header and the 4-byte magic cookie.
  ASSERT_GT(Sent.size(), 240u);
  // ciaddr is at byte 12, behind four single bytes, the 4-byte transaction id and two 2-byte
  // fields.
  EXPECT_EQ(std::memcmp(&Sent[12], Lease, 4), 0);
  EXPECT_EQ(Events[1].State, Dhcp4Renewing);
  // An option is a code, a length and that many bytes, so 53, 1, 3 moves on by 3. Code 255 ends
  // the list; 50 is the requested address and 54 the server identifier.
  for (size_t At = 240; At < Sent.size() && Sent[At] != 255; At += 2 + Sent[At + 1]) {
    EXPECT_NE(Sent[At], 50);
    EXPECT_NE(Sent[At], 54);
  }
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
  EXPECT_EQ(std::memcmp(Mode.ClientAddress.Addr, Lease, 4), 0);

  Events.clear();
  int Signals = 0;
  EFI_EVENT Done = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Signals, &Done), EFI_SUCCESS);
  // TRUE asks for a rebind. With an event the call returns at once, which lets the next line try a
  // second one while the first is running.
  ASSERT_EQ(Dhcp->RenewRebind(Dhcp, TRUE, Done), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->RenewRebind(Dhcp, TRUE, Done), EFI_ACCESS_DENIED) << "already rebinding";
  EFI_EVENT Wait[1] = {nullptr};
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Wait[0]), EFI_SUCCESS);
  // 0.1 second in units of 100 ns, time for the rebind to finish and signal Done.
  ASSERT_EQ(gBS->SetTimer(Wait[0], TimerRelative, 1000000), EFI_SUCCESS);
  UINTN Index = 0;
  ASSERT_EQ(gBS->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  EXPECT_EQ(Signals, 1);
  EXPECT_EQ(EventList(), (std::vector<EFI_DHCP4_EVENT>{Dhcp4EnterRebinding, Dhcp4SendRequest,
                                                       Dhcp4RcvdAck, Dhcp4BoundCompleted}));
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
  (void)gBS->CloseEvent(Wait[0]);
  (void)gBS->CloseEvent(Done);
}

}  // namespace
