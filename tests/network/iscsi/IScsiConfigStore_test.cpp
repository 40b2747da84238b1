// The "iSCSI Configuration" page as the configuration routing meets it: registered at the
// driver's entry, its store extracted and routed back, its keywords, and CHAP secrets that
// never leave the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Protocol/HiiConfigRouting.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "network/iscsi/IScsiDriver.h"
#include "network/iscsi/IScsiMisc.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"

namespace {

using kest::test::IScsiLoginMachine;

class ConfigStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(IScsiDriverEntry(Machine.Image, Machine.Host.SystemTable()), EFI_SUCCESS);
    ASSERT_NE(mIScsiFormInfo, nullptr);
    Routing = (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
        &gEfiHiiConfigRoutingProtocolGuid);
    ASSERT_NE(Routing, nullptr);
    EFI_STRING Made =
        HiiBuildConfigHdr(&gIScsiConfigGuid, kIScsiConfigStoreName, mIScsiFormInfo->DriverHandle);
    ASSERT_NE(Made, nullptr);
    Header = reinterpret_cast<char16_t *>(Made);
    FreePool(Made);
  }

  // The whole store through the routing, as any HII caller gets it.
  std::vector<UINT8> Extract(std::u16string *Results = nullptr) {
    std::u16string Request = Header + u"&OFFSET=0&WIDTH=453c";
    EFI_STRING Progress = nullptr, Found = nullptr;
    EXPECT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Found), EFI_SUCCESS);
    if (Found == nullptr) return {};
    if (Results != nullptr) *Results = reinterpret_cast<char16_t *>(Found);
    std::vector<UINT8> Block(sizeof(ISCSI_CONFIG_IFR_NVDATA));
    UINTN Size = Block.size();
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Found, Block.data(), &Size, &Progress), EFI_SUCCESS);
    FreePool(Found);
    return Block;
  }
  // One field of the store routed to the page, as a keyword setter or the browser sends it.
  [[nodiscard]] EFI_STATUS Route(size_t Offset, const std::vector<UINT8> &Bytes) {
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string Config =
        Header + u"&OFFSET=" + Hex(Offset) + u"&WIDTH=" + Hex(Bytes.size()) + u"&VALUE=";
    for (size_t Index = Bytes.size(); Index-- > 0;) {
      Config += kHex[Bytes[Index] >> 4];
      Config += kHex[Bytes[Index] & 0xF];
    }
    EFI_STRING Progress = nullptr;
    return Routing->RouteConfig(Routing, Config.c_str(), &Progress);
  }
  [[nodiscard]] EFI_STATUS RouteText(size_t Offset, const std::u16string &Value, size_t Chars) {
    std::vector<UINT8> Bytes(2 * Chars);
    for (size_t Index = 0; Index < Value.size(); Index++) {
      Bytes[2 * Index] = UINT8(Value[Index]);
      Bytes[2 * Index + 1] = UINT8(Value[Index] >> 8);
    }
    return Route(Offset, Bytes);
  }
  static std::u16string Hex(size_t Value) {
    char Text[20];
    std::snprintf(Text, sizeof(Text), "%zx", Value);
    return std::u16string(Text, Text + std::strlen(Text));
  }
  // The NIC started once: its record exists though no attempt is there to log in with.
  void StartNic() {
    EXPECT_NE(gIScsiIp4DriverBinding.Start(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(mPrivate->NicCount, 1);
  }
  ISCSI_ATTEMPT_RECORD Slot(UINT8 Index) {
    ISCSI_ATTEMPT_RECORD Attempt = {};
    EXPECT_EQ(IScsiReadAttempt(Index, &Attempt), EFI_SUCCESS);
    return Attempt;
  }
  std::vector<UINT8> Order() {
    UINTN Size = 0;
    auto *Data = static_cast<UINT8 *>(IScsiReadConfigVariable(u"AttemptOrder", &Size));
    std::vector<UINT8> Found(Data, Data + Size);
    if (Data != nullptr) FreePool(Data);
    return Found;
  }
  [[nodiscard]] EFI_STATUS SetName(const char *Name) {
    UINTN Size = std::strlen(Name) + 1;
    return gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, const_cast<char *>(Name));
  }

  IScsiLoginMachine Machine;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  std::u16string Header;
};

std::u16string Text(const CHAR16 *Field) { return reinterpret_cast<const char16_t *>(Field); }

