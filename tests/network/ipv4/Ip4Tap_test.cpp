// The driver against Linux's own IPv4 stack, over a TAP device in a network namespace this test
// makes: Linux pings us (fragmented both ways up to the largest datagram), we ping Linux, ARP
// runs both ways, UDP of a consumer child goes through socat and back, and dnsmasq leases the
// address of the DHCP policy.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// A UDP datagram from Source:SourcePort with its checksum over the pseudo-header.
Bytes Udp(const Ip4 &Source, const Ip4 &Destination, uint16_t SourcePort, uint16_t DestinationPort,
          const Bytes &Data) {
  Bytes Out(8 + Data.size());
  Out[0] = static_cast<uint8_t>(SourcePort >> 8);
  Out[1] = static_cast<uint8_t>(SourcePort);
  Out[2] = static_cast<uint8_t>(DestinationPort >> 8);
  Out[3] = static_cast<uint8_t>(DestinationPort);
  Out[4] = static_cast<uint8_t>(Out.size() >> 8);
  Out[5] = static_cast<uint8_t>(Out.size());
  std::copy(Data.begin(), Data.end(), Out.begin() + 8);
  Bytes Pseudo(Source.begin(), Source.end());
  Pseudo.insert(Pseudo.end(), Destination.begin(), Destination.end());
  Pseudo.insert(Pseudo.end(), {0, 17, Out[4], Out[5]});
  Pseudo.insert(Pseudo.end(), Out.begin(), Out.end());
  uint16_t Sum = Sum16(Pseudo.data(), Pseudo.size());
  Out[6] = static_cast<uint8_t>(Sum >> 8);
  Out[7] = static_cast<uint8_t>(Sum);
  return Out;
}

// A program beside the test in the namespace, ended when the test is done with it.
class Daemon {
 public:
  explicit Daemon(const std::string &Command) {
    Pid_ = fork();
    if (Pid_ == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + Command).c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Daemon() {
    if (Pid_ > 0) {
      kill(Pid_, SIGTERM);
      waitpid(Pid_, nullptr, 0);
    }
  }

 private:
  pid_t Pid_;
};

TEST_F(TapStack, UdpGoesThroughSocatAndBack) {
  Daemon Echo("socat -b 65536 UDP4-LISTEN:5555,bind=10.0.2.2 PIPE");
  ASSERT_TRUE(Machine.RunUntil([] {
    return std::system("ss -Hlun 'sport = :5555' | grep -q 5555") == 0;
  })) << "socat does not listen";
  Ip4Consumer Socket(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Socket.Configure(&Config), EFI_SUCCESS);
  // 1 MiB each way in datagrams of 8 KiB: six fragments each, in both directions.
  constexpr size_t kChunk = 8192;
  constexpr size_t kTotal = 1 << 20;
  Bytes Sent, Echoed;
  for (size_t Offset = 0; Offset < kTotal; Offset += kChunk) {
    Bytes Data(kChunk);
    for (size_t Index = 0; Index < kChunk; Index++) {
      Data[Index] = static_cast<uint8_t>((Offset + Index) * 31 / 7);
    }
    Sent.insert(Sent.end(), Data.begin(), Data.end());
    ASSERT_EQ(Socket.Send("10.0.2.2", Udp({10, 0, 2, 15}, {10, 0, 2, 2}, 4444, 5555, Data)),
              EFI_SUCCESS);
    while (Echoed.size() < Sent.size()) {
      std::optional<Ip4Consumer::Datagram> Reply = Socket.Receive();
      ASSERT_TRUE(Reply.has_value()) << "socat sent nothing back after " << Echoed.size();
      ASSERT_GE(Reply->Payload.size(), 8u);
      EXPECT_EQ(Reply->Payload[2] << 8 | Reply->Payload[3], 4444);
      Echoed.insert(Echoed.end(), Reply->Payload.begin() + 8, Reply->Payload.end());
    }
  }
  EXPECT_TRUE(Echoed == Sent) << "the echoed bytes differ";
}

TEST_F(TapStack, DnsmasqLeasesTheAddressOfTheDhcpPolicy) {
  std::filesystem::path Leases =
      std::filesystem::temp_directory_path() / ("kest-ipv4-leases-" + std::to_string(getpid()));
  std::filesystem::remove(Leases);
  Daemon Server(
      "dnsmasq --no-daemon --conf-file=/dev/null --port=0 --interface=kip4 "
      "--bind-interfaces --dhcp-range=10.0.2.100,10.0.2.150,255.255.255.0,1h "
      "--dhcp-option=3,10.0.2.2 --dhcp-option=6,10.0.2.53 --dhcp-leasefile=" +
      Leases.string() + " --pid-file= --log-facility=/dev/null");
  ASSERT_TRUE(Machine.RunUntil([] {
    return std::system("ss -Hlun 'sport = :67' | grep -q 67") == 0;
  })) << "dnsmasq does not listen";
  EFI_IP4_CONFIG2_PROTOCOL *Config = Machine.Config2(Nic);
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp), EFI_SUCCESS);
  ASSERT_TRUE(Machine.RunUntil(
      [&] {
        return Machine.Address(Nic).rfind("10.0.2.1", 0) == 0 &&
               Machine.Address(Nic) != "10.0.2.15";
      },
      std::chrono::seconds(30)))
      << "no lease: " << Machine.Address(Nic);
  std::string Address = Machine.Address(Nic);
  EFI_IPv4_ADDRESS Dns[4];
  UINTN Size = sizeof(Dns);
  ASSERT_EQ(Config->GetData(Config, Ip4Config2DataTypeDnsServer, &Size, Dns), EFI_SUCCESS);
  ASSERT_EQ(Size, 4u);
  EXPECT_EQ(IpText(Dns[0].Addr), "10.0.2.53");
  std::ifstream File(Leases);
  std::string Lease((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  EXPECT_NE(Lease.find("52:54:00:12:34:56 " + Address), std::string::npos) << Lease;
  // Linux reaches the leased address. dnsmasq pinged it before offering it, when nobody held
  // it, so Linux's failed neighbour entry of then goes first.
  EXPECT_EQ(RunBeside("ip neigh flush dev kip4 && ping -c 1 -W 3 " + Address + " >/dev/null"), 0);
  std::filesystem::remove(Leases);
}

// The scapy cases of ip4_scapy.py, each run against the driver.
std::string Scapy(const char *Cases) {
  return std::string("/usr/bin/python3 ") +
         std::string(getenv("KEST_SCAPY") ? getenv("KEST_SCAPY") : KEST_IPV4_SCAPY) + " kip4 " +
         Cases;
}

TEST_F(TapStack, ScapysFragmentsReassembleAsItsDefragmentDoes) {
  EXPECT_EQ(RunBeside(Scapy("fragments"), std::chrono::seconds(60)), 0);
}

TEST_F(TapStack, ScapysHeadersAndOptions) {
  EXPECT_EQ(RunBeside(Scapy("options"), std::chrono::seconds(60)), 0);
}

TEST_F(TapStack, IgmpQueriesAreAnsweredAfterTheirDelays) {
  Ip4Consumer Member(Machine, Nic);
  EFI_IP4_CONFIG_DATA Config = Ip4Consumer::DefaultConfig(17);
  ASSERT_EQ(Member.Configure(&Config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Group = ParseIp("239.1.2.3");
  ASSERT_EQ(Member.Ip4->Groups(Member.Ip4, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(RunBeside(Scapy("igmp"), std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace kest::test
