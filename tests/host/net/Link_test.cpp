// The host NIC over an in-process cable: the simple network protocol's states, filters and
// headers, managed network children, deferred calls, the user-mode gateway, and the support
// library's NIC helpers against all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/net/Ipv4Frames.h"
#include "host/net/PlatformNetwork.h"
#include "host/text/DevicePathToText.h"
#include "support/net/NetChecksum.h"
#include "support/net/NetMedia.h"
#include "support/net/NetNic.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using kest::net::Frame;
using kest::net::InProcessCable;
using kest::net::PlatformNetwork;

// The address the NIC is expected to carry; the device path and MAC text checks at the end spell
// out the same six bytes.
constexpr UINT8 kOurs[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr UINT8 kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// A frame from kPeer with a filler payload. The default 46 bytes and the 14-byte header make 60,
// the smallest Ethernet frame without its check sequence.
Frame EthernetFrame(const UINT8 *Destination, UINT16 Type, size_t Payload = 46) {
  Frame Bytes(14 + Payload, 0xAB);
  std::memcpy(Bytes.data(), Destination, 6);
  std::memcpy(Bytes.data() + 6, kPeer, 6);
  // The type goes on the wire high byte first, whatever the host's byte order.
  Bytes[12] = (UINT8)(Type >> 8);
  Bytes[13] = (UINT8)Type;
  return Bytes;
}

// Puts the NIC on end A of the cable and leaves end B to the test, which plays the rest of the
// network by sending and reading raw frames. The simple network protocol is left stopped, so a
// test either calls Up or lets a higher protocol bring it up.
class HostNic : public testing::Test {
 protected:
  // The image handle has to exist before UefiImageInitialize, and that call has to come before the
  // first use of gBS.
  HostNic() {
    Image = NewHandle();
    UefiImageInitialize(Image, Host.SystemTable());
    std::string Error;
    Nic = Network.AddNic(Cable.EndA(), &Error);
    EXPECT_NE(Nic, nullptr) << Error;
    EXPECT_EQ(gBS->HandleProtocol(Nic, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Snp), EFI_SUCCESS);
  }
  // Runs before the members are destroyed, so the globals are reset while Host still exists.
  ~HostNic() override { UefiImageInitialize(nullptr, nullptr); }

  // A null handle makes the platform create a new one. The check is an EXPECT because a method
  // that returns a value cannot use ASSERT.
  EFI_HANDLE NewHandle() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Host.Handles.InstallProtocolInterface(&Handle, &kMarker, EFI_NATIVE_INTERFACE, &Marker),
        EFI_SUCCESS);
    return Handle;
  }
  // Takes the interface from stopped through started to initialized. Receive filters are left to
  // the caller.
  void Up() {
    ASSERT_EQ(Snp->Start(Snp), EFI_SUCCESS);
    ASSERT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  }

  // Static, so the GUID outlives the handle it is installed on.
  static constexpr EFI_GUID kMarker = {0x6E657432, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  kest::dxe::Platform Host;
  // Declared before Network and so destroyed after it: the NIC is attached to one of its ends.
  InProcessCable Cable;
  PlatformNetwork Network{Host};
  UINT8 Marker = 0;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Nic = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
};

TEST_F(HostNic, SnpStatesRefuseCallsOutOfOrder) {
  UINT8 Buffer[64] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Snp->Initialize(Snp, 0, 0), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Stop(Snp), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Start(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Start(Snp), EFI_ALREADY_STARTED);
  // Shutdown undoes Initialize, which has not happened yet: the interface is merely started.
  EXPECT_EQ(Snp->Shutdown(Snp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  // The way back has the same order: an initialized interface must be shut down before it can be
  // stopped.
  EXPECT_EQ(Snp->Stop(Snp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Snp->Shutdown(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Stop(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkStopped);
}

// A frame past the MTU is dropped; a burst larger than the receive ring waits in the link
// and every frame of it is received in turn.
TEST_F(HostNic, SnpDropsFramesPastTheMtuAndKeepsABurstWaiting) {
  Up();
  ASSERT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 0, nullptr),
            EFI_SUCCESS);
  // One byte past the 1500-byte MTU, sent first. If it were kept, the first receive would report
  // 1515 bytes and not 1514.
  ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(kOurs, 0x0800, 1501)));
  ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(kOurs, 0x0800, 1500)));
  std::vector<UINT8> Buffer(2048);
  UINTN Size = Buffer.size();
  ASSERT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer.data(), nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Size, 1514u);
  Size = Buffer.size();
  // The long frame was dropped for good and not held back for later.
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer.data(), nullptr, nullptr, nullptr),
            EFI_NOT_READY);
  // All 600 frames are on the cable before the first receive, so none is read as it arrives.
  constexpr int kBurst = 600;
  for (int Index = 0; Index < kBurst; Index++) {
    ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(kOurs, 0x0800)));
  }
  int Received = 0;
  for (;;) {
    // Receive overwrites Size with the frame's length. Left at 60 it would still fit these frames,
    // but the loop should not depend on that.
    Size = Buffer.size();
    if (Snp->Receive(Snp, nullptr, &Size, Buffer.data(), nullptr, nullptr, nullptr) !=
        EFI_SUCCESS) {
      break;
    }
    Received++;
  }
  EXPECT_EQ(Received, kBurst);
}

