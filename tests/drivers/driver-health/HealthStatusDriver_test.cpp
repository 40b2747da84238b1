// HealthStatusDriver on the host platform: its two views of the driver health reports walked
// through the form browser and FormDisplayDriver by a scripted user, over the driver health test
// driver in every health state; the configure-only view as the boot manager's repair opens it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Guid/HiiPlatformSetupFormset.h"
#include "Protocol/FormBrowser2.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"
#include "host/devices/HealthTestDriver.h"
#include "host/vm/Machine.h"
#include "setup/boot-manager-lib/DriverHealth.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/host/hii/BrowserSession.h"
#include "tests/host/hii/PackageBytes.h"

namespace kest::hii::test {
namespace {

using devices::HealthTestDriver;
using Report = HealthTestDriver::Report;
using Screen = BrowserSession::Screen;
using Step = BrowserSession::Step;

constexpr char kDown[] = "\x1b[B";
constexpr char kEscape[] = "\x1b";
constexpr char kEnter[] = "\r";

constexpr EFI_GUID kPackageListGuid = {
    0xEBF8ED7C, 0x0DD1, 0x4787, {0x84, 0xF1, 0xF4, 0x8D, 0x53, 0x7D, 0xCA, 0xCF}};
constexpr EFI_GUID kFullListGuid = {
    0xCFB3B000, 0x0B63, 0x444B, {0xB1, 0xD1, 0x12, 0xD5, 0xD9, 0x5D, 0xC4, 0xFC}};
// The disk driver's own configuration page, of the driver-health class.
constexpr EFI_GUID kArrayPageGuid = {
    0x3D6E7F80, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
constexpr EFI_GUID kArrayFormSetGuid = {
    0x3D6E7F81, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
constexpr EFI_GUID kMessagesGuid = {
    0x3D6E7F82, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

constexpr auto kArrayForms = ifr::FormPackageArray(
    ifr::FormSet(kArrayFormSetGuid, 2, 2, ifr::Classes(gEfiHiiDriverHealthFormsetGuid),
                 ifr::Form(1, 2, ifr::Subtitle(3))));

// Every entry of the list takes the highlight in turn.
std::string Downs(int Count) {
  std::string Keys;
  while (Count-- > 0) Keys += kDown;
  return Keys;
}

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
auto All(std::vector<std::u16string> Shown, std::vector<std::u16string> Hidden = {}) {
  return [Shown, Hidden](const Screen &S) {
    for (const auto &Text : Shown) {
      if (!Shows(S, Text)) return false;
    }
    for (const auto &Text : Hidden) {
      if (Shows(S, Text)) return false;
    }
    return true;
  };
}

class HealthStatus : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Session_.Open(), EFI_SUCCESS);
    Host().Runtime.OnReset(
        [this](EFI_RESET_TYPE Type, EFI_STATUS, UINTN, const VOID *) { Resets.push_back(Type); });
    kest::vm::TheMachine().Debug.ClearOutput();
  }

  dxe::Platform &Host() { return Session_.Host(); }
  EFI_HII_DATABASE_PROTOCOL *Database() {
    EFI_HII_DATABASE_PROTOCOL *Found = nullptr;
    EXPECT_EQ(Host().BootServices()->LocateProtocol(
                  const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid), nullptr, (VOID **)&Found),
              EFI_SUCCESS);
    return Found;
  }

  void StartDriver() {
    std::string Error;
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(Host().Images.LoadFile(KEST_HEALTH_STATUS_DRIVER, dxe::ImageServices::Kind::Driver,
                                     &Image, &Error),
              EFI_SUCCESS)
        << Error;
    ASSERT_EQ(Host().Images.StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    std::vector<EFI_HII_HANDLE> Lists = PackageListsOf(Host(), kPackageListGuid);
    ASSERT_EQ(Lists.size(), 1u);
    Page_ = Lists[0];
  }

  // A package list of strings (ids from 1), or with Forms a page for DriverHandle.
  EFI_HII_HANDLE AddList(const EFI_GUID &Guid, std::vector<std::u16string> Texts,
                         EFI_HANDLE DriverHandle = nullptr, const Bytes &Forms = {}) {
    std::vector<Bytes> Packages = {StringPackageBytes("en-US", {Strings(Texts)})};
    if (!Forms.empty()) Packages.insert(Packages.begin(), Forms);
    Bytes List = ListBytes(Guid, Packages);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Database()->NewPackageList(Database(), AsList(List), DriverHandle, &Handle),
              EFI_SUCCESS);
    return Handle;
  }

