// The DXE services table (PI 1.8, volume 2, 9.2): the global coherency domain services, which no
// image here calls, and the dispatcher services, of which the boot manager runs Dispatch.
#pragma once

#include "Uefi/SystemTable.h"

inline constexpr EFI_GUID gEfiDxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
inline constexpr UINT64 DXE_SERVICES_SIGNATURE =
    SIGNATURE_64('D', 'X', 'E', '_', 'S', 'E', 'R', 'V');

// Runs every driver that has become dispatchable (for example through a firmware volume that
// connecting a controller revealed): EFI_SUCCESS when one or more ran, EFI_NOT_FOUND when none
// did, EFI_ALREADY_STARTED when called from a driver the dispatcher is running.
using EFI_DISPATCH = EFI_STATUS(EFIAPI *)();
using EFI_SCHEDULE = EFI_STATUS(EFIAPI *)(EFI_HANDLE FirmwareVolumeHandle,
                                          CONST EFI_GUID *FileName);
using EFI_TRUST = EFI_STATUS(EFIAPI *)(EFI_HANDLE FirmwareVolumeHandle, CONST EFI_GUID *FileName);
using EFI_PROCESS_FIRMWARE_VOLUME = EFI_STATUS(EFIAPI *)(CONST VOID *FirmwareVolumeHeader,
                                                         UINTN Size,
                                                         EFI_HANDLE *FirmwareVolumeHandle);
// The memory and I/O space services keep their slots; nothing here calls them, so their
// parameters are not written out.
using EFI_GCD_SERVICE = EFI_STATUS(EFIAPI *)();

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  [[nodiscard]] EFI_GCD_SERVICE AddMemorySpace;
  [[nodiscard]] EFI_GCD_SERVICE AllocateMemorySpace;
  [[nodiscard]] EFI_GCD_SERVICE FreeMemorySpace;
  [[nodiscard]] EFI_GCD_SERVICE RemoveMemorySpace;
  [[nodiscard]] EFI_GCD_SERVICE GetMemorySpaceDescriptor;
  [[nodiscard]] EFI_GCD_SERVICE SetMemorySpaceAttributes;
  [[nodiscard]] EFI_GCD_SERVICE GetMemorySpaceMap;
  [[nodiscard]] EFI_GCD_SERVICE AddIoSpace;
  [[nodiscard]] EFI_GCD_SERVICE AllocateIoSpace;
  [[nodiscard]] EFI_GCD_SERVICE FreeIoSpace;
  [[nodiscard]] EFI_GCD_SERVICE RemoveIoSpace;
  [[nodiscard]] EFI_GCD_SERVICE GetIoSpaceDescriptor;
  [[nodiscard]] EFI_GCD_SERVICE GetIoSpaceMap;
  [[nodiscard]] EFI_DISPATCH Dispatch;
  [[nodiscard]] EFI_SCHEDULE Schedule;
  [[nodiscard]] EFI_TRUST Trust;
  [[nodiscard]] EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  [[nodiscard]] EFI_GCD_SERVICE SetMemorySpaceCapabilities;
};
static_assert(sizeof(DXE_SERVICES) == 168);
static_assert(offsetof(DXE_SERVICES, Dispatch) == 128 && offsetof(DXE_SERVICES, Trust) == 144);
static_assert(offsetof(DXE_SERVICES, SetMemorySpaceCapabilities) == 160);