TEST_F(HostNic, SnpFiltersFramesAndFillsHeaders) {
  Up();
  UINT8 Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  UINT8 Group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x05};
  UINT8 Other[6] = {0x02, 0, 0, 0, 0, 9};
  // A count of one filter with no list to read is refused.
  ASSERT_EQ(Snp->ReceiveFilters(
                Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0,
                FALSE, 1, (EFI_MAC_ADDRESS *)nullptr),
            EFI_INVALID_PARAMETER);
  EFI_MAC_ADDRESS Filter = {};
  std::memcpy(Filter.Addr, Group, 6);
  ASSERT_EQ(Snp->ReceiveFilters(
                Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0,
                FALSE, 1, &Filter),
            EFI_SUCCESS);
  // Of these, only the frame to us and the one to the joined group get through.
  for (const UINT8 *Destination :
       std::initializer_list<const UINT8 *>{Other, Broadcast, Group, kOurs}) {
    ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(Destination, 0x0800)));
  }
  std::vector<UINT8> Buffer(1514);
  // Too small on purpose. The call reports the 60 bytes needed and leaves the frame in place, so
  // the next receive gets the same one.
  UINTN Size = 10;
  UINTN Header = 0;
  UINT16 Type = 0;
  EFI_MAC_ADDRESS Source = {};
  EXPECT_EQ(Snp->Receive(Snp, &Header, &Size, Buffer.data(), &Source, nullptr, &Type),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 60u);
  Size = Buffer.size();
  ASSERT_EQ(Snp->Receive(Snp, &Header, &Size, Buffer.data(), &Source, nullptr, &Type), EFI_SUCCESS);
  // The first frame out is the third one sent, so the two before it were filtered.
  EXPECT_EQ(std::memcmp(Buffer.data(), Group, 6), 0);
  EXPECT_EQ(Header, 14u);
  EXPECT_EQ(Type, 0x0800);
  EXPECT_EQ(std::memcmp(Source.Addr, kPeer, 6), 0);
  Size = Buffer.size();
  ASSERT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer.data(), nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer.data(), kOurs, 6), 0);
  Size = Buffer.size();
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer.data(), nullptr, nullptr, nullptr),
            EFI_NOT_READY);

  // Transmit writes the header when asked to; the buffer comes back through GetStatus.
  std::vector<UINT8> Out(60, 0x11);
  // Passed in host order; the driver writes it as 08 06.
  UINT16 Arp = 0x0806;
  EFI_MAC_ADDRESS To = {};
  std::memcpy(To.Addr, kPeer, 6);
  // A header size other than 0 asks the driver to write the header, and for that it needs a
  // destination.
  EXPECT_EQ(Snp->Transmit(Snp, 14, Out.size(), Out.data(), nullptr, nullptr, &Arp),
            EFI_INVALID_PARAMETER);
  // With no source given, the NIC's own address goes into bytes 6 to 11.
  ASSERT_EQ(Snp->Transmit(Snp, 14, Out.size(), Out.data(), nullptr, &To, &Arp), EFI_SUCCESS);
  auto Sent = Cable.EndB().Receive();
  ASSERT_TRUE(Sent.has_value());
  EXPECT_EQ(std::memcmp(Sent->data(), kPeer, 6), 0);
  EXPECT_EQ(std::memcmp(Sent->data() + 6, kOurs, 6), 0);
  EXPECT_EQ((*Sent)[12], 0x08);
  EXPECT_EQ((*Sent)[13], 0x06);
  // The caller may not reuse a transmitted buffer until GetStatus returns it. It is returned once,
  // and the next call yields null.
  VOID *Recycled = nullptr;
  UINT32 Interrupts = 0;
  ASSERT_EQ(Snp->GetStatus(Snp, &Interrupts, &Recycled), EFI_SUCCESS);
  EXPECT_EQ(Recycled, Out.data());
  ASSERT_EQ(Snp->GetStatus(Snp, &Interrupts, &Recycled), EFI_SUCCESS);
  EXPECT_EQ(Recycled, nullptr);
  EFI_IP_ADDRESS Ip = {};
  Ip.v4 = {{224, 128, 1, 2}};
  EFI_MAC_ADDRESS Mac = {};
  ASSERT_EQ(Snp->MCastIpToMac(Snp, FALSE, &Ip, &Mac), EFI_SUCCESS);
  EXPECT_EQ(Mac.Addr[3], 0x00);
  EXPECT_EQ(Mac.Addr[5], 0x02);
}

// An event that counts its signals. The notify gets this object's address, so an instance must
// stay where it was made, and any token using the event must be finished or cancelled before the
// instance goes out of scope.
struct Completion {
  EFI_EVENT Event = nullptr;
  int Signals = 0;
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) { ((Completion *)Context)->Signals++; }
  Completion() {
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, this, &Event), EFI_SUCCESS);
  }
  ~Completion() { (VOID) gBS->CloseEvent(Event); }
};

