// The controllers and children of a block bus driver.
#include "host/storage/BlockBus.h"

#include <algorithm>
#include <string>

#include "Protocol/BlockIo.h"
#include "Protocol/DiskIo.h"
#include "host/dxe/DevicePathBytes.h"
#include "host/dxe/Fault.h"

namespace kest::storage {

// Gives a bus driver's child block devices their handles and device paths, and keeps the handle
// database in step with the list that owns them. A driver calls Open on a controller, then Add for
// each child, then Started, which closes the controller again if no child was added. Stop undoes
// this, first with the children's handles and then with a count of 0. A child is in Children_ only
// while its protocols are installed, because the database holds pointers into the child itself.
BlockChild::BlockChild(const EFI_BLOCK_IO_MEDIA &Media, EFI_HANDLE Controller,
                       const EFI_DEVICE_PATH_PROTOCOL *ControllerPath,
                       const EFI_DEVICE_PATH_PROTOCOL *Node)
    : BlockDevice(Media), Controller_(Controller), Bytes_(BlockIo()) {
  Path_ = dxe::PathNodes(ControllerPath);
  const auto *NodeBytes = reinterpret_cast<const UINT8 *>(Node);
  Path_.insert(Path_.end(), NodeBytes, NodeBytes + dxe::NodeLength(Node));
  dxe::AppendEnd(&Path_);
}

// The same pointers come back on each call, so the pairs that uninstall a child match those that
// installed it. Path_ must not change once installed, since its data is handed out here.
dxe::HandleDatabase::ProtocolPairs BlockChild::Protocols() {
  return {{&gEfiDevicePathProtocolGuid, Path_.data()},
          {&gEfiBlockIoProtocolGuid, BlockIo()},
          {&gEfiDiskIoProtocolGuid, Bytes_.Protocol()}};
}

BlockBus::BlockBus(dxe::HandleDatabase &Handles, EFI_HANDLE DriverHandle, const EFI_GUID &Parent,
                   const char *ChildName)
    : Handles_(Handles), DriverHandle_(DriverHandle), Parent_(Parent), ChildName_(ChildName) {}

BlockBus::~BlockBus() {
  // The disconnect comes back through the driver's Stop, which erases the children, so the list
  // shrinks until it is empty.
  while (!Children_.empty()) {
    if (EFI_ERROR(Handles_.DisconnectController(Children_.back()->Controller(), DriverHandle_,
                                                nullptr))) {
      dxe::PlatformFault((std::string(ChildName_) + " cannot be stopped").c_str());
    }
  }
}

EFI_STATUS BlockBus::Open(EFI_HANDLE Controller, VOID **Interface) {
  return Handles_.OpenProtocol(Controller, &Parent_, Interface, DriverHandle_, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER);
}

void BlockBus::Close(EFI_HANDLE Controller) {
  (void)Handles_.CloseProtocol(Controller, &Parent_, DriverHandle_, Controller);
}

bool BlockBus::Add(std::unique_ptr<BlockChild> Child) {
  // Handle_ is still null here, so the install makes a new handle. It has to come first, as the
  // open below names that handle as the child controller.
  if (EFI_ERROR(Handles_.InstallMultipleProtocolInterfaces(&Child->Handle_, Child->Protocols()))) {
    return false;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Handles_.OpenProtocol(Child->Controller(), &Parent_, &Interface, DriverHandle_,
                                      Child->Handle(), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))) {
    (void)Handles_.UninstallMultipleProtocolInterfaces(Child->Handle(), Child->Protocols());
    return false;
  }
  Children_.push_back(std::move(Child));
  return true;
}

EFI_STATUS BlockBus::Started(EFI_HANDLE Controller) {
  bool Any = std::any_of(Children_.begin(), Children_.end(), [Controller](const auto &Each) {
    return Each->Controller() == Controller;
  });
  if (!Any) {
    Close(Controller);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockBus::StopChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle) {
  auto Found = std::find_if(Children_.begin(), Children_.end(), [ChildHandle](const auto &Each) {
    return Each->Handle() == ChildHandle;
  });
  if (Found == Children_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  (void)Handles_.CloseProtocol(Controller, &Parent_, DriverHandle_, ChildHandle);
  EFI_STATUS Status =
      Handles_.UninstallMultipleProtocolInterfaces(ChildHandle, (*Found)->Protocols());
  if (EFI_ERROR(Status)) {
    // The child stays: it holds the controller open again, so that a later Stop finds it.
    VOID *Interface = nullptr;
    (void)Handles_.OpenProtocol(Controller, &Parent_, &Interface, DriverHandle_, ChildHandle,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  Children_.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS BlockBus::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer) {
  if (NumberOfChildren == 0) {
    return Handles_.CloseProtocol(Controller, &Parent_, DriverHandle_, Controller);
  }
  bool AllStopped = true;
  // A child that fails does not end the loop: with three children and the second failing, the
  // third is still stopped and the result is EFI_DEVICE_ERROR.
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    if (EFI_ERROR(StopChild(Controller, ChildHandleBuffer[Index]))) {
      AllStopped = false;
    }
  }
  return AllStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace kest::storage
