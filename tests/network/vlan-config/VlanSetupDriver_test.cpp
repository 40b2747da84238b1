// VlanSetupDriver on the host platform, over the host NIC's VLAN configuration protocol: its page
// walked through the form browser by a scripted user, its store, and its binding's start and
// stop.
#include <gtest/gtest.h>

#include <string>

#include "Protocol/DriverBinding.h"
#include "Protocol/HiiConfigAccess.h"
#include "tests/network/vlan-config/VlanPageSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;

constexpr char kDown[] = "\x1b[B";
constexpr char kEscape[] = "\x1b";

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
auto NotShowing(std::u16string Text) {
  return [Text](const Screen &S) { return !Shows(S, Text); };
}
std::string Down(int Count) {
  std::string Keys;
  while (Count-- > 0) Keys += kDown;
  return Keys;
}

// The statements of the configuration form, from the VLAN ID at the top.
constexpr int kPriority = 1, kAdd = 2, kFirstListed = 3;

class VlanPage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Page.Start()) << Page.Error;
    ASSERT_TRUE(Page.StartVlanDriver()) << Page.Error;
  }

  // Steps that enter the configuration form, add a VLAN and leave the page.
  std::vector<BrowserSession::Step> AddOnThePage(UINT16 Id, UINT8 Priority, std::u16string Listed) {
    return {{"the head form", Showing(u"Enter Configuration Menu"), "\r"},
            {"the configuration form", Showing(u"Add VLAN"),
             "\r" + std::to_string(Id) + "\r" + Down(kPriority) + "\r" + std::to_string(Priority) +
                 "\r" + Down(kAdd - kPriority) + "\r"},
            {"listed", Showing(Listed), kEscape},
            {"the head form again", Showing(u"Enter Configuration Menu"), kEscape}};
  }

  VlanPageSession Page;
};

// The list's text, the protocol's VLANs, and the child NIC with its own IPv4 page: adding an id
// that exists updates its priority.
TEST_F(VlanPage, AVlanAddedOnThePageIsListedAndAnExistingOneUpdated) {
  ASSERT_NE(Page.VlanHii(), nullptr);
  ASSERT_EQ(
      Page.Session().Browse(Page.VlanHii(), AddOnThePage(5, 3, u"  VLAN ID:   5, Priority:3")),
      EFI_SUCCESS);
  EXPECT_EQ(Page.Vlans(), (std::vector<std::pair<UINT16, UINT8>>{{5, 3}}));
  EFI_HANDLE Child = Page.VlanNic(5);
  ASSERT_NE(Child, nullptr);
  // The page connected the new VLAN: IPv4 runs on it and publishes its page with the VLAN's MAC.
  Page.Use(Child);
  EXPECT_EQ(Page.String(5), u"MAC:525400123456\\0005");
  Page.Use(Page.Network().Handle(0));

  ASSERT_EQ(
      Page.Session().Browse(Page.VlanHii(), AddOnThePage(5, 6, u"  VLAN ID:   5, Priority:6")),
      EFI_SUCCESS);
  EXPECT_EQ(Page.Vlans(), (std::vector<std::pair<UINT16, UINT8>>{{5, 6}}));
  EXPECT_EQ(Page.VlanString(3), u"VLAN Configuration (MAC:525400123456)");
  EXPECT_EQ(Page.VlanString(5), u"VLAN Configuration (MAC:525400123456)");
}

