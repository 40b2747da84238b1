// Driver health collection and repair over the driver health test driver: the records each
// health state gives, the repair, configuration, reconnect and reboot passes, and the names and
// messages printed on the way.
#include "setup/boot-manager-lib/DriverHealth.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "Protocol/FormBrowser2.h"
#include "Protocol/HiiDatabase.h"
#include "host/devices/HealthTestDriver.h"
#include "host/hii/HiiServices.h"
#include "host/text/TextServices.h"
#include "host/vm/Machine.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/host/hii/PackageBytes.h"
#include "tests/setup/boot-manager-lib/TextCapture.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::devices::HealthTestDriver;
using kest::test::ImagePlatform;
using kest::test::TextCapture;
using Report = HealthTestDriver::Report;

kest::text::TextServices gServices;

// The form browser as the repair meets it: SendForm is recorded and answered by the test.
struct Browser {
  EFI_FORM_BROWSER2_PROTOCOL Protocol;
  struct Call {
    EFI_HII_HANDLE Handle;
    EFI_GUID FormSet;
    EFI_FORM_ID Form;
  };
  std::vector<Call> Calls;
  std::function<EFI_STATUS(EFI_HII_HANDLE)> Answer;
};
Browser *gBrowser = nullptr;
EFI_STATUS EFIAPI SendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *Handle,
                           UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                           CONST EFI_SCREEN_DESCRIPTOR *Screen,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  EXPECT_EQ(HandleCount, 1u);
  EXPECT_EQ(Screen, nullptr);
  EXPECT_EQ(ActionRequest, nullptr);
  gBrowser->Calls.push_back({*Handle, *FormSetGuid, FormId});
  return gBrowser->Answer ? gBrowser->Answer(*Handle) : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *, EFI_STRING, BOOLEAN,
                                  CONST EFI_GUID *, CONST CHAR16 *) {
  return EFI_UNSUPPORTED;
}

constexpr EFI_GUID kMessagesGuid = {
    0x7C0D1E52, 0x4B6A, 0x4F3D, {0x9E, 0x81, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F}};
constexpr EFI_GUID kOtherGuid = {
    0x7C0D1E53, 0x4B6A, 0x4F3D, {0x9E, 0x81, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F}};

class DriverHealth : public testing::Test {
 protected:
  DriverHealth() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gServices.Install(Firmware.Host, &Handle), EFI_SUCCESS);
    Handle = nullptr;
    EXPECT_EQ(kest::hii::InstallHii(Firmware.Host, Hii, &Handle), EFI_SUCCESS);
    Browser_.Protocol = {SendForm, BrowserCallback};
    gBrowser = &Browser_;
    Handle = nullptr;
    EXPECT_EQ(Firmware.Install(&Handle, gEfiFormBrowser2ProtocolGuid, &Browser_.Protocol),
              EFI_SUCCESS);
    Firmware.SystemTable.ConOut = Screen.Protocol();
    Firmware.Host.Runtime.OnReset(
        [this](EFI_RESET_TYPE Type, EFI_STATUS, UINTN, const VOID *) { Resets.push_back(Type); });
    Messages = AddStrings(kMessagesGuid, {u"Cable unplugged", u"Check the cable"});
    Other = AddStrings(kOtherGuid, {u"Other"});
    kest::vm::TheMachine().Debug.ClearOutput();
  }
  ~DriverHealth() override { gBrowser = nullptr; }

  EFI_HII_HANDLE AddStrings(const EFI_GUID &Guid, std::vector<std::u16string> Texts) {
    using namespace kest::hii::test;
    Bytes List = ListBytes(Guid, {StringPackageBytes("en-US", {Strings(Texts)})});
    EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
    EXPECT_EQ(
        Firmware.BootServices.LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid),
                                             nullptr, (VOID **)&Database),
        EFI_SUCCESS);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Database->NewPackageList(Database, AsList(List), nullptr, &Handle), EFI_SUCCESS);
    return Handle;
  }
  std::string Log() const { return kest::vm::TheMachine().Debug.Output(); }
  size_t Count(const std::string &Text) const {
    size_t Found = 0;
    for (size_t At = Log().find(Text); At != std::string::npos; At = Log().find(Text, At + 1)) {
      Found++;
    }
    return Found;
  }

  ImagePlatform Firmware;
  kest::hii::HiiServices Hii{Firmware.Host};
  Browser Browser_;
  TextCapture Screen;
  std::vector<EFI_RESET_TYPE> Resets;
  EFI_HII_HANDLE Messages = nullptr;
  EFI_HII_HANDLE Other = nullptr;
};

