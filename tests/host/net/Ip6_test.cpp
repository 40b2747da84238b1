// IPv6 of a host NIC as a ping drives it: the configuration protocol's addresses, an ICMPv6
// echo to the user-mode gateway after neighbour discovery, our answers to a peer's
// solicitation and echo, an unanswered solicitation ending in a time-out, and tshark's reading
// of what we sent; over a TAP device, Linux answering our ping and our answering its ping.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/net/Ipv6Frames.h"
#include "host/net/PlatformNetwork.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using kest::net::Frame;
using kest::net::InProcessCable;
using kest::net::Ip6Address;
using kest::net::PlatformNetwork;

// The interface identifier is made from kOurMac: FF FE goes in the middle and bit 0x02 of the
// first byte is flipped, so 52:54:00:12:34:56 becomes 5054:00ff:fe12:3456. The two constants have
// to change together.
constexpr Ip6Address kOurLinkLocal = {0xFE, 0x80, 0,    0,    0,    0,    0,    0,
                                      0x50, 0x54, 0x00, 0xFF, 0xFE, 0x12, 0x34, 0x56};
// fec0::15. With a /64 prefix it shares a link with the gateway's fec0::2, so the gateway can be
// solicited directly.
constexpr Ip6Address kOurs = {0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15};
constexpr kest::net::MacBytes kOurMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr kest::net::MacBytes kPeerMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// Made from kPeerMac in the same way: 0x02 with bit 0x02 flipped is 0, which gives
// fe80::11:22ff:fe33:4455, the text tshark is expected to print.
constexpr Ip6Address kPeer = {0xFE, 0x80, 0,    0,    0,    0,    0,    0,
                              0,    0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};

EFI_IPv6_ADDRESS Efi(const Ip6Address &Address) {
  EFI_IPv6_ADDRESS Value;
  std::memcpy(Value.Addr, Address.data(), 16);
  return Value;
}

// Context is the address of an int that has to live as long as the event can still be signalled.
VOID EFIAPI Count(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

// The interface information, read as ping reads it: the size first, then the record.
std::vector<UINT8> InterfaceInfo(EFI_IP6_CONFIG_PROTOCOL *Config) {
  // With no room and no buffer the first call fails, but it writes the size needed into Size. The
  // second call depends on that value.
  UINTN Size = 0;
  EXPECT_EQ(Config->GetData(Config, Ip6ConfigDataTypeInterfaceInfo, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Bytes(Size);
  EXPECT_EQ(Config->GetData(Config, Ip6ConfigDataTypeInterfaceInfo, &Size, Bytes.data()),
            EFI_SUCCESS);
  // Moving or eliding the vector keeps its heap block, so a pointer into the record stays good
  // until the caller assigns to the vector again.
  return Bytes;
}

// One NIC on a platform of its own. Both constructors go through Attach, which points the global
// boot services at Host and fetches the two IPv6 protocols; the tests then use the public members
// directly. Since those globals are shared by the process, one object at a time can be live.
class Ip6Nic {
 public:
  explicit Ip6Nic(const std::string &Spec) {
    Attach([&](std::string *Error) { return Network.AddNic(Spec, Error); });
  }
  // The NIC sits on end A and the test plays the peer on end B. The cable has to outlive this
  // object, so the tests declare it first.
  explicit Ip6Nic(InProcessCable &Cable) {
    Attach([&](std::string *Error) { return Network.AddNic(Cable.EndA(), Error); });
  }
  // The events are closed while gBS still leads to Host's boot services. The globals are reset
  // after that, because Host is destroyed as soon as this body ends.
  ~Ip6Nic() {
    for (EFI_EVENT Event : Events) {
      (void)gBS->CloseEvent(Event);
    }
    UefiImageInitialize(nullptr, nullptr);
  }

  void AddManual(const Ip6Address &Address, UINT8 Prefix) {
    EFI_IP6_CONFIG_MANUAL_ADDRESS Manual = {Efi(Address), FALSE, Prefix};
    // A failed ASSERT leaves AddManual but not the calling test, which then goes on without the
    // address.
    ASSERT_EQ(Config->SetData(Config, Ip6ConfigDataTypeManualAddress, sizeof(Manual), &Manual),
              EFI_SUCCESS);
  }
  // A child configured for ICMPv6 as ping configures it.
  EFI_IP6_PROTOCOL *NewChild(const Ip6Address &Station, const Ip6Address &Destination) {
    // A null handle asks the binding to create a new one for the child.
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
    EFI_IP6_PROTOCOL *Ip6 = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Child, &gEfiIp6ProtocolGuid, (VOID **)&Ip6), EFI_SUCCESS);
    // Protocol 58 is ICMPv6 and 128 is the hop limit. The record wants the destination before the
    // station, the reverse of this method's parameters. All-zero addresses leave the child
    // unbound, so each transmit names its destination and the source is picked for it.
    EFI_IP6_CONFIG_DATA Data = {58,  FALSE, TRUE, FALSE, Efi(Destination), Efi(Station), 0,
                                128, 0,     0,    0};
    EXPECT_EQ(Ip6->Configure(Ip6, &Data), EFI_SUCCESS);
    return Ip6;
  }
  EFI_IP6_COMPLETION_TOKEN Token(int *Signals) {
    // The status starts as EFI_NOT_READY, so a later EFI_SUCCESS must have been written by the
    // driver.
    EFI_IP6_COMPLETION_TOKEN Made = {nullptr, EFI_NOT_READY, {nullptr}};
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, Signals, &Made.Event),
              EFI_SUCCESS);
    // The token is returned by value and carries the same event handle; Events keeps it so that
    // the destructor can close it.
    Events.push_back(Made.Event);
    return Made;
  }
  // Polls until Done holds or about two seconds pass.
  template <class Predicate>
  bool PollUntil(EFI_IP6_PROTOCOL *Ip6, Predicate Done) {
    // 2000 rounds of 1 ms make the two seconds. Done is tried before each poll, so a condition
    // that already holds costs neither a poll nor a sleep.
    for (int Round = 0; Round < 2000 && !Done(); Round++) {
      (void)Ip6->Poll(Ip6);
      // This is real time, which a peer outside the process, such as Linux behind a TAP device,
      // needs to answer.
      usleep(1000);
    }
    // Asked once more, because the last poll may have been the one that completed the work.
    return Done();
  }

  // Declared before Network, whose initializer takes a reference to it, and therefore destroyed
  // after it.
  kest::dxe::Platform Host;
  PlatformNetwork Network{Host};
  EFI_HANDLE Nic = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_IP6_CONFIG_PROTOCOL *Config = nullptr;
  std::vector<EFI_EVENT> Events;

 private:
  // Adding is the one step in which the constructors differ. It has to run after the globals are
  // set and before the protocols are looked up on the handle it returns.
  template <class Add>
  void Attach(Add Adding) {
    EFI_HANDLE Image = nullptr;
    const EFI_GUID Marker = {0x6E657436, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Installing an interface on a null handle creates the handle, which then serves as the image
    // handle. The call goes to Host directly because gBS is not set up until the next step.
    EXPECT_EQ(
        Host.Handles.InstallProtocolInterface(&Image, &Marker, EFI_NATIVE_INTERFACE, &MarkerValue),
        EFI_SUCCESS);
    UefiImageInitialize(Image, Host.SystemTable());
    std::string Error;
    Nic = Adding(&Error);
    EXPECT_NE(Nic, nullptr) << Error;
    EXPECT_EQ(gBS->HandleProtocol(Nic, &gEfiIp6ServiceBindingProtocolGuid, (VOID **)&Binding),
              EFI_SUCCESS);
    EXPECT_EQ(gBS->HandleProtocol(Nic, &gEfiIp6ConfigProtocolGuid, (VOID **)&Config), EFI_SUCCESS);
  }
  // A member and not a local of Attach, since the handle database keeps its address for as long as
  // the image handle exists.
  UINT8 MarkerValue = 0;
};