  // The full list (the device manager's page), or the configure-only view.
  EFI_STATUS Show(const EFI_GUID &FormSet, std::vector<Step> Steps) {
    return Session_.Drive(std::move(Steps), [&]() -> EFI_STATUS {
      EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
      EFI_STATUS Status = Host().BootServices()->LocateProtocol(
          const_cast<EFI_GUID *>(&gEfiFormBrowser2ProtocolGuid), nullptr, (VOID **)&Browser);
      if (EFI_ERROR(Status)) return Status;
      EFI_GUID Guid = FormSet;
      return Browser->SendForm(Browser, &Page_, 1, &Guid, 0, nullptr, nullptr);
    });
  }

  // A disk driver with a controller in every health state (and a healthy child of the failed
  // one), every controller connected, beside a healthy driver of its own.
  void InstallDrivers() {
    for (HealthTestDriver *Driver : {&Fine_, &Disk_}) ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
    Fine_.Of(Fine_.AddController(u"Fan")) = {};
    Messages_ = AddList(kMessagesGuid, {u"Cable unplugged"});
    ArrayPage_ = AddList(kArrayPageGuid, {u"English", u"Array Setup", u"Array configuration"},
                         Disk_.Handle(),
                         Bytes(kArrayForms.Data + 4, kArrayForms.Data + sizeof(kArrayForms.Data)));
    struct {
      const char16_t *Name;
      EFI_DRIVER_HEALTH_STATUS Status;
    } const Controllers[] = {
        {u"Rep", EfiDriverHealthStatusRepairRequired},
        {u"Cfg", EfiDriverHealthStatusConfigurationRequired},
        {u"Bad", EfiDriverHealthStatusFailed},
        {u"Rcn", EfiDriverHealthStatusReconnectRequired},
        {u"Rbt", EfiDriverHealthStatusRebootRequired},
    };
    for (const auto &Row : Controllers) {
      EFI_HANDLE Controller = Disk_.AddController(Row.Name);
      Handles_.push_back(Controller);
      Disk_.Of(Controller).Status = Row.Status;
      ASSERT_EQ(Host().Handles.ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
    }
    Disk_.Of(Handles_[0]).Messages = {{Messages_, 1}};
    Disk_.Of(Handles_[1]).Form = ArrayPage_;
    Disk_.Of(Handles_[2], Disk_.AddChild(Handles_[2], u"Port")) = {};
  }
  Report &Of(const char16_t *Name) {
    static const std::u16string Names[] = {u"Rep", u"Cfg", u"Bad", u"Rcn", u"Rbt"};
    for (size_t Index = 0; Index < 5; Index++) {
      if (Names[Index] == Name) return Disk_.Of(Handles_[Index]);
    }
    return Disk_.Of(nullptr);
  }

  BrowserSession Session_;
  EFI_HII_HANDLE Page_ = nullptr;
  HealthTestDriver Fine_{Session_.Host(), {u"Fine"}};
  HealthTestDriver Disk_{Session_.Host(), {u"Disk"}};
  std::vector<EFI_HANDLE> Handles_;
  EFI_HII_HANDLE Messages_ = nullptr;
  EFI_HII_HANDLE ArrayPage_ = nullptr;
  std::vector<EFI_RESET_TYPE> Resets;
};

TEST_F(HealthStatus, WithoutDriverHealthBothViewsAreEmpty) {
  StartDriver();
  for (const EFI_GUID &View : {kFullListGuid, HEALTH_CONFIGURE_FORMSET_GUID}) {
    ASSERT_EQ(Show(View, {{"the empty list", Showing(u"Driver Health Manager"), kEscape}}),
              EFI_SUCCESS);
    // Nothing but the title and the key help.
    EXPECT_EQ(RowOf(Session_.Output(), u"Healthy"), -1);
    EXPECT_EQ(RowOf(Session_.Output(), u"Required"), -1);
  }
}

TEST_F(HealthStatus, TheFullListShowsEveryHealthState) {
  InstallDrivers();
  StartDriver();
  // Every entry takes the highlight in turn; its help is its status and the driver's messages.
  ASSERT_EQ(Show(kFullListGuid,
                 {{"the list",
                   All({u"Fine", u"Disk    Rep", u"Disk    Cfg", u"Disk    Bad", u"Disk    Port",
                        u"Disk    Rcn", u"Disk    Rbt", u"Healthy."},
                       {u"Fine    Fan"}),
                   kDown},
                  {"the repair entry", All({u"Repair Required.", u"Cable unplugged"}), kDown},
                  {"the configuration entry", Showing(u"Configuration"), kDown},
                  {"the failed controller", Showing(u"Failed."), kDown},
                  {"the healthy child", Showing(u"Healthy."), kDown},
                  {"the reconnect entry", Showing(u"Reconnect Required."), kDown},
                  {"the reboot entry", Showing(u"Reboot Required."), kEscape}}),
            EFI_SUCCESS);
  // The entries in report order: the healthy driver alone, then each controller and its child.
  const auto &Rows = Session_.Seen[0];
  std::vector<std::u16string> Order;
  for (const std::u16string &Row : Rows) {
    for (const std::u16string Entry : {u"Fine", u"Disk    Rep", u"Disk    Cfg", u"Disk    Bad",
                                       u"Disk    Port", u"Disk    Rcn", u"Disk    Rbt"}) {
      if (Row.find(Entry) != std::u16string::npos &&
          (Entry != u"Fine" || Row.find(u"Disk") == std::u16string::npos)) {
        Order.push_back(Entry);
      }
    }
  }
  EXPECT_EQ(Order,
            (std::vector<std::u16string>{u"Fine", u"Disk    Rep", u"Disk    Cfg", u"Disk    Bad",
                                         u"Disk    Port", u"Disk    Rcn", u"Disk    Rbt"}));
}

TEST_F(HealthStatus, ARepairEntryRepairsAndTheListIsRebuilt) {
  InstallDrivers();
  Of(u"Rep").AfterRepair = EfiDriverHealthStatusHealthy;
  StartDriver();
  ASSERT_EQ(
      Show(kFullListGuid,
           {{"the list", Showing(u"Disk    Rep"), std::string(kDown) + kEnter},
            {"repaired",
             [&](const Screen &S) { return Of(u"Rep").Repairs == 1 && Shows(S, u"Healthy."); },
             kEscape}}),
      EFI_SUCCESS);
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find("[DriverHealthManagement]RepairNotify: 2/2"),
            std::string::npos);
  EXPECT_TRUE(Resets.empty());
}

// A reconnect that works stops and starts the controller; one whose controller cannot be
// stopped, and a reboot entry, warn before the machine restarts warm.
TEST_F(HealthStatus, ReconnectAndRebootEntries) {
  InstallDrivers();
  Of(u"Rcn").AfterReconnect = EfiDriverHealthStatusHealthy;
  StartDriver();
  const std::string ToReconnect = Downs(5);
  ASSERT_EQ(Show(kFullListGuid,
                 {{"the list", Showing(u"Disk    Rbt"), ToReconnect},
                  {"the reconnect entry", Showing(u"Reconnect Required."), kEnter},
                  {"reconnected", [&](const Screen &) { return Disk_.Stops == 1; }, kEscape}}),
            EFI_SUCCESS);
  EXPECT_EQ(Of(u"Rcn").Status, EfiDriverHealthStatusHealthy);
  EXPECT_TRUE(Resets.empty());

  Of(u"Rcn").Status = EfiDriverHealthStatusReconnectRequired;
  Disk_.StopFails = true;
  for (const std::string &Keys : {ToReconnect, ToReconnect + kDown}) {
    Resets.clear();
    ASSERT_EQ(Show(kFullListGuid,
                   {{"the list", Showing(u"Disk    Rbt"), Keys + kEnter},
                    {"the warning",
                     [&](const Screen &S) {
                       return DialogLine(S, u"The system restarts now to complete this action.") &&
                              DialogLine(S, u"Press ENTER to restart.") && Resets.empty();
                     },
                     std::string("x") + kEnter},
                    {"the reset", [&](const Screen &) { return Resets.size() == 1; }, kEscape}}),
              EFI_SUCCESS);
    EXPECT_EQ(Resets, std::vector<EFI_RESET_TYPE>{EfiResetWarm});
  }
}

// The boot manager's repair opens the configure-only view, which lists only what needs
// configuring; choosing it goes into the driver's own page of the driver-health class.
TEST_F(HealthStatus, TheRepairOpensTheConfigureOnlyView) {
  for (HealthTestDriver *Driver : {&Fine_, &Disk_}) ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
  Fine_.Of(Fine_.AddController(u"Fan")) = {};
  ArrayPage_ =
      AddList(kArrayPageGuid, {u"English", u"Array Setup", u"Array configuration"}, Disk_.Handle(),
              Bytes(kArrayForms.Data + 4, kArrayForms.Data + sizeof(kArrayForms.Data)));
  EFI_HANDLE Array = Disk_.AddController(u"Cfg");
  Report &Configured = Disk_.Of(Array);
  Configured.Status = EfiDriverHealthStatusConfigurationRequired;
  Configured.Form = ArrayPage_;
  Disk_.Of(Disk_.AddController(u"Bad")).Status = EfiDriverHealthStatusFailed;
  StartDriver();
  UefiImageInitialize(Host().Images.PlatformImage(), Host().SystemTable());
  ASSERT_EQ(
      Session_.Drive(
          {{"the configure-only view", All({u"Disk    Cfg"}, {u"Fine", u"Disk    Bad"}), kEnter},
           // The user configures the array on the driver's page.
           {"the driver's page",
            [&](const Screen &S) {
              if (!Shows(S, u"Array configuration")) return false;
              Configured.Status = EfiDriverHealthStatusHealthy;
              return true;
            },
            kEscape},
           // Back in the view, which is built anew: nothing needs configuring any more.
           {"the empty view", All({u"Driver Health Manager"}, {u"Disk    Cfg"}), kEscape}},
          [&]() -> EFI_STATUS {
            BmRepairAllControllers(0);
            return EFI_SUCCESS;
          }),
      EFI_SUCCESS);
  EXPECT_TRUE(Resets.empty());
}

// What the page cannot name is left out, and a status no standard defines too: the page goes
// on with the rest. A driver without names is shown by its device path.
TEST_F(HealthStatus, WhatCannotBeShownIsLeftOut) {
  HealthTestDriver Mute(Host(), {u"Mute", HealthTestDriver::Names::None, false});
  HealthTestDriver Odd(Host(), {u"Odd"});
  HealthTestDriver Plain(Host(), {u"Plain", HealthTestDriver::Names::None});
  for (HealthTestDriver *Driver : {&Mute, &Odd, &Plain, &Disk_}) {
    ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
  }
  Mute.Of(Mute.AddController(u"Hidden")).Status = EfiDriverHealthStatusFailed;
  Odd.Of(Odd.AddController(u"Strange")).Status = EFI_DRIVER_HEALTH_STATUS(7);
  Plain.Of(Plain.AddController(u"Unnamed")).Status = EfiDriverHealthStatusFailed;
  Disk_.Of(Disk_.AddController(u"Bad")).Status = EfiDriverHealthStatusFailed;
  StartDriver();
  ASSERT_EQ(Show(kFullListGuid,
                 {{"the list", All({u"Disk    Bad", u"VenHw("}, {u"Strange", u"Odd"}), kEscape}}),
            EFI_SUCCESS);
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find("left out: no name"), std::string::npos);
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find("left out: status 7"), std::string::npos);
}

