// The "iSCSI Configuration" page of IscsiInitiatorDriver, started from its shared object on the
// host platform with one NIC, walked through the form browser and FormDisplayDriver by a
// scripted user: an attempt added, configured and saved, then deleted, each read back from its
// variables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Protocol/IScsiInitiatorName.h"
#include "Protocol/SimpleNetwork.h"
#include "host/net/PlatformNetwork.h"
#include "network/iscsi/IScsiAttempt.h"
#include "tests/host/hii/BrowserSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;

constexpr char kDown[] = "\x1b[B";
constexpr char kUp[] = "\x1b[A";
constexpr char kEscape[] = "\x1b";

std::string Down(int Count) {
  std::string Keys;
  while (Count-- > 0) Keys += kDown;
  return Keys;
}
std::string Up(int Count) {
  std::string Keys;
  while (Count-- > 0) Keys += kUp;
  return Keys;
}
// Clears a text field and types Text.
std::string Retype(const std::string &Text) { return std::string(16, '\x7f') + Text + "\r"; }
auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}

// From the main form: an attempt added on the NIC and enabled, then Moves down from the mode to
// the question the Rest steps start on, which is opened.
std::vector<BrowserSession::Step> EnabledNewAttempt(int Moves,
                                                    std::vector<BrowserSession::Step> Rest) {
  std::vector<BrowserSession::Step> Steps = {
      {"the page", Showing(u"Add an Attempt"), Down(1) + "\r"},
      {"the NICs", Showing(u"MAC Selection"), "\r"},
      {"the attempt", Showing(u"Attempt Configuration"), "\r"},
      {"the modes", Showing(u"Enabled for MPIO"), Down(1) + "\r"},
      {"enabled", Showing(u"<Enabled>"), Down(Moves) + "\r"}};
  Steps.insert(Steps.end(), Rest.begin(), Rest.end());
  return Steps;
}

