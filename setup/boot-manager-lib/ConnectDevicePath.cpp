// Connecting along one device path, everything, and the USB host controllers behind a short-form
// USB path.
#include "Protocol/PciIo.h"
#include "setup/boot-manager-lib/Connect.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DxeServicesTable.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// PCI configuration bytes 9 to 11: programming interface, sub-class, base class.
constexpr UINT32 kPciClassCodeOffset = 9;
constexpr UINT8 kPciClassSerialBus = 0x0C;
constexpr UINT8 kPciSubClassUsb = 0x03;

}  // namespace

EFI_STATUS BootManagerConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePathToConnect,
                                        EFI_HANDLE *MatchingHandle) {
  if (DevicePathToConnect == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The dispatcher may only run at application level; learn the caller's level.
  EFI_TPL CurrentTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(CurrentTpl);

  EFI_HANDLE PreviousHandle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath = nullptr;
  EFI_STATUS Status;
  do {
    RemainingDevicePath = (EFI_DEVICE_PATH_PROTOCOL *)DevicePathToConnect;
    EFI_HANDLE Handle = nullptr;
    Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &RemainingDevicePath, &Handle);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Handle == PreviousHandle) {
      // No progress: only a driver the dispatcher has not run yet can take the path further.
      // After it ran, the same handle is connected again so that the new driver is tried.
      Status = CurrentTpl == TPL_APPLICATION ? LocateDxeServicesTable()->Dispatch() : EFI_NOT_FOUND;
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    PreviousHandle = Handle;
    Status = gBS->ConnectController(Handle, nullptr, RemainingDevicePath, FALSE);
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
    if (MatchingHandle != nullptr) {
      *MatchingHandle = Handle;
    }
  } while (!EFI_ERROR(Status) && !IsDevicePathEnd(RemainingDevicePath));
  return Status;
}

VOID BootManagerConnectAll() {
  (void)BootManagerConnectAllDefaultConsoles();
  do {
    UINTN HandleCount = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles))) {
      for (UINTN Index = 0; Index < HandleCount; Index++) {
        (void)gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
      }
      FreePool(Handles);
    }
  } while (!EFI_ERROR(LocateDxeServicesTable()->Dispatch()));
  (void)BootManagerConnectAllDefaultConsoles();
}

EFI_STATUS BmConnectUsbHostControllers(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr || DevicePathType(DevicePath) != MESSAGING_DEVICE_PATH ||
      (DevicePathSubType(DevicePath) != MSG_USB_CLASS_DP &&
       DevicePathSubType(DevicePath) != MSG_USB_WWID_DP)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &HandleCount,
                                        &Handles))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo))) {
      continue;
    }
    UINT8 ClassCode[3] = {};
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kPciClassCodeOffset, 3, ClassCode))) {
      continue;
    }
    if (ClassCode[2] == kPciClassSerialBus && ClassCode[1] == kPciSubClassUsb &&
        !EFI_ERROR(gBS->ConnectController(Handles[Index], nullptr,
                                          (EFI_DEVICE_PATH_PROTOCOL *)DevicePath, FALSE))) {
      Result = EFI_SUCCESS;
    }
  }
  FreePool(Handles);
  return Result;
}
