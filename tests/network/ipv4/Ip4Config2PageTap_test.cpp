// The configuration page against Linux's own IPv4 stack, over a TAP device in a network
// namespace this test makes: a static address and gateway typed on the page are what Linux
// meets on the link.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/network/ipv4/Ip4Config2PageSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
std::string Retype(const std::string &Text) { return std::string(16, '\x7f') + Text + "\r"; }
constexpr char kDown[] = "\x1b[B";
constexpr char kEscape[] = "\x1b";

class Ip4ConfigPageOnTap : public testing::Test {
 protected:
  void SetUp() override {
    // A namespace of our own; the device's name is this process's too.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0)
        << "cannot make a network namespace (" << std::strerror(errno)
        << "): the TAP tests need root or CAP_NET_ADMIN";
    ASSERT_TRUE(Page.Start("tap:" + Tap)) << Page.Error;
    ASSERT_EQ(
        Shell("ip link set lo up && ip link set " + Tap + " up && ip addr add 10.0.2.2/24 dev " +
              Tap + " && ip addr add 192.168.77.1/32 dev lo"),
        0);
  }

  static int Shell(const std::string &Command) { return std::system(Command.c_str()); }

  std::string Tap = "kpg" + std::to_string(getpid() % 100000);
  Ip4PageSession Page;
};

TEST_F(Ip4ConfigPageOnTap, LinuxMeetsTheAddressAndGatewayTypedOnThePage) {
  ASSERT_EQ(Page.Address(), "0.0.0.0");
  ASSERT_EQ(
      Page.Session().Browse(
          Page.Hii(),
          {{"the unconfigured page",
            [](const Screen &S) { return Shows(S, u"Configured") && !Shows(S, u"Local IP"); }, " "},
           {"the fields", Showing(u"Local IP Address"), std::string(kDown) + kDown + "\r"},
           {"the address", Showing(u"Please type in your data"), Retype("10.0.2.15")},
           {"the mask", Showing(u"10.0.2.15"), std::string(kDown) + "\r"},
           {"the mask's text", Showing(u"Please type in your data"), Retype("255.255.255.0")},
           {"the gateway", Showing(u"255.255.255.0"), std::string(kDown) + "\r"},
           {"the gateway's text", Showing(u"Please type in your data"), Retype("10.0.2.2")},
           {"save", Showing(u"10.0.2.2 "), std::string(kDown) + kDown + "\r"},
           {"saved", Showing(u"Save Changes and Exit"), kEscape}}),
      EFI_SUCCESS);
  EXPECT_EQ(Page.Address(), "10.0.2.15");
  EXPECT_EQ(Page.RunBeside("ping -c 3 -i 0.2 -W 3 10.0.2.15 >/dev/null"), 0)
      << "Linux's ping got no answer";
  EXPECT_EQ(Shell("ip neigh show 10.0.2.15 dev " + Tap + " | grep -q 52:54:00:12:34:56"), 0)
      << "Linux does not know our MAC address for the page's address";
  // A ping from an address off the link is answered through the page's gateway.
  EXPECT_EQ(Page.RunBeside("ping -c 3 -i 0.2 -W 3 -I 192.168.77.1 10.0.2.15 >/dev/null"), 0)
      << "the answer to an address off the link did not go through the gateway";
}

}  // namespace
}  // namespace kest::hii::test