TEST_F(HostNic, ManagedNetworkChildrenShareTheNicByEtherType) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(
      gBS->HandleProtocol(Nic, &gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **)&Binding),
      EFI_SUCCESS);
  EFI_HANDLE Handles[2] = {};
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp[2] = {};
  for (int Index = 0; Index < 2; Index++) {
    ASSERT_EQ(Binding->CreateChild(Binding, &Handles[Index]), EFI_SUCCESS);
    ASSERT_EQ(
        gBS->HandleProtocol(Handles[Index], &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp[Index]),
        EFI_SUCCESS);
  }
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  // An unconfigured child answers EFI_NOT_STARTED and still fills in the mode of the network
  // interface below it.
  EXPECT_EQ(Mnp[0]->GetModeData(Mnp[0], nullptr, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(std::memcmp(Mode.CurrentAddress.Addr, kOurs, 6), 0);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  // Child 0 takes ARP. The same record is reused with type 0x0800, which gives child 1 IPv4.
  Config.ProtocolTypeFilter = 0x0806;
  ASSERT_EQ(Mnp[0]->Configure(Mnp[0], &Config), EFI_SUCCESS);
  Config.ProtocolTypeFilter = 0x0800;
  ASSERT_EQ(Mnp[1]->Configure(Mnp[1], &Config), EFI_SUCCESS);
  // Up was not called: configuring a child brought the interface up by itself.
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkInitialized);

  Completion Arp;
  Completion Ip;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN ArpToken = {Arp.Event, EFI_SUCCESS, {}};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN IpToken = {Ip.Event, EFI_SUCCESS, {}};
  ASSERT_EQ(Mnp[0]->Receive(Mnp[0], &ArpToken), EFI_SUCCESS);
  ASSERT_EQ(Mnp[1]->Receive(Mnp[1], &IpToken), EFI_SUCCESS);
  // The token is still queued, so it cannot be queued a second time.
  EXPECT_EQ(Mnp[0]->Receive(Mnp[0], &ArpToken), EFI_ACCESS_DENIED);
  UINT8 Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Each frame matches one child's type, and the IPv4 one comes first although child 0 is the one
  // polled.
  ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(kOurs, 0x0800, 100)));
  ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(Broadcast, 0x0806, 28)));
  // Polling either child serves the whole NIC: this one call completes the tokens of both.
  ASSERT_EQ(Mnp[0]->Poll(Mnp[0]), EFI_SUCCESS);
  ASSERT_EQ(Arp.Signals, 1);
  ASSERT_EQ(Ip.Signals, 1);
  EXPECT_EQ(ArpToken.Status, EFI_SUCCESS);
  EXPECT_TRUE(ArpToken.Packet.RxData->BroadcastFlag);
  // The length of the payload alone, without the 14-byte header. The 28 bytes arrive without
  // padding.
  EXPECT_EQ(ArpToken.Packet.RxData->DataLength, 28u);
  EXPECT_EQ(IpToken.Packet.RxData->ProtocolType, 0x0800);
  EXPECT_EQ(IpToken.Packet.RxData->DataLength, 100u);
  EXPECT_EQ(((UINT8 *)IpToken.Packet.RxData->PacketData)[0], 0xAB);
  (VOID) gBS->SignalEvent(ArpToken.Packet.RxData->RecycleEvent);
  (VOID) gBS->SignalEvent(IpToken.Packet.RxData->RecycleEvent);

  // Transmit: the header from the addresses and type, the payload from the fragments.
  UINT8 Payload[30];
  std::memset(Payload, 0x5C, sizeof(Payload));
  EFI_MAC_ADDRESS To = {};
  std::memcpy(To.Addr, kPeer, 6);
  // The null source means the NIC's own address. A header length of 0 tells the driver to build
  // the header itself and to treat the fragment as pure payload.
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {&To, nullptr, 0x0800, 30, 0, 1, {{30, Payload}}};
  Completion Sent;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN TxToken = {Sent.Event, EFI_NOT_READY, {}};
  TxToken.Packet.TxData = &Tx;
  ASSERT_EQ(Mnp[1]->Transmit(Mnp[1], &TxToken), EFI_SUCCESS);
  // The transmit has completed by the time the call returns; no poll is needed.
  EXPECT_EQ(Sent.Signals, 1);
  EXPECT_EQ(TxToken.Status, EFI_SUCCESS);
  auto Frame = Cable.EndB().Receive();
  ASSERT_TRUE(Frame.has_value());
  // 14 bytes of header and 30 of payload: short frames are not padded on this cable.
  EXPECT_EQ(Frame->size(), 44u);
  EXPECT_EQ((*Frame)[14], 0x5C);
  // One more than the fragment's 30 bytes, so the lengths disagree.
  Tx.DataLength = 31;
  EXPECT_EQ(Mnp[1]->Transmit(Mnp[1], &TxToken), EFI_INVALID_PARAMETER);

  // A reset ends the pending receive; cancelling what is not pending is refused.
  ASSERT_EQ(Mnp[0]->Receive(Mnp[0], &ArpToken), EFI_SUCCESS);
  // The token is pending, but on child 0, and a child can cancel only what is its own.
  EXPECT_EQ(Mnp[1]->Cancel(Mnp[1], &ArpToken), EFI_NOT_FOUND);
  // A null configuration resets the child. Its pending token is aborted and signalled before the
  // call returns, which makes the second signal after the one from the poll.
  ASSERT_EQ(Mnp[0]->Configure(Mnp[0], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Arp.Signals, 2);
  EXPECT_EQ(ArpToken.Status, EFI_ABORTED);
  EXPECT_EQ(Mnp[0]->Receive(Mnp[0], &ArpToken), EFI_NOT_STARTED);
  for (EFI_HANDLE Handle : Handles) {
    EXPECT_EQ(Binding->DestroyChild(Binding, Handle), EFI_SUCCESS);
  }
  // The handle no longer carries the protocol, so the binding does not know it as a child.
  EXPECT_EQ(Binding->DestroyChild(Binding, Handles[0]), EFI_UNSUPPORTED);
}

// ARP learns no sender with a group hardware address and none that claims our own address.
TEST_F(HostNic, ArpLearnsNeitherAGroupSenderNorOneClaimingOurAddress) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiArpServiceBindingProtocolGuid, (VOID **)&Binding),
            EFI_SUCCESS);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  EFI_ARP_PROTOCOL *Arp = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Child, &gEfiArpProtocolGuid, (VOID **)&Arp), EFI_SUCCESS);
  UINT8 Station[4] = {10, 0, 2, 15};
  UINT8 Peer[4] = {10, 0, 2, 2};
  // IPv4 addresses of four bytes, our station address, and 0 for the entry lifetime, the retry
  // count and the retry time, which selects the driver's defaults.
  EFI_ARP_CONFIG_DATA Config = {0x0800, 4, Station, 0, 0, 0};
  ASSERT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
  const UINT8 Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char *Name;
    const UINT8 *SenderMac;
    UINT8 *SenderIp;
    // The ARP operation: 1 is a request, 2 a reply.
    UINT8 Operation;
  };
  const Case kCases[] = {{"a reply from a broadcast sender", Broadcast, Peer, 2},
                         {"a request claiming our address", kPeer, Station, 1}};
  Completion Done;
  EFI_MAC_ADDRESS Resolved = {};
  // Left pending across both cases, so a sender wrongly learned for Peer would also show up as a
  // signal on Done.
  ASSERT_EQ(Arp->Request(Arp, Peer, Done.Event, &Resolved), EFI_NOT_READY);
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    // 14 bytes of Ethernet and 28 of ARP. The operation ends at byte 21; the sender's MAC is at 22
    // and its IP at 28, the target's MAC at 32 and its IP at 38.
    Frame Packet(42, 0);
    std::memcpy(Packet.data(), kOurs, 6);
    std::memcpy(Packet.data() + 6, kPeer, 6);
    const UINT8 Header[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, C.Operation};
    std::memcpy(Packet.data() + 12, Header, sizeof(Header));
    // The Ethernet source stays kPeer in both cases, so what is judged is the sender named inside
    // the ARP packet.
    std::memcpy(Packet.data() + 22, C.SenderMac, 6);
    std::memcpy(Packet.data() + 28, C.SenderIp, 4);
    std::memcpy(Packet.data() + 38, Station, 4);
    ASSERT_TRUE(Cable.EndB().Send(Packet));
    EFI_EVENT Wait[1] = {nullptr};
    ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Wait[0]), EFI_SUCCESS);
    // 10 ms in units of 100 ns. ARP has no poll call, so the wait gives the platform's timers the
    // chance to take the frame in.
    ASSERT_EQ(gBS->SetTimer(Wait[0], TimerRelative, 100000), EFI_SUCCESS);
    UINTN Index = 0;
    ASSERT_EQ(gBS->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
    (void)gBS->CloseEvent(Wait[0]);
    UINT32 Length = 0;
    UINT32 Count = 0;
    EFI_ARP_FIND_DATA *Entries = nullptr;
    // Looked up by protocol address. EFI_NOT_FOUND shows that the frame left no cache entry.
    EXPECT_EQ(Arp->Find(Arp, TRUE, C.SenderIp, &Length, &Count, &Entries, FALSE), EFI_NOT_FOUND);
  }
  EXPECT_EQ(Done.Signals, 0);
  // Success shows that the request was still waiting. It also detaches Done and Resolved, which
  // are locals, from the driver.
  EXPECT_EQ(Arp->Cancel(Arp, Peer, Done.Event), EFI_SUCCESS);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
}