// The strings a build adds go when the form closes; both languages of the page stay.
TEST_F(HealthStatus, ClosingThePageRestoresItsOwnStrings) {
  InstallDrivers();
  StartDriver();
  ASSERT_EQ(Show(kFullListGuid, {{"the list", Showing(u"Disk    Rep"), kEscape}}), EFI_SUCCESS);
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  ASSERT_EQ(Host().BootServices()->LocateProtocol(
                const_cast<EFI_GUID *>(&gEfiHiiStringProtocolGuid), nullptr, (VOID **)&Strings),
            EFI_SUCCESS);
  auto Get = [&](const char *Language, EFI_STRING_ID Id) -> std::u16string {
    CHAR16 Text[256];
    UINTN Size = sizeof(Text);
    if (EFI_ERROR(Strings->GetString(Strings, Language, Page_, Id, Text, &Size, nullptr))) {
      return u"<none>";
    }
    return Text;
  };
  EXPECT_EQ(Get("fr-FR", 1), u"Français");
  EXPECT_EQ(Get("en-US", 1), u"English");
  EXPECT_EQ(Get("fr-FR", 10), u"Healthy.");
  // The first string a build added came after the page's twelve.
  EXPECT_EQ(Get("en-US", 13), u"<none>");
  EXPECT_EQ(Get("fr-FR", 13), u"<none>");
}

}  // namespace
}  // namespace kest::hii::test
