// The user-mode gateway peer.
#include "host/net/UserPeer.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kest::net {

namespace {

constexpr uint16_t kArpType = 0x0806;
constexpr uint16_t kIpv4Type = 0x0800;
constexpr size_t kEthernet = 14;

uint16_t Be16(const uint8_t *Bytes) { return static_cast<uint16_t>((Bytes[0] << 8) | Bytes[1]); }

// The Internet checksum of a block, as it is stored (network order).
uint16_t Checksum(const uint8_t *Bytes, size_t Size) {
  uint32_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum += Be16(Bytes + Index);
  }
  if (Size % 2 != 0) {
    Sum += static_cast<uint32_t>(Bytes[Size - 1] << 8);
  }
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return static_cast<uint16_t>(~Sum);
}

void PutBe16(uint8_t *Bytes, uint16_t Value) {
  Bytes[0] = static_cast<uint8_t>(Value >> 8);
  Bytes[1] = static_cast<uint8_t>(Value);
}

std::optional<Frame> AnswerArp(const Frame &Request, const std::array<uint8_t, 4> &Address,
                                const std::array<uint8_t, 6> &Mac) {
  const uint8_t *Arp = Request.data() + kEthernet;
  if (Request.size() < kEthernet + 28 || Be16(Arp) != 1 || Be16(Arp + 2) != kIpv4Type || Be16(Arp + 6) != 1 ||
      !std::equal(Address.begin(), Address.end(), Arp + 24)) {
    return std::nullopt;
  }
  Frame Reply(kEthernet + 28);
  std::memcpy(Reply.data(), Arp + 8, 6);
  std::copy(Mac.begin(), Mac.end(), Reply.begin() + 6);
  PutBe16(Reply.data() + 12, kArpType);
  uint8_t *Answer = Reply.data() + kEthernet;
  std::memcpy(Answer, Arp, 6);
  PutBe16(Answer + 6, 2);
  std::copy(Mac.begin(), Mac.end(), Answer + 8);
  std::copy(Address.begin(), Address.end(), Answer + 14);
  std::memcpy(Answer + 18, Arp + 8, 10);
  return Reply;
}

std::optional<Frame> AnswerEcho(const Frame &Request, const std::array<uint8_t, 4> &Address,
                                 const std::array<uint8_t, 6> &Mac) {
  const uint8_t *Ip = Request.data() + kEthernet;
  if (Request.size() < kEthernet + 20 || (Ip[0] >> 4) != 4) {
    return std::nullopt;
  }
  size_t HeaderLength = static_cast<size_t>(Ip[0] & 0x0F) * 4;
  size_t Total = Be16(Ip + 2);
  if (HeaderLength < 20 || Total < HeaderLength + 8 || kEthernet + Total > Request.size() || Ip[9] != 1 ||
      !std::equal(Address.begin(), Address.end(), Ip + 16) || Ip[HeaderLength] != 8 ||
      Checksum(Ip, HeaderLength) != 0) {
    return std::nullopt;
  }
  Frame Reply(Request.begin(), Request.begin() + static_cast<long>(kEthernet + Total));
  std::memcpy(Reply.data(), Request.data() + 6, 6);
  std::copy(Mac.begin(), Mac.end(), Reply.begin() + 6);
  uint8_t *Out = Reply.data() + kEthernet;
  std::memcpy(Out + 16, Ip + 12, 4);
  std::memcpy(Out + 12, Ip + 16, 4);
  Out[8] = 64;
  PutBe16(Out + 10, 0);
  PutBe16(Out + 10, Checksum(Out, HeaderLength));
  uint8_t *Icmp = Out + HeaderLength;
  Icmp[0] = 0;
  PutBe16(Icmp + 2, 0);
  PutBe16(Icmp + 2, Checksum(Icmp, Total - HeaderLength));
  return Reply;
}

}  // namespace

std::optional<Frame> AnswerArpOrEcho(const Frame &Request, const std::array<uint8_t, 4> &Address,
                                     const std::array<uint8_t, 6> &Mac) {
  if (Request.size() < kEthernet) {
    return std::nullopt;
  }
  uint16_t Type = Be16(Request.data() + 12);
  return Type == kArpType ? AnswerArp(Request, Address, Mac)
                          : Type == kIpv4Type ? AnswerEcho(Request, Address, Mac) : std::nullopt;
}

bool UserPeer::Serve() {
  bool Sent = false;
  while (std::optional<Frame> Next = Link_.Receive()) {
    std::optional<Frame> Reply = AnswerArpOrEcho(*Next, kUserGatewayAddress, kUserGatewayMac);
    if (Reply) {
      Sent = Link_.Send(*Reply) || Sent;
    }
  }
  return Sent;
}

}  // namespace kest::net