TEST_F(ConfigStore, TheEntryRegistersThePageAndItsStoreShowsTheInitiatorName) {
  EFI_HII_HANDLE *Lists = HiiGetAllHandles(&gIScsiConfigGuid);
  ASSERT_NE(Lists, nullptr);
  EFI_HII_HANDLE Page = Lists[0];
  EXPECT_NE(Page, nullptr);
  EXPECT_EQ(Lists[1], nullptr);
  FreePool(Lists);
  // Each question's prompt names its keyword; those of the slots were made at the entry, one
  // kind after the other, slots 1 to 8.
  auto Named = [Page](EFI_STRING_ID Id, const char *Language) {
    EFI_STRING Found = HiiGetStringById(Page, Id, Language);
    std::u16string Copy = Found == nullptr ? u"" : reinterpret_cast<char16_t *>(Found);
    if (Found != nullptr) FreePool(Found);
    return Copy;
  };
  EXPECT_EQ(Named(6, "x-UEFI-ns"), u"iSCSIInitiatorName");
  EXPECT_EQ(Named(63, "x-UEFI-ns"), u"iSCSIMacAddr");
  EXPECT_EQ(Named(69, "x-UEFI-ns"), u"iSCSIAttemptName:1");
  EXPECT_EQ(Named(69 + 4 * 8 + 1, "x-UEFI-ns"), u"iSCSIConnectTimeout:2");
  EXPECT_EQ(Named(69 + 4 * 8 + 1, "en-US"), u"STR_ISCSI_CONNECT_TIMEOUT_PROMPT2");
  EXPECT_EQ(Named(69 + 21 * 8 - 1, "x-UEFI-ns"), u"iSCSIReverseChapSecret:8");
  ASSERT_EQ(SetName("iqn.2026-12.org.kest:page"), EFI_SUCCESS);
  std::vector<UINT8> Block = Extract();
  ASSERT_EQ(Block.size(), ISCSI_CONFIG_IFR_NVDATA_SIZE);
  const auto *Data = reinterpret_cast<const ISCSI_CONFIG_IFR_NVDATA *>(Block.data());
  EXPECT_EQ(Text(Data->InitiatorName), u"iqn.2026-12.org.kest:page");
}

constexpr size_t kAdd = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIAddAttempts);
constexpr size_t kDelete = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIDeleteAttempts);
constexpr size_t kOrder = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIAttemptOrder);
constexpr size_t kKeywordChars = KEYWORD_STR_MAX_SIZE;
size_t KeywordText(UINT8 Slot, size_t Field) {
  return offsetof(ISCSI_CONFIG_IFR_NVDATA, Keyword) + (Slot - 1) * sizeof(ISCSI_KEYWORD_TEXTS) +
         Field;
}

