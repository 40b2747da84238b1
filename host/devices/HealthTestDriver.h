// A driver with the driver health and component name protocols, and the controllers and
// children it reports on, for the tests of the boot manager's repair and of the driver health
// page. What each report says (status, messages, configuration form) and what a repair or a
// reconnect turns it into are the test's to set; the driver counts what was asked of it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverHealth.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class HealthTestDriver {
 public:
  // Which name protocols the driver carries.
  enum class Names { Both, ComponentName2, ComponentName, None };
  struct Options {
    std::u16string Name;  // the driver's name; each controller's is its own
    Names Names = Names::Both;
    bool DevicePath = true;  // a device path on the driver's handle
  };
  struct Report {
    EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
    std::vector<std::pair<EFI_HII_HANDLE, EFI_STRING_ID>> Messages;
    EFI_HII_HANDLE Form = nullptr;
    // The status after a successful repair, and after the controller was stopped and started.
    std::optional<EFI_DRIVER_HEALTH_STATUS> AfterRepair;
    std::optional<EFI_DRIVER_HEALTH_STATUS> AfterReconnect;
    EFI_STATUS RepairStatus = EFI_SUCCESS;
    UINTN RepairSteps = 2;  // progress calls of a repair: 1/2, 2/2
    unsigned Repairs = 0;
    std::function<void(Report &)> OnRepair;  // after each repair, before its result
  };

  HealthTestDriver(dxe::Platform &Platform, Options Options);
  ~HealthTestDriver();
  HealthTestDriver(const HealthTestDriver &) = delete;
  HealthTestDriver &operator=(const HealthTestDriver &) = delete;

  // The driver's handle with its binding, health and name protocols.
  [[nodiscard]] EFI_STATUS Install();
  EFI_HANDLE Handle() const { return Handle_; }
  // A new controller handle (device path and the driver's bus protocol) that the driver binds to
  // when it is connected, and a child the driver reports on below it.
  EFI_HANDLE AddController(const std::u16string &Name);
  EFI_HANDLE AddChild(EFI_HANDLE Controller, const std::u16string &Name);
  // The report on a controller (a child's with Child), made healthy when first asked for.
  Report &Of(EFI_HANDLE Controller, EFI_HANDLE Child = nullptr);

  // What the query on the driver as a whole gives; its status is healthy only when every
  // report is, else the first report's that is not.
  EFI_STATUS OverallQueryStatus = EFI_SUCCESS;
  bool StopFails = false;
  unsigned Starts = 0;
  unsigned Stops = 0;
  unsigned OverallQueries = 0;
  unsigned ReportQueries = 0;  // on a controller or child

 private:
  struct Interfaces {
    EFI_DRIVER_BINDING_PROTOCOL Binding;
    EFI_DRIVER_HEALTH_PROTOCOL Health;
    EFI_COMPONENT_NAME2_PROTOCOL Name2;
    EFI_COMPONENT_NAME_PROTOCOL Name1;
    HealthTestDriver *Owner;
  };
  struct Device {
    EFI_HANDLE Handle = nullptr;
    EFI_HANDLE Parent = nullptr;  // a child's controller
    std::u16string Name;
    std::vector<UINT8> Path;
    bool Stopped = false;
  };

  template <class Protocol>
  static HealthTestDriver &Of(Protocol *This, Protocol Interfaces::*Member);
  [[nodiscard]] static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                   EFI_HANDLE Controller,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  [[nodiscard]] static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This,
                                               EFI_HANDLE Controller,
                                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  [[nodiscard]] static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This,
                                              EFI_HANDLE Controller, UINTN NumberOfChildren,
                                              EFI_HANDLE *ChildHandleBuffer);
  [[nodiscard]] static EFI_STATUS EFIAPI
  GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                  EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                  EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList, EFI_HII_HANDLE *FormHiiHandle);
  [[nodiscard]] static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);
  // The entries of both name protocols: they differ only in the one language each speaks.
  template <class Protocol, Protocol Interfaces::*Member>
  [[nodiscard]] static EFI_STATUS EFIAPI DriverName(Protocol *This, CONST CHAR8 *Language,
                                                    CONST CHAR16 **DriverName);
  template <class Protocol, Protocol Interfaces::*Member>
  [[nodiscard]] static EFI_STATUS EFIAPI ControllerName(Protocol *This, EFI_HANDLE ControllerHandle,
                                                        EFI_HANDLE ChildHandle,
                                                        CONST CHAR8 *Language,
                                                        CONST CHAR16 **ControllerName);
  [[nodiscard]] EFI_STATUS NameOf(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  CONST CHAR16 **ControllerName) const;
  // The protocols on the driver's handle, as the options choose them.
  dxe::HandleDatabase::ProtocolPairs DriverProtocols();
  Device *Find(EFI_HANDLE Handle);

  dxe::Platform &Platform_;
  Options Options_;
  Interfaces Interfaces_;
  UINT32 Bus_ = 0;  // the bus protocol's interface
  EFI_HANDLE Handle_ = nullptr;
  std::vector<UINT8> DriverPath_;
  std::vector<std::unique_ptr<Device>> Devices_;
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, Report> Reports_;
};

}  // namespace kest::devices
