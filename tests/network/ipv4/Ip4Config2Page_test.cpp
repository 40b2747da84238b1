// The "IPv4 Network Configuration" page of Ipv4StackDriver, started from its shared object on
// the host platform: its store read and written through the configuration routing, and the page
// walked through the form browser and FormDisplayDriver by a scripted user.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/Ip4Config2.h"
#include "tests/host/hii/BrowserSession.h"
#include "tests/network/ipv4/Ip4Config2PageSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;

// The store's layout.
constexpr size_t kStoreSize = 608;
constexpr size_t kAddressAt = 2, kMaskAt = 34, kGatewayAt = 66, kDnsAt = 98;

std::u16string TextAt(const std::vector<UINT8> &Block, size_t Offset, size_t Characters) {
  std::u16string Text;
  for (size_t Index = 0; Index < Characters; Index++) {
    char16_t C = char16_t(Block[Offset + 2 * Index] | Block[Offset + 2 * Index + 1] << 8);
    if (C == 0) break;
    Text += C;
  }
  return Text;
}

class Ip4ConfigPage : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Page.Start()) << Page.Error; }

  // The store as the routing extracts it for the page's whole block, in bytes.
  std::vector<UINT8> Extracted(std::u16string *Results = nullptr) {
    EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Page.Routing();
    std::u16string Request = Page.Header() + u"&OFFSET=0&WIDTH=0260";
    EFI_STRING Progress = nullptr, Found = nullptr;
    EXPECT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Found), EFI_SUCCESS);
    if (Found == nullptr) return {};
    if (Results != nullptr) *Results = Found;
    std::vector<UINT8> Block(kStoreSize);
    UINTN Size = Block.size();
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Found, Block.data(), &Size, &Progress), EFI_SUCCESS);
    Page.Free(Found);
    return Block;
  }

  Ip4PageSession Page;
};