// An echo request as ping builds it: checksum left 0, sequence and tick little-endian.
std::vector<UINT8> EchoRequest(UINT16 Sequence, size_t Size = 16) {
  // Size must be at least 12: the tick fills bytes 8 to 11, and whatever follows stays 0.
  std::vector<UINT8> Request(Size, 0);
  Request[0] = 128;
  // Copied in the host's byte order. On a little-endian machine sequence 1 puts 1 in byte 6 and
  // the tick puts 0x04 in byte 8, which is where the tests look in the reply.
  std::memcpy(&Request[6], &Sequence, 2);
  const UINT32 Tick = 0x01020304;
  std::memcpy(&Request[8], &Tick, 4);
  return Request;
}

// Sends Request to Destination through Ip6 and waits for the answer on an armed receive; the
// received data, empty when none came.
std::vector<UINT8> Ping(Ip6Nic &Nic, EFI_IP6_PROTOCOL *Ip6, const Ip6Address &Destination,
                        std::vector<UINT8> Request, EFI_IP6_HEADER *Header = nullptr) {
  int Received = 0;
  int Sent = 0;
  EFI_IP6_COMPLETION_TOKEN Rx = Nic.Token(&Received);
  // The receive is armed before the request leaves, so a reply that comes back at once finds a
  // token waiting.
  EXPECT_EQ(Ip6->Receive(Ip6, &Rx), EFI_SUCCESS);
  // One fragment carries the whole message. Destination is left all zero for a child that was
  // configured with one, because such a child refuses an address given here.
  EFI_IP6_TRANSMIT_DATA Tx = {Efi(Destination),
                              nullptr,
                              0,
                              nullptr,
                              0,
                              static_cast<UINT32>(Request.size()),
                              1,
                              {{static_cast<UINT32>(Request.size()), Request.data()}}};
  EFI_IP6_COMPLETION_TOKEN TxToken = Nic.Token(&Sent);
  // The token refers to Tx, and Tx to Request's bytes; both stay in this frame until the polling
  // below is over.
  TxToken.Packet.TxData = &Tx;
  EXPECT_EQ(Ip6->Transmit(Ip6, &TxToken), EFI_SUCCESS);
  bool Got = Nic.PollUntil(Ip6, [&] { return Received != 0; });
  // Checked whether or not a reply came: the transmit itself must have completed exactly once.
  EXPECT_EQ(Sent, 1);
  EXPECT_EQ(TxToken.Status, EFI_SUCCESS);
  // Rx and Received are locals, so a receive left pending would later complete into a dead stack
  // frame. It is taken back before returning.
  if (!Got) {
    (void)Ip6->Cancel(Ip6, &Rx);
    return {};
  }
  EXPECT_EQ(Rx.Status, EFI_SUCCESS);
  EFI_IP6_RECEIVE_DATA *Data = Rx.Packet.RxData;
  // Reads DataLength bytes from the first fragment, and so relies on the payload arriving in one
  // piece.
  auto *Bytes = static_cast<UINT8 *>(Data->FragmentTable[0].FragmentBuffer);
  std::vector<UINT8> Reply(Bytes, Bytes + Data->DataLength);
  if (Header != nullptr) {
    *Header = *Data->Header;
  }
  // The signal gives the buffer back to the driver, so the data and the header are copied out
  // before it.
  EXPECT_EQ(gBS->SignalEvent(Data->RecycleSignal), EFI_SUCCESS);
  return Reply;
}

