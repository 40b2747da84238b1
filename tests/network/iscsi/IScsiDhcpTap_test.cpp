// `kest shell` over a TAP device in a network namespace of the test's own, with an attempt that
// takes its addresses and its target from DHCP: dnsmasq leases the address and hands out the
// root path (option 17) and a name server, tgt serves the LUN in the namespace, and the LUN's
// FAT volume is mapped. DHCP's answer serves that start only: "Attempt 1" and the IPv4 stack's
// stored DHCP setting stay as they were.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/dxe/Platform.h"
#include "network/iscsi/IScsiAttempt.h"
#include "network/iscsi/IScsiMisc.h"
#include "tests/network/iscsi/StoredAttempt.h"
#include "tests/network/iscsi/TgtTarget.h"
#include "tests/system/CommandRun.h"

namespace {

using Bytes = std::vector<UINT8>;
using kest::test::CommandRun;
using kest::test::RunCommand;
using kest::test::StoreFirstAttempt;
using kest::test::TgtTarget;

using kest::test::kFirstNicMac;
// The IPv4 stack's stored configuration of that NIC: its MAC string under the IPv4
// configuration protocol's GUID.
constexpr EFI_GUID kIp4Config2Guid = {
    0x5B446ED1, 0xE30B, 0x4FAA, {0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80}};
constexpr const char16_t *kIp4Variable = u"525400123456";
constexpr const char *kLinux = "10.77.0.1";

// A program beside the test in the namespace, ended with the test.
class Daemon {
 public:
  explicit Daemon(const std::string &Command) {
    Pid_ = fork();
    if (Pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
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
  Daemon(const Daemon &) = delete;
  Daemon &operator=(const Daemon &) = delete;

 private:
  pid_t Pid_;
};

class DhcpTarget : public testing::Test {
 protected:
  // The suite's temporary folder is one of its own below the usual one (which may hold the
  // build itself), set before any test's paths are made.
  static void SetUpTestSuite() {
    OuterTemporary = std::filesystem::temp_directory_path();
    Private = OuterTemporary / ("kest-iscsi-dhcp-" + std::to_string(getpid()));
    std::error_code Ignored;
    std::filesystem::create_directory(Private, Ignored);
    (void)setenv("TMPDIR", Private.c_str(), 1);
  }
  static void TearDownTestSuite() {
    (void)setenv("TMPDIR", OuterTemporary.c_str(), 1);
    std::error_code Ignored;
    std::filesystem::remove(Private, Ignored);
  }

  void SetUp() override {
    ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0)
        << "cannot make network and mount namespaces (" << std::strerror(errno)
        << "): the TAP tests need root or CAP_NET_ADMIN and CAP_SYS_ADMIN";
    // A tmpfs of each test's own as that folder: what the test, kest, dnsmasq and tgt write
    // there goes with the namespace, however the test ends (killed: only the empty folder stays).
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(mount("kest-iscsi-dhcp", Private.c_str(), "tmpfs", 0, "mode=1777"), 0)
        << std::strerror(errno);
    Tap = "kisd" + std::to_string(getpid() % 100000);
    // No duplicate-address wait: dnsmasq answers DHCPv6 from the link-local address at once.
    ASSERT_EQ(Run("ip link set lo up && ip tuntap add dev " + Tap +
                  " mode tap && sysctl -qw "
                  "net.ipv6.conf." +
                  Tap + ".accept_dad=0 && ip link set " + Tap + " up"),
              0);
  }
  // The test's scratch folder and all in it are gone; the next test makes its own.
  void TearDown() override { (void)umount2(Private.c_str(), MNT_DETACH); }

  static int Run(const std::string &Command) { return std::system(Command.c_str()); }
  static size_t Count(const std::string &Text, const std::string &Word) {
    size_t Found = 0;
    for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + 1)) {
      Found++;
    }
    return Found;
  }
  static inline std::filesystem::path OuterTemporary;
  static inline std::filesystem::path Private;
  static std::filesystem::path Temporary() { return std::filesystem::temp_directory_path(); }
  static std::filesystem::path Scratch(const std::string &Name) {
    return Temporary() / ("kest-iscsi-dhcp-" + std::to_string(getpid()) + "-" + Name);
  }
  static std::filesystem::path Leases(const std::string &Server) {
    return Scratch("leases-" + Server);
  }