class IScsiPage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Session.Open(), EFI_SUCCESS);
    Network.emplace(Session.Host());
    std::string Error;
    Nic = Network->AddNic("user", &Error);
    ASSERT_NE(Nic, nullptr) << Error;
    ASSERT_EQ(Host().Images.LoadFile(KEST_ISCSI_DRIVER, dxe::ImageServices::Kind::Driver, &Driver,
                                     &Error),
              EFI_SUCCESS)
        << Error;
    ASSERT_EQ(Host().Images.StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
    // No attempt yet: the start fails, but the driver knows the NIC from now on.
    Restart();
    std::vector<EFI_HII_HANDLE> Lists = PackageListsOf(Host(), gIScsiConfigGuid);
    ASSERT_EQ(Lists.size(), 1u);
    Page = Lists[0];
  }

  dxe::Platform &Host() { return Session.Host(); }
  void SetInitiatorName(const char *Name) {
    EFI_ISCSI_INITIATOR_NAME_PROTOCOL *Protocol = nullptr;
    ASSERT_EQ(Host().BootServices()->LocateProtocol(&gEfiIScsiInitiatorNameProtocolGuid, nullptr,
                                                    (VOID **)&Protocol),
              EFI_SUCCESS);
    UINTN Size = std::strlen(Name) + 1;
    ASSERT_EQ(Protocol->Set(Protocol, &Size, const_cast<char *>(Name)), EFI_SUCCESS);
  }
  std::vector<UINT8> Variable(const char16_t *Name, const EFI_GUID &Guid) {
    std::vector<UINT8> Data(4096);
    UINTN Size = Data.size();
    EFI_STATUS Status = Host().RuntimeServices()->GetVariable(
        const_cast<char16_t *>(Name), const_cast<EFI_GUID *>(&Guid), nullptr, &Size, Data.data());
    Data.resize(EFI_ERROR(Status) ? 0 : Size);
    return Data;
  }
  ISCSI_ATTEMPT_RECORD Slot(int Index) {
    std::u16string Name = u"Attempt " + std::u16string(1, char16_t(u'0' + Index));
    std::vector<UINT8> Data = Variable(Name.c_str(), gIScsiInitiatorNameVariableGuid);
    ISCSI_ATTEMPT_RECORD Attempt = {};
    std::memcpy(&Attempt, Data.data(), std::min(Data.size(), sizeof(Attempt)));
    return Attempt;
  }

  void Store(const ISCSI_ATTEMPT_RECORD &Attempt) {
    std::u16string Name =
        u"Attempt " + std::u16string(1, char16_t(u'0' + Attempt.AttemptConfigIndex));
    ASSERT_EQ(Host().RuntimeServices()->SetVariable(
                  const_cast<char16_t *>(Name.c_str()),
                  const_cast<EFI_GUID *>(&gIScsiInitiatorNameVariableGuid), 3,
                  ISCSI_ATTEMPT_RECORD_SIZE, const_cast<ISCSI_ATTEMPT_RECORD *>(&Attempt)),
              EFI_SUCCESS);
  }
  void SetOrder(std::vector<UINT8> Order) {
    ASSERT_EQ(Host().RuntimeServices()->SetVariable(const_cast<char16_t *>(u"AttemptOrder"),
                                                    const_cast<EFI_GUID *>(&gIScsiConfigGuid), 3,
                                                    Order.size(), Order.data()),
              EFI_SUCCESS);
  }
  // The NIC's MAC string as attempts store it.
  std::string MacString() {
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
    EXPECT_EQ(Host().Handles.HandleProtocol(Nic, &gEfiSimpleNetworkProtocolGuid,
                                            reinterpret_cast<VOID **>(&Snp)),
              EFI_SUCCESS);
    std::string Text;
    for (UINT32 Index = 0; Snp != nullptr && Index < Snp->Mode->HwAddressSize; Index++) {
      char Byte[4];
      std::snprintf(Byte, sizeof(Byte), Index == 0 ? "%02X" : ":%02X",
                    Snp->Mode->CurrentAddress.Addr[Index]);
      Text += Byte;
    }
    return Text;
  }
  // Slot Index taken on the NIC, as a saved attempt leaves it.
  ISCSI_ATTEMPT_RECORD UsedSlot(int Index, UINT8 Mode, UINT8 IpMode) {
    ISCSI_ATTEMPT_RECORD Attempt = Slot(Index);
    Attempt.InUse = 1;
    Attempt.Enabled = Mode;
    Attempt.IpMode = IpMode;
    std::strcpy(Attempt.MacString, MacString().c_str());
    return Attempt;
  }
  // Starts the driver on the NIC again, as a boot does once attempts are stored.
  void Restart() {
    EFI_HANDLE Drivers[] = {Driver, nullptr};
    (void)Host().Handles.ConnectController(Nic, Drivers, nullptr, FALSE);
  }

  BrowserSession Session;
  std::optional<net::PlatformNetwork> Network;
  EFI_HANDLE Driver = nullptr;
  EFI_HANDLE Nic = nullptr;
  EFI_HII_HANDLE Page = nullptr;
};

// Adding needs the initiator name first.
TEST_F(IScsiPage, AddingNeedsAnInitiatorName) {
  ASSERT_EQ(
      Session.Browse(
          Page, {{"the page", Showing(u"Add an Attempt"), Down(1) + "\r"},
                 {"refused", Showing(u"Error: please configure iSCSI initiator name first!"), "\r"},
                 {"back", Showing(u"Change Attempt Order"), kEscape}}),
      EFI_SUCCESS);
}

// Whether one of the rows a step saw holds Text.
bool SawText(const std::vector<std::u16string> &Rows, std::u16string_view Text) {
  for (const std::u16string &Row : Rows) {
    if (Row.find(Text) != std::u16string::npos) {
      return true;
    }
  }
  return false;
}

bool NoSecret(const Screen &S) { return !Shows(S, u"secret-one-12"); }