TEST(HostIp6, ConfigurationListsTheLinkLocalAndManualAddresses) {
  Ip6Nic Nic("user");
  std::vector<UINT8> Bytes = InterfaceInfo(Nic.Config);
  // Info points into Bytes and has to be taken again after Bytes is reassigned below.
  auto *Info = reinterpret_cast<EFI_IP6_CONFIG_INTERFACE_INFO *>(Bytes.data());
  EXPECT_EQ(std::u16string(Info->Name), u"eth0");
  EXPECT_EQ(Info->HwAddressSize, 6u);
  EXPECT_EQ(std::memcmp(Info->HwAddress.Addr, kOurMac.data(), 6), 0);
  // Fatal on a mismatch, because the next lines index the list. Before any setting is made, the
  // link-local address is the one entry.
  ASSERT_EQ(Info->AddressInfoCount, 1u);
  EXPECT_EQ(std::memcmp(Info->AddressInfo[0].Address.Addr, kOurLinkLocal.data(), 16), 0);
  EXPECT_EQ(Info->AddressInfo[0].PrefixLength, 64);

  int Changes = 0;
  EFI_EVENT Changed = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Changes, &Changed),
            EFI_SUCCESS);
  Nic.Events.push_back(Changed);
  ASSERT_EQ(Nic.Config->RegisterDataNotify(Nic.Config, Ip6ConfigDataTypeManualAddress, Changed),
            EFI_SUCCESS);
  // The same event for the same data type is refused a second time, and the first registration
  // stays in force.
  EXPECT_EQ(Nic.Config->RegisterDataNotify(Nic.Config, Ip6ConfigDataTypeManualAddress, Changed),
            EFI_ACCESS_DENIED);
  Nic.AddManual(kOurs, 64);
  // Already counted when SetData returns, with no poll in between. A count of 2 would mean the
  // refused registration had taken effect.
  EXPECT_EQ(Changes, 1);
  Bytes = InterfaceInfo(Nic.Config);
  Info = reinterpret_cast<EFI_IP6_CONFIG_INTERFACE_INFO *>(Bytes.data());
  ASSERT_EQ(Info->AddressInfoCount, 2u);
  EXPECT_EQ(std::memcmp(Info->AddressInfo[1].Address.Addr, kOurs.data(), 16), 0);
  // The manual address brings its on-link route. The prefix is cut from the address: byte 15 is
  // 0x15 in kOurs and 0 in the route fec0::/64.
  ASSERT_EQ(Info->RouteCount, 1u);
  EXPECT_EQ(Info->RouteTable[0].Destination.Addr[0], 0xFE);
  EXPECT_EQ(Info->RouteTable[0].Destination.Addr[15], 0);
  EXPECT_EQ(Info->RouteTable[0].PrefixLength, 64);

  // Refused settings leave what was set.
  struct Case {
    const char *What;
    EFI_IP6_CONFIG_DATA_TYPE Type;
    // The byte count passed to SetData. One whole record is 18: 16 for the address, one for the
    // anycast flag and one for the prefix length.
    UINTN Size;
    Ip6Address Address;
    UINT8 Prefix;
    EFI_STATUS Expected;
  };
  // Each row differs from an acceptable setting, which would be kOurs with prefix 64 in 18 bytes
  // as a manual address, in one field. The status therefore belongs to that field.
  const Case Cases[] = {
      {"a multicast address",
       Ip6ConfigDataTypeManualAddress,
       18,
       {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       64,
       EFI_INVALID_PARAMETER},
      {"the unspecified address",
       Ip6ConfigDataTypeManualAddress,
       18,
       {},
       64,
       EFI_INVALID_PARAMETER},
      {"a prefix past 128", Ip6ConfigDataTypeManualAddress, 18, kOurs, 129, EFI_INVALID_PARAMETER},
      {"a size between records", Ip6ConfigDataTypeManualAddress, 17, kOurs, 64,
       EFI_BAD_BUFFER_SIZE},
      {"the interface information", Ip6ConfigDataTypeInterfaceInfo, 18, kOurs, 64,
       EFI_WRITE_PROTECTED},
      {"no type", Ip6ConfigDataTypeMaximum, 18, kOurs, 64, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    // Two records of storage, so the sizes in the table stay well inside the buffer. The second
    // record is zero.
    EFI_IP6_CONFIG_MANUAL_ADDRESS Manual[2] = {{Efi(C.Address), FALSE, C.Prefix}};
    EXPECT_EQ(Nic.Config->SetData(Nic.Config, C.Type, C.Size, Manual), C.Expected) << C.What;
  }
  EFI_IP6_CONFIG_MANUAL_ADDRESS Kept = {};
  // Room for one record, which is enough as long as no refused address was stored beside kOurs.
  UINTN Size = sizeof(Kept);
  ASSERT_EQ(Nic.Config->GetData(Nic.Config, Ip6ConfigDataTypeManualAddress, &Size, &Kept),
            EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Kept.Address.Addr, kOurs.data(), 16), 0);
  // Still the one change from AddManual: none of the refused settings signalled the event.
  EXPECT_EQ(Changes, 1);

  // The automatic policy starts from nothing and owns the addresses.
  UINT32 Policy = Ip6ConfigPolicyAutomatic;
  ASSERT_EQ(Nic.Config->SetData(Nic.Config, Ip6ConfigDataTypePolicy, sizeof(Policy), &Policy),
            EFI_SUCCESS);
  // GetData reads and writes Size, so it is set again before each use.
  Size = sizeof(Kept);
  EXPECT_EQ(Nic.Config->GetData(Nic.Config, Ip6ConfigDataTypeManualAddress, &Size, &Kept),
            EFI_NOT_FOUND);
  EFI_IP6_CONFIG_MANUAL_ADDRESS Manual = {Efi(kOurs), FALSE, 64};
  EXPECT_EQ(
      Nic.Config->SetData(Nic.Config, Ip6ConfigDataTypeManualAddress, sizeof(Manual), &Manual),
      EFI_WRITE_PROTECTED);
  // The registration outlives the change of policy and is removed once; the second attempt finds
  // nothing. The event itself is closed by Nic's destructor.
  EXPECT_EQ(Nic.Config->UnregisterDataNotify(Nic.Config, Ip6ConfigDataTypeManualAddress, Changed),
            EFI_SUCCESS);
  EXPECT_EQ(Nic.Config->UnregisterDataNotify(Nic.Config, Ip6ConfigDataTypeManualAddress, Changed),
            EFI_NOT_FOUND);
}

