// The driver health test driver: its protocols, the reports it gives and what repairs and
// reconnects make of them.
#include "host/devices/HealthTestDriver.h"

#include <cstddef>
#include <cstring>

namespace kest::devices {

namespace {

// The protocol on the controllers the driver binds to; nothing but this driver looks at it.
constexpr EFI_GUID kBusProtocolGuid = {
    0x6B1E2F40, 0x3C5D, 0x4A7E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
// The vendor node that starts every path the driver makes.
constexpr EFI_GUID kPathVendorGuid = {
    0x6B1E2F41, 0x3C5D, 0x4A7E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

// A serial for each path made in the process, so that no two are alike.
UINT32 gNextPathNumber = 1;

// Appends one device path node. The length field counts the 4-byte header too and is stored low
// byte first: a 16-byte GUID gives 20, written as 0x14, 0x00.
void PutNode(std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, const void *Data, size_t Size) {
  const size_t Length = 4 + Size;
  Path.push_back(Type);
  Path.push_back(SubType);
  Path.push_back(static_cast<UINT8>(Length));
  Path.push_back(static_cast<UINT8>(Length >> 8));
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  Path.insert(Path.end(), Bytes, Bytes + Size);
}

// The parent's path without its end node (none: the vendor node), a node with a new number, and
// the end node.
std::vector<UINT8> NewPath(const std::vector<UINT8> *Parent) {
  std::vector<UINT8> Path;
  if (Parent != nullptr) {
    // Drops the parent's 4-byte end node, so the new node continues the path instead of following
    // its end. A parent path must therefore be complete.
    Path.assign(Parent->begin(), Parent->end() - 4);
  } else {
    PutNode(Path, 1, 4, &kPathVendorGuid, sizeof(kPathVendorGuid));
  }
  // A vendor node with the number as its data, so that the paths end as a device's would and a
  // display path can follow one with its own controller and address nodes.
  UINT8 Data[sizeof(EFI_GUID) + sizeof(UINT32)];
  // The number is what tells two paths apart; the GUID before it is the same in each. A path
  // without a parent comes to 20 + 24 + 4 = 48 bytes, and a child of it to 44 + 24 + 4 = 72.
  const UINT32 Number = gNextPathNumber++;
  std::memcpy(Data, &kPathVendorGuid, sizeof(EFI_GUID));
  std::memcpy(Data + sizeof(EFI_GUID), &Number, sizeof(Number));
  PutNode(Path, 1, 4, Data, sizeof(Data));
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}

// Compares the whole string, so "en" does not match "en-US"; a null Language matches nothing.
bool LanguageIs(const CHAR8 *Language, const char *Wanted) {
  return Language != nullptr && std::strcmp(Language, Wanted) == 0;
}

}  // namespace

// Owner is what leads the static entries back to this object. The two null handles in Binding are
// filled in by Install, once the driver's handle exists.
HealthTestDriver::HealthTestDriver(dxe::Platform &Platform, Options Options)
    : Platform_(Platform), Options_(std::move(Options)), Interfaces_{} {
  Interfaces_.Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};
  Interfaces_.Health = {GetHealthStatus, Repair};
  Interfaces_.Name2 = {DriverName<EFI_COMPONENT_NAME2_PROTOCOL, &Interfaces::Name2>,
                       ControllerName<EFI_COMPONENT_NAME2_PROTOCOL, &Interfaces::Name2>, "en-US"};
  Interfaces_.Name1 = {DriverName<EFI_COMPONENT_NAME_PROTOCOL, &Interfaces::Name1>,
                       ControllerName<EFI_COMPONENT_NAME_PROTOCOL, &Interfaces::Name1>, "eng"};
  Interfaces_.Owner = this;
  DriverPath_ = NewPath(nullptr);
}

// Takes the devices down in reverse order of adding. A child can be added only below a known
// device, so children go before their controllers. The driver's own protocols go last, because
// disconnecting a controller needs the binding to be still there for Stop.
HealthTestDriver::~HealthTestDriver() {
  for (auto It = Devices_.rbegin(); It != Devices_.rend(); ++It) {
    Device &Gone = **It;
    // A null Parent marks a controller. It is disconnected first so that Stop can close the bus
    // protocol before that is uninstalled below.
    if (Gone.Parent == nullptr) {
      (void)Platform_.Handles.DisconnectController(Gone.Handle, nullptr, nullptr);
    }
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Gone.Handle, {{&gEfiDevicePathProtocolGuid, Gone.Path.data()}});
    if (Gone.Parent == nullptr) {
      (void)Platform_.Handles.UninstallProtocolInterface(Gone.Handle, &kBusProtocolGuid, &Bus_);
    }
  }
  if (Handle_ == nullptr) {
    return;
  }
  (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(Handle_, DriverProtocols());
}

// Install and the destructor both build their list here. The options and the path buffer stay as
// the constructor left them, so what is uninstalled matches what was installed.
dxe::HandleDatabase::ProtocolPairs HealthTestDriver::DriverProtocols() {
  dxe::HandleDatabase::ProtocolPairs Pairs = {
      {&gEfiDriverBindingProtocolGuid, &Interfaces_.Binding},
      {&gEfiDriverHealthProtocolGuid, &Interfaces_.Health}};
  if (Options_.Names == Names::Both || Options_.Names == Names::ComponentName2) {
    Pairs.push_back({&gEfiComponentName2ProtocolGuid, &Interfaces_.Name2});
  }
  if (Options_.Names == Names::Both || Options_.Names == Names::ComponentName) {
    Pairs.push_back({&gEfiComponentNameProtocolGuid, &Interfaces_.Name1});
  }
  if (Options_.DevicePath) {
    Pairs.push_back({&gEfiDevicePathProtocolGuid, DriverPath_.data()});
  }
  return Pairs;
}

EFI_STATUS HealthTestDriver::Install() {
  EFI_STATUS Status =
      Platform_.Handles.InstallMultipleProtocolInterfaces(&Handle_, DriverProtocols());
  // Set after the install because Handle_ starts null and gets its value from that call.
  Interfaces_.Binding.ImageHandle = Platform_.Images.PlatformImage();
  Interfaces_.Binding.DriverBindingHandle = Handle_;
  return Status;
}

// Returns null when the install fails, and the device is then dropped. The database is given the
// address of the path bytes, so Path must not be resized afterwards; holding devices by unique_ptr
// keeps them in place while Devices_ grows. The controllers share the one Bus_ as their interface.
EFI_HANDLE HealthTestDriver::AddController(const std::u16string &Name) {
  auto Added = std::make_unique<Device>();
  Added->Name = Name;
  Added->Path = NewPath(nullptr);
  if (EFI_ERROR(Platform_.Handles.InstallMultipleProtocolInterfaces(
          &Added->Handle,
          {{&gEfiDevicePathProtocolGuid, Added->Path.data()}, {&kBusProtocolGuid, &Bus_}}))) {
    return nullptr;
  }
  Devices_.push_back(std::move(Added));
  return Devices_.back()->Handle;
}

// Gives null for a Controller that is not in Devices_. A child gets a path but no bus protocol,
// and its non-null Parent makes Supported turn it down.
EFI_HANDLE HealthTestDriver::AddChild(EFI_HANDLE Controller, const std::u16string &Name) {
  Device *Parent = Find(Controller);
  if (Parent == nullptr) {
    return nullptr;
  }
  auto Added = std::make_unique<Device>();
  Added->Name = Name;
  Added->Parent = Controller;
  Added->Path = NewPath(&Parent->Path);
  if (EFI_ERROR(Platform_.Handles.InstallMultipleProtocolInterfaces(
          &Added->Handle, {{&gEfiDevicePathProtocolGuid, Added->Path.data()}}))) {
    return nullptr;
  }
  Devices_.push_back(std::move(Added));
  return Devices_.back()->Handle;
}

HealthTestDriver::Report &HealthTestDriver::Of(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // Creates the report if there is none, which is also what makes GetHealthStatus and Repair
  // accept this pair. The reference stays valid as more reports are added, since map insertions
  // don't move entries.
  return Reports_[{Controller, Child}];
}

HealthTestDriver::Device *HealthTestDriver::Find(EFI_HANDLE Handle) {
  for (auto &Known : Devices_) {
    if (Known->Handle == Handle) {
      return Known.get();
    }
  }
  return nullptr;
}

// Steps back from a protocol to the Interfaces around it by subtracting the member's offset, then
// follows Owner. The protocols sit at different offsets, so Member must name the one This points
// to, and This must lie inside an Interfaces.
template <class Protocol>
HealthTestDriver &HealthTestDriver::Of(Protocol *This, Protocol Interfaces::*Member) {
  const auto Offset = reinterpret_cast<size_t>(&(static_cast<Interfaces *>(nullptr)->*Member));
  auto *Whole = reinterpret_cast<Interfaces *>(reinterpret_cast<UINT8 *>(This) - Offset);
  return *Whole->Owner;
}

EFI_STATUS EFIAPI HealthTestDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                              EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  HealthTestDriver &Self = Of(This, &Interfaces::Binding);
  Device *Known = Self.Find(Controller);
  return Known != nullptr && Known->Parent == nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HealthTestDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *) {
  HealthTestDriver &Self = Of(This, &Interfaces::Binding);
  VOID *Bus = nullptr;
  // Opening by driver records this driver as the user of the controller until Stop closes it. If
  // the open fails, neither the count nor a report changes.
  EFI_STATUS Status = Self.Platform_.Handles.OpenProtocol(
      Controller, &kBusProtocolGuid, &Bus, Self.Handle_, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Self.Starts++;
  // A started-again controller (and its children) reports what a reconnect made of it.
  for (auto &[Key, Found] : Self.Reports_) {
    Device *Reported = Self.Find(Key.first);
    // The key's first half is the controller for its children's reports too, so they change along
    // with it. Stopped is set only by Stop, so a first start leaves the reports alone.
    if (Key.first == Controller && Reported != nullptr && Reported->Stopped &&
        Found.AfterReconnect.has_value()) {
      Found.Status = *Found.AfterReconnect;
    }
  }
  // Cleared after the loop, which still needs the flag for each report.
  if (Device *Started = Self.Find(Controller)) {
    Started->Stopped = false;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HealthTestDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         UINTN, EFI_HANDLE *) {
  HealthTestDriver &Self = Of(This, &Interfaces::Binding);
  // A refused stop is not counted and leaves the bus protocol open and the controller not marked
  // as stopped.
  if (Self.StopFails) {
    return EFI_DEVICE_ERROR;
  }
  Self.Stops++;
  if (Device *Stopped = Self.Find(Controller)) {
    Stopped->Stopped = true;
  }
  return Self.Platform_.Handles.CloseProtocol(Controller, &kBusProtocolGuid, Self.Handle_,
                                              Controller);
}

EFI_STATUS EFIAPI HealthTestDriver::GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                    EFI_HANDLE ControllerHandle,
                                                    EFI_HANDLE ChildHandle,
                                                    EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                                    EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                                    EFI_HII_HANDLE *FormHiiHandle) {
  if (This == nullptr || HealthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HealthTestDriver &Self = Of(This, &Interfaces::Health);
  // A null controller asks about the driver as a whole; the child, message list and form arguments
  // are not looked at then.
  if (ControllerHandle == nullptr) {
    Self.OverallQueries++;
    if (EFI_ERROR(Self.OverallQueryStatus)) {
      return Self.OverallQueryStatus;
    }
    *HealthStatus = EfiDriverHealthStatusHealthy;
    // Runs in key order, by controller handle and then child handle, not in the order the reports
    // were made. The first unhealthy status is the answer.
    for (const auto &[Key, Found] : Self.Reports_) {
      if (Found.Status != EfiDriverHealthStatusHealthy) {
        *HealthStatus = Found.Status;
        break;
      }
    }
    return EFI_SUCCESS;
  }
  Self.ReportQueries++;
  // Uses find rather than Of, so asking about an unknown pair does not create a healthy report for
  // it. The query is counted either way.
  auto It = Self.Reports_.find({ControllerHandle, ChildHandle});
  if (It == Self.Reports_.end()) {
    return EFI_UNSUPPORTED;
  }
  const Report &Found = It->second;
  *HealthStatus = Found.Status;
  if (MessageList != nullptr) {
    *MessageList = nullptr;
    if (!Found.Messages.empty()) {
      VOID *List = nullptr;
      // One entry more than there are messages, for the terminator: two messages take three
      // entries.
      const UINTN Size = (Found.Messages.size() + 1) * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE);
      if (EFI_ERROR(
              Self.Platform_.BootServices()->AllocatePool(EfiBootServicesData, Size, &List))) {
        // The status has already been written by now, and the message list is null.
        return EFI_OUT_OF_RESOURCES;
      }
      auto *Messages = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(List);
      for (size_t Index = 0; Index < Found.Messages.size(); Index++) {
        Messages[Index] = {Found.Messages[Index].first, Found.Messages[Index].second, Index};
      }
      // The null HII handle marks the end, as the list carries no count.
      Messages[Found.Messages.size()] = {nullptr, 0, 0};
      *MessageList = Messages;
    }
  }
  if (FormHiiHandle != nullptr) {
    *FormHiiHandle = Found.Form;
  }
  return EFI_SUCCESS;
}

// Plays back what the report prescribes: progress calls first, then the result. The pair must
// already have a report.
EFI_STATUS EFIAPI HealthTestDriver::Repair(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                           EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                           EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
  HealthTestDriver &Self = Of(This, &Interfaces::Health);
  auto It = Self.Reports_.find({ControllerHandle, ChildHandle});
  if (It == Self.Reports_.end()) {
    return EFI_UNSUPPORTED;
  }
  Report &Found = It->second;
  // Counts attempts, including those that RepairStatus makes fail.
  Found.Repairs++;
  for (UINTN Step = 1; RepairNotify != nullptr && Step <= Found.RepairSteps; Step++) {
    (void)RepairNotify(Step, Found.RepairSteps);
  }
  // A failed repair ends here, with the health status unchanged and OnRepair not called.
  if (EFI_ERROR(Found.RepairStatus)) {
    return Found.RepairStatus;
  }
  if (Found.AfterRepair.has_value()) {
    Found.Status = *Found.AfterRepair;
  }
  // Called after AfterRepair has been applied, so the callback sees the new status and can still
  // replace it.
  if (Found.OnRepair) {
    Found.OnRepair(Found);
  }
  return EFI_SUCCESS;
}

// Without a child, ControllerHandle must be a controller itself; a child's handle passed there
// finds nothing. With one, the child must belong to that very controller. The name returned points
// into the device's own string, so it lasts as long as the driver object and is not the caller's
// to free.
EFI_STATUS HealthTestDriver::NameOf(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                    CONST CHAR16 **ControllerName) const {
  if (ControllerName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &Known : Devices_) {
    const bool Match = ChildHandle == nullptr
                           ? Known->Handle == ControllerHandle && Known->Parent == nullptr
                           : Known->Handle == ChildHandle && Known->Parent == ControllerHandle;
    if (Match) {
      *ControllerName = reinterpret_cast<const CHAR16 *>(Known->Name.c_str());
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

template <class Protocol, Protocol HealthTestDriver::Interfaces::*Member>
EFI_STATUS EFIAPI HealthTestDriver::DriverName(Protocol *This, CONST CHAR8 *Language,
                                               CONST CHAR16 **DriverName) {
  HealthTestDriver &Self = Of(This, Member);
  // A null output is reported as an invalid parameter even when the language is wrong too.
  if (DriverName == nullptr || !LanguageIs(Language, This->SupportedLanguages)) {
    return DriverName == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  *DriverName = reinterpret_cast<const CHAR16 *>(Self.Options_.Name.c_str());
  return EFI_SUCCESS;
}

template <class Protocol, Protocol HealthTestDriver::Interfaces::*Member>
EFI_STATUS EFIAPI HealthTestDriver::ControllerName(Protocol *This, EFI_HANDLE ControllerHandle,
                                                   EFI_HANDLE ChildHandle, CONST CHAR8 *Language,
                                                   CONST CHAR16 **ControllerName) {
  // The language is checked before NameOf looks at the output pointer, so a wrong language with a
  // null ControllerName gives EFI_UNSUPPORTED, unlike in DriverName.
  if (!LanguageIs(Language, This->SupportedLanguages)) {
    return EFI_UNSUPPORTED;
  }
  return Of(This, Member).NameOf(ControllerHandle, ChildHandle, ControllerName);
}

}  // namespace kest::devices
