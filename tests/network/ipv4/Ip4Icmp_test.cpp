// ICMP and IGMP against a scripted peer: redirects that move a child's next hop (and those that
// must not), errors and replies handed to the children that accept them, and group membership
// on the wire.
#include <gtest/gtest.h>

#include "tests/network/ipv4/CableStack.h"

namespace kest::test {
namespace {

using IcmpIgmp = CableStack;

// The ARP requests we sent for Target.
int ArpRequestsFor(const std::vector<net::Frame> &Frames, const Ip4 &Target) {
  // An ARP request takes 42 bytes: 14 of Ethernet header and 28 of ARP. Bytes 12 and 13 hold the
  // type 0x0806, byte 21 is the low byte of the operation (1 for a request) and the target address
  // starts at 38. The size test comes first so that a shorter frame isn't read past its end.
  int Count = 0;
  for (const net::Frame &Frame : Frames) {
    if (Frame.size() >= 42 && Frame[12] == 0x08 && Frame[13] == 0x06 && Frame[21] == 1 &&
        std::equal(Target.begin(), Target.end(), Frame.begin() + 38)) {
      Count++;
    }
  }
  return Count;
}

// Offending must hold at least 28 bytes, a 20-byte header and 8 bytes of data, because that many
// are copied without looking at its size. The checksum is taken while its own two bytes are still
// zero and is then stored high byte first.
Bytes IcmpError(uint8_t Type, uint8_t Code, const Ip4 &Fourth, const Bytes &Offending) {
  Bytes Icmp = {Type, Code, 0, 0, Fourth[0], Fourth[1], Fourth[2], Fourth[3]};
  Icmp.insert(Icmp.end(), Offending.begin(), Offending.begin() + 28);
  uint16_t Sum = Sum16(Icmp.data(), Icmp.size());
  Icmp[2] = static_cast<uint8_t>(Sum >> 8);
  Icmp[3] = static_cast<uint8_t>(Sum);
  return Icmp;
}

struct RedirectCase {
  const char *Name;
  Ip4 Router;   // the redirect's source
  Ip4 Gateway;  // the gateway it names
  bool Moves;
};

constexpr RedirectCase kRedirects[] = {
    {"from the next hop to a gateway on the subnet", {192, 168, 7, 1}, {192, 168, 7, 3}, true},
    {"from another router", {192, 168, 7, 9}, {192, 168, 7, 3}, false},
    {"to a gateway off the subnet", {192, 168, 7, 1}, {10, 0, 0, 3}, false},
};

TEST_F(IcmpIgmp, RedirectsMoveTheChildsNextHopOnlyFromItsRouter) {
  for (const RedirectCase &Case : kRedirects) {
    SCOPED_TRACE(Case.Name);
    // The child lives for one pass, so the next hop moved in the first case must not carry over
    // into the second, which expects its send to succeed.
    Ip4Consumer Udp(Machine, Nic);
    EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
    ASSERT_EQ(Udp.Configure(&Config), EFI_SUCCESS);
    Bytes Data(16, 0x42);
    ASSERT_EQ(Udp.Send("8.8.8.8", Data), EFI_SUCCESS);
    Bytes Offending = Datagram(Header(kOurIp, {8, 8, 8, 8}, 17, 5), Bytes(8, 0));
    SendDatagram(
        Datagram(Header(Case.Router, kOurIp, 1, 6), IcmpError(5, 1, Case.Gateway, Offending)));
    // The condition never holds, so this pumps the clock for the whole 50 ms and gives the driver
    // time to take in the redirect.
    Machine.RunUntil([] { return false; }, std::chrono::milliseconds(50));
    // Frames of the first send are dropped, so that the ARP count below covers the second send
    // alone.
    Sent.clear();
    EFI_STATUS Status = Udp.Send("8.8.8.8", Data);
    EXPECT_EQ(ArpRequestsFor(Sent, {192, 168, 7, 3}) > 0, Case.Moves);
    // Nobody answers for 192.168.7.3.
    EXPECT_EQ(Status, Case.Moves ? EFI_NO_MAPPING : EFI_SUCCESS);
  }
}

TEST_F(IcmpIgmp, ErrorsReachTheChildrenThatAcceptThem) {
  Ip4Consumer Accepting(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Accepting.Configure(&Config), EFI_SUCCESS);
  Ip4Consumer Refusing(Machine, Nic);
  Config.AcceptIcmpErrors = FALSE;
  ASSERT_EQ(Refusing.Configure(&Config), EFI_SUCCESS);
  Ip4Consumer Ping(Machine, Nic);
  EFI_IP4_CONFIG_DATA PingConfig = Ip4Consumer::DefaultConfig(1);
  ASSERT_EQ(Ping.Configure(&PingConfig), EFI_SUCCESS);

  Bytes Offending = Datagram(Header(kOurIp, kPeerIp, 17, 5), Bytes(8, 0));
  SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, 7), IcmpError(3, 3, {0, 0, 0, 0}, Offending)));
  // The plain datagram follows the error on purpose: if the refusing child had been given the
  // error too, its first receive would return that instead of Plain.
  Bytes Plain(12, 0x33);
  SendDatagram(Datagram(Header(kPeerIp, kOurIp, 17, 8), Plain));

  std::optional<Ip4Consumer::Datagram> Got = Accepting.Receive();
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->Status, EFI_ICMP_ERROR);
  EXPECT_EQ(Got->Payload[0], 3);
  Got = Refusing.Receive();
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->Status, EFI_SUCCESS);
  EXPECT_EQ(Got->Payload, Plain);
  // The ICMP child gets the error as any ICMP message, and echo replies from the network too.
  Got = Ping.Receive();
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->Payload[0], 3);
  Bytes Reply = EchoRequest(9, 1, 4);
  // Type 0 makes the request an echo reply. The checksum made for the old type is blanked, and the
  // child is expected to get exactly these bytes.
  Reply[0] = 0;
  Reply[2] = Reply[3] = 0;
  SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, 10), Reply));
  Got = Ping.Receive();
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->Payload, Reply);
}

