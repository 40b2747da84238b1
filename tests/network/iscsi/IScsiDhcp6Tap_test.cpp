// The DHCPv6 information request of an attempt against dnsmasq, over a TAP device in a network
// namespace of the test's own: the boot file URL names the target, the name servers and the
// DHCP server come with it; a reply the driver refuses leaves the attempt as it was.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "network/iscsi/IScsiDhcp.h"
#include "network/iscsi/IScsiMisc.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"

namespace {

using kest::test::IScsiLoginMachine;

// TRUE selects the IPv6 form. Narrowing each CHAR16 to char loses nothing, since address text is
// plain ASCII.
std::string Text(EFI_IP_ADDRESS Ip) {
  CHAR16 Wide[ISCSI_IP_TEXT_LENGTH];
  IScsiIpToString(&Ip, TRUE, Wide);
  std::string Out;
  for (const CHAR16 *Cursor = Wide; *Cursor != 0; Cursor++) {
    Out.push_back(static_cast<char>(*Cursor));
  }
  return Out;
}

// Each test calls Serve first, then runs the request on Machine's NIC with a record from Attempt.
// The TAP, Machine and dnsmasq all belong to the one namespace that SetUp enters.
class Dhcp6Server : public testing::Test {
 protected:
  void SetUp() override {
    // Child processes inherit the namespace, so the ip, dnsmasq and ss commands started later all
    // act inside it.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0)
        << "cannot make a network namespace (" << std::strerror(errno)
        << "): the TAP tests need root or CAP_NET_ADMIN";
    // Linux allows 15 characters in an interface name. The remainder keeps this one to nine at
    // most: process 1234567 gives kis634567.
    Tap = "kis6" + std::to_string(getpid() % 100000);
    // No duplicate-address wait: dnsmasq answers from the link-local address at once.
    ASSERT_EQ(std::system(("ip link set lo up && ip tuntap add dev " + Tap +
                           " mode tap && sysctl -qw net.ipv6.conf." + Tap +
                           ".accept_dad=0 && ip link set " + Tap + " up && ip addr add " +
                           "fd00:77::1/64 dev " + Tap)
                              .c_str()),
              0);
    // The machine attaches to the TAP by name, so the interface has to exist and be up by now.
    Machine = std::make_unique<IScsiLoginMachine>("tap:" + Tap);
  }
  void TearDown() override {
    Machine.reset();
    // Pid_ is still -1 when Serve never ran, and kill with -1 would signal every process it may
    // reach.
    if (Pid_ > 0) {
      kill(Pid_, SIGTERM);
      waitpid(Pid_, nullptr, 0);
    }
    std::error_code Ignored;
    std::filesystem::remove(Log(), Ignored);
  }
  std::filesystem::path Log() const {
    return std::filesystem::temp_directory_path() /
           ("kest-iscsi-dhcp6-" + std::to_string(getpid()) + ".log");
  }

  // dnsmasq answering information requests on the TAP with Options.
  void Serve(const std::string &Options) {
    // The exec replaces the shell with dnsmasq, so Pid_ is dnsmasq itself and TearDown's SIGTERM
    // reaches it. Port 0 turns its DNS service off.
    std::string Command =
        "exec dnsmasq --no-daemon --conf-file=/dev/null --no-hosts --no-resolv "
        "--port=0 --bind-interfaces --interface=" +
        Tap + " --dhcp-range=::,constructor:" + Tap +
        ",ra-stateless --pid-file= --log-dhcp --log-facility=" + Log().string() + " " + Options;
    Pid_ = fork();
    if (Pid_ == 0) {
      // This setting survives execl, so dnsmasq does not outlive a test that is killed before
      // TearDown.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl("/bin/sh", "sh", "-c", Command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // 2000 tries with 5 ms pauses wait at least 10 seconds before the test fails.
    for (int Tries = 0; Tries < 2000; Tries++) {
      if (std::system("ss -Hlun 'sport = :547' | grep -q 547") == 0) {
        return;
      }
      usleep(5000);
    }
    ADD_FAILURE() << "dnsmasq does not listen for DHCPv6";
  }

  ISCSI_ATTEMPT_RECORD Attempt() {
    ISCSI_ATTEMPT_RECORD Record;
    IScsiDefaultAttempt(1, &Record);
    Record.IpMode = IP_MODE_IP6;
    Record.InitiatorInfoFromDhcp = TRUE;
    Record.TargetInfoFromDhcp = TRUE;
    // A name unlike the one in the boot file URL shows whether a reply was written to the record.
    std::strcpy(Record.TargetName, "iqn.2026-12.org.kest:earlier");
    return Record;
  }

  std::string Tap;
  std::unique_ptr<IScsiLoginMachine> Machine;
  pid_t Pid_ = -1;
};

TEST_F(Dhcp6Server, TheBootFileUrlNamesTheTarget) {
  Serve(
      "--dhcp-option=option6:dns-server,[fd00:77::53],[fd00:77::54] "
      "--dhcp-option=option6:bootfile-url,iscsi:[fd00:77::1]::3261:4752-3A4F:"
      "IQN.2026-12.org.kest:disk");
  ISCSI_ATTEMPT_RECORD Record = Attempt();
  ASSERT_EQ(IScsiRunDhcp6(Machine->Image, Machine->Nic, &Record), EFI_SUCCESS);
  EXPECT_FALSE(Record.DnsMode);
  EXPECT_EQ(Text(Record.TargetIp), "fd00:77::1");
  EXPECT_EQ(+Record.TargetPort, 3261);
  // The URL's 4752-3A4F fills the first four bytes; the initializer leaves the other four zero,
  // and all eight are compared.
  const UINT8 Lun[8] = {0x47, 0x52, 0x3A, 0x4F};
  EXPECT_EQ(std::memcmp(Record.BootLun, Lun, 8), 0);
  // The URL spells the prefix IQN in capitals, while the record holds it in lower case.
  EXPECT_STREQ(Record.TargetName, "iqn.2026-12.org.kest:disk");
  EXPECT_EQ(Text(Record.PrimaryDns), "fd00:77::53");
  EXPECT_EQ(Text(Record.SecondaryDns), "fd00:77::54");
}

TEST_F(Dhcp6Server, AReplyWithoutABootFileUrlLeavesTheAttempt) {
  Serve("--dhcp-option=option6:dns-server,[fd00:77::53]");
  ISCSI_ATTEMPT_RECORD Record = Attempt();
  EXPECT_EQ(IScsiRunDhcp6(Machine->Image, Machine->Nic, &Record), EFI_TIMEOUT);
  EXPECT_STREQ(Record.TargetName, "iqn.2026-12.org.kest:earlier");
  // The refused reply did carry a name server, so the unspecified address here shows that none of
  // it was kept.
  EXPECT_EQ(Text(Record.PrimaryDns), "::");
  // Without TargetInfoFromDhcp nothing is asked.
  Record.TargetInfoFromDhcp = FALSE;
  // The same dnsmasq is still running, so a request would time out as above; success means none
  // was needed.
  EXPECT_EQ(IScsiRunDhcp6(Machine->Image, Machine->Nic, &Record), EFI_SUCCESS);
}

}  // namespace
