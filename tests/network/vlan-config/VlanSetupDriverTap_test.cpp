// A VLAN added on VlanSetupDriver's page against a host on that VLAN, over a TAP device in a
// network namespace this test makes: tshark on the TAP device sees our frames tagged with the
// VLAN's id and priority, and the host answers our ping and is answered. The host is scapy's
// (vlan_peer.py): this machine's kernel has no 802.1Q devices for Linux's own stack to be it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Protocol/Ip4.h"
#include "tests/network/vlan-config/VlanPageSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
constexpr char kDown[] = "\x1b[B";
constexpr char kEscape[] = "\x1b";

VOID EFIAPI NoNotify(EFI_EVENT, VOID *) {}

class VlanPageOnTap : public testing::Test {
 protected:
  void SetUp() override {
    // A namespace of our own; the devices' names and the scratch file are this process's too.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0)
        << "cannot make a network namespace (" << std::strerror(errno)
        << "): the TAP tests need root or CAP_NET_ADMIN";
    ASSERT_TRUE(Page.Start("tap:" + Tap)) << Page.Error;
    ASSERT_TRUE(Page.StartVlanDriver()) << Page.Error;
    ASSERT_EQ(Shell("ip link set lo up && ip link set " + Tap + " up"), 0);
  }
  void TearDown() override { std::filesystem::remove_all(Scratch); }

  static int Shell(const std::string &Command) { return std::system(Command.c_str()); }

  // One echo request from the VLAN's IPv4 to Destination; TRUE when the reply came.
  bool Ping(EFI_HANDLE Nic, const EFI_IPv4_ADDRESS &Destination) {
    dxe::Platform &Host = Page.Host();
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    EFI_HANDLE Child = nullptr;
    EFI_IP4_PROTOCOL *Ip4 = nullptr;
    if (EFI_ERROR(Host.BootServices()->HandleProtocol(
            Nic, const_cast<EFI_GUID *>(&gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Binding)) ||
        EFI_ERROR(Binding->CreateChild(Binding, &Child)) ||
        EFI_ERROR(Host.BootServices()->HandleProtocol(
            Child, const_cast<EFI_GUID *>(&gEfiIp4ProtocolGuid), (VOID **)&Ip4))) {
      return false;
    }
    EFI_IP4_CONFIG_DATA Config = {};
    Config.DefaultProtocol = 1;
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 64;
    bool Answered = false;
    if (!EFI_ERROR(Ip4->Configure(Ip4, &Config))) {
      // Echo request, identifier 0x4B45, sequence 1, 16 bytes of data.
      std::vector<UINT8> Echo = {8, 0, 0, 0, 0x4B, 0x45, 0, 1};
      for (UINT8 Byte = 0; Byte < 16; Byte++) Echo.push_back(Byte);
      UINT32 Sum = 0;
      for (size_t At = 0; At < Echo.size(); At += 2) Sum += Echo[At] << 8 | Echo[At + 1];
      while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
      Echo[2] = UINT8(~Sum >> 8);
      Echo[3] = UINT8(~Sum);
      EFI_IP4_TRANSMIT_DATA TxData = {};
      TxData.DestinationAddress = Destination;
      TxData.TotalDataLength = UINT32(Echo.size());
      TxData.FragmentCount = 1;
      TxData.FragmentTable[0] = {UINT32(Echo.size()), Echo.data()};
      EFI_IP4_COMPLETION_TOKEN Rx = {}, Tx = {};
      Rx.Status = EFI_NOT_READY;
      Tx.Status = EFI_NOT_READY;
      Tx.Packet.TxData = &TxData;
      (void)Host.Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr, nullptr,
                                    &Rx.Event);
      (void)Host.Events.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr, nullptr,
                                    &Tx.Event);
      if (!EFI_ERROR(Ip4->Receive(Ip4, &Rx)) && !EFI_ERROR(Ip4->Transmit(Ip4, &Tx))) {
        Page.RunUntil([&] { return Rx.Status != EFI_NOT_READY && Tx.Status != EFI_NOT_READY; });
        EFI_IP4_RECEIVE_DATA *Reply = Rx.Packet.RxData;
        Answered = Rx.Status == EFI_SUCCESS && Reply != nullptr && Reply->FragmentCount > 0 &&
                   static_cast<UINT8 *>(Reply->FragmentTable[0].FragmentBuffer)[0] == 0;
        if (Reply != nullptr) (void)Host.Events.SignalEvent(Reply->RecycleSignal);
      }
      (void)Ip4->Cancel(Ip4, nullptr);
      (void)Host.Events.CloseEvent(Rx.Event);
      (void)Host.Events.CloseEvent(Tx.Event);
    }
    (void)Binding->DestroyChild(Binding, Child);
    return Answered;
  }

  std::string Tap = "kvl" + std::to_string(getpid() % 100000);
  std::string Scratch =
      (std::filesystem::temp_directory_path() / ("kest-vlan-tap-" + std::to_string(getpid())))
          .string();
  VlanPageSession Page;
};