TEST_F(DriverHealth, WithoutInstancesThereIsNothingToDo) {
  UINTN Count = 7;
  EXPECT_EQ(BootManagerGetDriverHealthInfo(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  BmRepairAllControllers(0);
  EXPECT_TRUE(Browser_.Calls.empty());
  EXPECT_TRUE(Resets.empty());
  EXPECT_EQ(Screen.Text, u"");
}

// A healthy driver is one record of its own, and its controllers are not asked; an unhealthy
// one gives a record per controller and child it reports on; one whose query fails is left out.
TEST_F(DriverHealth, RecordsOfEachKindOfDriver) {
  HealthTestDriver Healthy(Firmware.Host, {u"Healthy driver"});
  HealthTestDriver Unhealthy(Firmware.Host, {u"Unhealthy driver"});
  HealthTestDriver Silent(Firmware.Host, {u"Silent driver"});
  for (HealthTestDriver *Driver : {&Healthy, &Unhealthy, &Silent}) {
    ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
  }
  Healthy.Of(Healthy.AddController(u"Fine")) = {};
  EFI_HANDLE Controller = Unhealthy.AddController(u"Disk");
  EFI_HANDLE Child = Unhealthy.AddChild(Controller, u"Partition");
  Unhealthy.Of(Controller).Status = EfiDriverHealthStatusFailed;
  Unhealthy.Of(Controller, Child).Status = EfiDriverHealthStatusConfigurationRequired;
  Unhealthy.Of(Controller, Child).Messages = {{Messages, 1}};
  Unhealthy.Of(Controller, Child).Form = Other;
  Silent.Of(Silent.AddController(u"Mute")).Status = EfiDriverHealthStatusFailed;
  Silent.OverallQueryStatus = EFI_DEVICE_ERROR;

  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BootManagerGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Info[0].DriverHealthHandle, Healthy.Handle());
  EXPECT_EQ(Info[0].ControllerHandle, nullptr);
  EXPECT_EQ(Info[0].HealthStatus, EfiDriverHealthStatusHealthy);
  EXPECT_EQ(Healthy.ReportQueries, 0u);
  EXPECT_EQ(Info[1].ControllerHandle, Controller);
  EXPECT_EQ(Info[1].ChildHandle, nullptr);
  EXPECT_EQ(Info[1].HealthStatus, EfiDriverHealthStatusFailed);
  EXPECT_EQ(Info[1].MessageList, nullptr);
  EXPECT_EQ(Info[2].ChildHandle, Child);
  EXPECT_EQ(Info[2].HealthStatus, EfiDriverHealthStatusConfigurationRequired);
  EXPECT_EQ(Info[2].HiiHandle, Other);
  ASSERT_NE(Info[2].MessageList, nullptr);
  EXPECT_EQ(Info[2].MessageList[0].StringId, 1);
  EXPECT_EQ(Info[2].MessageList[1].HiiHandle, nullptr);
  EXPECT_EQ(Silent.ReportQueries, 0u);
  EXPECT_EQ(BootManagerFreeDriverHealthInfo(Info, Count), EFI_SUCCESS);
}

// A repair that works: its messages and progress on the console, the new status logged.
TEST_F(DriverHealth, ARepairThatHeals) {
  HealthTestDriver Driver(Firmware.Host, {u"Net driver"});
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  EFI_HANDLE Controller = Driver.AddController(u"NIC 0");
  Report &Nic = Driver.Of(Controller);
  Nic.Status = EfiDriverHealthStatusRepairRequired;
  Nic.AfterRepair = EfiDriverHealthStatusHealthy;
  // String 0 names nothing and string 9 is not there: both are skipped.
  Nic.Messages = {{Messages, 1}, {Messages, 0}, {Messages, 9}, {Messages, 2}};
  BmRepairAllControllers(0);
  EXPECT_EQ(Nic.Repairs, 1u);
  EXPECT_EQ(Screen.Text,
            u"Controller: NIC 0\r\n  Cable unplugged\r\n  Check the cable\r\n"
            u"[BDS]RepairNotify: 1/2\r\n[BDS]RepairNotify: 2/2\r\n");
  EXPECT_NE(Log().find("00: Net driver - Healthy"), std::string::npos) << Log();
  EXPECT_TRUE(Browser_.Calls.empty());
  EXPECT_TRUE(Resets.empty());
}

// A driver that asks for a repair after every repair would hold the boot: the passes stop at
// ten, and the log says so.
TEST_F(DriverHealth, RepairPassesAreCapped) {
  HealthTestDriver Driver(Firmware.Host, {u"Stubborn driver"});
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  Report &Stubborn = Driver.Of(Driver.AddController(u"Flash"));
  Stubborn.Status = EfiDriverHealthStatusRepairRequired;
  // Only so that the uncapped loop ends too and the count shows it.
  Stubborn.OnRepair = [](Report &Self) {
    if (Self.Repairs == 50) Self.Status = EfiDriverHealthStatusHealthy;
  };
  BmRepairAllControllers(0);
  EXPECT_EQ(Stubborn.Repairs, MAX_RECONNECT_REPAIR);
  EXPECT_EQ(Count("Repair failed after 10 retries."), 1u) << Log();
  EXPECT_NE(Log().find("00: Flash - Repair Required"), std::string::npos) << Log();
}

// A configuration need opens the configure-only form set in the first package list that takes
// it; the passes repeat while the driver keeps asking, at most ten times.
TEST_F(DriverHealth, AConfigurationNeedOpensTheConfigureForm) {
  HealthTestDriver Driver(Firmware.Host, {u"Raid driver"});
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  Report &Raid = Driver.Of(Driver.AddController(u"Array"));
  Raid.Status = EfiDriverHealthStatusConfigurationRequired;
  // The second package list holds the form set; showing it twice configures the array.
  Browser_.Answer = [&](EFI_HII_HANDLE Handle) {
    if (Handle != Other) return EFI_NOT_FOUND;
    if (++Raid.Repairs == 2) Raid.Status = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  };
  BmRepairAllControllers(0);
  ASSERT_EQ(Browser_.Calls.size(), 4u);
  for (size_t Index = 0; Index < 4; Index++) {
    EXPECT_EQ(Browser_.Calls[Index].Handle, Index % 2 == 0 ? Messages : Other);
    EXPECT_EQ(std::memcmp(&Browser_.Calls[Index].FormSet, &HEALTH_CONFIGURE_FORMSET_GUID, 16), 0);
    EXPECT_EQ(Browser_.Calls[Index].Form, 0);
  }
  EXPECT_EQ(Count("Repair failed after"), 0u);

  Browser_.Calls.clear();
  Raid.Status = EfiDriverHealthStatusConfigurationRequired;
  Browser_.Answer = [](EFI_HII_HANDLE) { return EFI_SUCCESS; };
  BmRepairAllControllers(0);
  EXPECT_EQ(Browser_.Calls.size(), MAX_RECONNECT_REPAIR);
  EXPECT_EQ(Count("Repair failed after 10 retries."), 1u);
}

TEST_F(DriverHealth, ReconnectsStartTheRepairOverAtMostTenDeep) {
  HealthTestDriver Driver(Firmware.Host, {u"Usb driver"});
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  EFI_HANDLE Controller = Driver.AddController(u"Hub");
  ASSERT_EQ(Firmware.BootServices.ConnectController(Controller, nullptr, nullptr, TRUE),
            EFI_SUCCESS);
  Report &Hub = Driver.Of(Controller);
  Hub.Status = EfiDriverHealthStatusReconnectRequired;
  Hub.AfterReconnect = EfiDriverHealthStatusHealthy;
  BmRepairAllControllers(0);
  EXPECT_EQ(Driver.Stops, 1u);
  EXPECT_EQ(Driver.Starts, 2u);
  EXPECT_EQ(Hub.Status, EfiDriverHealthStatusHealthy);
  EXPECT_TRUE(Resets.empty());

  // Depths 0 to 10: eleven reconnects, then the message, and the boot goes on.
  Hub.Status = EfiDriverHealthStatusReconnectRequired;
  Hub.AfterReconnect.reset();
  BmRepairAllControllers(0);
  EXPECT_EQ(Driver.Stops, 1u + 11u);
  EXPECT_EQ(Count("[BmRepairAllControllers:"), 1u);
  EXPECT_EQ(Count("Repair failed after 10 retries."), 1u);
  EXPECT_TRUE(Resets.empty());
}

// A reboot need, or a controller that cannot be disconnected, resets the machine warm after
// the reconnect and log passes.
TEST_F(DriverHealth, ARebootNeedResetsWarm) {
  struct {
    const char *Name;
    EFI_DRIVER_HEALTH_STATUS Status;
    bool StopFails;
  } const Cases[] = {
      {"reboot required", EfiDriverHealthStatusRebootRequired, false},
      {"reconnect required, disconnect fails", EfiDriverHealthStatusReconnectRequired, true},
  };
  for (const auto &Case : Cases) {
    HealthTestDriver Driver(Firmware.Host, {u"Gpu driver"});
    ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
    EFI_HANDLE Controller = Driver.AddController(u"Gpu");
    ASSERT_EQ(Firmware.BootServices.ConnectController(Controller, nullptr, nullptr, TRUE),
              EFI_SUCCESS);
    Driver.Of(Controller).Status = Case.Status;
    Driver.StopFails = Case.StopFails;
    Resets.clear();
    kest::vm::TheMachine().Debug.ClearOutput();
    BmRepairAllControllers(0);
    EXPECT_EQ(Resets, std::vector<EFI_RESET_TYPE>{EfiResetWarm}) << Case.Name;
    EXPECT_NE(Log().find("00: Gpu - "), std::string::npos) << Case.Name;
    EXPECT_NE(Log().find("[BDS] One of the Driver Health instances requires rebooting."),
              std::string::npos)
        << Case.Name;
    Driver.StopFails = false;
  }
}

// The controller's name through component name 2, else component name, else the text of the
// child's or controller's device path.
TEST_F(DriverHealth, ComponentNames) {
  using Names = HealthTestDriver::Names;
  struct {
    Names Names;
    bool Child;
    std::u16string Expected;  // empty: a device path text
  } const Cases[] = {
      {Names::Both, false, u"Card"},
      {Names::ComponentName2, true, u"Port"},
      {Names::ComponentName, false, u"Card"},
      {Names::None, false, u""},
      {Names::None, true, u""},
  };
  // The driver as a whole: its own name, else its handle's path.
  {
    HealthTestDriver Named(Firmware.Host, {u"Named driver", Names::ComponentName});
    HealthTestDriver Nameless(Firmware.Host, {u"Nameless", Names::None});
    ASSERT_EQ(Named.Install(), EFI_SUCCESS);
    ASSERT_EQ(Nameless.Install(), EFI_SUCCESS);
    CHAR16 *Name = BmGetComponentName(Named.Handle(), nullptr, nullptr);
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(std::u16string(Name), u"Named driver");
    EXPECT_EQ(Firmware.BootServices.FreePool(Name), EFI_SUCCESS);
    Name = BmGetComponentName(Nameless.Handle(), nullptr, nullptr);
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(std::u16string(Name).rfind(u"VenHw(", 0), 0u);
    EXPECT_EQ(Firmware.BootServices.FreePool(Name), EFI_SUCCESS);
  }
  for (const auto &Case : Cases) {
    HealthTestDriver Driver(Firmware.Host, {u"Driver", Case.Names});
    ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
    EFI_HANDLE Controller = Driver.AddController(u"Card");
    EFI_HANDLE Child = Driver.AddChild(Controller, u"Port");
    CHAR16 *Name = BmGetComponentName(Driver.Handle(), Controller, Case.Child ? Child : nullptr);
    ASSERT_NE(Name, nullptr);
    std::u16string Got = Name;
    EXPECT_EQ(Firmware.BootServices.FreePool(Name), EFI_SUCCESS);
    if (!Case.Expected.empty()) {
      EXPECT_EQ(Got, Case.Expected);
      continue;
    }
    // The path text: the driver's vendor node, the controller's and, for the child, its own.
    size_t Nodes = 0;
    for (size_t At = Got.find(u"VenHw("); At != std::u16string::npos;
         At = Got.find(u"VenHw(", At + 1)) {
      Nodes++;
    }
    EXPECT_EQ(Nodes, Case.Child ? 3u : 2u) << std::string(Got.begin(), Got.end());
  }
}

}  // namespace