// A child destroyed from the notify of its own token: the delivery with more frames queued,
// and the unconfigure that aborts its receive, go on without touching it; the NIC serves on.
struct SelfDestruct {
  // What the notify needs to destroy the child. The token lives here and not in the child, so its
  // status can still be read afterwards.
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {};
  int Signals = 0;
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *Self = (SelfDestruct *)Context;
    Self->Signals++;
    // Only a completed receive has data to recycle; an aborted one carries none. The buffer goes
    // back before the child it came from is destroyed.
    if (Self->Token.Status == EFI_SUCCESS && Self->Token.Packet.RxData != nullptr) {
      (void)gBS->SignalEvent(Self->Token.Packet.RxData->RecycleEvent);
    }
    // Runs inside the driver's own delivery or unconfigure call, which must not touch the child
    // once this returns.
    EXPECT_EQ(Self->Binding->DestroyChild(Self->Binding, Self->Child), EFI_SUCCESS);
  }
};

TEST_F(HostNic, AChildDestroyedFromItsOwnNotifyIsNotUsedAfterward) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(
      gBS->HandleProtocol(Nic, &gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **)&Binding),
      EFI_SUCCESS);
  struct Case {
    const char *Name;
    bool Unconfigure;  // else two frames arrive for the one token
  };
  // Both cases run on the same NIC, so the second also shows that the first did it no harm.
  for (const Case &C : {Case{"receive", false}, Case{"abort on unconfigure", true}}) {
    SCOPED_TRACE(C.Name);
    EFI_HANDLE Handles[2] = {};
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp[2] = {};
    // No type filter is set, so either child would accept each of the unicast frames sent below.
    EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
    Config.EnableUnicastReceive = TRUE;
    for (int Index = 0; Index < 2; Index++) {
      ASSERT_EQ(Binding->CreateChild(Binding, &Handles[Index]), EFI_SUCCESS);
      ASSERT_EQ(gBS->HandleProtocol(Handles[Index], &gEfiManagedNetworkProtocolGuid,
                                    (VOID **)&Mnp[Index]),
                EFI_SUCCESS);
      ASSERT_EQ(Mnp[Index]->Configure(Mnp[Index], &Config), EFI_SUCCESS);
    }
    SelfDestruct Victim;
    Victim.Binding = Binding;
    Victim.Child = Handles[0];
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SelfDestruct::Notify, &Victim,
                               &Victim.Token.Event),
              EFI_SUCCESS);
    ASSERT_EQ(Mnp[0]->Receive(Mnp[0], &Victim.Token), EFI_SUCCESS);
    if (C.Unconfigure) {
      // The child is gone by the time Configure finishes, and the call still has to report
      // success.
      EXPECT_EQ(Mnp[0]->Configure(Mnp[0], nullptr), EFI_SUCCESS);
      EXPECT_EQ(Victim.Token.Status, EFI_ABORTED);
    } else {
      // The first frame completes the token and destroys the child. The second is then delivered
      // when child 0 no longer exists.
      ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(kOurs, 0x0800)));
      ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(kOurs, 0x0800)));
      // Polled through the surviving child, as child 0's protocol must not be used once its notify
      // has run.
      ASSERT_EQ(Mnp[1]->Poll(Mnp[1]), EFI_SUCCESS);
    }
    // Exactly one: the second frame did not signal the finished token again.
    EXPECT_EQ(Victim.Signals, 1);
    EXPECT_EQ(Binding->DestroyChild(Binding, Handles[0]), EFI_UNSUPPORTED);
    // The other child still receives.
    Completion Other;
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {Other.Event, EFI_NOT_READY, {}};
    ASSERT_EQ(Mnp[1]->Receive(Mnp[1], &Token), EFI_SUCCESS);
    ASSERT_TRUE(Cable.EndB().Send(EthernetFrame(kOurs, 0x0800)));
    ASSERT_EQ(Mnp[1]->Poll(Mnp[1]), EFI_SUCCESS);
    EXPECT_GE(Other.Signals, 1);
    // RxData is set for a successful receive, so it is read only in that case, and recycled before
    // the child is destroyed.
    if (Token.Status == EFI_SUCCESS) {
      (void)gBS->SignalEvent(Token.Packet.RxData->RecycleEvent);
    }
    EXPECT_EQ(Binding->DestroyChild(Binding, Handles[1]), EFI_SUCCESS);
    (void)gBS->CloseEvent(Victim.Token.Event);
  }
}

