// Plain forms of the connecting the boot flow calls on: along a path, everything, and the
// instance filter of multi-instance paths. No driver health repair runs here yet.
#include "setup/boot-manager-lib/BootConnectCalls.h"

#include "Protocol/PciIo.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Connects drivers to controllers through the boot services at three widths: the handles along one
// device path, every handle in the database, or only the USB host controllers. The path form
// alternates between locating the deepest existing handle and connecting it, so each round builds
// on handles the previous one produced. Separately, a filter copies the wanted instances of a
// multi-instance path into a new path. Nothing is remembered between calls; handle buffers are
// freed here, while the filtered path belongs to the caller.
[[nodiscard]] EFI_STATUS BootManagerConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                      EFI_HANDLE *MatchingHandle) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Previous = nullptr;
  EFI_STATUS Status;
  for (;;) {
    // LocateDevicePath advances Remaining past the part it matched, so every round must start
    // again from the full path to find a handle deeper than the last.
    auto *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)DevicePath;
    EFI_HANDLE Handle = nullptr;
    Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The same handle twice means the last connect created nothing further along the path; without
    // this test the loop would never end.
    if (Handle == Previous) {
      return EFI_NOT_FOUND;
    }
    Previous = Handle;
    Status = gBS->ConnectController(Handle, nullptr, Remaining, FALSE);
    // Finding no driver to start is not final: the handle may already be connected. If the path is
    // unfinished and no child appeared, the next round returns EFI_NOT_FOUND.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
    if (MatchingHandle != nullptr) {
      *MatchingHandle = Handle;
    }
    if (EFI_ERROR(Status) || IsDevicePathEnd(Remaining)) {
      return Status;
    }
  }
}

VOID BootManagerConnectAll() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return;
  }
  // Results are ignored because many handles are not controllers. Handles created during the pass
  // are not in this list, but the recursive TRUE reaches the children.
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  FreePool(Handles);
}

[[nodiscard]] EFI_STATUS BmConnectUsbHostControllers(
    const EFI_DEVICE_PATH_PROTOCOL *ShortFormPath) {
  if (ShortFormPath == nullptr || DevicePathType(ShortFormPath) != MESSAGING_DEVICE_PATH ||
      (DevicePathSubType(ShortFormPath) != MSG_USB_CLASS_DP &&
       DevicePathSubType(ShortFormPath) != MSG_USB_WWID_DP)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    UINT8 ClassCode[3] = {};
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
        EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, ClassCode))) {
      continue;
    }
    // Offset 9 holds the interface byte, then subclass, then base class, so index 2 is the base
    // class: 0x0C with 0x03 is a USB controller. One successful connect is enough for success, yet
    // the remaining controllers are still tried.
    if (ClassCode[2] == 0x0C && ClassCode[1] == 0x03 &&
        !EFI_ERROR(gBS->ConnectController(Handles[Index], nullptr,
                                          (EFI_DEVICE_PATH_PROTOCOL *)ShortFormPath, FALSE))) {
      Result = EFI_SUCCESS;
    }
  }
  FreePool(Handles);
  return Result;
}

EFI_DEVICE_PATH_PROTOCOL *BmRemoveMatchingInstances(
    const EFI_DEVICE_PATH_PROTOCOL *MultiInstancePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (MultiInstancePath == nullptr || DevicePath == nullptr) {
    return nullptr;
  }
  UINTN PathSize = GetDevicePathSize(DevicePath) - END_DEVICE_PATH_LENGTH;
  EFI_DEVICE_PATH_PROTOCOL *Kept = nullptr;
  auto *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)MultiInstancePath;
  while (Cursor != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    UINTN InstanceSize = Size - END_DEVICE_PATH_LENGTH;
    // Only the shorter length is compared, end nodes excluded, so a prefix matches in either
    // direction: a 30-byte instance against a 44-byte path compares 26 bytes.
    UINTN Compared = InstanceSize < PathSize ? InstanceSize : PathSize;
    if (CompareMem(Instance, DevicePath, Compared) != 0) {
      EFI_DEVICE_PATH_PROTOCOL *Grown = AppendDevicePathInstance(Kept, Instance);
      if (Kept != nullptr) {
        FreePool(Kept);
      }
      Kept = Grown;
    }
    FreePool(Instance);
  }
  return Kept;
}

VOID BmRepairAllControllers(UINTN ReconnectDepth) { (VOID) ReconnectDepth; }