  // tgt on Linux's address, its LUN a FAT volume with one file.
  void StartTarget(const std::string &Address = kLinux) {
    Target = std::make_unique<TgtTarget>(64ull << 20, Address);
    ASSERT_TRUE(Target->Ready()) << "tgtd did not start (scripts/setup installs tgt)";
    std::string Disk = Target->Disk().string();
    ASSERT_EQ(Run("mkfs.vfat -n KESTLUN '" + Disk + "' >/dev/null"), 0);
    std::ofstream(Scratch("hello.txt")) << "hello over iSCSI\n";
    ASSERT_EQ(Run("mcopy -i '" + Disk + "' '" + Scratch("hello.txt").string() + "' ::HELLO.TXT"),
              0);
  }

  // dnsmasq as the DHCP server of Interface (and, with a root path, the name server of
  // kest.test); Extra adds options.
  std::unique_ptr<Daemon> StartDnsmasq(const std::string &Interface, const std::string &Server,
                                       const std::string &Range, const std::string &Extra,
                                       const char *DhcpPort = "67") {
    std::string Command =
        "dnsmasq --no-daemon --conf-file=/dev/null --no-hosts --no-resolv "
        "--no-ping --bind-interfaces --interface=" +
        Interface + " --dhcp-range=" + Range + " --dhcp-leasefile=" + Leases(Server).string() +
        " --pid-file= --log-dhcp --log-facility=" + Scratch("dnsmasq-" + Server + ".log").string() +
        " " + Extra;
    auto Started = std::make_unique<Daemon>(Command);
    for (int Tries = 0; Tries < 2000; Tries++) {
      if (Run("ss -Hlun 'sport = :" + std::string(DhcpPort) + "' | grep -q '%" + Interface + "'") ==
          0) {
        return Started;
      }
      usleep(5000);
    }
    ADD_FAILURE() << "dnsmasq does not listen on " << Interface;
    return Started;
  }

  Bytes Read(const char16_t *Name, const EFI_GUID &Guid) {
    kest::dxe::PlatformOptions Options;
    Options.VariableFile = Variables;
    kest::dxe::Platform Host(Options);
    std::string Error;
    EXPECT_TRUE(Host.Open(&Error)) << Error;
    Bytes Data(4096);
    UINTN Size = Data.size();
    EFI_STATUS Status =
        Host.RuntimeServices()->GetVariable(Name, &Guid, nullptr, &Size, Data.data());
    Data.resize(EFI_ERROR(Status) ? 0 : Size);
    return Data;
  }

  // Attempt 1 on the NIC, its addresses and target from DHCP; the target fields hold what
  // the user typed before turning DHCP on.
  // With TargetFromDhcp clear the target is tgt, as the user typed it.
  Bytes StoreAttempt(UINT8 IpMode = IP_MODE_IP4, bool TargetFromDhcp = true) {
    ISCSI_ATTEMPT_RECORD Attempt =
        StoreFirstAttempt(Variables, IpMode, [&](ISCSI_ATTEMPT_RECORD *Configured) {
          Configured->InitiatorInfoFromDhcp = TRUE;
          Configured->TargetInfoFromDhcp = TargetFromDhcp;
          Configured->LocalIp.v4 = {{192, 0, 2, 7}};
          Configured->TargetIp.v4 = {{192, 0, 2, 1}};
          Configured->TargetPort = 3261;
          std::strcpy(Configured->TargetName, "iqn.2026-12.org.kest:typed-before");
          if (!TargetFromDhcp) {
            Configured->TargetIp.v4 = {{10, 77, 0, 1}};
            Configured->TargetPort = Target->Port();
            std::strcpy(Configured->TargetName, TgtTarget::kTargetName);
            Configured->BootLun[1] = 1;
          }
          Configured->AuthenticationType = ISCSI_AUTH_TYPE_NONE;
          Configured->ConnectTimeout = 5000;
        });
    const auto *Raw = reinterpret_cast<const UINT8 *>(&Attempt);
    return Bytes(Raw, Raw + ISCSI_ATTEMPT_RECORD_SIZE);
  }