// Ping's path: the gateway is found by solicitation, answers the echo, and is then cached.
TEST(HostIp6, EchoToTheUserGatewayAfterNeighbourDiscovery) {
  Ip6Nic Nic("user");
  // The address comes before the child, since Configure refuses a station address that the
  // interface does not have.
  Nic.AddManual(kOurs, 64);
  EFI_IP6_PROTOCOL *Ip6 = Nic.NewChild(kOurs, kest::net::kUserGateway6);
  EFI_IP6_HEADER Header = {};
  std::vector<UINT8> Reply = Ping(Nic, Ip6, {}, EchoRequest(1, 64), &Header);
  ASSERT_EQ(Reply.size(), 64u);
  // 129 is the echo reply type. Bytes 6 and 8 are the sequence and the low byte of the tick,
  // returned as they were sent.
  EXPECT_EQ(Reply[0], 129);
  EXPECT_EQ(Reply[6], 1);
  EXPECT_EQ(Reply[8], 0x04);
  EXPECT_EQ(Header.NextHeader, 58);
  // The replier's own hop limit, not the 128 our child sends with.
  EXPECT_EQ(Header.HopLimit, 64);
  EXPECT_EQ(std::memcmp(Header.SourceAddress.Addr, kest::net::kUserGateway6.data(), 16), 0);

  EFI_IP6_MODE_DATA Mode = {};
  ASSERT_EQ(Ip6->GetModeData(Ip6, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Mode.IsConfigured);
  EXPECT_EQ(Mode.ConfigData.DefaultProtocol, 58);
  // The link-local address is listed first and the manual one after it.
  ASSERT_EQ(Mode.AddressCount, 2u);
  EXPECT_EQ(std::memcmp(Mode.AddressList[0].Address.Addr, kOurLinkLocal.data(), 16), 0);
  EXPECT_EQ(std::memcmp(Mode.AddressList[1].Address.Addr, kOurs.data(), 16), 0);
  // The gateway is the single neighbour, put there by the solicitation that had to precede the
  // echo.
  ASSERT_EQ(Mode.NeighborCount, 1u);
  EXPECT_EQ(Mode.NeighborCache[0].State, EfiNeighborReachable);
  EXPECT_EQ(
      std::memcmp(Mode.NeighborCache[0].LinkAddress.Addr, kest::net::kUserGatewayMac.data(), 6), 0);
  // The lists came from the pool and are now this caller's to free; a null one is skipped.
  for (VOID *List : {(VOID *)Mode.AddressList, (VOID *)Mode.GroupTable, (VOID *)Mode.RouteTable,
                     (VOID *)Mode.NeighborCache, (VOID *)Mode.PrefixTable}) {
    if (List != nullptr) {
      FreePool(List);
    }
  }

  // Link-local, with the source picked per destination.
  EFI_IP6_PROTOCOL *Local = Nic.NewChild({}, {});
  // The child is unbound, so the destination is given per transmit. The reply comes back to our
  // link-local address, which shows that it was picked as the source over kOurs.
  Reply = Ping(Nic, Local, kest::net::LinkLocalFromMac(kest::net::kUserGatewayMac), EchoRequest(2),
               &Header);
  ASSERT_EQ(Reply.size(), 16u);
  EXPECT_EQ(Reply[6], 2);
  EXPECT_EQ(std::memcmp(Header.DestinationAddress.Addr, kOurLinkLocal.data(), 16), 0);
}

TEST(HostIp6, TransmitRefusesWhatItCannotSend) {
  Ip6Nic Nic("user");
  EFI_HANDLE Child = nullptr;
  // Created by hand because NewChild would also configure it, and the first refusal needs an
  // unconfigured child.
  ASSERT_EQ(Nic.Binding->CreateChild(Nic.Binding, &Child), EFI_SUCCESS);
  EFI_IP6_PROTOCOL *Idle = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Child, &gEfiIp6ProtocolGuid, (VOID **)&Idle), EFI_SUCCESS);
  std::vector<UINT8> Request = EchoRequest(1);
  EFI_IP6_TRANSMIT_DATA Tx = {Efi(kest::net::kUserGateway6), nullptr, 0, nullptr, 0, 16, 1,
                              {{16, Request.data()}}};
  int Signals = 0;
  EFI_IP6_COMPLETION_TOKEN Token = Nic.Token(&Signals);
  Token.Packet.TxData = &Tx;
  EXPECT_EQ(Idle->Transmit(Idle, &Token), EFI_NOT_STARTED);
  // kOurs is not on the interface yet, so it is refused as a station address here although the
  // same value works after AddManual.
  EFI_IP6_CONFIG_DATA Foreign = {58, FALSE, TRUE, FALSE, {}, Efi(kOurs), 0, 128, 0, 0, 0};
  EXPECT_EQ(Idle->Configure(Idle, &Foreign), EFI_INVALID_PARAMETER) << "a station address not ours";

  EFI_IP6_PROTOCOL *Ip6 = Nic.NewChild({}, {});
  // No address of ours reaches fec0::/64 yet.
  EXPECT_EQ(Ip6->Transmit(Ip6, &Token), EFI_NO_MAPPING);
  // Gives the link fec0::/64. Without it the refusals below would be hidden behind EFI_NO_MAPPING.
  Nic.AddManual(kOurs, 64);
  // The one fragment holds 16 bytes. The total is put right again before the next case, so that
  // each call has a single reason to fail.
  Tx.DataLength = 15;
  EXPECT_EQ(Ip6->Transmit(Ip6, &Token), EFI_INVALID_PARAMETER) << "fragments that do not add up";
  Tx.DataLength = 16;
  Tx.DestinationAddress = {};
  EXPECT_EQ(Ip6->Transmit(Ip6, &Token), EFI_INVALID_PARAMETER) << "no destination at all";
  EFI_IP6_PROTOCOL *Bound = Nic.NewChild({}, kest::net::kUserGateway6);
  Tx.DestinationAddress = Efi(kest::net::kUserGateway6);
  EXPECT_EQ(Bound->Transmit(Bound, &Token), EFI_INVALID_PARAMETER)
      << "a destination on a bound child";
  // 1461 bytes: the 1500 of the MTU less the 40-byte IPv6 header, plus one. The packet is refused
  // and not split.
  std::vector<UINT8> Big(1500 - 40 + 1);
  EFI_IP6_TRANSMIT_DATA Huge = {Efi(kest::net::kUserGateway6),
                                nullptr,
                                0,
                                nullptr,
                                0,
                                static_cast<UINT32>(Big.size()),
                                1,
                                {{static_cast<UINT32>(Big.size()), Big.data()}}};
  Token.Packet.TxData = &Huge;
  EXPECT_EQ(Ip6->Transmit(Ip6, &Token), EFI_BAD_BUFFER_SIZE);
  const Ip6Address Far = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Tx.DestinationAddress = Efi(Far);
  Token.Packet.TxData = &Tx;
  EXPECT_EQ(Ip6->Transmit(Ip6, &Token), EFI_NO_MAPPING) << "off the link without a gateway";
  // The same Tx and token that were just refused succeed once a gateway is set, so the missing
  // route was the cause. The refusals above left the token free for use.
  EFI_IPv6_ADDRESS Gateway = Efi(kest::net::kUserGateway6);
  ASSERT_EQ(Nic.Config->SetData(Nic.Config, Ip6ConfigDataTypeGateway, sizeof(Gateway), &Gateway),
            EFI_SUCCESS);
  EXPECT_EQ(Ip6->Transmit(Ip6, &Token), EFI_SUCCESS) << "through the gateway";
  EXPECT_TRUE(Nic.PollUntil(Ip6, [&] { return Signals != 0; }));
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
}