// An attempt added on the NIC, given a target and one-way CHAP and saved enabled: "Attempt 1"
// holds it, the order lists it and the main form shows it; the secret typed is never shown
// again. Deleting it writes the slot's defaults back.
TEST_F(IScsiPage, AnAttemptIsAddedConfiguredSavedAndDeleted) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  ASSERT_EQ(
      Session.Browse(
          Page,
          EnabledNewAttempt(
              9, {{"the target name", Showing(u"Please type in your data"),
                   "iqn.2026-12.org.kest:disk\r"},
                  {"the target address", Showing(u"iqn.2026-12.org.kest:disk"), Down(1) + "\r"},
                  {"typed", Showing(u"Please type in your data"), "127.0.0.1\r"},
                  {"the CHAP name", Showing(u"127.0.0.1"), Down(6) + "\r"},
                  {"typed", Showing(u"Please type in your data"), "initiator-user\r"},
                  {"the CHAP secret", Showing(u"initiator-user"), Down(1) + "\r"},
                  {"typed", Showing(u"Please type in your data"), "secret-one-12\r"},
                  {"save",
                   [](const Screen &S) {
                     return NoSecret(S) && Shows(S, u"F10=Save") &&
                            !Shows(S, u"Please type in your data");
                   },
                   Down(2)},
                  {"on Save Changes", Showing(u"Must reboot system"), "\r"},
                  {"the NICs again", Showing(u"MAC Selection"), kEscape},
                  {"listed", Showing(u"Attempt 1"), kEscape}})),
      EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD One = Slot(1);
  EXPECT_EQ(+One.InUse, 1);
  EXPECT_EQ(+One.Enabled, ISCSI_ENABLED);
  EXPECT_STREQ(One.TargetName, "iqn.2026-12.org.kest:disk");
  EXPECT_EQ(+One.TargetIp.v4.Addr[0], 127);
  EXPECT_EQ(+One.TargetPort, 3260);
  EXPECT_EQ(+One.AuthenticationType, ISCSI_AUTH_TYPE_CHAP);
  EXPECT_STREQ(One.AuthConfig.CHAPName, "initiator-user");
  EXPECT_STREQ(One.AuthConfig.CHAPSecret, "secret-one-12");
  EXPECT_EQ(Variable(u"AttemptOrder", gIScsiConfigGuid), std::vector<UINT8>{1});

  // Opened again, the attempt shows its name and target but not its secret.
  ASSERT_EQ(Session.Browse(Page, {{"the page", Showing(u"Attempt 1"), Down(2) + "\r"},
                                  {"the attempt", Showing(u"iqn.2026-12.org.kest:disk"), kEscape},
                                  {"the page again", Showing(u"Delete Attempts"), kEscape}}),
            EFI_SUCCESS);
  for (const auto &Rows : Session.Seen) {
    for (const std::u16string &Row : Rows) {
      EXPECT_EQ(Row.find(u"secret-one-12"), std::u16string::npos);
    }
  }

  ASSERT_EQ(Session.Browse(
                Page, {{"the page", Showing(u"Delete Attempts"), Down(3) + "\r"},
                       {"the list", Showing(u"Commit Changes and Exit"), " "},
                       {"checked", Showing(u"[X]"), Down(1) + "\r"},
                       {"gone", [](const Screen &S) { return !Shows(S, u"Attempt 1"); }, kEscape}}),
            EFI_SUCCESS);
  One = Slot(1);
  EXPECT_EQ(+One.InUse, 0);
  EXPECT_EQ(One.TargetName[0], 0);
  EXPECT_EQ(+One.ConnectTimeout, 1000);
  EXPECT_EQ(Variable(u"AttemptOrder", gIScsiConfigGuid), std::vector<UINT8>{});
}

// An enabled attempt whose gateway lies outside its subnet is not saved.
TEST_F(IScsiPage, AGatewayOutsideTheSubnetIsNotSaved) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  auto Typing = Showing(u"Please type in your data");
  ASSERT_EQ(
      Session.Browse(
          Page,
          EnabledNewAttempt(
              6, {{"the address", Typing, Retype("10.0.0.5")},
                  {"the mask", Showing(u"10.0.0.5"), Down(1) + "\r"},
                  {"typed", Typing, Retype("255.255.255.0")},
                  {"the gateway", Showing(u"255.255.255.0"), Down(1) + "\r"},
                  {"typed", Typing, Retype("10.0.1.1")},
                  {"typed in", Showing(u"10.0.1.1"), Down(11)},
                  {"on Save Changes", Showing(u"Must reboot system"), "\r"},
                  {"refused", Showing(u"Local IP and Gateway are not in the same subnet."), "\r"},
                  {"still there", Showing(u"Attempt Configuration"), kEscape},
                  {"the NICs again", Showing(u"MAC Selection"), kEscape},
                  {"the page again", Showing(u"Add an Attempt"), kEscape},
                  {"discard", Showing(u"'N' to discard and exit"), "n"}})),
      EFI_SUCCESS);
  EXPECT_EQ(+Slot(1).InUse, 0);
  EXPECT_EQ(Variable(u"AttemptOrder", gIScsiConfigGuid), std::vector<UINT8>{});
}