// What the store shows for each kind of configuration; a DNS list longer than the field holds
// is cut after the last whole address that fits.
TEST_F(Ip4ConfigPage, TheStoreShowsTheConfiguration) {
  std::vector<std::string> ManyServers;
  std::string ManyText;
  for (int Index = 0; Index < 17; Index++) {
    ManyServers.push_back("192.168.100." + std::to_string(100 + Index));
    if (Index < 15) ManyText += (Index ? " " : "") + ManyServers.back();
  }
  struct Case {
    const char *Name;
    std::function<void()> Configure;
    UINT8 Configured, Dhcp;
    std::u16string Address, Mask, Gateway, Dns;
  } Cases[] = {
      {"nothing configured", [] {}, 0, 0, u"", u"", u"", u""},
      {"static without a gateway", [&] { Page.SetStatic("10.0.2.15", "255.255.255.0"); }, 1, 0, u"",
       u"", u"", u""},
      {"static with gateway and DNS",
       [&] {
         Page.SetStatic("10.0.2.15", "255.255.255.0", "10.0.2.2");
         Page.SetDns({"10.0.2.3", "8.8.8.8"});
       },
       1, 0, u"10.0.2.15", u"255.255.255.0", u"10.0.2.2", u"10.0.2.3 8.8.8.8"},
      {"seventeen DNS servers",
       [&] {
         Page.SetStatic("10.0.2.15", "255.255.255.0", "10.0.2.2");
         Page.SetDns(ManyServers);
       },
       1, 0, u"10.0.2.15", u"255.255.255.0", u"10.0.2.2",
       std::u16string(ManyText.begin(), ManyText.end())},
      {"DHCP", [&] { Page.SetDhcp(); }, 1, 1, u"", u"", u"", u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(Page.Restart()) << Page.Error;
    C.Configure();
    std::vector<UINT8> Block = Extracted();
    ASSERT_EQ(Block.size(), kStoreSize);
    EXPECT_EQ(Block[0], C.Configured);
    EXPECT_EQ(Block[1], C.Dhcp);
    EXPECT_EQ(TextAt(Block, kAddressAt, 16), C.Address);
    EXPECT_EQ(TextAt(Block, kMaskAt, 16), C.Mask);
    EXPECT_EQ(TextAt(Block, kGatewayAt, 16), C.Gateway);
    EXPECT_EQ(TextAt(Block, kDnsAt, 255), C.Dns);
  }
}

// What ExtractConfig gives back, routed to the page, is applied as it was.
TEST_F(Ip4ConfigPage, AnExtractedConfigurationRoutesBack) {
  Page.SetStatic("10.0.2.15", "255.255.255.0", "10.0.2.2");
  Page.SetDns({"10.0.2.3"});
  std::u16string Results;
  (void)Extracted(&Results);
  ASSERT_FALSE(Results.empty());
  Page.SetStatic("10.1.1.1", "255.255.0.0");
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Page.Routing();
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->RouteConfig(Routing, Results.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Page.Address(), "10.0.2.15");
  EXPECT_EQ(Page.Gateways(), std::vector<std::string>{"10.0.2.2"});
  EXPECT_EQ(Page.Dns(), std::vector<std::string>{"10.0.2.3"});
}

// Requests for another store, or without their arguments, are refused as the interface says.
TEST_F(Ip4ConfigPage, OtherStoresAndMissingArgumentsAreRefused) {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Page.Access();
  EFI_STRING Progress = nullptr, Results = nullptr;
  const CHAR16 Other[] = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=00";
  EXPECT_EQ(Access->ExtractConfig(Access, Other, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Other);
  EXPECT_EQ(Access->ExtractConfig(Access, Other, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->RouteConfig(Access, Other, &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
  // A NULL request is the whole store.
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_NE(std::u16string(Results).find(u"&OFFSET=0&WIDTH=0000000000000260&VALUE="),
            std::u16string::npos);
  Page.Free(Results);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_FORM_OPEN, 0x100, 0, nullptr, nullptr),
            EFI_UNSUPPORTED);
}

// The page is a child of the NIC: its device path is the NIC's with the page's vendor node, and
// its help names the MAC address, as the device manager lists it.
TEST_F(Ip4ConfigPage, ThePageHangsBelowTheNicWithItsMac) {
  std::vector<UINT8> Path = Page.PagePath();
  std::vector<UINT8> Nic = Page.NicPath();
  ASSERT_EQ(Path.size(), Nic.size() + 20);
  EXPECT_TRUE(std::equal(Nic.begin(), Nic.end() - 4, Path.begin()));
  EXPECT_EQ(Path[Nic.size() - 4], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Path[Nic.size() - 3], HW_VENDOR_DP);
  EXPECT_EQ(Page.String(3), u"Configure network parameters. (MAC:525400123456)");
  EXPECT_EQ(Page.String(5), u"MAC:525400123456");
}

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
auto Both(std::function<bool(const Screen &)> A, std::function<bool(const Screen &)> B) {
  return [A, B](const Screen &S) { return A(S) && B(S); };
}

constexpr char kDown[] = "\x1b[B";
constexpr char kEscape[] = "\x1b";
// Clears a text field of the page and types Text.
std::string Retype(const std::string &Text) { return std::string(16, '\x7f') + Text + "\r"; }
std::string Down(int Count) {
  std::string Keys;
  while (Count-- > 0) Keys += kDown;
  return Keys;
}

// A static configuration shown on the page, a new address and gateway typed and saved: the
// service takes them.
TEST_F(Ip4ConfigPage, ANewStaticAddressIsTypedAndSaved) {
  Page.SetStatic("10.0.2.15", "255.255.255.0", "10.0.2.2");
  BrowserSession &Session = Page.Session();
  ASSERT_EQ(
      Session.Browse(
          Page.Hii(),
          {{"the page", Both(Showing(u"Local IP Address"), Showing(u"10.0.2.15")), Down(2) + "\r"},
           {"the address", Showing(u"Please type in your data"), Retype("10.0.2.20")},
           {"the new address", Showing(u"10.0.2.20"), Down(2) + "\r"},
           {"the gateway", Showing(u"Please type in your data"), Retype("10.0.2.1")},
           {"the new gateway", Showing(u"10.0.2.1 "), Down(2) + "\r"},
           {"saved", Showing(u"Save Changes and Exit"), kEscape}}),
      EFI_SUCCESS);
  EXPECT_EQ(Page.Address(), "10.0.2.20");
  EXPECT_EQ(Page.Gateways(), std::vector<std::string>{"10.0.2.1"});
  // The first screen: Configured is checked and DHCP is not.
  bool Configured = false, NoDhcp = false;
  for (const std::u16string &Row : Session.Seen[0]) {
    Configured |=
        Row.find(u"[X]") != std::u16string::npos && Row.find(u"Configured") != std::u16string::npos;
    NoDhcp |= Row.find(u"[ ]") != std::u16string::npos &&
              Row.find(u"Enable DHCP") != std::u16string::npos;
  }
  EXPECT_TRUE(Configured);
  EXPECT_TRUE(NoDhcp);
}

// Values the page refuses as they are typed: each shows its pop-up.
TEST_F(Ip4ConfigPage, RefusedValuesShowTheirPopUp) {
  Page.SetStatic("10.0.2.15", "255.255.255.0", "10.0.2.2");
  struct Case {
    const char *Name;
    int Row;  // statements below Configured
    std::string Text;
    std::u16string Message;
  } Cases[] = {
      {"three numbers", 2, "10.0.20", u"Invalid IP address!"},
      {"five numbers", 2, "10.0.2.15.1", u"Invalid IP address!"},
      {"a number above 255", 2, "10.0.256.1", u"Invalid IP address!"},
      {"all ones", 2, "255.255.255.255", u"Invalid IP address!"},
      {"a mask with a hole", 3, "255.0.255.0", u"Invalid Subnet Mask!"},
      {"a broadcast gateway", 4, "255.255.255.255", u"Invalid Gateway!"},
      {"a DNS server 0.0.0.0", 5, "10.0.2.3 0.0.0.0", u"Invalid Dns Server!"},
      {"a DNS word that is no address", 5, "10.0.2.3 dns", u"Invalid Dns Server!"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::u16string Message = C.Message;
    ASSERT_EQ(Page.Session().Browse(
                  Page.Hii(), {{"the page", Showing(u"Local IP Address"), Down(C.Row) + "\r"},
                               {"the field", Showing(u"Please type in your data"), Retype(C.Text)},
                               {"the pop-up", Showing(Message), "\r"},
                               {"back on the page", Showing(u"Save Changes and Exit"), kEscape},
                               {"discard", Showing(u"'N' to discard and exit"), "n"}}),
              EFI_SUCCESS);
    EXPECT_EQ(Page.Address(), "10.0.2.15");
  }
}

// Saving a gateway the service cannot take leaves the address as it was, and saving with
// Configured unchecked changes nothing.
TEST_F(Ip4ConfigPage, ARefusedSaveChangesNothing) {
  Page.SetStatic("10.0.2.15", "255.255.255.0", "10.0.2.2");
  ASSERT_EQ(
      Page.Session().Browse(
          Page.Hii(),
          {{"the page", Showing(u"Local IP Address"), Down(2) + "\r"},
           {"the address", Showing(u"Please type in your data"), Retype("10.0.2.30")},
           {"the gateway", Showing(u"10.0.2.30"), Down(2) + "\r"},
           {"no gateway", Showing(u"Please type in your data"), Retype("0.0.0.0")},
           {"save", Showing(u"0.0.0.0 "), Down(2) + "\r"},
           {"refused", Showing(u"Invalid Gateway!"), "\r"},
           // The submit the page asks for meets the same refusal, and the browser
           // reports it; the changes are discarded.
           {"refused again", Showing(u"Invalid Gateway!"), "\r"},
           {"not saved", Showing(u"Failed to Save"), "d"},
           {"back on the page",
            [](const Screen &S) { return Shows(S, u"10.0.2.15") && !Shows(S, u"Failed to Save"); },
            kEscape}}),
      EFI_SUCCESS);
  EXPECT_EQ(Page.Address(), "10.0.2.15");
  EXPECT_EQ(Page.Gateways(), std::vector<std::string>{"10.0.2.2"});

  ASSERT_EQ(
      Page.Session().Browse(
          Page.Hii(), {{"the page", Showing(u"Local IP Address"), " "},
                       {"unchecked", [](const Screen &S) { return !Shows(S, u"Local IP Address"); },
                        Down(1) + "\r"},
                       {"saved", Showing(u"Save Changes and Exit"), kEscape}}),
      EFI_SUCCESS);
  EXPECT_EQ(Page.Address(), "10.0.2.15");
}

// Saving with the DHCP box set switches the policy at once: the static items are gone and the
// user-mode peer's lease is applied.
TEST_F(Ip4ConfigPage, TheDhcpBoxSwitchesThePolicyWhenSaved) {
  Page.SetStatic("10.0.2.30", "255.255.255.0", "10.0.2.2");
  ASSERT_EQ(
      Page.Session().Browse(
          Page.Hii(),
          {{"the page", Showing(u"Local IP Address"), Down(1) + " "},
           {"DHCP", [](const Screen &S) { return !Shows(S, u"Local IP Address"); }, Down(1) + "\r"},
           {"saved", Showing(u"Save Changes and Exit"), kEscape}}),
      EFI_SUCCESS);
  EXPECT_TRUE(Page.RunUntil([&] { return Page.Address() == "10.0.2.15"; }))
      << "no lease: " << Page.Address();
}

}  // namespace
}  // namespace kest::hii::test
