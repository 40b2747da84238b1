// Echo through the driver over an in-process cable: the peer's pings of every size answered
// (fragmented both ways), the header checks that decide whether a frame is ours, and the
// pings that are never answered.
#include <gtest/gtest.h>

#include "tests/network/ipv4/CableStack.h"

namespace kest::test {
namespace {

using EchoSizes = CableStack;

TEST_F(EchoSizes, EveryPingOfThePeerIsAnswered) {
  // Sizes of the ICMP data: one frame, the largest single frame, one byte more, several
  // fragments and the largest datagram there is.
  constexpr size_t kSizes[] = {0, 56, 1472, 1473, 4000, 65507};
  uint16_t Id = 100;
  for (size_t Size : kSizes) {
    SCOPED_TRACE(Size);
    Bytes Request = EchoRequest(Id, 1, Size);
    SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, Id), Request));
    std::optional<Parsed> Reply = AwaitEchoReply(Id);
    ASSERT_TRUE(Reply.has_value());
    EXPECT_EQ(Reply->Src, kOurIp);
    EXPECT_EQ(Reply->Dst, kPeerIp);
    ASSERT_EQ(Reply->Payload.size(), Request.size());
    EXPECT_EQ(Sum16(Reply->Payload.data(), Reply->Payload.size()), 0);
    EXPECT_TRUE(std::equal(Request.begin() + 4, Request.end(), Reply->Payload.begin() + 4));
    Id++;
  }
  for (const net::Frame &Frame : Sent) {
    EXPECT_LE(Frame.size(), 1514u);
  }
}

TEST_F(EchoSizes, FragmentsInAnyOrderMakeOneDatagram) {
  Bytes Request = EchoRequest(7, 1, 5000);
  std::vector<Bytes> Parts = Fragments(Datagram(Header(kPeerIp, kOurIp, 1, 77), Request), 1500);
  std::reverse(Parts.begin(), Parts.end());
  std::swap(Parts[1], Parts[2]);
  for (const Bytes &Part : Parts) {
    SendFrame(Ethernet(kOurMac, kPeerMac, 0x0800, Part));
  }
  std::optional<Parsed> Reply = AwaitEchoReply(7);
  ASSERT_TRUE(Reply.has_value());
  EXPECT_EQ(Reply->Payload.size(), Request.size());
}

// One change to a good echo request frame, and whether it is still answered.
struct HeaderCase {
  const char *Name;
  void (*Change)(Bytes &Frame);
  bool Answered;
};

void Recheck(Bytes &Frame) {
  Frame[24] = Frame[25] = 0;
  uint16_t Sum = Sum16(&Frame[14], static_cast<size_t>(Frame[14] & 0x0F) * 4);
  Frame[24] = static_cast<uint8_t>(Sum >> 8);
  Frame[25] = static_cast<uint8_t>(Sum);
}

constexpr HeaderCase kHeaderCases[] = {
    {"good", [](Bytes &) {}, true},
    {"link padding after the datagram", [](Bytes &F) { F.insert(F.end(), 18, 0xEE); }, true},
    {"header checksum 0 is not checked", [](Bytes &F) { F[24] = F[25] = 0; }, true},
    {"wrong header checksum", [](Bytes &F) { F[25] ^= 1; }, false},
    {"version 6",
     [](Bytes &F) {
       F[14] = 0x65;
       Recheck(F);
     },
     false},
    {"header length 16",
     [](Bytes &F) {
       F[14] = 0x44;
       Recheck(F);
     },
     false},
    {"total length past the frame",
     [](Bytes &F) {
       F[17] += 4;
       Recheck(F);
     },
     false},
    {"total length inside the header",
     [](Bytes &F) {
       F[16] = 0;
       F[17] = 16;
       Recheck(F);
     },
     false},
    {"for another host",
     [](Bytes &F) {
       F[33] = 9;
       Recheck(F);
     },
     false},
    {"to the subnet broadcast",
     [](Bytes &F) {
       F[33] = 255;
       Recheck(F);
     },
     false},
    {"to the limited broadcast",
     [](Bytes &F) {
       F[30] = F[31] = F[32] = F[33] = 255;
       Recheck(F);
     },
     false},
    {"from the limited broadcast",
     [](Bytes &F) {
       F[26] = F[27] = F[28] = F[29] = 255;
       Recheck(F);
     },
     false},
    {"from a multicast address",
     [](Bytes &F) {
       F[26] = 224;
       Recheck(F);
     },
     false},
    {"wrong ICMP checksum", [](Bytes &F) { F[36] ^= 1; }, false},
    {"ICMP checksum 0 is not checked", [](Bytes &F) { F[36] = F[37] = 0; }, true},
    {"don't-fragment with more fragments",
     [](Bytes &F) {
       F[20] = 0x60;
       Recheck(F);
     },
     false},
};

using HeaderChecks = CableStack;

TEST_F(HeaderChecks, OnlyWellFormedPingsToUsAreAnswered) {
  uint16_t Id = 1000;
  for (const HeaderCase &Case : kHeaderCases) {
    SCOPED_TRACE(Case.Name);
    Bytes Frame = Ethernet(kOurMac, kPeerMac, 0x0800,
                           Datagram(Header(kPeerIp, kOurIp, 1, Id), EchoRequest(Id, 1, 24)));
    Case.Change(Frame);
    SendFrame(Frame);
    // A good ping after it: when its reply comes, a reply to the changed one would have too.
    SendDatagram(Datagram(Header(kPeerIp, kOurIp, 1, 9999), EchoRequest(9999, 1, 8)));
    ASSERT_TRUE(AwaitEchoReply(9999).has_value());
    EXPECT_EQ(AwaitEchoReply(Id, std::chrono::milliseconds(0)).has_value(), Case.Answered);
    Id++;
  }
}

}  // namespace
}  // namespace kest::test