// Attempts stored by an earlier boot are listed once the driver starts on their NIC, with help
// texts of their own; the string ids an earlier run wrote into the records (here those of the
// page's own "Add an Attempt" and "Delete Attempts") are not reused.
TEST_F(IScsiPage, AttemptsStoredEarlierAreListedWithTheirHelp) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  ISCSI_ATTEMPT_RECORD Two = UsedSlot(2, ISCSI_DISABLED, IP_MODE_AUTOCONFIG);
  Two.AttemptTitleToken = 8;
  Two.AttemptHelpToken = 9;
  Store(Two);
  ISCSI_ATTEMPT_RECORD Five = UsedSlot(5, ISCSI_ENABLED_FOR_MPIO, IP_MODE_IP6);
  Five.AttemptTitleToken = 9;
  Store(Five);
  SetOrder({5, 2});
  Restart();
  auto Listed = [](const Screen &S) {
    return Shows(S, u"Add an Attempt") && Shows(S, u"Delete Attempts") && Shows(S, u"Attempt 2") &&
           Shows(S, u"Attempt 5") && RowOf(S, u"Attempt 5") < RowOf(S, u"Attempt 2");
  };
  ASSERT_EQ(Session.Browse(Page, {{"the page", Listed, Down(2)},
                                  {"attempt 5's help", Showing(u"Enabled for MPIO"), Down(1)},
                                  {"attempt 2's help", Showing(u"Autoconfigure"), Down(2) + "\r"},
                                  {"the delete form", Showing(u"Commit Changes and Exit"), kEscape},
                                  {"the page again", Listed, kEscape},
                                  {"discard", Showing(u"'N' to discard and exit"), "n"}}),
            EFI_SUCCESS);
  // Each help names the NIC by its MAC address (wrapped after "MAC:").
  const std::string Text = MacString();
  const std::u16string Mac(Text.begin(), Text.end());
  for (int Step : {1, 2}) {
    EXPECT_TRUE(SawText(Session.Seen[Step], u"MAC:") && SawText(Session.Seen[Step], Mac))
        << "step " << Step;
  }
}

// The order form: a change discarded leaves "AttemptOrder" as it was; attempt 3 moved up to the
// top and committed is stored first, and the main form lists it first.
TEST_F(IScsiPage, TheOrderFormReordersTheAttempts) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  for (int Index : {1, 2, 3}) {
    Store(UsedSlot(Index, ISCSI_ENABLED, IP_MODE_IP4));
  }
  SetOrder({1, 2, 3});
  Restart();
  auto Before = [](const Screen &S) {
    return Shows(S, u"Attempt 3") && RowOf(S, u"Attempt 1") < RowOf(S, u"Attempt 2") &&
           RowOf(S, u"Attempt 2") < RowOf(S, u"Attempt 3");
  };
  // In the list pop-up: to attempt 3, up twice with '+'.
  const std::string MoveThirdToTop = "\r" + Down(2) + "++\r";
  auto After = [](const Screen &S) {
    return Shows(S, u"Attempt 2") && RowOf(S, u"Attempt 3") < RowOf(S, u"Attempt 1") &&
           RowOf(S, u"Attempt 1") < RowOf(S, u"Attempt 2");
  };
  auto Moved = [After](const Screen &S) {
    return Shows(S, u"Commit Changes and Exit") && After(S);
  };
  ASSERT_EQ(
      Session.Browse(
          Page, {{"the page", Before, Down(6) + "\r"},
                 {"the order form", Showing(u"Discard Changes and Exit"), MoveThirdToTop},
                 {"moved", Moved, Down(2) + "\r"},
                 {"discarded",
                  [&](const Screen &S) {
                    return Before(S) && Variable(u"AttemptOrder", gIScsiConfigGuid) ==
                                            std::vector<UINT8>{1, 2, 3};
                  },
                  "\r"},
                 {"the order form again", Showing(u"Discard Changes and Exit"), MoveThirdToTop},
                 {"moved again", Moved, Down(1) + "\r"},
                 {"committed",
                  [After](const Screen &S) { return Shows(S, u"Add an Attempt") && After(S); },
                  kEscape}}),
      EFI_SUCCESS);
  EXPECT_EQ(Variable(u"AttemptOrder", gIScsiConfigGuid), (std::vector<UINT8>{3, 1, 2}));
}