// The ids past the form's bounds are not taken: the number keeps its old value.
TEST_F(VlanPage, TheFormRefusesAnIdOrPriorityPastItsBound) {
  ASSERT_EQ(
      Page.Session().Browse(
          Page.VlanHii(), {{"the head form", Showing(u"Enter Configuration Menu"), "\r"},
                           {"the configuration form", Showing(u"Add VLAN"), "\r4095\r"},
                           {"the id", Showing(u"Add VLAN"), Down(kPriority) + "\r8\r"},
                           {"the priority", Showing(u"Add VLAN"), Down(kAdd - kPriority) + "\r"},
                           {"added", Showing(u"  VLAN ID:"), kEscape},
                           {"the head form again", Showing(u"Enter Configuration Menu"), kEscape}}),
      EFI_SUCCESS);
  std::vector<std::pair<UINT16, UINT8>> Vlans = Page.Vlans();
  ASSERT_EQ(Vlans.size(), 1u);
  EXPECT_LE(Vlans[0].first, 4094);
  EXPECT_LE(Vlans[0].second, 7);
}

// Selecting every VLAN and removing them: the protocol has none, their child NICs are gone and
// the controller is connected again (its untagged IPv4 is still there).
TEST_F(VlanPage, RemovingTheSelectedVlansEmptiesTheList) {
  EFI_VLAN_CONFIG_PROTOCOL *Config = Page.VlanConfig();
  ASSERT_EQ(Config->Set(Config, 7, 0), EFI_SUCCESS);
  ASSERT_EQ(Config->Set(Config, 9, 1), EFI_SUCCESS);
  ASSERT_EQ(
      Page.Session().Browse(
          Page.VlanHii(), {{"the head form", Showing(u"Enter Configuration Menu"), "\r"},
                           {"the list", Showing(u"  VLAN ID:   9, Priority:1"),
                            Down(kFirstListed) + " " + Down(1) + " " + Down(1) + "\r"},
                           {"emptied", NotShowing(u"  VLAN ID:"), kEscape},
                           {"the head form again", Showing(u"Enter Configuration Menu"), kEscape}}),
      EFI_SUCCESS);
  EXPECT_TRUE(Page.Vlans().empty());
  EXPECT_EQ(Page.VlanNic(7), nullptr);
  EXPECT_EQ(Page.VlanNic(9), nullptr);
  EXPECT_EQ(Page.Address(), "0.0.0.0");  // the untagged service answers
}

[[nodiscard]] EFI_STATUS EFIAPI RefuseSet(EFI_VLAN_CONFIG_PROTOCOL *, UINT16, UINT8) {
  return EFI_OUT_OF_RESOURCES;
}
[[nodiscard]] EFI_STATUS EFIAPI RefuseRemove(EFI_VLAN_CONFIG_PROTOCOL *, UINT16) {
  return EFI_ACCESS_DENIED;
}

// A failure of the VLAN protocol is shown and returned, not taken for success.
TEST_F(VlanPage, FailuresOfTheVlanProtocolAreReported) {
  EFI_VLAN_CONFIG_PROTOCOL *Config = Page.VlanConfig();
  ASSERT_EQ(Config->Set(Config, 8, 0), EFI_SUCCESS);
  EFI_VLAN_CONFIG_PROTOCOL Saved = *Config;
  Config->Set = RefuseSet;
  Config->Remove = RefuseRemove;
  ASSERT_EQ(Page.Session().Browse(
                Page.VlanHii(),
                {{"the head form", Showing(u"Enter Configuration Menu"), "\r"},
                 {"the configuration form", Showing(u"  VLAN ID:   8, Priority:0"),
                  "\r20\r" + Down(kAdd) + "\r"},
                 {"the add refused", Showing(u"Adding VLAN 20 failed: Out of Resources"), "\r"},
                 {"select", NotShowing(u"Adding VLAN"), Down(1) + " " + Down(1) + "\r"},
                 {"the removal refused", Showing(u"Removing VLAN 8 failed: Access Denied"), "\r"},
                 {"still listed", NotShowing(u"Removing VLAN"), kEscape},
                 {"the head form again", Showing(u"Enter Configuration Menu"), kEscape}}),
            EFI_SUCCESS);
  *Config = Saved;
  EXPECT_EQ(Page.Vlans(), (std::vector<std::pair<UINT16, UINT8>>{{8, 0}}));
}

