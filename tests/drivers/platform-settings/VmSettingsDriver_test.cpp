// VmSettingsDriver on the host platform: the stored preference applied to the video resolution
// tokens at start, and its page walked through the form browser by a scripted user.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/Pcd.h"
#include "host/devices/GraphicsOutput.h"
#include "tests/host/hii/BrowserSession.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;
using Step = BrowserSession::Step;
using Resolution = devices::GraphicsOutput::Resolution;

constexpr char kDown[] = "\x1b[B";
constexpr char kUp[] = "\x1b[A";
constexpr char kEscape[] = "\x1b";

constexpr EFI_GUID kPlatformConfigGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
constexpr EFI_GUID kPackageListGuid = {
    0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};
constexpr UINTN kHorizontalToken = 34, kVerticalToken = 35;

const std::vector<Resolution> kModes = {{640, 480}, {800, 600}, {1024, 768}};

// The configuration database as the driver sees it: the tokens it set, and nothing else.
std::map<UINTN, UINT32> gTokens;
UINT32 EFIAPI Get32(UINTN Token) { return gTokens.count(Token) ? gTokens[Token] : 0; }
[[nodiscard]] EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) {
  gTokens[Token] = Value;
  return EFI_SUCCESS;
}

std::vector<UINT8> Bytes(UINT32 Horizontal, UINT32 Vertical) {
  std::vector<UINT8> Data(8);
  std::memcpy(Data.data(), &Horizontal, 4);
  std::memcpy(Data.data() + 4, &Vertical, 4);
  return Data;
}

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
auto Both(std::function<bool(const Screen &)> A, std::function<bool(const Screen &)> B) {
  return [A, B](const Screen &S) { return A(S) && B(S); };
}

class VmSettings : public testing::Test {
 protected:
  void SetUp() override {
    gTokens.clear();
    ASSERT_EQ(Session_.Open(), EFI_SUCCESS);
    Pcd_.Get32 = Get32;
    Pcd_.Set32 = Set32;
    ASSERT_EQ(Host().Handles.InstallMultipleProtocolInterfaces(&PcdHandle_,
                                                               {{&gPcdServiceProtocolGuid, &Pcd_}}),
              EFI_SUCCESS);
  }

  dxe::Platform &Host() { return Session_.Host(); }

  void Store(const std::vector<UINT8> &Data) {
    ASSERT_EQ(Host().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"PlatformConfig"),
                                                    const_cast<EFI_GUID *>(&kPlatformConfigGuid),
                                                    EFI_VARIABLE_NON_VOLATILE |
                                                        EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                        EFI_VARIABLE_RUNTIME_ACCESS,
                                                    Data.size(), const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
  // The variable's bytes and attributes, nullopt when absent.
  std::optional<std::vector<UINT8>> Stored(UINT32 *Attributes = nullptr) {
    std::vector<UINT8> Data(64);
    UINTN Size = Data.size();
    UINT32 Found = 0;
    if (EFI_ERROR(Host().RuntimeServices()->GetVariable(
            const_cast<CHAR16 *>(u"PlatformConfig"), const_cast<EFI_GUID *>(&kPlatformConfigGuid),
            &Found, &Size, Data.data()))) {
      return std::nullopt;
    }
    if (Attributes != nullptr) *Attributes = Found;
    Data.resize(Size);
    return Data;
  }

  void InstallDisplay() {
    Display_.emplace(Host(), kModes);
    ASSERT_EQ(Display_->Install(), EFI_SUCCESS);
  }

  // Starts the driver (another instance each time: a new start of the machine).
  void StartDriver() {
    std::string Error;
    ASSERT_EQ(Host().Images.LoadFile(KEST_VM_SETTINGS_DRIVER, dxe::ImageServices::Kind::Driver,
                                     &Driver_, &Error),
              EFI_SUCCESS)
        << Error;
    ASSERT_EQ(Host().Images.StartImage(Driver_, nullptr, nullptr), EFI_SUCCESS);
  }
  void UnloadDriver() { ASSERT_EQ(Host().Images.UnloadImage(Driver_), EFI_SUCCESS); }

  EFI_HII_HANDLE Page() {
    std::vector<EFI_HII_HANDLE> Found = PackageListsOf(Host(), kPackageListGuid);
    EXPECT_EQ(Found.size(), 1u) << "the page's package list is there once";
    return Found.empty() ? nullptr : Found[0];
  }

  std::optional<std::pair<UINT32, UINT32>> Tokens() {
    if (!gTokens.count(kHorizontalToken) && !gTokens.count(kVerticalToken)) return std::nullopt;
    return std::pair{gTokens[kHorizontalToken], gTokens[kVerticalToken]};
  }

  BrowserSession Session_;
  PCD_SERVICE_PROTOCOL Pcd_{};
  EFI_HANDLE PcdHandle_ = nullptr;
  std::optional<devices::GraphicsOutput> Display_;
  EFI_HANDLE Driver_ = nullptr;
};

TEST_F(VmSettings, AChosenModeIsCommittedAndAppliedAtTheNextStart) {
  Store(Bytes(1024, 768));
  InstallDisplay();
  StartDriver();
  EXPECT_EQ(Tokens(), (std::pair<UINT32, UINT32>{1024, 768}));
  // The list selects the stored mode; one up is 800 by 600.
  ASSERT_EQ(
      Session_.Browse(Page(),
                      {{"the page", Both(Showing(u"KEST Settings"), Showing(u"<1024x768>")), "\r"},
                       {"the list", Showing(u"640x480"), std::string(kUp) + "\r"},
                       {"the choice", Showing(u"<800x600>"), std::string(kDown) + "\r"}}),
      EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Stored(&Attributes), Bytes(800, 600));
  EXPECT_EQ(Attributes, UINT32(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                               EFI_VARIABLE_RUNTIME_ACCESS));
  // The preference before the choice, as the page showed it.
  bool Shown = false;
  for (const std::u16string &Row : Session_.Seen[0]) {
    Shown |= Row.find(u"Preferred Resolution at    1024x768") != std::u16string::npos;
  }
  EXPECT_TRUE(Shown);
  UnloadDriver();
  gTokens.clear();
  StartDriver();
  EXPECT_EQ(Tokens(), (std::pair<UINT32, UINT32>{800, 600}));
}

TEST_F(VmSettings, ADisplayArrivingLaterGetsItsListAndAnUnofferedPreferenceIsStillApplied) {
  Store(Bytes(1280, 1024));
  StartDriver();
  EXPECT_EQ(Tokens(), (std::pair<UINT32, UINT32>{1280, 1024}));
  ASSERT_EQ(
      Session_.Browse(Page(), {{"the page without a display",
                                Both(Showing(u"1280x1024"), Showing(u"Commit Changes")), kEscape}}),
      EFI_SUCCESS);
  EXPECT_FALSE(Shows(Session_.Output(), u"Change Preferred"));
  InstallDisplay();
  // No mode matches: the list starts at the first one.
  ASSERT_EQ(
      Session_.Browse(Page(), {{"the page with its list",
                                Both(Showing(u"1280x1024"), Showing(u"<640x480>")), kEscape}}),
      EFI_SUCCESS);
  EXPECT_EQ(Stored(), Bytes(1280, 1024));
}

// What anyone may have written into the variable: a record that is short or has a zero side is
// neither applied nor shown; a longer one (another version's) is applied from its first 8 bytes.
TEST_F(VmSettings, AMalformedPreferenceChangesNoToken) {
  std::vector<UINT8> Longer = Bytes(800, 600);
  Longer.insert(Longer.end(), {1, 2, 3, 4});
  struct Case {
    const char *Name;
    std::vector<UINT8> Data;
    std::optional<std::pair<UINT32, UINT32>> Applied;
    std::u16string Shown;
  } Cases[] = {
      {"three bytes", {0x00, 0x04, 0x00}, std::nullopt, u"Unset"},
      {"seven bytes", {0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00}, std::nullopt, u"Unset"},
      {"no width", Bytes(0, 768), std::nullopt, u"Unset"},
      {"no height", Bytes(1024, 0), std::nullopt, u"Unset"},
      {"longer", Longer, std::pair<UINT32, UINT32>{800, 600}, u"<800x600>"},
  };
  InstallDisplay();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store(C.Data);
    gTokens.clear();
    StartDriver();
    EXPECT_EQ(Tokens(), C.Applied);
    EXPECT_EQ(Session_.Browse(Page(), {{"the page", Showing(C.Shown), kEscape}}), EFI_SUCCESS);
    EXPECT_EQ(Stored(), C.Data);
    UnloadDriver();
  }
}