// With all eight slots in use, choosing the NIC shows its message once and stays on the NIC
// list: no attempt form without an attempt, nothing stored.
TEST_F(IScsiPage, NoFreeSlotLeavesTheNicList) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  for (int Index = 1; Index <= 8; Index++) {
    ISCSI_ATTEMPT_RECORD Used = UsedSlot(Index, ISCSI_DISABLED, IP_MODE_IP4);
    std::strcpy(Used.MacString, "02:00:00:00:00:01");
    Store(Used);
  }
  const std::u16string Message = u"Can not create more attempts";
  ASSERT_EQ(Session.Browse(Page, {{"the page", Showing(u"Add an Attempt"), Down(1) + "\r"},
                                  {"the NICs", Showing(u"MAC Selection"), "\r"},
                                  {"refused", Showing(Message), "\r"},
                                  {"still the NICs",
                                   [&](const Screen &S) {
                                     return Shows(S, u"MAC Selection") && !Shows(S, Message) &&
                                            !Shows(S, u"Attempt Configuration");
                                   },
                                   kEscape},
                                  {"the page again", Showing(u"Add an Attempt"), kEscape}}),
            EFI_SUCCESS);
  for (int Index = 1; Index <= 8; Index++) {
    EXPECT_STREQ(Slot(Index).MacString, "02:00:00:00:00:01") << Index;
  }
  EXPECT_EQ(Variable(u"AttemptOrder", gIScsiConfigGuid), std::vector<UINT8>{});
}