// Entering the list again and again rewrites its strings instead of adding new ones.
TEST_F(VlanPage, RefreshingTheListAddsNoStrings) {
  EFI_VLAN_CONFIG_PROTOCOL *Config = Page.VlanConfig();
  ASSERT_EQ(Config->Set(Config, 1, 0), EFI_SUCCESS);
  ASSERT_EQ(Config->Set(Config, 2, 0), EFI_SUCCESS);
  std::vector<BrowserSession::Step> Steps;
  for (int Round = 0; Round < 3; Round++) {
    Steps.push_back({"the head form", Showing(u"Enter Configuration Menu"), "\r"});
    Steps.push_back({"the list", Showing(u"  VLAN ID:   2, Priority:0"), kEscape});
  }
  Steps.push_back({"the head form at last", Showing(u"Enter Configuration Menu"), kEscape});
  ASSERT_EQ(Page.Session().Browse(Page.VlanHii(), Steps), EFI_SUCCESS);
  // The 19 strings of the page and one per listed VLAN.
  EXPECT_EQ(Page.VlanString(20), u"  VLAN ID:   1, Priority:0");
  EXPECT_EQ(Page.VlanString(21), u"  VLAN ID:   2, Priority:0");
  EXPECT_EQ(Page.VlanString(22), u"?");
}

// The store is reported as zeros and nothing routed to it is kept; other stores are not its.
TEST_F(VlanPage, TheStoreIsAlwaysZeroAndKeepsNothing) {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Page.VlanAccess();
  ASSERT_NE(Access, nullptr);
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  std::u16string Text = Results;
  Page.Free(Results);
  size_t Value = Text.find(u"&OFFSET=0&WIDTH=0000000000000068&VALUE=");
  ASSERT_NE(Value, std::u16string::npos) << std::string(Text.begin(), Text.end());
  EXPECT_EQ(Text.substr(Value + 39), std::u16string(208, u'0'));

  std::u16string Routed = Text.substr(0, Value) + u"&OFFSET=0&WIDTH=0002&VALUE=000a";
  ASSERT_EQ(Access->RouteConfig(Access, Routed.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, Routed.c_str() + Routed.size());
  EXPECT_TRUE(Page.Vlans().empty());
  const CHAR16 Other[] = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=00";
  EXPECT_EQ(Access->RouteConfig(Access, Other, &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Access->ExtractConfig(Access, Other, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_RETRIEVE, 1, 0, nullptr, nullptr),
            EFI_UNSUPPORTED);
}

// Stopping takes the page away and frees what Start made: a stop and start again leave the
// pool as it was; a second start on a served controller is refused.
TEST_F(VlanPage, StopFreesWhatStartMade) {
  dxe::Platform &Host = Page.Host();
  EFI_HANDLE Nic = Page.Network().Handle(0);
  EFI_HANDLE Drivers[] = {Page.VlanDriver(), nullptr};
  ASSERT_EQ(Host.Handles.DisconnectController(Nic, Page.VlanDriver(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Page.VlanHii(), nullptr);
  UINTN Stopped = Host.Memory.PoolBytesInUse();
  for (int Round = 0; Round < 2; Round++) {
    ASSERT_EQ(Host.Handles.ConnectController(Nic, Drivers, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_NE(Page.VlanHii(), nullptr);
    ASSERT_EQ(Host.Handles.DisconnectController(Nic, Page.VlanDriver(), nullptr), EFI_SUCCESS);
  }
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), Stopped);
  ASSERT_EQ(Host.Handles.ConnectController(Nic, Drivers, nullptr, FALSE), EFI_SUCCESS);
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(Host.BootServices()->HandleProtocol(
                Page.VlanDriver(), const_cast<EFI_GUID *>(&gEfiDriverBindingProtocolGuid),
                (VOID **)&Binding),
            EFI_SUCCESS);
  EXPECT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_ALREADY_STARTED);
}

}  // namespace
}  // namespace kest::hii::test