// Two ten-digit sides do not fit the 16 characters of the preference text: it is cut.
TEST_F(VmSettings, TheLongestPreferenceTextIsCutToItsField) {
  Store(Bytes(4000000000u, 4000000000u));
  InstallDisplay();
  StartDriver();
  // The cut text took nothing of the mode index behind it: the list still shows the first mode.
  ASSERT_EQ(Session_.Browse(
                Page(),
                {{"the page", Both(Showing(u"4000000000x4000 "), Showing(u"<640x480>")), kEscape}}),
            EFI_SUCCESS);
  EXPECT_EQ(Tokens(), (std::pair<UINT32, UINT32>{4000000000u, 4000000000u}));
}

// A commit routed straight to the page: the mode index must name a mode of the list, and with
// no display there is no list; a refusal points at the start of the configuration.
TEST_F(VmSettings, ACommitNeedsAModeOfTheList) {
  // "GUID=" the store GUID's bytes, "NAME=" "MainFormState", "PATH=" the page's vendor node and
  // end node, then NextModeIndex.
  const std::u16string Header =
      u"GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=004d00610069006e0046006f0072006d0053007400610074"
      u"0065&PATH=01041400dfc5dcd907405e4390988970935504b27fff0400&OFFSET=0020&WIDTH=0004&VALUE=";
  struct Case {
    const char *Name;
    bool Display;
    std::u16string Index;
    EFI_STATUS Status;
    std::vector<UINT8> Stored;
  } Cases[] = {
      {"no display", false, u"00000001", EFI_INVALID_PARAMETER, Bytes(1024, 768)},
      {"past the last mode", true, u"00000003", EFI_INVALID_PARAMETER, Bytes(1024, 768)},
      {"the second mode", true, u"00000001", EFI_SUCCESS, Bytes(800, 600)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store(Bytes(1024, 768));
    if (C.Display && !Display_) InstallDisplay();
    StartDriver();
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
    ASSERT_EQ(
        Host().BootServices()->HandleProtocol(
            Driver_, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid), (VOID **)&Access),
        EFI_SUCCESS);
    std::u16string Configuration = Header + C.Index;
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Access->RouteConfig(Access, Configuration.c_str(), &Progress), C.Status);
    if (EFI_ERROR(C.Status)) EXPECT_EQ(Progress, Configuration.c_str());
    EXPECT_EQ(Stored(), C.Stored);
    UnloadDriver();
  }
}

}  // namespace
}  // namespace kest::hii::test
