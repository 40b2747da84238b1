// The child protocol against a scripted peer: transmit checks, options per fragment, a raw
// child next to a plain one, component names that stay valid, and a receive that survives an
// error from below.
#include <gtest/gtest.h>

#include "network/ipv4/Ip4Driver.h"
#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Input.h"
#include "tests/network/ipv4/CableStack.h"

namespace kest::test {
namespace {

using Child = CableStack;

// One row of the transmit table: a token with a single fragment, or none when FragmentLength is 0,
// and the status Transmit must return. Total and FragmentLength are separate so that a row can
// make them disagree.
struct TxCase {
  const char *Name;
  UINT32 Total;
  UINT32 FragmentLength;  // of the one fragment
  UINT32 OptionsLength;
  BOOLEAN DoNotFragment;
  EFI_STATUS Expected;
};

// The limits come from the IPv4 header. Its 16-bit total length allows 65535 - 20 = 65515 payload
// bytes, and 4 option bytes lower that to 65511, so 65512 fails. A header is at most 60 bytes,
// which leaves 40 for options. In one 1500-byte frame 1480 payload bytes fit.
constexpr TxCase kTxCases[] = {
    {"nothing to send", 0, 0, 0, FALSE, EFI_INVALID_PARAMETER},
    {"fragments that do not add up", 100, 99, 0, FALSE, EFI_INVALID_PARAMETER},
    {"the largest payload", 65515, 65515, 0, FALSE, EFI_SUCCESS},
    {"one byte more", 65516, 65516, 0, FALSE, EFI_BAD_BUFFER_SIZE},
    {"past 16 bits", 70000, 70000, 0, FALSE, EFI_BAD_BUFFER_SIZE},
    {"41 option bytes", 8, 8, 41, FALSE, EFI_INVALID_PARAMETER},
    {"4 option bytes leave 65,511", 65512, 65512, 4, FALSE, EFI_BAD_BUFFER_SIZE},
    {"don't fragment, one frame", 1480, 1480, 0, TRUE, EFI_SUCCESS},
    {"don't fragment, one byte more", 1481, 1481, 0, TRUE, EFI_BAD_BUFFER_SIZE},
};

TEST_F(Child, TransmitChecksItsToken) {
  Ip4Consumer Udp(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  EFI_IP4_COMPLETION_TOKEN Early = {};
  // The token has neither event nor packet, yet the answer is EFI_NOT_STARTED: an unconfigured
  // child is refused before its token is judged.
  EXPECT_EQ(Udp.Ip4->Transmit(Udp.Ip4, &Early), EFI_NOT_STARTED);
  ASSERT_EQ(Udp.Configure(&Config), EFI_SUCCESS);
  EXPECT_EQ(Udp.Ip4->Transmit(Udp.Ip4, nullptr), EFI_INVALID_PARAMETER);
  // As long as the largest row, so no fragment length reaches past the buffer.
  Bytes Data(70000, 0x5A);
  // Four no-operation options, then zeros. With 44 bytes the 41-byte row still points at real
  // memory.
  UINT8 Options[44] = {1, 1, 1, 1};
  for (const TxCase &Case : kTxCases) {
    SCOPED_TRACE(Case.Name);
    Config.DoNotFragment = Case.DoNotFragment;
    // The don't-fragment flag belongs to the child's configuration, not to the token, so each row
    // configures again.
    ASSERT_EQ(Udp.Configure(&Config), EFI_SUCCESS);
    EFI_IP4_TRANSMIT_DATA TxData = {};
    TxData.DestinationAddress = ParseIp("192.168.7.1");
    TxData.OptionsLength = Case.OptionsLength;
    TxData.OptionsBuffer = Case.OptionsLength != 0 ? Options : nullptr;
    TxData.TotalDataLength = Case.Total;
    TxData.FragmentCount = Case.FragmentLength != 0 ? 1 : 0;
    TxData.FragmentTable[0] = {Case.FragmentLength, Data.data()};
    EFI_IP4_COMPLETION_TOKEN Token = {};
    ASSERT_EQ(Machine.Host.Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Token.Event),
              EFI_SUCCESS);
    Token.Packet.TxData = &TxData;
    EXPECT_EQ(Udp.Ip4->Transmit(Udp.Ip4, &Token), Case.Expected);
    // A refused token is not queued, so there is no completion to wait for.
    if (!EFI_ERROR(Case.Expected)) {
      EXPECT_TRUE(Machine.RunUntil(
          [&] { return Machine.Host.Events.CheckEvent(Token.Event) == EFI_SUCCESS; }));
      EXPECT_EQ(Token.Status, EFI_SUCCESS);
    }
    (void)Machine.Host.Events.CloseEvent(Token.Event);
  }
}

// With ARP unanswered the first transmit stays pending, which holds the token in the driver long
// enough to offer it again.
TEST_F(Child, ATokenWaitingForArpIsNotTakenTwice) {
  AnswerArp = false;
  Ip4Consumer Udp(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Udp.Configure(&Config), EFI_SUCCESS);
  UINT8 Data[8] = {};
  EFI_IP4_TRANSMIT_DATA TxData = {};
  // Inside our /24, so the driver resolves this address itself instead of going through the
  // gateway.
  TxData.DestinationAddress = ParseIp("192.168.7.44");
  TxData.TotalDataLength = sizeof(Data);
  TxData.FragmentCount = 1;
  TxData.FragmentTable[0] = {sizeof(Data), Data};
  EFI_IP4_COMPLETION_TOKEN Token = {};
  ASSERT_EQ(Machine.Host.Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Token.Event),
            EFI_SUCCESS);
  Token.Packet.TxData = &TxData;
  ASSERT_EQ(Udp.Ip4->Transmit(Udp.Ip4, &Token), EFI_SUCCESS);
  EXPECT_EQ(Udp.Ip4->Transmit(Udp.Ip4, &Token), EFI_ACCESS_DENIED);
  // A copy at another address with the same event is refused too, so comparing token pointers
  // alone would not be enough.
  EFI_IP4_COMPLETION_TOKEN SameEvent = Token;
  EXPECT_EQ(Udp.Ip4->Transmit(Udp.Ip4, &SameEvent), EFI_ACCESS_DENIED);
  // Nobody answers ARP: the frame fails with no mapping.
  EXPECT_TRUE(
      Machine.RunUntil([&] { return Machine.Host.Events.CheckEvent(Token.Event) == EFI_SUCCESS; },
                       std::chrono::seconds(10)));
  EXPECT_EQ(Token.Status, EFI_NO_MAPPING);
  // The completed token has left the driver's list, so there is nothing to cancel. A null token
  // means all pending ones and succeeds even when there are none.
  EXPECT_EQ(Udp.Ip4->Cancel(Udp.Ip4, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Udp.Ip4->Cancel(Udp.Ip4, nullptr), EFI_SUCCESS);
  (void)Machine.Host.Events.CloseEvent(Token.Event);
}

// The top bit of an option's type tells whether it is copied into later fragments. It is clear in
// record route (7) and set in loose source route (0x83). Both lists are padded to 8 bytes, as the
// header length counts 4-byte words.
TEST_F(Child, OptionsWithoutTheCopyBitGoInTheFirstFragmentOnly) {
  struct OptionCase {
    const char *Name;
    Bytes Options;
    bool InEveryFragment;
  } Cases[] = {
      {"record route", {7, 7, 4, 0, 0, 0, 0, 0}, false},
      {"loose source route", {0x83, 7, 4, 10, 0, 0, 1, 0}, true},
  };
  Ip4Consumer Udp(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Udp.Configure(&Config), EFI_SUCCESS);
  for (const OptionCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Drops the frames of the previous case, which would otherwise be counted again below.
    Sent.clear();
    ASSERT_EQ(Udp.Send("192.168.7.1", Bytes(4000, 0x11), nullptr, Case.Options), EFI_SUCCESS);
    int Fragments = 0;
    // Reads the raw frames in Sent, because Received holds reassembled datagrams in which the
    // fragments can no longer be told apart.
    for (const net::Frame &Frame : Sent) {
      std::optional<Parsed> Part = ParseFrame(Frame);
      if (!Part || Part->Protocol != 17) {
        continue;
      }
      Fragments++;
      // The low 13 bits are the fragment offset, which is zero in the first fragment; the mask
      // removes the flag bits.
      bool First = (Part->Fragment & 0x1FFF) == 0;
      EXPECT_TRUE(Part->ChecksumOk);
      if (First || Case.InEveryFragment) {
        EXPECT_EQ(Part->Options, Case.Options);
      } else {
        EXPECT_TRUE(Part->Options.empty());
      }
      // 14 bytes of Ethernet header plus a 1500-byte packet.
      EXPECT_LE(Frame.size(), 1514u);
    }
    // With 28 header bytes a fragment carries 1472 bytes, so 4000 splits into 1472 + 1472 + 1056.
    // Using 1480 in the fragments without options still gives three.
    EXPECT_EQ(Fragments, 3);
  }
}

// Both children listen for protocol 17, so a single datagram has to reach each of them in its own
// form.
TEST_F(Child, ARawChildSeesTheHeaderAndThePlainChildDoesNot) {
  Ip4Consumer Raw(Machine, Nic);
  EFI_IP4_CONFIG_DATA RawConfig = Ip4Consumer::DefaultConfig(17);
  RawConfig.RawData = TRUE;
  ASSERT_EQ(Raw.Configure(&RawConfig), EFI_SUCCESS);
  Ip4Consumer Udp(Machine, Nic);
  EFI_IP4_CONFIG_DATA UdpConfig = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Udp.Configure(&UdpConfig), EFI_SUCCESS);