TEST_F(VlanPageOnTap, AVlanAddedOnThePageMeetsItsHostTagged) {
  ASSERT_EQ(
      Page.Session().Browse(
          Page.VlanHii(), {{"the head form", Showing(u"Enter Configuration Menu"), "\r"},
                           {"the configuration form", Showing(u"Add VLAN"),
                            std::string("\r10\r") + kDown + "\r3\r" + kDown + "\r"},
                           {"listed", Showing(u"  VLAN ID:  10, Priority:3"), kEscape},
                           {"the head form again", Showing(u"Enter Configuration Menu"), kEscape}}),
      EFI_SUCCESS);
  EFI_HANDLE Vlan = Page.VlanNic(10);
  ASSERT_NE(Vlan, nullptr);
  Page.Use(Vlan);
  Page.SetStatic("10.0.10.15", "255.255.255.0");
  std::filesystem::create_directories(Scratch);
  std::string Frames = Scratch + "/frames", Errors = Scratch + "/tshark",
              Ready = Scratch + "/ready";

  // tshark on the TAP device, started before the traffic and waited for until it captures; the
  // VLAN's host pings us, then we ping it.
  std::atomic<int> Capture{-1}, Peer{-1};
  std::thread Tshark([&] {
    Capture = Shell("tshark -l -i " + Tap + " -f 'vlan 10 and icmp' -c 6 -a duration:40 " +
                    "-T fields -e vlan.id -e vlan.priority -e ip.src -e icmp.type >" + Frames +
                    " 2>" + Errors);
  });
  std::thread Host([&] {
    Peer = Shell("until grep -q 'Capturing on' " + Errors + " 2>/dev/null; do sleep 0.05; done; " +
                 "/usr/bin/python3 " + KEST_VLAN_PEER + " " + Tap + " 10 3 10.0.10.15 10.0.10.2 " +
                 Ready);
  });
  EXPECT_TRUE(Page.RunUntil([&] { return std::filesystem::exists(Ready) || Peer.load() != -1; },
                            std::chrono::seconds(40)))
      << "the VLAN's host never got ready";
  EXPECT_TRUE(Ping(Vlan, {{10, 0, 10, 2}})) << "the VLAN's host did not answer our ping";
  Page.RunUntil([&] { return Peer.load() != -1 && Capture.load() != -1; },
                std::chrono::seconds(45));
  Host.join();
  Tshark.join();
  EXPECT_EQ(Peer.load(), 0) << "the VLAN's host saw something wrong (its output is above)";

  // tshark saw each of our frames with VLAN 10 and priority 3, and the host's with VLAN 10.
  std::ifstream Read(Frames);
  std::string Line;
  int Ours = 0, Theirs = 0;
  while (std::getline(Read, Line)) {
    std::istringstream Fields(Line);
    std::string Id, Priority, Source, Type;
    Fields >> Id >> Priority >> Source >> Type;
    EXPECT_EQ(Id, "10") << Line;
    if (Source == "10.0.10.15") {
      EXPECT_EQ(Priority, "3") << Line;
      Ours++;
    } else {
      Theirs++;
    }
  }
  EXPECT_EQ(Ours, 3) << "our two echo replies and our echo request";
  EXPECT_EQ(Theirs, 3) << "the host's two echo requests and its echo reply";
}

}  // namespace
}  // namespace kest::hii::test