// The Internet Protocol question: IP6 hides the initiator's address questions and clears what
// was typed in them, and takes the target address as IPv6; Autoconfigure hides DHCP and the
// target questions and keeps the stored target; IP4 again shows the addresses, cleared.
TEST_F(IScsiPage, Ip6AndAutoconfigureShowStoreAndClear) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  auto Typing = Showing(u"Please type in your data");
  auto Ip6Form = [](const Screen &S) {
    return Shows(S, u"<IP6>") && Shows(S, u"Enable DHCP") && Shows(S, u"Target Name") &&
           !Shows(S, u"Initiator IP Address") && !Shows(S, u"Gateway");
  };
  ASSERT_EQ(
      Session.Browse(Page, EnabledNewAttempt(
                               6, {{"the address", Typing, Retype("10.0.0.5")},
                                   {"typed", Showing(u"10.0.0.5"), Up(5) + "\r"},
                                   {"the protocols", Showing(u"Autoconfigure"), Down(1) + "\r"},
                                   {"IP6", Ip6Form, Down(6) + "\r"},
                                   {"the target address", Typing, "2001:db8::5\r"},
                                   {"typed", Showing(u"2001:db8::5"), Up(1) + "\r"},
                                   {"the target name", Typing, "iqn.2026-12.org.kest:disk\r"},
                                   {"typed", Showing(u"iqn.2026-12.org.kest:disk"), Down(4) + "\r"},
                                   {"the methods", Showing(u"Complete Entry"), Down(1) + "\r"},
                                   {"no authentication", Showing(u"<None>"), Down(2)},
                                   {"on Save Changes", Showing(u"Must reboot system"), "\r"},
                                   {"the NICs again", Showing(u"MAC Selection"), kEscape},
                                   {"listed", Showing(u"Attempt 1"), kEscape}})),
      EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD One = Slot(1);
  EXPECT_EQ(+One.IpMode, IP_MODE_IP6);
  EXPECT_EQ(+One.Enabled, ISCSI_ENABLED);
  EXPECT_FALSE(One.DnsMode);
  const UINT8 Target[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(std::memcmp(One.TargetIp.v6.Addr, Target, sizeof(Target)), 0);
  // What was typed before IP6 was chosen is not kept.
  EXPECT_EQ(One.LocalIp.v4.Addr[0], 0);
  EXPECT_STREQ(One.TargetName, "iqn.2026-12.org.kest:disk");

  auto AutoForm = [](const Screen &S) {
    return Shows(S, u"<Autoconfigure>") && !Shows(S, u"Enable DHCP") && !Shows(S, u"Target Name") &&
           !Shows(S, u"Target Address") && !Shows(S, u"Boot LUN");
  };
  ASSERT_EQ(Session.Browse(Page, {{"the page", Showing(u"Attempt 1"), Down(2) + "\r"},
                                  {"the attempt", Ip6Form, Down(1) + "\r"},
                                  {"the protocols", Showing(u"Autoconfigure"), Down(1) + "\r"},
                                  {"autoconfigure", AutoForm, Down(5)},
                                  {"on Save Changes", Showing(u"Must reboot system"), "\r"},
                                  {"the page again", Showing(u"Add an Attempt"), kEscape}}),
            EFI_SUCCESS);
  One = Slot(1);
  EXPECT_EQ(+One.IpMode, IP_MODE_AUTOCONFIG);
  EXPECT_EQ(std::memcmp(One.TargetIp.v6.Addr, Target, sizeof(Target)), 0);
  EXPECT_STREQ(One.TargetName, "iqn.2026-12.org.kest:disk");

  auto Ip4Form = [](const Screen &S) {
    return Shows(S, u"<IP4>") && Shows(S, u"Initiator IP Address") && Shows(S, u"Target Name") &&
           !Shows(S, u"2001:db8::5");
  };
  ASSERT_EQ(Session.Browse(Page, {{"the page", Showing(u"Attempt 1"), Down(2) + "\r"},
                                  {"the attempt", AutoForm, Down(1) + "\r"},
                                  {"the protocols", Showing(u"Autoconfigure"), Up(2) + "\r"},
                                  {"IP4", Ip4Form, kEscape},
                                  {"the page again", Showing(u"Add an Attempt"), kEscape},
                                  {"discard", Showing(u"'N' to discard and exit"), "n"}}),
            EFI_SUCCESS);
  EXPECT_EQ(+Slot(1).IpMode, IP_MODE_AUTOCONFIG);
}

// A NIC whose network interface identifier says it has no IPv6: choosing IP6 shows why and
// puts IP4 back, with its address questions.
TEST_F(IScsiPage, Ip6OnANicWithoutIpv6FallsBackToIp4) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  constexpr EFI_GUID kNii31 = {
      0x1ACED566, 0x76ED, 0x4218, {0xBC, 0x81, 0x76, 0x7F, 0x1F, 0x97, 0x7A, 0x89}};
  static struct {
    UINT64 Revision, Id, ImageAddr;
    UINT32 ImageSize;
    CHAR8 StringId[4];
    UINT8 Type, MajorVer, MinorVer;
    BOOLEAN Ipv6Supported;
    UINT16 IfNum;
  } Nii = {0x00010001, 0, 0, 0, {'U', 'N', 'D', 'I'}, 1, 3, 1, FALSE, 0};
  ASSERT_EQ(Host().Handles.InstallProtocolInterface(&Nic, &kNii31, EFI_NATIVE_INTERFACE, &Nii),
            EFI_SUCCESS);
  // The next start sees it.
  Restart();
  const std::u16string Message = u"Current NIC doesn't Support IPv6!";
  ASSERT_EQ(
      Session.Browse(
          Page, EnabledNewAttempt(1, {{"the protocols", Showing(u"Autoconfigure"), Down(1) + "\r"},
                                      {"refused", Showing(Message), "\r"},
                                      {"IP4 again",
                                       [&](const Screen &S) {
                                         return !Shows(S, Message) && Shows(S, u"<IP4>") &&
                                                Shows(S, u"Initiator IP Address");
                                       },
                                       kEscape},
                                      {"the NICs again", Showing(u"MAC Selection"), kEscape},
                                      {"the page again", Showing(u"Add an Attempt"), kEscape},
                                      {"discard", Showing(u"'N' to discard and exit"), "n"}})),
      EFI_SUCCESS);
  EXPECT_EQ(+Slot(1).InUse, 0);
}

