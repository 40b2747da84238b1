// The host NIC over a TAP device in a network namespace this test makes, with Linux's own
// stack as the peer: it answers our ARP request and ping, and its ping reaches us.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "host/net/PlatformNetwork.h"
#include "support/net/NetChecksum.h"

namespace {

using kest::net::Frame;
using kest::net::PlatformNetwork;

constexpr std::array<uint8_t, 4> kOurAddress = {10, 0, 2, 15};
constexpr std::array<uint8_t, 4> kLinuxAddress = {10, 0, 2, 2};
// The ARP request below spells these six bytes out again, so a change here has to be made there
// too.
constexpr std::array<uint8_t, 6> kOurMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

class TapNic : public testing::Test {
 protected:
  void SetUp() override {
    // The namespace comes before AddNic, so that kest0 is created inside it. Shells and threads
    // started later by this thread inherit it.
    if (unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "cannot make a network namespace (" << std::strerror(errno)
                   << "): the TAP tests need root or CAP_NET_ADMIN";
    }
    std::string Error;
    Nic = Network.AddNic("tap:kest0", &Error);
    ASSERT_NE(Nic, nullptr) << Error;
    ASSERT_EQ(system("ip link set kest0 up && ip addr add 10.0.2.2/24 dev kest0"), 0);
    Snp = Network.Snp(0).Protocol();
    ASSERT_EQ(Snp->Start(Snp), EFI_SUCCESS);
    ASSERT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
    // Linux's ARP requests are broadcast, so a unicast filter alone would miss them.
    ASSERT_EQ(Snp->ReceiveFilters(
                  Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0,
                  TRUE, 0, nullptr),
              EFI_SUCCESS);
  }

  void Send(const Frame &Bytes) {
    // Header size 0 says that the frame already carries its Ethernet header.
    ASSERT_EQ(Snp->Transmit(Snp, 0, Bytes.size(), (VOID *)Bytes.data(), nullptr, nullptr, nullptr),
              EFI_SUCCESS);
    // In this protocol a sent buffer belongs to the driver until GetStatus hands it back.
    VOID *Done = nullptr;
    (void)Snp->GetStatus(Snp, nullptr, &Done);
  }
  std::optional<Frame> Next() {
    // 1514 is the 14-byte Ethernet header plus a 1500-byte payload.
    Frame Bytes(1514);
    UINTN Size = Bytes.size();
    // Whatever the failure, the caller sees "no frame".
    if (Snp->Receive(Snp, nullptr, &Size, Bytes.data(), nullptr, nullptr, nullptr) != EFI_SUCCESS) {
      return std::nullopt;
    }
    Bytes.resize(Size);
    return Bytes;
  }
  // Receives until Wanted accepts a frame, answering Linux's ARP and ping meanwhile.
  template <class Predicate>
  std::optional<Frame> Await(Predicate Wanted, int Milliseconds = 3000) {
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    while (std::chrono::steady_clock::now() < End) {
      std::optional<Frame> Bytes = Next();
      if (!Bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // Wanted is asked first, so the frame it accepts is returned without being answered.
      if (Wanted(*Bytes)) {
        return Bytes;
      }
      // Linux may ask for our MAC before it sends the awaited reply, and would hold that reply
      // back if nobody answered.
      if (auto Reply = kest::net::AnswerArpOrEcho(*Bytes, kOurAddress, kOurMac)) {
        Send(*Reply);
      }
    }
    return std::nullopt;
  }

  // Network is built on Host, so Host is declared first and destroyed last.
  kest::dxe::Platform Host;
  PlatformNetwork Network{Host};
  EFI_HANDLE Nic = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
};

TEST_F(TapNic, LinuxAnswersOurArpAndPing) {
  Frame Request = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52, 0x54, 0, 0x12, 0x34,
                   0x56, 0x08, 0x06, 0,    1,    0x08, 0,    6,    4, 0,    1,
                   0x52, 0x54, 0,    0x12, 0x34, 0x56, 10,   0,    2, 15,   0,
                   0,    0,    0,    0,    0,    10,   0,    2,    2};
  Send(Request);
  auto Reply = Await([](const Frame &Bytes) {
    // Offset 21 is the low byte of the ARP operation, where 2 is a reply. The sender's MAC follows
    // at 22 and its IPv4 address at 28.
    return Bytes.size() >= 42 && Bytes[12] == 0x08 && Bytes[13] == 0x06 && Bytes[21] == 2;
  });
  ASSERT_TRUE(Reply.has_value()) << "no ARP reply from Linux";
  EXPECT_TRUE(std::equal(kLinuxAddress.begin(), kLinuxAddress.end(), Reply->begin() + 28));
  Frame LinuxMac(Reply->begin() + 22, Reply->begin() + 28);

  // 74 bytes: Ethernet 14, IPv4 20, ICMP 8 and 32 of payload. The IPv4 total length in Header is
  // therefore 60.
  Frame Echo(14 + 20 + 8 + 32, 0x61);
  std::copy(LinuxMac.begin(), LinuxMac.end(), Echo.begin());
  std::copy(kOurMac.begin(), kOurMac.end(), Echo.begin() + 6);
  const UINT8 Header[] = {0x08, 0x00, 0x45, 0,  0, 60, 0x12, 0x34, 0, 0, 64, 1,    0,    0, 10,
                          0,    2,    15,   10, 0, 2,  2,    8,    0, 0, 0,  0x4B, 0x45, 0, 1};
  std::copy(std::begin(Header), std::end(Header), Echo.begin() + 12);
  // Both checksums are summed while their own fields are still zero, then stored at 24 (14 + 10)
  // and 36 (34 + 2).
  UINT16 Sum = (UINT16)~NetBlockOnesSum(&Echo[14], 20);
  std::memcpy(&Echo[24], &Sum, 2);
  Sum = (UINT16)~NetBlockOnesSum(&Echo[34], Echo.size() - 34);
  std::memcpy(&Echo[36], &Sum, 2);
  Send(Echo);
  auto Pong = Await([](const Frame &Bytes) {
    return Bytes.size() >= 42 && Bytes[12] == 0x08 && Bytes[13] == 0x00 && Bytes[23] == 1 &&
           Bytes[34] == 0;
  });
  ASSERT_TRUE(Pong.has_value()) << "no echo reply from Linux";
  // Summing a message together with its correct checksum gives 0xFFFF.
  EXPECT_EQ(NetBlockOnesSum(&(*Pong)[34], Pong->size() - 34), 0xFFFF);
  EXPECT_EQ((*Pong)[38], 0x4B);
}

TEST_F(TapNic, LinuxPingReachesUs) {
  std::atomic<int> Result{-1};
  // system blocks until ping ends, so it runs on a thread of its own while this one answers.
  std::thread Ping([&] { Result = system("ping -c 2 -i 0.2 -W 2 10.0.2.15 >/dev/null 2>&1"); });
  auto End = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (Result.load() == -1 && std::chrono::steady_clock::now() < End) {
    if (std::optional<Frame> Bytes = Next()) {
      if (auto Reply = kest::net::AnswerArpOrEcho(*Bytes, kOurAddress, kOurMac)) {
        Send(*Reply);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Ping.join();
  EXPECT_EQ(Result.load(), 0) << "Linux's ping got no answer through the TAP device";
}

}  // namespace