// ARP answers from the cable's far end, retries what goes unanswered, and answers for the
// address it was configured with.
TEST_F(HostNic, ArpResolvesRetriesAndAnswers) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiArpServiceBindingProtocolGuid, (VOID **)&Binding),
            EFI_SUCCESS);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  EFI_ARP_PROTOCOL *Arp = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Child, &gEfiArpProtocolGuid, (VOID **)&Arp), EFI_SUCCESS);
  UINT8 Station[4] = {10, 0, 2, 15};
  UINT8 Peer[4] = {10, 0, 2, 2};
  UINT8 Silent[4] = {10, 0, 2, 9};
  EFI_MAC_ADDRESS Resolved = {};
  // Refused until the child has a station address to ask on behalf of.
  EXPECT_EQ(Arp->Request(Arp, Peer, nullptr, &Resolved), EFI_NOT_STARTED);
  EFI_ARP_CONFIG_DATA Config = {0x0800, 4, Station, 0, 0, 0};
  ASSERT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
  Completion Done;
  // EFI_NOT_READY is the normal answer here: the request is under way, and Done's event tells when
  // Resolved has been filled.
  ASSERT_EQ(Arp->Request(Arp, Peer, Done.Event, &Resolved), EFI_NOT_READY);
  auto Request = Cable.EndB().Receive();
  ASSERT_TRUE(Request.has_value());
  ASSERT_EQ(Request->size(), 42u);
  // A broadcast, since the owner of the address is not known yet. Byte 21 is the operation, 28 our
  // IP and 38 the IP asked for.
  EXPECT_EQ((*Request)[0], 0xFF);
  EXPECT_EQ((*Request)[21], 1);
  EXPECT_EQ(std::memcmp(&(*Request)[28], Station, 4), 0);
  EXPECT_EQ(std::memcmp(&(*Request)[38], Peer, 4), 0);
  // The answer, from kPeer.
  Frame Reply(42, 0);
  // Addressed to us alone, with operation 2 and the two parties swapped: the peer is now the
  // sender and we are the target.
  std::memcpy(Reply.data(), kOurs, 6);
  std::memcpy(Reply.data() + 6, kPeer, 6);
  const UINT8 Header[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2};
  std::memcpy(Reply.data() + 12, Header, sizeof(Header));
  std::memcpy(Reply.data() + 22, kPeer, 6);
  std::memcpy(Reply.data() + 28, Peer, 4);
  std::memcpy(Reply.data() + 32, kOurs, 6);
  std::memcpy(Reply.data() + 38, Station, 4);
  ASSERT_TRUE(Cable.EndB().Send(Reply));
  EFI_EVENT Wait[1] = {nullptr};
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Wait[0]), EFI_SUCCESS);
  // 0.1 seconds, long enough for the reply to be taken in and shorter than the one-second retry.
  ASSERT_EQ(gBS->SetTimer(Wait[0], TimerRelative, 1000000), EFI_SUCCESS);
  UINTN Index = 0;
  ASSERT_EQ(gBS->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  EXPECT_EQ(Done.Signals, 1);
  EXPECT_EQ(std::memcmp(Resolved.Addr, kPeer, 6), 0);
  EFI_MAC_ADDRESS Again = {};
  // Answered from the cache: the call succeeds at once and needs no event.
  EXPECT_EQ(Arp->Request(Arp, Peer, nullptr, &Again), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Again.Addr, kPeer, 6), 0);
  UINT32 Length = 0;
  UINT32 Count = 0;
  EFI_ARP_FIND_DATA *Entries = nullptr;
  ASSERT_EQ(Arp->Find(Arp, TRUE, Peer, &Length, &Count, &Entries, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  // Each entry is a fixed record followed by the hardware address and then the protocol address,
  // so the MAC starts right after the record.
  EXPECT_EQ(std::memcmp((UINT8 *)Entries + sizeof(EFI_ARP_FIND_DATA), kPeer, 6), 0);
  FreePool(Entries);

  // Unanswered: the first request and three more a second apart, then the event with the
  // address untouched.
  Completion Gave;
  EFI_MAC_ADDRESS Nothing = {};
  ASSERT_EQ(Arp->Request(Arp, Silent, Gave.Event, &Nothing), EFI_NOT_READY);
  // The timer event is set again, for 5 seconds. Requests at 0, 1, 2 and 3 seconds and the end at
  // 4 all fall inside it.
  ASSERT_EQ(gBS->SetTimer(Wait[0], TimerRelative, 50000000), EFI_SUCCESS);
  ASSERT_EQ(gBS->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  EXPECT_EQ(Gave.Signals, 1);
  // The signal alone does not mean success; an address that is still zero is how the caller learns
  // that nobody answered.
  EXPECT_EQ(Nothing.Addr[0], 0);
  int Requests = 0;
  while (auto Sent = Cable.EndB().Receive()) {
    // Counts the 42-byte frames that ask for Silent and passes over anything else that is on the
    // cable.
    Requests += Sent->size() == 42 && std::memcmp(&(*Sent)[38], Silent, 4) == 0;
  }
  EXPECT_EQ(Requests, 4);
  // The request ended with its signal, so there is nothing left to cancel.
  EXPECT_EQ(Arp->Cancel(Arp, Silent, nullptr), EFI_NOT_FOUND);

  // The far end asks for our address: ARP answers it.
  Frame Ask = Reply;
  std::memset(Ask.data(), 0xFF, 6);
  Ask[21] = 1;
  std::memset(Ask.data() + 32, 0, 6);
  ASSERT_TRUE(Cable.EndB().Send(Ask));
  ASSERT_EQ(gBS->SetTimer(Wait[0], TimerRelative, 1000000), EFI_SUCCESS);
  ASSERT_EQ(gBS->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  auto Answer = Cable.EndB().Receive();
  ASSERT_TRUE(Answer.has_value());
  EXPECT_EQ((*Answer)[21], 2);
  // The answer goes straight to the asker and not to everyone.
  EXPECT_EQ(std::memcmp(Answer->data(), kPeer, 6), 0);
  EXPECT_EQ(std::memcmp(&(*Answer)[22], kOurs, 6), 0);
  (VOID) gBS->CloseEvent(Wait[0]);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
}

// Where RecordDhcp writes. It points at a vector local to the running test and has to be set
// before Start, because the callback does not use its context.
std::vector<EFI_DHCP4_EVENT> *gDhcpEvents = nullptr;
// Returning EFI_SUCCESS lets the client go on at each event; the callback only records.
[[nodiscard]] EFI_STATUS EFIAPI RecordDhcp(EFI_DHCP4_PROTOCOL *, VOID *, EFI_DHCP4_STATE,
                                           EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *,
                                           EFI_DHCP4_PACKET **) {
  gDhcpEvents->push_back(Event);
  return EFI_SUCCESS;
}

// Returns the protocol and keeps the child handle to itself, so callers end a session through the
// protocol and do not destroy the child.
EFI_DHCP4_PROTOCOL *NewDhcp(EFI_HANDLE Nic) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic, &gEfiDhcp4ServiceBindingProtocolGuid, (VOID **)&Binding),
            EFI_SUCCESS);
  EFI_HANDLE Child = nullptr;
  EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Child, &gEfiDhcp4ProtocolGuid, (VOID **)&Dhcp), EFI_SUCCESS);
  return Dhcp;
}

// Without a server the discover is tried as often as configured and the start times out.
TEST_F(HostNic, DhcpWithoutAServerTimesOut) {
  EFI_DHCP4_PROTOCOL *Dhcp = NewDhcp(Nic);
  std::vector<EFI_DHCP4_EVENT> Events;
  gDhcpEvents = &Events;
  UINT32 Timeouts[2] = {1, 1};
  // Two discovers with one second each; the request step is left at 0 because it is not reached.
  EFI_DHCP4_CONFIG_DATA Config = {2, Timeouts, 0, nullptr, {}, RecordDhcp, nullptr, 0, nullptr};
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_NOT_STARTED);
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  // With no event given, Start blocks until the exchange has ended, so the list of events is
  // complete when it returns.
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(Events,
            (std::vector<EFI_DHCP4_EVENT>{Dhcp4SendDiscover, Dhcp4SendDiscover, Dhcp4Fail}));
  int Discovers = 0;
  while (auto Sent = Cable.EndB().Receive()) {
    // Picks out the discovers. Byte 12 begins the EtherType and byte 23 is the IP protocol, 17 for
    // UDP. Headers of 14, 20 and 8 bytes, the 236-byte message and the 4-byte cookie put the first
    // option at 282 and its value at 284, where 1 means discover.
    Discovers +=
        Sent->size() > 282 && (*Sent)[12] == 0x08 && (*Sent)[23] == 17 && (*Sent)[284] == 1;
  }
  EXPECT_EQ(Discovers, 2);
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  // A failed start leaves the client in its initial state and not somewhere in the middle.
  EXPECT_EQ(Mode.State, Dhcp4Init);
}

