// ping's echo requests against a plain RFC 1071 checksum, and the reading of a reply's head
// across fragments of every split, a short first fragment included.
#include "shell/UefiShellNetwork1CommandsLib/PingEcho.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Protocol/Ip4.h"

namespace {

// The sum of the bytes as 16-bit big-endian words, folded: 0xFFFF over a correct ICMP message.
uint16_t Rfc1071Sum(const std::vector<uint8_t> &Bytes) {
  uint32_t Sum = 0;
  for (size_t Index = 0; Index < Bytes.size(); Index += 2) {
    Sum += (uint32_t)Bytes[Index] << 8 | (Index + 1 < Bytes.size() ? Bytes[Index + 1] : 0);
  }
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (uint16_t)Sum;
}

TEST(PingEchoRequest, HoldsHeaderSequenceAndTickAndVerifies) {
  struct Row {
    uint32_t Size;
    uint32_t IpChoice;
    uint16_t Sequence;
    uint32_t Tick;
  };
  const Row kRows[] = {{16, PING_IP_CHOICE_IP4, 1, 0},
                       {17, PING_IP_CHOICE_IP4, 0xFFFF, 0xDEADBEEF},
                       {4000, PING_IP_CHOICE_IP4, 7, 123456},
                       {32768, PING_IP_CHOICE_IP4, 300, 1},
                       {16, PING_IP_CHOICE_IP6, 2, 0x01020304}};
  for (const Row &Row : kRows) {
    SCOPED_TRACE(Row.Size);
    std::vector<uint8_t> Request(Row.Size, 0xA5);
    PingFillEchoRequest(Request.data(), Row.Size, Row.IpChoice, Row.Sequence, Row.Tick);
    bool Ip6 = Row.IpChoice == PING_IP_CHOICE_IP6;
    EXPECT_EQ(Request[0], Ip6 ? 128 : 8);
    EXPECT_EQ(Request[1], 0);
    EXPECT_EQ(Request[4] | Request[5], 0) << "identifier 0";
    EXPECT_EQ(Request[6] | Request[7] << 8, Row.Sequence);
    EXPECT_EQ(
        (uint32_t)Request[8] | Request[9] << 8 | Request[10] << 16 | (uint32_t)Request[11] << 24,
        Row.Tick);
    for (size_t Index = 12; Index < Request.size(); Index++) {
      ASSERT_EQ(Request[Index], 0) << Index;
    }
    if (Ip6) {
      EXPECT_EQ(Request[2] | Request[3], 0) << "the IPv6 layer fills the checksum";
    } else {
      EXPECT_EQ(Rfc1071Sum(Request), 0xFFFF);
    }
  }
}

// The reply of a request, cut into fragments at each split; the head read back must be the
// request's whatever the cut, and fragments holding fewer than 12 bytes give none.
TEST(PingEchoReply, HeadIsGatheredAcrossFragmentsAndNeverReadPastThem) {
  std::vector<uint8_t> Reply(40);
  PingFillEchoRequest(Reply.data(), (uint32_t)Reply.size(), PING_IP_CHOICE_IP4, 0x1234, 0x55667788);
  for (uint32_t First = 0; First <= 13; First++) {
    for (uint32_t Second = 0; Second <= 13; Second++) {
      SCOPED_TRACE(testing::Message() << First << " + " << Second);
      // Each fragment in a buffer of its own size, so that ASan sees any read past it.
      std::vector<uint8_t> A(Reply.begin(), Reply.begin() + First);
      std::vector<uint8_t> B(Reply.begin() + First, Reply.begin() + First + Second);
      EFI_IP4_FRAGMENT_DATA Fragments[2] = {{First, First ? A.data() : nullptr},
                                            {Second, Second ? B.data() : nullptr}};
      uint8_t Head[PING_ECHO_HEAD_SIZE] = {};
      BOOLEAN Got = PingGatherEchoHead(Fragments, 2, Head);
      ASSERT_EQ(Got, First + Second >= PING_ECHO_HEAD_SIZE);
      if (Got) {
        EXPECT_EQ(PingEchoSequence(Head), 0x1234);
        EXPECT_EQ(PingEchoTick(Head), 0x55667788u);
      }
    }
  }
  uint8_t Head[PING_ECHO_HEAD_SIZE];
  EXPECT_FALSE(PingGatherEchoHead(static_cast<EFI_IP4_FRAGMENT_DATA *>(nullptr), 0, Head));
}

}  // namespace