// What DHCP gave a start is not stored by the page's save either: saved as it was, the attempt
// keeps the addresses the user configured; with Enable DHCP cleared and the address retyped,
// the addresses the page showed are the user's, the name servers DHCP gave never are.
TEST_F(IScsiPage, ASaveAfterADhcpStartKeepsTheStoredAddresses) {
  SetInitiatorName("iqn.2026-12.org.kest:page");
  ISCSI_ATTEMPT_RECORD One = UsedSlot(1, ISCSI_ENABLED, IP_MODE_IP4);
  One.InitiatorInfoFromDhcp = TRUE;
  One.LocalIp.v4 = {{192, 0, 2, 7}};
  One.SubnetMask = {{255, 255, 0, 0}};
  One.Gateway.v4 = {{192, 0, 2, 1}};
  One.TargetIp.v4 = {{127, 0, 0, 1}};
  One.TargetPort = 1;  // nothing listens: the login fails at once, the lease stays loaded
  One.ConnectTimeout = 100;
  One.AuthenticationType = ISCSI_AUTH_TYPE_NONE;
  std::strcpy(One.TargetName, "iqn.2026-12.org.kest:disk");
  Store(One);
  SetOrder({1});
  Restart();
  auto Leased = [](const Screen &S) {
    return Shows(S, u"10.0.2.15") && Shows(S, u"255.255.255.0") && Shows(S, u"10.0.2.2");
  };
  ASSERT_EQ(Session.Browse(Page, {{"the page", Showing(u"Attempt 1"), Down(2) + "\r"},
                                  {"the lease shown", Leased, Down(14)},
                                  {"on Save Changes", Showing(u"Must reboot system"), "\r"},
                                  {"the page again", Showing(u"Add an Attempt"), kEscape}}),
            EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD Saved = Slot(1);
  EXPECT_TRUE(Saved.InitiatorInfoFromDhcp);
  for (const auto &[What, Offset, Size] :
       std::initializer_list<std::tuple<const char *, size_t, size_t>>{
           {"LocalIp", offsetof(ISCSI_ATTEMPT_RECORD, LocalIp), sizeof(EFI_IP_ADDRESS)},
           {"SubnetMask", offsetof(ISCSI_ATTEMPT_RECORD, SubnetMask), 4},
           {"Gateway", offsetof(ISCSI_ATTEMPT_RECORD, Gateway), sizeof(EFI_IP_ADDRESS)},
           {"PrimaryDns", offsetof(ISCSI_ATTEMPT_RECORD, PrimaryDns), sizeof(EFI_IP_ADDRESS)},
           {"DhcpServer", offsetof(ISCSI_ATTEMPT_RECORD, DhcpServer), sizeof(EFI_IP_ADDRESS)}}) {
    EXPECT_EQ(std::memcmp(reinterpret_cast<const UINT8 *>(&Saved) + Offset,
                          reinterpret_cast<const UINT8 *>(&One) + Offset, Size),
              0)
        << What << " was stored as DHCP gave it";
  }

  auto Typing = Showing(u"Please type in your data");
  ASSERT_EQ(Session.Browse(Page, {{"the page", Showing(u"Attempt 1"), Down(2) + "\r"},
                                  {"the attempt", Leased, Down(5) + " "},
                                  {"DHCP cleared", Showing(u"[ ]"), Down(1) + "\r"},
                                  {"the address", Typing, Retype("10.0.2.77")},
                                  {"typed", Showing(u"10.0.2.77"), Down(10)},
                                  {"on Save Changes", Showing(u"Must reboot system"), "\r"},
                                  {"the page again", Showing(u"Add an Attempt"), kEscape}}),
            EFI_SUCCESS);
  Saved = Slot(1);
  EXPECT_FALSE(Saved.InitiatorInfoFromDhcp);
  const UINT8 Typed[4] = {10, 0, 2, 77}, Mask[4] = {255, 255, 255, 0}, Router[4] = {10, 0, 2, 2};
  EXPECT_EQ(std::memcmp(Saved.LocalIp.v4.Addr, Typed, 4), 0);
  EXPECT_EQ(std::memcmp(Saved.SubnetMask.Addr, Mask, 4), 0);
  EXPECT_EQ(std::memcmp(Saved.Gateway.v4.Addr, Router, 4), 0);
  EXPECT_EQ(std::memcmp(Saved.PrimaryDns.v6.Addr, One.PrimaryDns.v6.Addr, 16), 0);
  EXPECT_EQ(std::memcmp(Saved.DhcpServer.v6.Addr, One.DhcpServer.v6.Addr, 16), 0);
}

}  // namespace
}  // namespace kest::hii::test