// Offers a server might send, answered from the cable's far end as the client sends: one
// without a server identifier and one whose last option runs past the packet are dropped, and
// the good one that follows is taken and bound.
struct OfferingServer {
  InProcessCable *Cable;
  bool Cut;  // the bad offer runs past its packet, else it names no server
  std::vector<EFI_DHCP4_EVENT> Events;

  Frame Reply(const EFI_DHCP4_PACKET *Sent, UINT8 Type, UINT8 Yours, bool ServerId, bool Cut) {
    // The fixed part of a DHCP message; the cookie and the options are appended after it.
    std::vector<UINT8> Message(236, 0);
    Message[0] = 2;
    Message[1] = 1;
    Message[2] = 6;
    // The client matches answers to its request by this transaction id, so it is copied unchanged.
    std::memcpy(&Message[4], &Sent->Dhcp4.Header.Xid, 4);
    const UINT8 Address[4] = {10, 0, 0, Yours};
    std::memcpy(&Message[16], Address, 4);
    std::memcpy(&Message[28], kOurs, 6);
    // The cookie, then option 53 with the message type and option 1 with the mask 255.255.255.0.
    const UINT8 Options[] = {0x63, 0x82, 0x53, 0x63, 53, 1, Type, 1, 4, 255, 255, 255, 0};
    Message.insert(Message.end(), std::begin(Options), std::end(Options));
    if (ServerId) {
      // Option 54, the server identifier 10.0.0.9. A client needs it to say whose offer it
      // accepts.
      const UINT8 Id[] = {54, 4, 10, 0, 0, 9};
      Message.insert(Message.end(), std::begin(Id), std::end(Id));
    }
    if (Cut) {
      const UINT8 Overrun[] = {3, 8, 10, 0};  // says 8 bytes, 2 follow
      Message.insert(Message.end(), std::begin(Overrun), std::end(Overrun));
    } else {
      // The end mark. A cut message goes without it, so the overrunning option is the last thing
      // in the packet.
      Message.push_back(255);
    }
    kest::net::MacBytes To;
    kest::net::MacBytes From;
    std::copy(kOurs, kOurs + 6, To.begin());
    std::copy(kPeer, kPeer + 6, From.begin());
    // From the server port 67 to the client port 68. The IP destination is broadcast because the
    // client has no address yet, while the frame itself goes to our MAC.
    return kest::net::BuildUdpFrame(To, From,
                                    {From, {10, 0, 0, 9}, {255, 255, 255, 255}, 67, 68, Message});
  }
  static EFI_STATUS EFIAPI Callback(EFI_DHCP4_PROTOCOL *, VOID *Context, EFI_DHCP4_STATE,
                                    EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *Packet,
                                    EFI_DHCP4_PACKET **) {
    auto *Self = (OfferingServer *)Context;
    Self->Events.push_back(Event);
    if (Event == Dhcp4SendDiscover) {
      EXPECT_TRUE(Self->Cable->EndB().Send(Self->Reply(Packet, 2, 1, Self->Cut, Self->Cut)));
      // The good offer, for 10.0.0.3. The different address shows in the end which of the two was
      // taken.
      EXPECT_TRUE(Self->Cable->EndB().Send(Self->Reply(Packet, 2, 3, true, false)));
    } else if (Event == Dhcp4SendRequest) {
      // The server acknowledges the address the request asks for (option 50).
      const UINT8 *Bytes = (const UINT8 *)&Packet->Dhcp4;
      UINT8 Asked = 0;
      // Options start at 240, after 236 fixed bytes and the cookie, and each is a code, a length
      // and that many bytes. For option 50 at At the address fills At + 2 to At + 5, so its last
      // byte is at At + 5.
      for (UINT32 At = 240; At + 1 < Packet->Length && Bytes[At] != 255; At += 2 + Bytes[At + 1]) {
        if (Bytes[At] == 50 && Bytes[At + 1] == 4) {
          Asked = Bytes[At + 5];
        }
      }
      // If no option 50 was found Asked is 0, and the bound address then fails to match in the
      // test.
      EXPECT_TRUE(Self->Cable->EndB().Send(Self->Reply(Packet, 5, Asked, true, false)));
    }
    return EFI_SUCCESS;
  }
};

TEST_F(HostNic, DhcpDropsOffersWithoutAServerOrCutShort) {
  for (bool Cut : {false, true}) {
    SCOPED_TRACE(Cut ? "cut short" : "no server identifier");
    EFI_DHCP4_PROTOCOL *Dhcp = NewDhcp(Nic);
    OfferingServer Server{&Cable, Cut, {}};
    UINT32 Timeouts[1] = {4};
    EFI_DHCP4_CONFIG_DATA Config = {1, Timeouts, 1, Timeouts, {}, OfferingServer::Callback, &Server,
                                    0, nullptr};
    ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
    // Two offers were sent and one Dhcp4RcvdOffer is seen: the bad one is dropped before the
    // callback hears of it.
    EXPECT_EQ(Server.Events,
              (std::vector<EFI_DHCP4_EVENT>{Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4SelectOffer,
                                            Dhcp4SendRequest, Dhcp4RcvdAck, Dhcp4BoundCompleted}));
    EFI_DHCP4_MODE_DATA Mode = {};
    ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
    const UINT8 Good[4] = {10, 0, 0, 3};
    EXPECT_EQ(std::memcmp(Mode.ClientAddress.Addr, Good, 4), 0);
    const UINT8 ServerAddress[4] = {10, 0, 0, 9};
    EXPECT_EQ(std::memcmp(Mode.ServerAddress.Addr, ServerAddress, 4), 0);
    // Resets the child while Server, which the callback uses, is still alive.
    ASSERT_EQ(Dhcp->Configure(Dhcp, nullptr), EFI_SUCCESS);
    // Empties the far end so that the client's frames do not carry over into the next round.
    while (Cable.EndB().Receive()) {
    }
  }
}

struct Order {
  std::vector<int> Ran;
};
Order *gOrder = nullptr;
// The context carries the number itself, not an address, so it is cast back to an integer.
VOID EFIAPI RecordOne(VOID *Context) { gOrder->Ran.push_back((int)(UINTN)Context); }

