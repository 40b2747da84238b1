// MemoryDiskDriver's entry and unload: the RAM disk protocol, the configuration page with the
// file explorer it uses, and the ready-to-boot event that publishes disks in the NFIT.
#include "Guid/EventGroup.h"
#include "Protocol/LoadedImage.h"
#include "drivers/ram-disk/RamDisk.h"
#include "drivers/ram-disk/RamDiskConfig.h"
#include "setup/file-explorer/FileExplorer.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constinit EFI_HANDLE mRamDiskHandle = nullptr;
// Open until its notify has run once; the unload closes it otherwise, so that no notify runs in
// an image that is gone.
constinit EFI_EVENT mReadyToBootEvent = nullptr;

VOID EFIAPI ReadyToBoot(EFI_EVENT Event, VOID *Context) {
  mReadyToBootEvent = nullptr;
  RamDiskAcpiCheck(Event, Context);
}

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI MemoryDiskDriverEntry(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  FileExplorerInit(&gMemoryDiskDriverFileGuid);

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) {
    LoadedImage->Unload = MemoryDiskDriverUnload;
  }

  if (LocateProtocolInterface(&gEfiRamDiskProtocolGuid) != nullptr) {
    DEBUG((DEBUG_LEVEL_INFO, "Driver already started!\n"));
    FileExplorerTeardown();
    return EFI_ALREADY_STARTED;
  }

  auto *ConfigPrivate = (RAM_DISK_CONFIG_PRIVATE_DATA *)AllocatePoolCopy(
      sizeof(RAM_DISK_CONFIG_PRIVATE_DATA), &mRamDiskConfigPrivateDataTemplate);
  if (ConfigPrivate == nullptr) {
    FileExplorerTeardown();
    return EFI_OUT_OF_RESOURCES;
  }
  Status = InstallRamDiskConfigForm(ConfigPrivate);
  if (EFI_ERROR(Status)) {
    FreePool(ConfigPrivate);
    FileExplorerTeardown();
    return Status;
  }
  // The list exists before anyone can reach the protocol.
  RamDiskInitialize();
  Status = gBS->InstallMultipleProtocolInterfaces(&mRamDiskHandle, &gEfiRamDiskProtocolGuid,
                                                  &mRamDiskProtocol, &gMemoryDiskDriverFileGuid,
                                                  ConfigPrivate, nullptr);
  if (EFI_ERROR(Status)) {
    mRamDiskHandle = nullptr;
    RamDiskRemoveConfigForm(ConfigPrivate);
    FileExplorerTeardown();
    return Status;
  }

  if (SystemTable->Hdr.Revision > ((1u << 16) | 0xFFFF)) {
    Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBoot, nullptr,
                                &gEfiEventReadyToBootGuid, &mReadyToBootEvent);
    ASSERT_EFI_ERROR(Status);
  } else {
    DEBUG((DEBUG_LEVEL_ERROR, "EFI1.1 can't support ReadyToBootEvent!"));
    ASSERT(FALSE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryDiskDriverUnload(EFI_HANDLE ImageHandle) {
  RAM_DISK_CONFIG_PRIVATE_DATA *ConfigPrivate = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(mRamDiskHandle, (EFI_GUID *)&gMemoryDiskDriverFileGuid,
                                          (VOID **)&ConfigPrivate);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // clang-format off
  ASSERT(ConfigPrivate->Signature == ((('R') | ('C' << 8)) | ((('F') | ('G' << 8)) << 16)));
  // clang-format on

  // Each disk goes as Unregister takes it: out of the NFIT first, its memory freed when it is the
  // driver's. A disk a consumer holds keeps the image loaded.
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListHeadNode(&RamDiskList, Link);) {
    LIST_LINK *Next = GetNodeAfter(&RamDiskList, Link);
    RAM_DISK_RECORD *Record = CR(Link, RAM_DISK_RECORD, Link, RAM_DISK_RECORD_SIGNATURE);
    Status = RamDiskUnregister(Record->DevicePath);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Link = Next;
  }

  if (mReadyToBootEvent != nullptr) {
    (VOID) gBS->CloseEvent(mReadyToBootEvent);
    mReadyToBootEvent = nullptr;
  }
  Status = gBS->UninstallMultipleProtocolInterfaces(mRamDiskHandle, &gEfiRamDiskProtocolGuid,
                                                    &mRamDiskProtocol, &gMemoryDiskDriverFileGuid,
                                                    ConfigPrivate, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mRamDiskHandle = nullptr;
  RamDiskRemoveConfigForm(ConfigPrivate);
  FileExplorerTeardown();
  return EFI_SUCCESS;
}