  Ip4Fields Fields = Header(kPeerIp, kOurIp, 17, 321);
  Fields.Options = {1, 1, 1, 0};
  Bytes Payload(40, 0x77);
  Bytes Whole = Datagram(Fields, Payload);
  SendDatagram(Whole);
  std::optional<Ip4Consumer::Datagram> RawGot = Raw.Receive();
  std::optional<Ip4Consumer::Datagram> UdpGot = Udp.Receive();
  ASSERT_TRUE(RawGot.has_value());
  ASSERT_TRUE(UdpGot.has_value());
  // The raw child gets header, options and data as one piece: 24 + 40 = 64 bytes.
  EXPECT_EQ(RawGot->Payload, Whole);
  EXPECT_EQ(UdpGot->Payload, Payload);
  // 20 fixed bytes plus the 4 option bytes.
  EXPECT_EQ(UdpGot->Header.size(), 24u);
  EXPECT_EQ(UdpGot->Options, Fields.Options);
}

TEST_F(Child, ControllerNamesStayValidAsLongAsTheirChild) {
  EFI_COMPONENT_NAME_PROTOCOL *Names = &gIp4ComponentName;
  const CHAR16 *Name = nullptr;
  // The older protocol takes three-letter language codes and the newer one takes codes such as
  // "en", which is why "eng" is refused below.
  EXPECT_EQ(Names->GetDriverName(Names, "eng", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"IP4 Network Service Driver");
  EXPECT_EQ(gIp4ComponentName2.GetDriverName(&gIp4ComponentName2, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(gIp4ComponentName2.GetDriverName(&gIp4ComponentName2, "eng", &Name), EFI_UNSUPPORTED);

  Ip4Consumer Started(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Started.Configure(&Config), EFI_SUCCESS);
  Ip4Consumer Idle(Machine, Nic);
  // Without a child handle the question is about the NIC itself, for which the driver offers no
  // name.
  EXPECT_EQ(Names->GetControllerName(Names, Nic, nullptr, "eng", &Name), EFI_UNSUPPORTED);
  const CHAR16 *StartedName = nullptr;
  ASSERT_EQ(Names->GetControllerName(Names, Nic, Started.Child, "eng", &StartedName), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(StartedName), u"IPv4 (SrcIP=192.168.7.2)");
  // Kept apart from StartedName, so the last check can show that asking for this name did not
  // overwrite the text behind the first pointer.
  const CHAR16 *IdleName = nullptr;
  ASSERT_EQ(
      gIp4ComponentName2.GetControllerName(&gIp4ComponentName2, Nic, Idle.Child, "en", &IdleName),
      EFI_SUCCESS);
  EXPECT_EQ(std::u16string(IdleName), u"IPv4 (Not started)");
  // The first name handed out is still the first child's.
  EXPECT_EQ(std::u16string(StartedName), u"IPv4 (SrcIP=192.168.7.2)");
}

// Calls the receive handler directly with an error status and expects a new receive to be pending
// afterwards, since without one the interface would go deaf.
TEST_F(Child, TheReceiveIsPostedAgainAfterAnError) {
  IP4_NIC_SERVICE *IpSb = IP4_SERVICE_FROM_PROTOCOL(Machine.ServiceBinding(Nic));
  constexpr EFI_STATUS kErrors[] = {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_NOT_READY};
  uint16_t Id = 700;
  for (EFI_STATUS Error : kErrors) {
    SCOPED_TRACE(Error);
    // Takes back the real receive first. Otherwise a non-null RecvRequest after the handler would
    // prove nothing.
    Ip4CancelReceive(IpSb->DefaultInterface);
    ASSERT_EQ(IpSb->DefaultInterface->RecvRequest, nullptr);
    Ip4AccpetFrame(nullptr, nullptr, Error, 0, IpSb);
    EXPECT_NE(IpSb->DefaultInterface->RecvRequest, nullptr);
    // A pending request could still be a dead one, so an echo must also make the round trip.
    SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, Id), EchoRequest(Id, 1, 8)));
    EXPECT_TRUE(AwaitEchoReply(Id).has_value());
    // A fresh id per round keeps a late reply from an earlier round from passing for this one.
    Id++;
  }
}

TEST_F(Child, AFrameThatCannotBeWrappedLeavesTheInterfaceListening) {
  {
    // The first pool request after the frame arrives is the one that wraps it.
    PoolFault Fault(Machine.Host, 0, true);
    SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, 800), EchoRequest(800, 1, 8)));
    // No reply is expected, so the full time runs out; a short limit keeps the test quick.
    EXPECT_FALSE(AwaitEchoReply(800, std::chrono::milliseconds(100)).has_value());
  }
  // The fault ended with its scope, so this request gets through if the failed frame left a
  // receive posted.
  SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, 801), EchoRequest(801, 1, 8)));
  EXPECT_TRUE(AwaitEchoReply(801).has_value());
}

}  // namespace
}  // namespace kest::test