TEST_F(HostNic, DeferredCallsRunByLevelThenInQueueOrder) {
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, (VOID **)&Calls), EFI_SUCCESS);
  Order Seen;
  gOrder = &Seen;
  ASSERT_EQ(Calls->QueueCall(Calls, TPL_CALLBACK, RecordOne, (VOID *)1), EFI_SUCCESS);
  ASSERT_EQ(Calls->QueueCall(Calls, TPL_NOTIFY, RecordOne, (VOID *)2), EFI_SUCCESS);
  ASSERT_EQ(Calls->QueueCall(Calls, TPL_CALLBACK, RecordOne, (VOID *)3), EFI_SUCCESS);
  ASSERT_EQ(Calls->QueueCall(Calls, TPL_APPLICATION, RecordOne, (VOID *)4), EFI_SUCCESS);
  // One past the highest task priority level.
  EXPECT_EQ(Calls->QueueCall(Calls, TPL_HIGH_LEVEL + 1, RecordOne, nullptr), EFI_INVALID_PARAMETER);
  // Dispatched at TPL_CALLBACK, the call queued for TPL_APPLICATION waits.
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  // Calls run from the highest level down to the current one. Number 2 at TPL_NOTIFY goes first,
  // then 1 and 3 at TPL_CALLBACK in the order they were queued.
  EXPECT_EQ(Calls->DispatchCalls(Calls), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Seen.Ran, (std::vector<int>{2, 1, 3}));
  // Back at the lower level, the call that waited can run. A further dispatch finds the queue
  // empty and says so.
  EXPECT_EQ(Calls->DispatchCalls(Calls), EFI_SUCCESS);
  EXPECT_EQ(Seen.Ran.back(), 4);
  EXPECT_EQ(Calls->DispatchCalls(Calls), EFI_NOT_FOUND);
}

TEST_F(HostNic, SupportHelpersSeeTheNicAndLeaveItAsFound) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiDevicePathProtocolGuid, (VOID **)&Path), EFI_SUCCESS);
  EXPECT_EQ(kest::text::DevicePathText(Path, false, false),
            u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)");
  CHAR16 *Text = nullptr;
  // The text is allocated by the helper and freed by the caller.
  ASSERT_EQ(NetLibFormatMacString(Nic, Image, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"525400123456");
  FreePool(Text);
  // A NIC that is not up answers GetStatus with EFI_NOT_STARTED, and the probe passes it on.
  BOOLEAN Present = FALSE;
  EXPECT_EQ(NetLibProbeMedia(Nic, &Present), EFI_NOT_STARTED);
  // The probe did not start the interface to get its answer.
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkStopped);
  Up();
  ASSERT_EQ(NetLibProbeMedia(Nic, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Present);
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkInitialized);
  EFI_STATUS MediaState = EFI_NOT_READY;
  // A wait of 0 asks for the present state without waiting, which suffices because the medium is
  // there.
  EXPECT_EQ(NetLibWaitForMedia(Nic, 0, &MediaState), EFI_SUCCESS);
  EXPECT_EQ(MediaState, EFI_SUCCESS);
}

// The user-mode gateway leases an address by DHCP, with its router and name server.
TEST(HostNicUser, DhcpBindsTheGatewaysLease) {
  kest::dxe::Platform Host;
  EFI_HANDLE Image = nullptr;
  UINT8 Marker = 0;
  const EFI_GUID Guid = {0x6E657435, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(Host.Handles.InstallProtocolInterface(&Image, &Guid, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  // This test has no fixture, so it does the same set-up by hand, and it resets the globals at its
  // end while Host still exists.
  UefiImageInitialize(Image, Host.SystemTable());
  PlatformNetwork Network(Host);
  std::string Error;
  EFI_HANDLE Nic = Network.AddNic("user", &Error);
  EFI_DHCP4_PROTOCOL *Dhcp = NewDhcp(Nic);
  std::vector<EFI_DHCP4_EVENT> Events;
  gDhcpEvents = &Events;
  // Try counts of 0 with no time-out lists leave the retries to the driver's defaults.
  EFI_DHCP4_CONFIG_DATA Config = {0, nullptr, 0, nullptr, {}, RecordDhcp, nullptr, 0, nullptr};
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Events,
            (std::vector<EFI_DHCP4_EVENT>{Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4SelectOffer,
                                          Dhcp4SendRequest, Dhcp4RcvdAck, Dhcp4BoundCompleted}));
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
  const UINT8 Client[4] = {10, 0, 2, 15};
  const UINT8 Mask[4] = {255, 255, 255, 0};
  EXPECT_EQ(std::memcmp(Mode.ClientAddress.Addr, Client, 4), 0);
  EXPECT_EQ(std::memcmp(Mode.SubnetMask.Addr, Mask, 4), 0);
  EXPECT_EQ(std::memcmp(Mode.RouterAddress.Addr, kest::net::kUserGatewayAddress.data(), 4), 0);
  // One day in seconds.
  EXPECT_EQ(Mode.LeaseTime, 86400u);
  UINT32 Count = 0;
  // With no array to fill, the call fails but reports how many options there are; the vector is
  // then made to that size.
  EXPECT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP4_PACKET_OPTION *> Options(Count);
  ASSERT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, Options.data()), EFI_SUCCESS);
  // Option 6 lists the name servers. Byte 3 of its data is the last byte of the first address.
  auto Dns = std::find_if(Options.begin(), Options.end(),
                          [](auto *Option) { return Option->OpCode == 6; });
  ASSERT_NE(Dns, Options.end());
  EXPECT_EQ((*Dns)->Data[3], 3);
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_ALREADY_STARTED);
  // Gives the lease back and returns the client to its initial state, where a bound client would
  // refuse another start.
  EXPECT_EQ(Dhcp->Release(Dhcp), EFI_SUCCESS);
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Init);
  UefiImageInitialize(nullptr, nullptr);
}

