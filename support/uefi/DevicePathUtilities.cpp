// Whole device paths through the platform's device path utilities protocol.
#include "support/uefi/DevicePathUtilities.h"

#include "Protocol/DevicePathUtilities.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constinit EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = nullptr;

// The largest node length: the 16-bit Length field.
constexpr UINTN kMaximumNodeLength = 0xFFFF;

}  // namespace

VOID DevicePathUtilitiesInitialize() {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiDevicePathUtilitiesProtocolGuid, nullptr, &Interface);
  ASSERT_EFI_ERROR(Status);
  mDevicePathLibDevicePathUtilities =
      EFI_ERROR(Status) ? nullptr : (EFI_DEVICE_PATH_UTILITIES_PROTOCOL *)Interface;
  ASSERT(mDevicePathLibDevicePathUtilities != nullptr);
}

namespace {

// The protocol, located at the first use when the image's start did not: an image that forgot
// the start-up call still measures and builds paths instead of silently getting 0 and NULL.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Utilities() {
  if (mDevicePathLibDevicePathUtilities == nullptr) {
    DevicePathUtilitiesInitialize();
  }
  return mDevicePathLibDevicePathUtilities;
}

}  // namespace

// Without the protocol (the shell's assertion returns) every routine answers 0 or NULL.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  auto *Protocol = Utilities();
  return Protocol != nullptr ? Protocol->GetDevicePathSize(DevicePath) : 0;
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  auto *Protocol = Utilities();
  return Protocol != nullptr ? Protocol->DuplicateDevicePath(DevicePath) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                           const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath) {
  auto *Protocol = Utilities();
  return Protocol != nullptr ? Protocol->AppendDevicePath(FirstDevicePath, SecondDevicePath)
                             : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode) {
  auto *Protocol = Utilities();
  return Protocol != nullptr ? Protocol->AppendDeviceNode(DevicePath, DevicePathNode) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(
    const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
    const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  auto *Protocol = Utilities();
  return Protocol != nullptr ? Protocol->AppendDevicePathInstance(DevicePath, DevicePathInstance)
                             : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                    UINTN *Size) {
  auto *Protocol = Utilities();
  return Protocol != nullptr ? Protocol->GetNextDevicePathInstance(DevicePath, Size) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Interface;
}

EFI_DEVICE_PATH_PROTOCOL *CreateFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  UINTN Size = StrSize(FileName);
  UINTN NodeLength = Size + SIZE_OF_FILEPATH_DEVICE_PATH;
  auto *FileNode = (FILEPATH_DEVICE_PATH *)AllocateZeroedPool(NodeLength + END_DEVICE_PATH_LENGTH);
  if (FileNode == nullptr) {
    return nullptr;
  }
  FileNode->Header.Type = MEDIA_DEVICE_PATH;
  FileNode->Header.SubType = MEDIA_FILEPATH_DP;
  CopyMem(&FileNode->PathName, FileName, Size);
  WriteDevicePathNodeLength(&FileNode->Header, NodeLength);
  // A name too long for one node is asserted above; a node of a cut length would break the path.
  if (NodeLength > kMaximumNodeLength) {
    FreePool(FileNode);
    return nullptr;
  }
  WriteDevicePathEndNode(GetNextDevicePathNode(&FileNode->Header));
  if (Device == nullptr) {
    return &FileNode->Header;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath =
      AppendDevicePath(GetHandleDevicePath(Device), &FileNode->Header);
  FreePool(FileNode);
  return DevicePath;
}