// The peer end of a cable asks for our link-local address and pings it; our answers go back
// with valid checksums, and a child with a receive armed sees the echo request.
TEST(HostIp6, AnswersAPeersSolicitationAndEcho) {
  InProcessCable Cable;
  Ip6Nic Nic(Cable);
  EFI_IP6_PROTOCOL *Ip6 = Nic.NewChild({}, {});
  int Received = 0;
  EFI_IP6_COMPLETION_TOKEN Rx = Nic.Token(&Received);
  ASSERT_EQ(Ip6->Receive(Ip6, &Rx), EFI_SUCCESS);
  std::vector<Frame> Ours;
  // Polls a fixed number of rounds and not until something arrives, because it also has to show
  // that nothing is sent. Ours keeps growing across calls, so the expected counts are running
  // totals: 1, 1, then 2.
  auto Collect = [&] {
    for (int Round = 0; Round < 50; Round++) {
      (void)Ip6->Poll(Ip6);
      while (auto Sent = Cable.EndB().Receive()) {
        Ours.push_back(*Sent);
      }
    }
  };
  // The group takes the last three bytes of the address: 12:34:56 gives ff02::1:ff12:3456.
  Ip6Address Group = kest::net::SolicitedNode(kOurLinkLocal);
  // Neighbour discovery demands hop limit 255, which proves the packet crossed no router. The
  // option carrying kPeerMac tells us where to send the answer, so the one frame expected back is
  // the advertisement itself.
  ASSERT_TRUE(Cable.EndB().Send(kest::net::EthernetFrame(
      kest::net::MulticastMac(Group), kPeerMac, kest::net::kIpv6EtherType,
      kest::net::BuildIcmp6Packet(kPeer, Group, 255,
                                  kest::net::NeighborMessage(kest::net::kNeighborSolicitation, 0,
                                                             kOurLinkLocal, kPeerMac)))));
  Collect();
  ASSERT_EQ(Ours.size(), 1u);
  auto Advert = kest::net::ParseIpv6Frame(Ours[0]);
  ASSERT_TRUE(Advert.has_value());
  EXPECT_EQ(std::memcmp(Ours[0].data(), kPeerMac.data(), 6), 0);
  EXPECT_EQ(Advert->Destination, kPeer);
  EXPECT_EQ(Advert->HopLimit, 255);
  EXPECT_EQ(Advert->Payload[0], kest::net::kNeighborAdvertisement);
  // Byte 4 holds the flags. The exact comparison also requires the router flag to be clear.
  EXPECT_EQ(Advert->Payload[4], kest::net::kAdvertSolicited | kest::net::kAdvertOverride);
  EXPECT_EQ(kest::net::NeighborLinkOption(Advert->Payload), kOurMac);
  // Summed over a message that already contains its checksum, the result is 0 when the checksum is
  // right.
  EXPECT_EQ(kest::net::Ipv6UpperChecksum(Advert->Source, Advert->Destination, 58,
                                         Advert->Payload.data(), Advert->Payload.size()),
            0);

  std::vector<UINT8> Echo = EchoRequest(7, 24);
  std::vector<UINT8> Packet = kest::net::BuildIcmp6Packet(kPeer, kOurLinkLocal, 64, Echo);
  std::vector<UINT8> Broken = Packet;
  // One flipped bit in the last data byte leaves every header intact, so the checksum is the one
  // reason to drop the packet.
  Broken.back() ^= 1;
  ASSERT_TRUE(Cable.EndB().Send(
      kest::net::EthernetFrame(kOurMac, kPeerMac, kest::net::kIpv6EtherType, Broken)));
  Collect();
  EXPECT_EQ(Ours.size(), 1u) << "an echo with a bad checksum was answered";
  EXPECT_EQ(Received, 0);
  ASSERT_TRUE(Cable.EndB().Send(
      kest::net::EthernetFrame(kOurMac, kPeerMac, kest::net::kIpv6EtherType, Packet)));
  Collect();
  ASSERT_EQ(Ours.size(), 2u);
  auto Pong = kest::net::ParseIpv6Frame(Ours[1]);
  ASSERT_TRUE(Pong.has_value());
  EXPECT_EQ(Pong->Payload[0], kest::net::kIcmp6EchoReply);
  EXPECT_EQ(Pong->Payload.size(), 24u);
  EXPECT_EQ(Pong->Source, kOurLinkLocal);
  EXPECT_EQ(kest::net::Ipv6UpperChecksum(Pong->Source, Pong->Destination, 58, Pong->Payload.data(),
                                         Pong->Payload.size()),
            0);
  // The stack answers the echo itself and also delivers it to the child, whose first byte is 128,
  // the request and not our reply.
  ASSERT_EQ(Received, 1);
  EXPECT_EQ(Rx.Packet.RxData->DataLength, 24u);
  EXPECT_EQ(static_cast<UINT8 *>(Rx.Packet.RxData->FragmentTable[0].FragmentBuffer)[0], 128);
  EXPECT_EQ(gBS->SignalEvent(Rx.Packet.RxData->RecycleSignal), EFI_SUCCESS);
}