  CommandRun Shell(const std::string &Lines) {
    return RunCommand("printf '" + Lines + "' | " + std::string(KEST_PROGRAM) +
                      " shell --net tap:" + Tap + " --variables '" + Variables.string() +
                      "' -- -noversion -nomap 2>&1");
  }

  // The bytes of Attempt 1 that a start rewrites: the list link (meaningless when stored), the
  // NIC index, the start's flags and the page's string ids.
  static void ForgetStartState(Bytes *Attempt) {
    for (size_t Offset : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                          13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 1047}) {
      (*Attempt)[Offset] = 0;
    }
  }

  std::string Tap;
  std::unique_ptr<TgtTarget> Target;
  std::filesystem::path Variables = Scratch("variables");
};

TEST_F(DhcpTarget, ARootPathWithAHostNameLogsInAndChangesNothingStored) {
  ASSERT_EQ(Run("ip addr add " + std::string(kLinux) + "/24 dev " + Tap), 0);
  StartTarget();
  // The user's IPv4 setting is DHCP, stored by the shell before any attempt exists.
  CommandRun First = Shell("ifconfig -s eth0 dhcp\\n");
  ASSERT_EQ(First.ExitCode, 0) << First.Output;
  Bytes Ip4Before = Read(kIp4Variable, kIp4Config2Guid);
  ASSERT_FALSE(Ip4Before.empty()) << First.Output;
  Bytes Stored = StoreAttempt();

  std::string RootPath =
      "iscsi:storage.kest.test::" + std::to_string(Target->Port()) + ":1:IQN.2026-12.org.kest:DISK";
  auto Server = StartDnsmasq(Tap, "a", "10.77.0.100,10.77.0.150,255.255.255.0,1h",
                             "--port=53 --local=/kest.test/ --host-record=storage.kest.test," +
                                 std::string(kLinux) + " --dhcp-option=6," + kLinux +
                                 " --dhcp-option=17," + RootPath);
  CommandRun Run = Shell("map -r\\ntype fs1:\\\\hello.txt\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  size_t Map = Run.Output.find("FS1:");
  ASSERT_NE(Map, std::string::npos) << Run.Output;
  // The name was looked up at dnsmasq: the connection runs to its address.
  EXPECT_NE(
      Run.Output.find("/IPv4(" + std::string(kLinux) + ":" + std::to_string(Target->Port()), Map),
      std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("hello over iSCSI"), std::string::npos) << Run.Output;
  std::ifstream File(Leases("a"));
  std::string Lease((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  EXPECT_NE(Lease.find(kFirstNicMac), std::string::npos) << Lease;

  // Nothing DHCP said was stored: the attempt keeps what the user typed, the IPv4 stack its
  // DHCP setting.
  Bytes After = Read(u"Attempt 1", gIScsiInitiatorNameVariableGuid);
  ASSERT_EQ(After.size(), Stored.size());
  ForgetStartState(&After);
  ForgetStartState(&Stored);
  for (size_t Offset = 0; Offset < After.size(); Offset++) {
    ASSERT_EQ(+After[Offset], +Stored[Offset])
        << "Attempt 1 was rewritten with DHCP's answer at byte " << Offset;
  }
  EXPECT_EQ(Read(kIp4Variable, kIp4Config2Guid), Ip4Before);
}

// Only the initiator's addresses from DHCP: the offer needs no root path, the target is the
// one configured, and the lease is not stored.
TEST_F(DhcpTarget, TheLeaseAloneServesAConfiguredTarget) {
  ASSERT_EQ(Run("ip addr add " + std::string(kLinux) + "/24 dev " + Tap), 0);
  StartTarget();
  Bytes Stored = StoreAttempt(IP_MODE_IP4, false);
  auto Server = StartDnsmasq(Tap, "a", "10.77.0.100,10.77.0.150,255.255.255.0,1h", "--port=0");
  CommandRun Run = Shell("map -r\\ntype fs1:\\\\hello.txt\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("hello over iSCSI"), std::string::npos) << Run.Output;
  Bytes After = Read(u"Attempt 1", gIScsiInitiatorNameVariableGuid);
  ASSERT_EQ(After.size(), Stored.size());
  ForgetStartState(&After);
  ForgetStartState(&Stored);
  EXPECT_TRUE(After == Stored) << "Attempt 1 was rewritten with the lease";
}

// kest connects the driver once, as a boot does: an attempt that gets its lease but cannot log
// in asks DHCP once and tries its login once before the shell comes up.
TEST_F(DhcpTarget, AFailedAttemptAsksDhcpOnce) {
  ASSERT_EQ(Run("ip addr add " + std::string(kLinux) + "/24 dev " + Tap), 0);
  StartTarget();
  StoreAttempt(IP_MODE_IP4, false);
  Target.reset();  // nothing listens on the attempt's port: its login is refused at once
  auto Server = StartDnsmasq(Tap, "a", "10.77.0.100,10.77.0.150,255.255.255.0,1h", "--port=0");
  CommandRun Run = Shell("echo ready\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  ASSERT_NE(Run.Output.find("ready"), std::string::npos) << Run.Output;
  Server.reset();
  std::ifstream File(Scratch("dnsmasq-a.log"));
  std::string Log((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Count(Log, "DHCPDISCOVER("), 1u) << Log;
  EXPECT_EQ(Count(Run.Output, "attempt 1 failed to log in"), 1u) << Run.Output;
}

// Autoconfigure tries IPv4 first: DHCPv4 with the root path, the address read as IPv4.
TEST_F(DhcpTarget, AutoconfigureLogsInOverIpv4) {
  ASSERT_EQ(Run("ip addr add " + std::string(kLinux) + "/24 dev " + Tap), 0);
  StartTarget();
  StoreAttempt(IP_MODE_AUTOCONFIG);
  std::string RootPath = "iscsi:" + std::string(kLinux) + "::" + std::to_string(Target->Port()) +
                         ":1:iqn.2026-12.org.kest:disk";
  auto Server = StartDnsmasq(Tap, "a", "10.77.0.100,10.77.0.150,255.255.255.0,1h",
                             "--port=0 --dhcp-option=17," + RootPath);
  CommandRun Run = Shell("map -r\\ntype fs1:\\\\hello.txt\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("/IPv4(" + std::string(kLinux) + ":" + std::to_string(Target->Port())),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("hello over iSCSI"), std::string::npos) << Run.Output;
}

TEST_F(DhcpTarget, AHostNameTheNameServerDoesNotKnowIsNotFound) {
  ASSERT_EQ(Run("ip addr add " + std::string(kLinux) + "/24 dev " + Tap), 0);
  StartTarget();
  StoreAttempt();
  auto Server =
      StartDnsmasq(Tap, "a", "10.77.0.100,10.77.0.150,255.255.255.0,1h",
                   "--port=53 --local=/kest.test/ --dhcp-option=6," + std::string(kLinux) +
                       " --dhcp-option=17,iscsi:nowhere.kest.test::::iqn.2026-12.org.kest:disk");
  CommandRun Run = Shell("map -r\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output.find("FS1:"), std::string::npos) << Run.Output;
  // The look-up's own answer, not a shortage of memory.
  EXPECT_NE(Run.Output.find("attempt 1 failed to log in: Not Found"), std::string::npos)
      << Run.Output;
}

TEST_F(DhcpTarget, AnOfferWithoutARootPathIsPassedOver) {
  // Two DHCP servers on one segment: a bridge with kest's TAP and a veth pair. The one on the
  // veth answers at once without a root path; the bridge's answers a second later with one.
  std::string Bridge = "kisb" + std::to_string(getpid() % 100000);
  std::string Near = "kisv" + std::to_string(getpid() % 100000);
  std::string Far = "kisw" + std::to_string(getpid() % 100000);
  ASSERT_EQ(Run("ip link add " + Bridge + " type bridge && ip link set " + Tap + " master " +
                Bridge + " && ip link add " + Near + " type veth peer name " + Far +
                " && ip link set " + Near + " master " + Bridge + " && ip link set " + Bridge +
                " up && ip link set " + Near + " up && ip link set " + Far + " up && ip addr add " +
                kLinux + "/24 dev " + Bridge + " && ip addr add 10.77.0.2/24 dev " + Far),
            0);
  StartTarget();
  StoreAttempt();
  auto Plain = StartDnsmasq(Far, "a", "10.77.0.100,10.77.0.119,255.255.255.0,1h", "--port=0");
  std::string RootPath = "iscsi:" + std::string(kLinux) + "::" + std::to_string(Target->Port()) +
                         ":1:iqn.2026-12.org.kest:disk";
  auto Booting = StartDnsmasq(Bridge, "b", "10.77.0.200,10.77.0.219,255.255.255.0,1h",
                              "--port=0 --dhcp-reply-delay=1 --dhcp-option=17," + RootPath);
  CommandRun Run = Shell("map -r\\ntype fs1:\\\\hello.txt\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("hello over iSCSI"), std::string::npos) << Run.Output;
  std::ifstream FileB(Leases("b"));
  std::string LeaseB((std::istreambuf_iterator<char>(FileB)), std::istreambuf_iterator<char>());
  EXPECT_NE(LeaseB.find(kFirstNicMac), std::string::npos) << LeaseB;
  std::ifstream FileA(Leases("a"));
  std::string LeaseA((std::istreambuf_iterator<char>(FileA)), std::istreambuf_iterator<char>());
  EXPECT_EQ(LeaseA.find(kFirstNicMac), std::string::npos) << LeaseA;
}

// IPv6: the target from the boot file URL of a DHCPv6 reply, its host name looked up at the
// name server that came with it.
TEST_F(DhcpTarget, ABootFileUrlOverIpv6LogsIn) {
  ASSERT_EQ(Run("ip addr add fd00:77::1/64 dev " + Tap), 0);
  StartTarget("[fd00:77::1]");
  StoreAttempt(IP_MODE_IP6);
  std::string Url = "iscsi:storage6.kest.test::" + std::to_string(Target->Port()) +
                    ":1:iqn.2026-12.org.kest:disk";
  auto Server = StartDnsmasq(Tap, "a", "::,constructor:" + Tap + ",ra-stateless",
                             "--port=53 --local=/kest.test/ --host-record=storage6.kest.test,"
                             "fd00:77::1 --dhcp-option=option6:dns-server,[fd00:77::1] "
                             "--dhcp-option=option6:bootfile-url," +
                                 Url,
                             "547");
  CommandRun Run = Shell("map -r\\ntype fs1:\\\\hello.txt\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  size_t Map = Run.Output.find("FS1:");
  ASSERT_NE(Map, std::string::npos) << Run.Output;
  // The name was looked up at dnsmasq: the connection runs to its IPv6 address.
  EXPECT_NE(Run.Output.find("/IPv6([fd00:77::1]:" + std::to_string(Target->Port()) + ")", Map),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("hello over iSCSI"), std::string::npos) << Run.Output;
}

}  // namespace