// Adding by keyword takes the listed slots for the current NIC and appends them to the order;
// the order keyword moves the listed attempts to the front; deleting writes a slot's defaults
// back and drops it from the order.
TEST_F(ConfigStore, KeywordsAddOrderAndDeleteAttempts) {
  ASSERT_EQ(SetName("iqn.2026-12.org.kest:page"), EFI_SUCCESS);
  // Without a NIC there is nothing to add to.
  EXPECT_EQ(RouteText(kAdd, u"attempt:1", kKeywordChars), EFI_NOT_FOUND);
  StartNic();
  ASSERT_EQ(RouteText(kAdd, u"attempt:1 attempt:2 attempt:3", kKeywordChars), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<UINT8>{1, 2, 3}));
  ISCSI_ATTEMPT_RECORD Two = Slot(2);
  EXPECT_EQ(+Two.InUse, 1);
  EXPECT_EQ(+Two.NicIndex, 1);
  ISCSI_NIC_RECORD *Nic = IScsiFindNicInfo(1);
  ASSERT_NE(Nic, nullptr);
  EXPECT_EQ(+Two.IsId[0], Nic->MacAddress.Addr[0] & 0x3F);
  EXPECT_EQ(std::memcmp(Two.IsId + 1, Nic->MacAddress.Addr + 1, 5), 0);

  std::vector<UINT8> Block = Extract();
  const auto *Data = reinterpret_cast<const ISCSI_CONFIG_IFR_NVDATA *>(Block.data());
  EXPECT_EQ(Text(Data->ISCSIDisplayAttemptList), u"Attempt:1 Attempt:2 Attempt:3 ");
  char16_t Mac[ISCSI_MAX_MAC_STRING_LEN];
  IScsiMacToString(&Nic->MacAddress, Nic->HwAddressSize, Nic->VlanId,
                   reinterpret_cast<CHAR16 *>(Mac), ISCSI_MAX_MAC_STRING_LEN);
  EXPECT_EQ(Text(Data->ISCSIMacAddr), std::u16string(Mac));
  EXPECT_EQ(Text(Data->ISCSIAttemptName[1]), u"Attempt 2");
  EXPECT_EQ(+Data->ISCSIConnectTimeout[1], 1000);
  EXPECT_EQ(+Data->ISCSITargetTcpPort[1], 3260);

  // A slot in use, a slot that does not exist, or no "attempt:" at all cannot be added.
  for (const char16_t *Refused : {u"attempt:2", u"attempt:9", u"slot 4"}) {
    SCOPED_TRACE(std::string(Refused, Refused + std::char_traits<char16_t>::length(Refused)));
    EXPECT_EQ(RouteText(kAdd, Refused, kKeywordChars), EFI_INVALID_PARAMETER);
  }
  // Each refresh of the list rewrites an attempt's title string, it makes no new one.
  EFI_STRING_ID Title = IScsiFindAttempt(2)->AttemptTitleToken;
  EXPECT_NE(Title, 0);
  ASSERT_EQ(RouteText(kOrder, u"attempt:3 attempt:1", kKeywordChars), EFI_SUCCESS);
  EXPECT_EQ(IScsiFindAttempt(2)->AttemptTitleToken, Title);
  EXPECT_EQ(Order(), (std::vector<UINT8>{3, 1, 2}));
  ASSERT_EQ(RouteText(kDelete, u"attempt:2", kKeywordChars), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<UINT8>{3, 1}));
  ISCSI_ATTEMPT_RECORD Deleted = Slot(2);
  EXPECT_EQ(+Deleted.InUse, 0);
  EXPECT_EQ(+Deleted.TargetPort, 3260);
  EXPECT_EQ(+Deleted.ConnectTimeout, 1000);
  EXPECT_EQ(IScsiFindAttempt(2), nullptr);
  // Deleting what is not loaded is refused.
  EXPECT_EQ(RouteText(kDelete, u"attempt:2", kKeywordChars), EFI_INVALID_PARAMETER);
}

// More than eight listed attempts would run past the eight-entry lists: refused.
TEST_F(ConfigStore, AttemptListsHoldAtMostEight) {
  ASSERT_EQ(SetName("iqn.2026-12.org.kest:page"), EFI_SUCCESS);
  StartNic();
  ASSERT_EQ(RouteText(kAdd, u"attempt:1", kKeywordChars), EFI_SUCCESS);
  std::u16string Nine;
  for (int Index = 0; Index < 9; Index++) Nine += u"attempt:1 ";
  EXPECT_EQ(RouteText(kOrder, Nine, kKeywordChars), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Order(), (std::vector<UINT8>{1}));
}