// The IGMP messages we sent: type, group and destination.
struct IgmpSent {
  uint8_t Type;
  Ip4 Group;
  Ip4 Dst;
};

std::vector<IgmpSent> IgmpMessages(const std::vector<net::Frame> &Frames) {
  std::vector<IgmpSent> Out;
  for (const net::Frame &Frame : Frames) {
    std::optional<Parsed> D = ParseFrame(Frame);
    if (!D || D->Protocol != 2 || D->Payload.size() < 8) {
      continue;
    }
    // IGMP messages go out with TTL 1 and the Router Alert option (0x94, length 4, value 0).
    // Summing a message together with its stored checksum gives 0 when that checksum is right.
    EXPECT_EQ(D->Ttl, 1);
    EXPECT_EQ(D->Options, (Bytes{0x94, 4, 0, 0}));
    EXPECT_EQ(Sum16(D->Payload.data(), 8), 0);
    Out.push_back(
        {D->Payload[0], {D->Payload[4], D->Payload[5], D->Payload[6], D->Payload[7]}, D->Dst});
  }
  return Out;
}

TEST_F(IcmpIgmp, GroupsAreReportedOnceAndLeftWhenTheLastMemberGoes) {
  Ip4Consumer First(Machine, Nic);
  Ip4Consumer Second(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(First.Configure(&Config), EFI_SUCCESS);
  ASSERT_EQ(Second.Configure(&Config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Group = ParseIp("239.1.2.3");
  EFI_IPv4_ADDRESS Unicast = ParseIp("10.1.2.3");
  // A join needs a multicast address, so both a unicast address and a null one are refused;
  // leaving a group that was never joined is a different error.
  EXPECT_EQ(First.Ip4->Groups(First.Ip4, TRUE, &Unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(First.Ip4->Groups(First.Ip4, TRUE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(First.Ip4->Groups(First.Ip4, FALSE, &Group), EFI_NOT_FOUND);
  Sent.clear();
  ASSERT_EQ(First.Ip4->Groups(First.Ip4, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(First.Ip4->Groups(First.Ip4, TRUE, &Group), EFI_ALREADY_STARTED);
  // The second child's join succeeds without a second report: the messages counted below cover
  // both joins and must come to one, a version 2 report (0x16) sent to the group itself.
  ASSERT_EQ(Second.Ip4->Groups(Second.Ip4, TRUE, &Group), EFI_SUCCESS);
  std::vector<IgmpSent> Messages = IgmpMessages(Sent);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Type, 0x16);
  EXPECT_EQ(Messages[0].Group, (Ip4{239, 1, 2, 3}));
  EXPECT_EQ(Messages[0].Dst, (Ip4{239, 1, 2, 3}));

  // A datagram to the group reaches the members only.
  Ip4Consumer Outsider(Machine, Nic);
  ASSERT_EQ(Outsider.Configure(&Config), EFI_SUCCESS);
  Bytes ToGroup(10, 0x21);
  SendDatagram(Datagram(Header(kPeerIp, {239, 1, 2, 3}, 17, 11), ToGroup), 1500,
               {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03});
  // Sent after the group datagram, so that the outsider's first receive tells whether it was
  // wrongly given the earlier one.
  Bytes ToUs(10, 0x22);
  SendDatagram(Datagram(Header(kPeerIp, kOurIp, 17, 12), ToUs));
  std::optional<Ip4Consumer::Datagram> Got = First.Receive();
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->Payload, ToGroup);
  Got = Outsider.Receive();
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->Payload, ToUs);

  Sent.clear();
  // The second child is still a member, so nothing may go out on the wire yet.
  ASSERT_EQ(First.Ip4->Groups(First.Ip4, FALSE, &Group), EFI_SUCCESS);
  EXPECT_TRUE(IgmpMessages(Sent).empty());
  // A null group on leaving means every group the child has joined. This was the last member, so a
  // leave message (0x17) goes to all routers, 224.0.0.2.
  ASSERT_EQ(Second.Ip4->Groups(Second.Ip4, FALSE, nullptr), EFI_SUCCESS);
  Messages = IgmpMessages(Sent);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Type, 0x17);
  EXPECT_EQ(Messages[0].Dst, (Ip4{224, 0, 0, 2}));
}

}  // namespace
}  // namespace kest::test
