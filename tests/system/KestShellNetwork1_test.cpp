// ping and ifconfig through `kest shell`: over --net user, whose gateway leases 10.0.2.15 and
// answers pings; and over a TAP device to Linux in a network namespace this test makes, with
// a static address, fragmented requests and a silent address.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::CommandRun;
using kest::test::RunCommand;

// The text without its empty lines: the listings' blank lines are not what these tests check.
std::string WithoutEmptyLines(const std::string &Text) {
  // Start marks the beginning of the current line and End one past its newline, so a line that is
  // just "\n" has length 1 and is dropped. "a\n\nb\n" gives pieces of length 2, 1 and 2 and comes
  // out as "a\nb\n".
  std::string Out;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    // The check for npos comes first because npos + 1 wraps to 0; a last line without a newline
    // ends at the end of the text instead.
    End = End == std::string::npos ? Text.size() : End + 1;
    if (End - Start > 1) {
      Out.append(Text, Start, End - Start);
    }
    Start = End;
  }
  return Out;
}

// A volume holding one script, run by the shell with the given network.
class Network1 : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the same path, which works because TearDown removes it before the next SetUp.
    Volume = fs::temp_directory_path() / ("kest-network1-" + std::to_string(getpid()));
    fs::create_directories(Volume);
  }
  // GoogleTest calls this even when SetUp or the test body stopped on a fatal failure, so the
  // directory goes in those cases too.
  void TearDown() override { fs::remove_all(Volume); }

  CommandRun RunScript(const std::string &Net, const std::string &Script) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before kest opens it.
    std::ofstream(Volume / "t.nsh", std::ios::binary) << Script;
    // Net and the path go into the command line unquoted, so neither may hold spaces or characters
    // special to the shell. Standard error is merged into Output, and input is empty, so a script
    // must not depend on a key press.
    return RunCommand(std::string(KEST_PROGRAM) + " shell --net " + Net + " --volume " +
                      Volume.string() + " -- -nomap -noversion -exit fs0:\\t.nsh </dev/null 2>&1");
  }

  fs::path Volume;
};

// Pings until one answers (the lease or the neighbour may still be on its way), then goes on.
const char kWaitForTheLink[] =
    "for %a run (1 300)\r\n"
    "  ping -n 1 10.0.2.2 > nul\r\n"
    "  if %lasterror% == 0 then\r\n"
    "    goto up\r\n"
    "  endif\r\n"
    "  stall 20000\r\n"
    "endfor\r\n"
    ":up\r\n";

TEST_F(Network1, ArgumentsAreRefusedWithTheirTexts) {
  CommandRun Run = RunScript("user",
                             "@echo -off\r\n"
                             "ping\r\nping a b\r\nping -n 0 10.0.2.2\r\nping -n 10001 10.0.2.2\r\n"
                             "ping -l 15 10.0.2.2\r\nping -l 32769 10.0.2.2\r\nping 10.0.2\r\n"
                             "ping -x 10.0.2.2\r\nping 169.254.1.1\r\n"
                             "ifconfig\r\nifconfig -l -r\r\nifconfig -c eth0\r\nifconfig -s\r\n"
                             "ifconfig -s eth0\r\nifconfig -l eth9\r\necho %lasterror%\r\n"
                             "ifconfig -s eth9 dhcp\r\necho %lasterror%\r\n"
                             "ifconfig -s eth0 permanent\r\necho %lasterror%\r\n"
                             "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.255\r\n"
                             "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.0\r\n"
                             "ifconfig -s eth0 static 10.0.2.15 255.255.255.0\r\n"
                             "ifconfig -s eth0 static 10.0.2.x 255.255.255.0 10.0.2.2\r\n");
  // The whole output is compared, so an extra message or a changed order fails too. Both sides
  // lose their empty lines, which lets the expected text keep the blank lines around the
  // separator. The statuses are 0x2 for an unknown interface and 0x3 for an unsupported option.
  EXPECT_EQ(
      WithoutEmptyLines(Run.Output),
      WithoutEmptyLines("ping: Too few arguments.\n"
                        "ping: Too many arguments.\n"
                        "ping: Invalid argument - '0'\n"
                        "ping: Invalid argument - '10001'\n"
                        "ping: Invalid argument - '15'\n"
                        "ping: Invalid argument - '32769'\n"
                        "ping: Invalid argument - '10.0.2'\n"
                        "ping: Invalid argument - '-x'\n"
                        "Ping: Require source interface option\n"
                        "Flags lack. Please type 'ifConfig -?' for help info.\n"
                        "ifconfig: Parameters conflict.\n"
                        "The option '-c' is unsupported now.\n"
                        "Lack interface name.\n"
                        "Lack interface config option.\n"
                        "Invalid interface name.\n"
                        "\n-----------------------------------------------------------------\n\n"
                        "0x2\n"
                        "Invalid interface name.\n"
                        "0x2\n"
                        "The option 'PERMANENT' is unsupported now.\n"
                        "0x3\n"
                        "Invalid gateway address: '10.0.2.255'\n"
                        "Invalid gateway address: '10.0.2.0'\n"
                        "Lack interface config option.\n"
                        "Invalid ipv4 address: '10.0.2.x'\n"));
}