// Each attempt keyword is checked against its limits and the attempt's other fields; what
// passes is stored in "Attempt N", what does not changes nothing.
TEST_F(ConfigStore, AttemptKeywordsAreChecked) {
  ASSERT_EQ(SetName("iqn.2026-12.org.kest:page"), EFI_SUCCESS);
  StartNic();
  ASSERT_EQ(RouteText(kAdd, u"attempt:2", kKeywordChars), EFI_SUCCESS);
  auto At = [](size_t Field, UINT8 Slot, size_t Width) { return Field + Width * (Slot - 1); };
  constexpr size_t kTimeout = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIConnectTimeout);
  constexpr size_t kMode = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIBootEnableList);
  constexpr size_t kIpType = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIIpAddressTypeList);
  constexpr size_t kAuth = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIAuthenticationMethod);
  constexpr size_t kPort = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSITargetTcpPort);
  struct Case {
    const char *Name;
    size_t Offset;
    std::vector<UINT8> Bytes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"timeout 50", At(kTimeout, 2, 2), {50, 0}, EFI_INVALID_PARAMETER},
      {"timeout 20001", At(kTimeout, 2, 2), {0x21, 0x4E}, EFI_INVALID_PARAMETER},
      {"timeout 5000", At(kTimeout, 2, 2), {0x88, 0x13}, EFI_SUCCESS},
      {"mode 3", At(kMode, 2, 1), {3}, EFI_INVALID_PARAMETER},
      {"IP type 3", At(kIpType, 2, 1), {3}, EFI_INVALID_PARAMETER},
      {"authentication 2", At(kAuth, 2, 1), {2}, EFI_INVALID_PARAMETER},
      {"port 0 is 3260", At(kPort, 2, 2), {0, 0}, EFI_SUCCESS},
      {"slot 3 is not loaded", At(kTimeout, 3, 2), {0x88, 0x13}, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Route(C.Offset, C.Bytes), C.Expected);
  }
  ISCSI_ATTEMPT_RECORD Two = Slot(2);
  EXPECT_EQ(+Two.ConnectTimeout, 5000);
  EXPECT_EQ(+Two.Enabled, 0);
  EXPECT_EQ(+Two.IpMode, 0);
  EXPECT_EQ(+Two.AuthenticationType, 1);  // the default record's
  EXPECT_EQ(+Two.TargetPort, 3260);

  // Addresses: a mask with a gap and a gateway outside the class rules are refused.
  size_t Ip = KeywordText(2, offsetof(ISCSI_KEYWORD_TEXTS, LocalIp));
  size_t Mask = KeywordText(2, offsetof(ISCSI_KEYWORD_TEXTS, SubnetMask));
  EXPECT_EQ(RouteText(Mask, u"255.0.255.0", 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteText(Mask, u"255.255.255.0", 16), EFI_SUCCESS);
  EXPECT_EQ(RouteText(Ip, u"10.0.0.255", 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteText(Ip, u"10.0.0.5", 16), EFI_SUCCESS);
  size_t Target = KeywordText(2, offsetof(ISCSI_KEYWORD_TEXTS, TargetIp));
  EXPECT_EQ(RouteText(Target, u"127.0.0.1", ISCSI_TARGET_URI_MAX_SIZE), EFI_SUCCESS);
  size_t Name = KeywordText(2, offsetof(ISCSI_KEYWORD_TEXTS, TargetName));
  EXPECT_EQ(RouteText(Name, u"IQN.2026-12.org.kest:Disk", ISCSI_NAME_MAX_SIZE), EFI_SUCCESS);
  Two = Slot(2);
  EXPECT_EQ(+Two.LocalIp.v4.Addr[3], 5);
  EXPECT_EQ(+Two.SubnetMask.Addr[2], 255);
  EXPECT_EQ(+Two.TargetIp.v4.Addr[0], 127);
  EXPECT_FALSE(Two.DnsMode);
  EXPECT_STREQ(Two.TargetName, "iqn.2026-12.org.kest:disk");
}

// A keyword set after a DHCP start stores its own field; what DHCP gave the start is not
// stored with it.
TEST_F(ConfigStore, AKeywordAfterADhcpStartStoresNothingDhcpGave) {
  ASSERT_EQ(SetName("iqn.2026-12.org.kest:page"), EFI_SUCCESS);
  StartNic();
  ASSERT_EQ(RouteText(kAdd, u"attempt:1", kKeywordChars), EFI_SUCCESS);
  ASSERT_EQ(Route(offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIBootEnableList), {ISCSI_ENABLED}),
            EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD *Loaded = IScsiFindAttempt(1);
  ASSERT_NE(Loaded, nullptr);
  Loaded->InitiatorInfoFromDhcp = TRUE;
  Loaded->LocalIp.v4 = {{192, 0, 2, 7}};
  Loaded->SubnetMask = {{255, 255, 0, 0}};
  Loaded->Gateway.v4 = {{192, 0, 2, 1}};
  Loaded->TargetIp.v4 = {{127, 0, 0, 1}};
  Loaded->TargetPort = 1;  // nothing listens: the login fails at once
  Loaded->ConnectTimeout = 100;
  std::strcpy(Loaded->TargetName, "iqn.2026-12.org.kest:disk");
  ASSERT_EQ(IScsiWriteAttempt(Loaded), EFI_SUCCESS);
  const ISCSI_ATTEMPT_RECORD Stored = Slot(1);
  // The next start leases the user-mode gateway's address for the attempt.
  EXPECT_NE(gIScsiIp4DriverBinding.Start(&gIScsiIp4DriverBinding, Machine.Nic, nullptr),
            EFI_SUCCESS);
  Loaded = IScsiFindAttempt(1);
  ASSERT_NE(Loaded, nullptr);
  ASSERT_EQ(+Loaded->LocalIp.v4.Addr[3], 15);

  ASSERT_EQ(Route(offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIConnectRetry), {2}), EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD Saved = Slot(1);
  EXPECT_EQ(+Saved.ConnectRetryCount, 2);
  EXPECT_EQ(std::memcmp(Saved.LocalIp.v6.Addr, Stored.LocalIp.v6.Addr, 16), 0);
  EXPECT_EQ(std::memcmp(Saved.SubnetMask.Addr, Stored.SubnetMask.Addr, 4), 0);
  EXPECT_EQ(std::memcmp(Saved.Gateway.v6.Addr, Stored.Gateway.v6.Addr, 16), 0);
  EXPECT_EQ(std::memcmp(Saved.PrimaryDns.v6.Addr, Stored.PrimaryDns.v6.Addr, 16), 0);
  EXPECT_EQ(std::memcmp(Saved.DhcpServer.v6.Addr, Stored.DhcpServer.v6.Addr, 16), 0);
}

// CHAP secrets set by keyword reach "Attempt N" but never come back out of the store, for the
// attempt's keyword field or any other; the names do.
TEST_F(ConfigStore, ChapSecretsNeverLeaveThroughTheStore) {
  ASSERT_EQ(SetName("iqn.2026-12.org.kest:page"), EFI_SUCCESS);
  StartNic();
  ASSERT_EQ(RouteText(kAdd, u"attempt:1", kKeywordChars), EFI_SUCCESS);
  constexpr size_t kChapType = offsetof(ISCSI_CONFIG_IFR_NVDATA, ISCSIChapType);
  ASSERT_EQ(Route(kChapType, {1}), EFI_SUCCESS);
  auto Field = [](size_t Offset) { return KeywordText(1, Offset); };
  ASSERT_EQ(RouteText(Field(offsetof(ISCSI_KEYWORD_TEXTS, CHAPName)), u"initiator-user", 127),
            EFI_SUCCESS);
  ASSERT_EQ(RouteText(Field(offsetof(ISCSI_KEYWORD_TEXTS, CHAPSecret)), u"secret-one-12", 17),
            EFI_SUCCESS);
  ASSERT_EQ(RouteText(Field(offsetof(ISCSI_KEYWORD_TEXTS, ReverseCHAPName)), u"target-user", 127),
            EFI_SUCCESS);
  ASSERT_EQ(
      RouteText(Field(offsetof(ISCSI_KEYWORD_TEXTS, ReverseCHAPSecret)), u"secret-two-12", 17),
      EFI_SUCCESS);
  ISCSI_ATTEMPT_RECORD One = Slot(1);
  EXPECT_STREQ(One.AuthConfig.CHAPSecret, "secret-one-12");
  EXPECT_STREQ(One.AuthConfig.ReverseCHAPSecret, "secret-two-12");

  std::u16string Results;
  std::vector<UINT8> Block = Extract(&Results);
  const auto *Data = reinterpret_cast<const ISCSI_CONFIG_IFR_NVDATA *>(Block.data());
  EXPECT_EQ(Text(Data->Keyword[0].CHAPName), u"initiator-user");
  EXPECT_EQ(Text(Data->Keyword[0].ReverseCHAPName), u"target-user");
  EXPECT_EQ(Text(Data->Keyword[0].CHAPSecret), u"");
  EXPECT_EQ(Text(Data->Keyword[0].ReverseCHAPSecret), u"");
  // Not anywhere in the answer either, in any encoding of the block.
  std::vector<UINT8> Secret = {'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0};
  EXPECT_EQ(std::search(Block.begin(), Block.end(), Secret.begin(), Secret.end()), Block.end());
}

// The initiator name routed to the page is checked and stored through the name protocol.
TEST_F(ConfigStore, TheInitiatorNameIsRoutedThroughTheNameProtocol) {
  constexpr size_t kName = offsetof(ISCSI_CONFIG_IFR_NVDATA, InitiatorName);
  EXPECT_EQ(RouteText(kName, u"not a name", ISCSI_NAME_MAX_SIZE), EFI_INVALID_PARAMETER);
  ASSERT_EQ(RouteText(kName, u"IQN.2026-12.org.kest:Routed", ISCSI_NAME_MAX_SIZE), EFI_SUCCESS);
  char Name[ISCSI_NAME_MAX_SIZE] = {};
  UINTN Size = sizeof(Name);
  ASSERT_EQ(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Name), EFI_SUCCESS);
  EXPECT_STREQ(Name, "iqn.2026-12.org.kest:routed");
}

// The keywords of the main operations need an initiator name first.
TEST_F(ConfigStore, KeywordsNeedTheInitiatorName) {
  StartNic();
  EXPECT_EQ(RouteText(kAdd, u"attempt:1", kKeywordChars), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Order(), std::vector<UINT8>{});
}

}  // namespace