// Nobody answers: the solicitation goes out three times a second apart, then the transmit ends
// in a time-out; a cancelled one ends aborted.
TEST(HostIp6, UnansweredSolicitationTimesOut) {
  InProcessCable Cable;
  Ip6Nic Nic(Cable);
  EFI_IP6_PROTOCOL *Ip6 = Nic.NewChild({}, {});
  std::vector<UINT8> Request = EchoRequest(1);
  EFI_IP6_TRANSMIT_DATA Tx = {Efi(kPeer), nullptr, 0, nullptr, 0, 16, 1, {{16, Request.data()}}};
  int Signals = 0;
  EFI_IP6_COMPLETION_TOKEN Token = Nic.Token(&Signals);
  Token.Packet.TxData = &Tx;
  // The transmit is accepted while the peer's MAC is still unknown; the token stays pending until
  // the solicitations are answered or run out.
  ASSERT_EQ(Ip6->Transmit(Ip6, &Token), EFI_SUCCESS);
  EXPECT_EQ(Ip6->Transmit(Ip6, &Token), EFI_ACCESS_DENIED) << "the same token twice";
  EFI_EVENT Wait[1] = {nullptr};
  // A timer event without a notify, since WaitForEvent does not accept notify-signal events. The
  // driver's timers run during the wait, so no Poll is called here.
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Wait[0]), EFI_SUCCESS);
  Nic.Events.push_back(Wait[0]);
  // Counted in 100 ns units, so 3.5 seconds: solicitations at 0, 1 and 2 seconds, the time-out at
  // 3, and half a second to spare.
  ASSERT_EQ(gBS->SetTimer(Wait[0], TimerRelative, 35000000), EFI_SUCCESS);
  UINTN Index = 0;
  ASSERT_EQ(gBS->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  EXPECT_EQ(Signals, 1);
  EXPECT_EQ(Token.Status, EFI_TIMEOUT);
  std::vector<Frame> Solicitations;
  while (auto Sent = Cable.EndB().Receive()) {
    Solicitations.push_back(*Sent);
  }
  ASSERT_EQ(Solicitations.size(), 3u);
  auto First = kest::net::ParseIpv6Frame(Solicitations[0]);
  ASSERT_TRUE(First.has_value());
  // An IPv6 multicast MAC is 33:33 followed by the last four bytes of the group, here FF:33:44:55
  // from ff02::1:ff33:4455.
  EXPECT_EQ(std::memcmp(Solicitations[0].data(), "\x33\x33\xFF\x33\x44\x55", 6), 0);
  EXPECT_EQ(First->Destination, kest::net::SolicitedNode(kPeer));
  EXPECT_EQ(First->Source, kOurLinkLocal);
  EXPECT_EQ(First->Payload[0], kest::net::kNeighborSolicitation);
  // The target address follows the type, code, checksum and four reserved bytes, hence offset 8.
  EXPECT_TRUE(std::equal(kPeer.begin(), kPeer.end(), First->Payload.begin() + 8));

  // tshark reads our solicitation and an echo request we sent as valid ICMPv6.
  if (system("command -v tshark >/dev/null 2>&1") == 0) {
    // A writable array, because mkdtemp replaces the X's in place.
    char Directory[] = "/tmp/kest-ip6-XXXXXX";
    ASSERT_NE(mkdtemp(Directory), nullptr);
    std::string Path = std::string(Directory) + "/frames.pcap";
    {
      // The enclosing block ends the stream's life, which flushes the file to disk before tshark
      // opens it.
      std::ofstream Out(Path, std::ios::binary);
      // The pcap file header: magic, version 2.4 as two 16-bit halves, zone, accuracy, longest
      // capture, and link type 1 for Ethernet. The halves are laid out for a little-endian host.
      const UINT32 Head[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};
      Out.write(reinterpret_cast<const char *>(Head), sizeof(Head));
      for (const Frame &Bytes : Solicitations) {
        // Seconds, microseconds, bytes captured and bytes on the wire. The times do not matter
        // here, so they are 0.
        const UINT32 Record[4] = {0, 0, static_cast<UINT32>(Bytes.size()),
                                  static_cast<UINT32>(Bytes.size())};
        Out.write(reinterpret_cast<const char *>(Record), sizeof(Record));
        Out.write(reinterpret_cast<const char *>(Bytes.data()),
                  static_cast<std::streamsize>(Bytes.size()));
      }
    }
    std::string Command = "tshark -n -r " + Path +
                          " -T fields -e icmpv6.type -e icmpv6.checksum.status "
                          "-e icmpv6.nd.ns.target_address 2>/dev/null";
    std::string Output;
    // If the pipe cannot be opened Output stays empty and the comparison below fails.
    if (FILE *Pipe = popen(Command.c_str(), "r")) {
      char Buffer[256];
      while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
        Output += Buffer;
      }
      pclose(Pipe);
    }
    unlink(Path.c_str());
    rmdir(Directory);
    // Only the first of the three lines is compared: type 135 is a neighbour solicitation and
    // checksum status 1 means good.
    EXPECT_EQ(Output.substr(0, Output.find('\n')), "135\t1\tfe80::11:22ff:fe33:4455");
  }

  int Aborted = 0;
  EFI_IP6_COMPLETION_TOKEN Second = Nic.Token(&Aborted);
  // The time-out left kPeer unresolved, so this transmit is pending again and there is something
  // to cancel. The cancel signals the event before it returns, and a second cancel finds no such
  // token.
  Second.Packet.TxData = &Tx;
  ASSERT_EQ(Ip6->Transmit(Ip6, &Second), EFI_SUCCESS);
  EXPECT_EQ(Ip6->Cancel(Ip6, &Second), EFI_SUCCESS);
  EXPECT_EQ(Aborted, 1);
  EXPECT_EQ(Second.Status, EFI_ABORTED);
  EXPECT_EQ(Ip6->Cancel(Ip6, &Second), EFI_NOT_FOUND);
}

