// The driver against Linux's own IPv4 stack, over a TAP device in a network namespace this test
// makes: Linux pings us (fragmented both ways up to the largest datagram), we ping Linux, and
// ARP runs both ways.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/network/ipv4/Ip4Frames.h"
#include "tests/network/ipv4/Ip4Machine.h"

namespace kest::test {
namespace {

class TapStack : public testing::Test {
 protected:
  void SetUp() override {
    // A namespace of our own: the TAP device, its name and Linux's addresses are this
    // process's alone.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0)
        << "cannot make a network namespace (" << std::strerror(errno)
        << "): the TAP tests need root or CAP_NET_ADMIN";
    Machine.FollowRealTime = true;
    Nic = Machine.AddNic("tap:kip4");
    ASSERT_EQ(std::system("ip link set lo up && ip link set kip4 up && "
                          "ip addr add 10.0.2.2/24 dev kip4"),
              0);
    Machine.SetStatic(Nic, "10.0.2.15", "255.255.255.0", "10.0.2.2");
  }

  // Runs Command in the namespace while the driver runs; its exit status.
  int RunBeside(const std::string &Command, std::chrono::seconds Limit = std::chrono::seconds(20)) {
    std::atomic<int> Result{-1};
    std::thread Peer([&] { Result = std::system(Command.c_str()); });
    Machine.RunUntil([&] { return Result.load() != -1; }, Limit);
    Peer.join();
    return Result.load();
  }

  Ip4Machine Machine;
  EFI_HANDLE Nic = nullptr;
};

TEST_F(TapStack, LinuxPingsUsWithAndWithoutFragments) {
  constexpr int kSizes[] = {56, 1472, 4000, 65507};
  for (int Size : kSizes) {
    SCOPED_TRACE(Size);
    std::string Ping = "ping -c 3 -i 0.2 -W 3 -s " + std::to_string(Size) + " 10.0.2.15 >/dev/null";
    EXPECT_EQ(RunBeside(Ping), 0) << "Linux's ping of " << Size << " bytes got no answer";
  }
}

TEST_F(TapStack, WePingLinux) {
  Ip4Consumer Ping(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(1);
  ASSERT_EQ(Ping.Configure(&Config), EFI_SUCCESS);
  constexpr size_t kSizes[] = {32, 4000, 65507};
  uint16_t Sequence = 1;
  for (size_t Size : kSizes) {
    SCOPED_TRACE(Size);
    Bytes Request = EchoRequest(0x4B45, Sequence, Size);
    ASSERT_EQ(Ping.Send("10.0.2.2", Request), EFI_SUCCESS);
    std::optional<Ip4Consumer::Datagram> Reply;
    // Other ICMP may come first (none is expected, but Linux decides).
    for (int Tries = 0; Tries < 5; Tries++) {
      Reply = Ping.Receive();
      ASSERT_TRUE(Reply.has_value()) << "no echo reply from Linux";
      if (Reply->Payload.size() >= 8 && Reply->Payload[0] == 0 &&
          (Reply->Payload[6] << 8 | Reply->Payload[7]) == Sequence) {
        break;
      }
    }
    ASSERT_EQ(Reply->Status, EFI_SUCCESS);
    ASSERT_EQ(Reply->Payload.size(), Request.size());
    EXPECT_EQ(Sum16(Reply->Payload.data(), Reply->Payload.size()), 0);
    EXPECT_TRUE(std::equal(Request.begin() + 8, Request.end(), Reply->Payload.begin() + 8));
    ASSERT_EQ(Reply->Header.size(), 20u);
    EXPECT_EQ(IpText(&Reply->Header[12]), "10.0.2.2");
    Sequence++;
  }
  // Linux learnt our address from the exchange.
  EXPECT_EQ(std::system("ip neigh show 10.0.2.15 dev kip4 | grep -q 52:54:00:12:34:56"), 0);
}

}  // namespace
}  // namespace kest::test