// On plain output the listing has every blank line its texts make, as a terminal shows it:
// the separator between blank lines, and the blank line each name and address starts with.
TEST_F(Network1, TheListingKeepsItsBlankLinesOnPlainOutput) {
  // No ifconfig -s comes before the listing, which is why the expected addresses are all 0.0.0.0.
  CommandRun Run = RunScript("user", "@echo -off\r\nifconfig -l eth0\r\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  const std::string Separator(65, '-');
  // The pieces are searched for separately, so what stands between them, such as the media state's
  // value, is left unchecked.
  for (const std::string &Lines : std::vector<std::string>{
           "\n" + Separator + "\n\n\nname         : eth0\nMedia State  :",
           "\nipv4 address : 0.0.0.0\n\nsubnet mask  : 0.0.0.0\n\ndefault gateway: 0.0.0.0\n",
           "\nDNS server   :\n\n" + Separator + "\n\n"}) {
    EXPECT_NE(Run.Output.find(Lines), std::string::npos) << Lines << "\n" << Run.Output;
  }
}

TEST_F(Network1, DhcpLeaseListedAndPingedOverTheUserNetwork) {
  // The wait loop is left at the first ping that sets %lasterror% to 0, or after 300 rounds; both
  // ways lead to the label "up", and the checked pings follow. The IPv6 source is derived from the
  // NIC's MAC 52:54:00:12:34:56: flipping bit 0x02 of the first byte gives 50, and ff:fe goes in
  // the middle, hence fe80::5054:ff:fe12:3456.
  CommandRun Run = RunScript(
      "user", std::string("@echo -off\r\nifconfig -s eth0 dhcp\r\n") + kWaitForTheLink +
                  "ping -n 3 10.0.2.2\r\necho %lasterror%\r\n"
                  "ifconfig -l eth0\r\n"
                  "ping -_ip6 -n 2 -s fe80::5054:ff:fe12:3456 fe80::5055:aff:fe00:202\r\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  // Times differ from run to run, so they are matched as digits, while counts, sequence numbers
  // and the final status are fixed. The raw output is searched here, so the blank lines before the
  // totals count.
  std::regex Ping(
      "Ping 10\\.0\\.2\\.2 16 data bytes\\.\n"
      "16 bytes from 10\\.0\\.2\\.2 : icmp_seq=1 ttl=64 time[0-9]+~[0-9]+ms\n"
      "16 bytes from 10\\.0\\.2\\.2 : icmp_seq=2 ttl=64 time[0-9]+~[0-9]+ms\n"
      "16 bytes from 10\\.0\\.2\\.2 : icmp_seq=3 ttl=64 time[0-9]+~[0-9]+ms\n"
      "\n3 packets transmitted, 3 received, 0% packet loss, time [0-9]+ms\n"
      "\nRtt\\(round trip time\\) min=[0-9]+~[0-9]+ms max=[0-9]+~[0-9]+ms avg=[0-9]+~[0-9]+ms\n"
      "0x0\n");
  EXPECT_TRUE(std::regex_search(Run.Output, Ping)) << Run.Output;
  const std::string kListing =
      "\n-----------------------------------------------------------------\n\n"
      "\nname         : eth0\n"
      "Media State  : Media present\n"
      "policy       : dhcp\n"
      "mac addr     : 52:54:00:12:34:56\n"
      "\nipv4 address : 10.0.2.15\n"
      "\nsubnet mask  : 255.255.255.0\n"
      "\ndefault gateway: 10.0.2.2\n"
      "\n  Routes (2 entries):\n"
      "    Entry[0]\n"
      "     Subnet : 10.0.2.0\n"
      "     Netmask: 255.255.255.0\n"
      "     Gateway: 0.0.0.0\n"
      "    Entry[1]\n"
      "     Subnet : 0.0.0.0\n"
      "     Netmask: 0.0.0.0\n"
      "     Gateway: 10.0.2.2\n"
      "\nDNS server   :\n"
      "      10.0.2.3\n"
      "\n"
      "\n-----------------------------------------------------------------\n\n";
  // The listing must appear as one unbroken block once empty lines are gone, so an added, missing
  // or reordered line fails.
  EXPECT_NE(WithoutEmptyLines(Run.Output).find(WithoutEmptyLines(kListing)), std::string::npos)
      << Run.Output;
  // ICMPv6 from our link-local address to the gateway's.
  std::regex Ping6(
      "Ping fe80::5055:aff:fe00:202 16 data bytes\\.\n"
      "16 bytes from fe80::5055:aff:fe00:202 : icmp_seq=1 ttl=64 time[0-9]+~[0-9]+ms\n"
      "16 bytes from fe80::5055:aff:fe00:202 : icmp_seq=2 ttl=64 time[0-9]+~[0-9]+ms\n"
      "\n2 packets transmitted, 2 received, 0% packet loss, time [0-9]+ms\n");
  EXPECT_TRUE(std::regex_search(Run.Output, Ping6)) << Run.Output;
}

// Linux in a namespace of this process's own: the TAP device is made there before kest opens
// it, with Linux's address on it.
class Network1Tap : public Network1 {
 protected:
  void SetUp() override {
    // The base goes first so that Volume is set before an assertion below can end SetUp early;
    // TearDown still runs then and needs the path.
    Network1::SetUp();
    // Child processes inherit the namespace, so the ip commands and kest see the same device. The
    // process stays in it after the test, and the next SetUp of this fixture makes a fresh one.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0)
        << "cannot make a network namespace (" << std::strerror(errno)
        << "): the TAP tests need root or CAP_NET_ADMIN";
    // Linux allows 15 characters in an interface name. The remainder has at most five digits, so
    // process 1234567 gives "kping34567", which has 10. The commands below are joined with && so
    // that the first failure makes the whole setup fail.
    Tap = "kping" + std::to_string(getpid() % 100000);
    // Linux's side gets a known MAC and no duplicate-address wait, so that its link-local
    // address fe80::ff:fe00:1 answers as soon as the link is up.
    ASSERT_EQ(std::system(("ip link set lo up && ip tuntap add dev " + Tap +
                           " mode tap && ip link set dev " + Tap +
                           " address 02:00:00:00:00:01 && sysctl -qw net.ipv6.conf." + Tap +
                           ".accept_dad=0 && ip addr add 10.0.2.2/24 dev " + Tap +
                           " && ip link set " + Tap + " up")
                              .c_str()),
              0);
  }
  // Set by SetUp and handed to kest as "tap:" plus this name.
  std::string Tap;
};

TEST_F(Network1Tap, StaticAddressPingsLinuxWithFragmentsAndTimesOutOnASilentAddress) {
  // Linux's MAC 02:00:00:00:00:01 gives the last ping's target: flipping bit 0x02 turns the first
  // byte into 00, and with ff:fe in the middle the address is fe80::ff:fe00:1.
  CommandRun Run = RunScript(
      "tap:" + Tap, std::string("@echo -off\r\n"
                                "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2\r\n"
                                "echo %lasterror%\r\n") +
                        kWaitForTheLink +
                        "ping -n 2 10.0.2.2\r\n"
                        "ping -n 2 -l 32768 10.0.2.2\r\n"
                        "ping -n 1 10.0.2.77\r\n"
                        "echo %lasterror%\r\n"
                        "ping -_ip6 -n 2 -s fe80::5054:ff:fe12:3456 fe80::ff:fe00:1\r\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix:
  // ifconfig printed nothing before its status 0x0.
  EXPECT_EQ(Run.Output.rfind("0x0\n", 0), 0u) << Run.Output;
  // Linux's replies carry its own time to live.
  std::regex Small(
      "Ping 10\\.0\\.2\\.2 16 data bytes\\.\n"
      "16 bytes from 10\\.0\\.2\\.2 : icmp_seq=1 ttl=64 time[0-9]+~[0-9]+ms\n"
      "16 bytes from 10\\.0\\.2\\.2 : icmp_seq=2 ttl=64 time[0-9]+~[0-9]+ms\n"
      "\n2 packets transmitted, 2 received, 0% packet loss, time [0-9]+ms\n");
  EXPECT_TRUE(std::regex_search(Run.Output, Small)) << Run.Output;
  // The 32768 data bytes and the 8-byte ICMP header make 32776 bytes. At the usual MTU of 1500 a
  // fragment carries 1480 of them, so a request takes 23 fragments, and a reply of full size shows
  // that both directions were reassembled.
  std::regex Large(
      "Ping 10\\.0\\.2\\.2 32768 data bytes\\.\n"
      "32768 bytes from 10\\.0\\.2\\.2 : icmp_seq=1 ttl=64 time[0-9]+~[0-9]+ms\n"
      "32768 bytes from 10\\.0\\.2\\.2 : icmp_seq=2 ttl=64 time[0-9]+~[0-9]+ms\n"
      "\n2 packets transmitted, 2 received, 0% packet loss, time [0-9]+ms\n");
  EXPECT_TRUE(std::regex_search(Run.Output, Large)) << Run.Output;
  EXPECT_NE(Run.Output.find("Ping 10.0.2.77 16 data bytes.\n"
                            "Echo request sequence 1 timeout.\n"
                            "\n1 packets transmitted, 0 received, 100% packet loss, time 0ms\n"
                            "0x0\n"),
            std::string::npos)
      << Run.Output;
  // ICMPv6 to Linux's link-local address; Linux's hop limit is 64.
  std::regex Ping6(
      "Ping fe80::ff:fe00:1 16 data bytes\\.\n"
      "16 bytes from fe80::ff:fe00:1 : icmp_seq=1 ttl=64 time[0-9]+~[0-9]+ms\n"
      "16 bytes from fe80::ff:fe00:1 : icmp_seq=2 ttl=64 time[0-9]+~[0-9]+ms\n"
      "\n2 packets transmitted, 2 received, 0% packet loss, time [0-9]+ms\n");
  EXPECT_TRUE(std::regex_search(Run.Output, Ping6)) << Run.Output;
}

}  // namespace