// Names and addresses through the host's resolver; the caller frees what comes back.
TEST_F(HostNic, DnsResolvesThroughTheHost) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiDns4ServiceBindingProtocolGuid, (VOID **)&Binding),
            EFI_SUCCESS);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  EFI_DNS4_PROTOCOL *Dns = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Child, &gEfiDns4ProtocolGuid, (VOID **)&Dns), EFI_SUCCESS);
  Completion Done;
  EFI_DNS4_COMPLETION_TOKEN Token = {Done.Event, EFI_NOT_READY, 0, 0, {}};
  CHAR16 Localhost[] = u"localhost";
  // Refused before Configure, and the token is left free for the calls that follow.
  EXPECT_EQ(Dns->HostNameToIp(Dns, Localhost, &Token), EFI_NOT_STARTED);
  EFI_IPv4_ADDRESS Server = {{10, 0, 2, 3}};
  // One server, default settings, no cache, and protocol 17, which is UDP.
  EFI_DNS4_CONFIG_DATA Config = {1, &Server, TRUE, FALSE, 17, {}, {}, 0, 0, 0};
  ASSERT_EQ(Dns->Configure(Dns, &Config), EFI_SUCCESS);
  ASSERT_EQ(Dns->HostNameToIp(Dns, Localhost, &Token), EFI_SUCCESS);
  // The lookup has finished when the call returns, so the token is read without polling.
  EXPECT_EQ(Done.Signals, 1);
  ASSERT_EQ(Token.Status, EFI_SUCCESS);
  // At least one, because how many addresses localhost has depends on the host.
  ASSERT_GE(Token.RspData.H2AData->IpCount, 1u);
  EXPECT_EQ(Token.RspData.H2AData->IpList[0].Addr[0], 127);
  // The list goes first, since its pointer is stored in the record freed after it.
  FreePool(Token.RspData.H2AData->IpList);
  FreePool(Token.RspData.H2AData);
  // The top-level name invalid is reserved and never resolves. The call itself succeeds, and the
  // failure is reported in the token.
  CHAR16 Nowhere[] = u"no-such-host.invalid";
  ASSERT_EQ(Dns->HostNameToIp(Dns, Nowhere, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_NOT_FOUND);
  CHAR16 Spaced[] = u"two words";
  // A malformed name is refused by the call itself and no lookup is started.
  EXPECT_EQ(Dns->HostNameToIp(Dns, Spaced, &Token), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Dns->IpToHostName(Dns, {{127, 0, 0, 1}}, &Token), EFI_SUCCESS);
  ASSERT_EQ(Token.Status, EFI_SUCCESS);
  // /etc/hosts names 127.0.0.1 localhost, on some hosts with a domain after it.
  EXPECT_EQ(std::u16string(Token.RspData.A2HData->HostName).substr(0, 9), u"localhost");
  FreePool(Token.RspData.A2HData->HostName);
  FreePool(Token.RspData.A2HData);
  EFI_DNS4_MODE_DATA Mode = {};
  ASSERT_EQ(Dns->GetModeData(Dns, &Mode), EFI_SUCCESS);
  ASSERT_EQ(Mode.DnsServerCount, 1u);
  EXPECT_EQ(Mode.DnsServerList[0].Addr[3], 3);
  FreePool(Mode.DnsServerList);
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
}

// The user-mode gateway answers ARP and ping; the answers carry checksums our routine accepts.
TEST(HostNicUser, GatewayAnswersArpAndEcho) {
  kest::dxe::Platform Host;
  PlatformNetwork Network(Host);
  std::string Error;
  EFI_HANDLE Nic = Network.AddNic("user", &Error);
  ASSERT_NE(Nic, nullptr) << Error;
  // An unknown kind of network yields a null handle and a message meant for the command line.
  EXPECT_EQ(Network.AddNic("bogus", &Error), nullptr);
  EXPECT_EQ(Error, "--net takes tap:NAME or user, not 'bogus'");
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Network.Snp(0).Protocol();
  ASSERT_EQ(Snp->Start(Snp), EFI_SUCCESS);
  ASSERT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  ASSERT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, TRUE, 0, nullptr),
            EFI_SUCCESS);
  UINT8 Request[42] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52, 0x54, 0, 0x12, 0x34,
                       0x56, 0x08, 0x06, 0,    1,    0x08, 0,    6,    4, 0,    1,
                       0x52, 0x54, 0,    0x12, 0x34, 0x56, 10,   0,    2, 15,   0,
                       0,    0,    0,    0,    0,    10,   0,    2,    2};
  // A header size of 0 sends the buffer as it stands, with the Ethernet header already in it.
  ASSERT_EQ(Snp->Transmit(Snp, 0, sizeof(Request), Request, nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  EFI_EVENT Wait[1] = {Snp->WaitForPacket};
  UINTN Index = 0;
  // Goes through Host because this test does not set up the global boot services.
  ASSERT_EQ(Host.BootServices()->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  std::vector<UINT8> Reply(1514);
  UINTN Size = Reply.size();
  ASSERT_EQ(Snp->Receive(Snp, nullptr, &Size, Reply.data(), nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Reply[21], 2);  // ARP reply
  EXPECT_EQ(std::memcmp(&Reply[22], kest::net::kUserGatewayMac.data(), 6), 0);

  std::vector<UINT8> Echo = {0x52, 0x55, 0x0A, 0,    2,  2,    0x52, 0x54, 0,  0x12, 0x34,
                             0x56, 0x08, 0x00, 0x45, 0,  0,    28,   0,    1,  0,    0,
                             64,   1,    0,    0,    10, 0,    2,    15,   10, 0,    2,
                             2,    8,    0,    0,    0,  0x12, 0x34, 0,    1};
  // The header covers bytes 14 to 33, with its checksum at 24; the ICMP message starts at 34, with
  // its own at 36. A ones' complement sum comes out in the byte order of the words it read, so it
  // is stored without swapping.
  UINT16 Sum = (UINT16)~NetBlockOnesSum(&Echo[14], 20);
  std::memcpy(&Echo[24], &Sum, 2);
  Sum = (UINT16)~NetBlockOnesSum(&Echo[34], 8);
  std::memcpy(&Echo[36], &Sum, 2);
  ASSERT_EQ(Snp->Transmit(Snp, 0, Echo.size(), Echo.data(), nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Host.BootServices()->WaitForEvent(1, Wait, &Index), EFI_SUCCESS);
  // Size still holds the length of the ARP reply and is set back to the full buffer before the
  // next receive.
  Size = Reply.size();
  ASSERT_EQ(Snp->Receive(Snp, nullptr, &Size, Reply.data(), nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Reply[34], 0);  // echo reply
  // A block that includes its own correct checksum sums to 0xFFFF.
  EXPECT_EQ(NetBlockOnesSum(&Reply[14], 20), 0xFFFF);
  // Uses the length received and not the buffer's, so leftover bytes are not summed.
  EXPECT_EQ(NetBlockOnesSum(&Reply[34], Size - 34), 0xFFFF);
  // The source address is at byte 12 of the IPv4 header, which is 26 in the frame.
  EXPECT_EQ(std::memcmp(&Reply[26], kest::net::kUserGatewayAddress.data(), 4), 0);
}

}  // namespace