// Linux joins an address's solicited-node group in deferred work, which may run well after
// `ip addr add` returns on a loaded machine; a solicitation sent before then is dropped, and
// under the virtual clock ours is not sent again. Waits, up to ten seconds, for Device to be
// in Group (as /proc/net/igmp6 writes it).
bool LinuxJoined(const std::string &Device, const std::string &Group) {
  for (int Round = 0; Round < 1000; Round++) {
    // Opened anew each round to get the kernel's current list.
    std::ifstream Groups("/proc/net/igmp6");
    std::string Index;
    std::string Name;
    std::string Joined;
    std::string Rest;
    // A line holds the interface index, the device, the group as 32 hex digits without colons, and
    // further fields; getline drops those so that the next round of the loop starts on a new line.
    while (Groups >> Index >> Name >> Joined && std::getline(Groups, Rest)) {
      if (Name == Device && Joined == Group) {
        return true;
      }
    }
    // 1000 rounds of 10 ms make the ten seconds.
    usleep(10000);
  }
  return false;
}

// Linux as the peer, in a network namespace of this test's own.
TEST(HostIp6Tap, LinuxAnswersOurPingAndWeAnswerItsPing) {
  // Comes before the NIC, so that the TAP device is created inside the new namespace. The shell
  // commands and the thread started later inherit that namespace from this thread.
  if (unshare(CLONE_NEWNET) != 0) {
    GTEST_SKIP() << "cannot make a network namespace (" << std::strerror(errno)
                 << "): the TAP tests need root or CAP_NET_ADMIN";
  }
  Ip6Nic Nic("tap:kest6");
  ASSERT_NE(Nic.Nic, nullptr);
  // Linux takes the gateway's address fec0::2. With nodad it skips duplicate address detection,
  // which would otherwise hold the address back for a while.
  ASSERT_EQ(system("ip link set kest6 up && ip -6 addr add fec0::2/64 dev kest6 nodad"), 0);
  ASSERT_TRUE(LinuxJoined("kest6", "ff0200000000000000000001ff000002"))
      << "Linux did not join fec0::2's solicited-node group within ten seconds";
  Nic.AddManual(kOurs, 64);
  EFI_IP6_PROTOCOL *Ip6 = Nic.NewChild(kOurs, kest::net::kUserGateway6);
  EFI_IP6_HEADER Header = {};
  std::vector<UINT8> Reply = Ping(Nic, Ip6, {}, EchoRequest(1, 32), &Header);
  ASSERT_EQ(Reply.size(), 32u) << "no echo reply from Linux";
  EXPECT_EQ(Reply[0], 129);
  EXPECT_EQ(Reply[6], 1);
  EXPECT_EQ(std::memcmp(Header.SourceAddress.Addr, kest::net::kUserGateway6.data(), 16), 0);

  // -1 stands for a ping still running. Atomic because the other thread writes it while this one
  // reads it.
  std::atomic<int> Result{-1};
  // Run on another thread because our IPv6 answers only while this one polls.
  std::thread Pinger([&] { Result = system("ping -6 -c 2 -i 0.2 -W 2 fec0::15 >/dev/null 2>&1"); });
  (void)Nic.PollUntil(Ip6, [&] { return Result.load() != -1; });
  // Ping may take longer than PollUntil's two seconds, so polling goes on until it has ended;
  // after that the join has nothing left to wait for.
  while (Result.load() == -1) {
    (void)Ip6->Poll(Ip6);
    usleep(1000);
  }
  Pinger.join();
  EXPECT_EQ(Result.load(), 0) << "Linux's ping got no answer from our IPv6";
}

}  // namespace