namespace kest::test {
namespace {

// Creates the child by hand so that the test can destroy it while a received datagram is still
// out.
TEST_F(Child, ADatagramHeldPastItsChildIsRecycledSafely) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = Machine.ServiceBinding(Nic);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Handle), EFI_SUCCESS);
  VOID *Interface = nullptr;
  ASSERT_EQ(Machine.Host.Handles.HandleProtocol(Handle, &gEfiIp4ProtocolGuid, &Interface),
            EFI_SUCCESS);
  auto *Ip4 = static_cast<EFI_IP4_PROTOCOL *>(Interface);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  EFI_IP4_COMPLETION_TOKEN Token = {};
  ASSERT_EQ(Machine.Host.Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Token.Event),
            EFI_SUCCESS);
  // Serves as a marker: any other value means the driver has completed the token.
  Token.Status = EFI_NOT_READY;
  ASSERT_EQ(Ip4->Receive(Ip4, &Token), EFI_SUCCESS);
  SendDatagram(Datagram(Header(kPeerIp, kOurIp, 17, 30), Bytes(20, 0x30)));
  ASSERT_TRUE(Machine.RunUntil([&] { return Token.Status != EFI_NOT_READY; }));
  ASSERT_EQ(Token.Status, EFI_SUCCESS);
  // The consumer still holds the datagram when its child goes, and gives it back afterwards.
  ASSERT_EQ(Binding->DestroyChild(Binding, Handle), EFI_SUCCESS);
  // The data must stay readable after the child is gone, because it belongs to the consumer until
  // the recycle event is signalled.
  EXPECT_EQ(Token.Packet.RxData->DataLength, 20u);
  // Recycling happens without the child that delivered the datagram, so it must not depend on that
  // child's memory.
  EXPECT_EQ(Machine.Host.Events.SignalEvent(Token.Packet.RxData->RecycleSignal), EFI_SUCCESS);
  (void)Machine.Host.Events.CloseEvent(Token.Event);
}

}  // namespace
}  // namespace kest::test
