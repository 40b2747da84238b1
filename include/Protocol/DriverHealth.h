// The driver health protocol: a driver's report of its controllers' health (UEFI 2.10, 10.10).
#pragma once

#include "Uefi/BaseType.h"
#include "Uefi/HiiPackages.h"

// Declares how a driver reports the health of a controller or child and repairs it.
// GetHealthStatus gives a state and can add messages and a form's HII handle; the state tells the
// caller whether to repair, configure, reconnect or reboot. Repair can report its progress through
// the caller's callback.
inline constexpr EFI_GUID gEfiDriverHealthProtocolGuid = {
    0x2A534210, 0x9280, 0x41D8, {0xAE, 0x79, 0xCA, 0xDA, 0x01, 0xA2, 0xB1, 0x27}};

enum EFI_DRIVER_HEALTH_STATUS : UINT32 {
  EfiDriverHealthStatusHealthy = 0,
  EfiDriverHealthStatusRepairRequired = 1,
  EfiDriverHealthStatusConfigurationRequired = 2,
  EfiDriverHealthStatusFailed = 3,
  EfiDriverHealthStatusReconnectRequired = 4,
  EfiDriverHealthStatusRebootRequired = 5,
};
static_assert(sizeof(EFI_DRIVER_HEALTH_STATUS) == 4);

// GetHealthStatus returns no count, so an entry with a NULL HiiHandle ends the list.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24);
// StringId ends at 10; six bytes of padding align the 64-bit code at 16.
static_assert(offsetof(EFI_DRIVER_HEALTH_HII_MESSAGE, MessageCode) == 16);

struct EFI_DRIVER_HEALTH_PROTOCOL;

using EFI_DRIVER_HEALTH_REPAIR_NOTIFY = EFI_STATUS(EFIAPI *)(UINTN Value, UINTN Limit);
using EFI_DRIVER_HEALTH_GET_HEALTH_STATUS = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
    EFI_HII_HANDLE *FormHiiHandle);
using EFI_DRIVER_HEALTH_REPAIR = EFI_STATUS(EFIAPI *)(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                      EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE ChildHandle,
                                                      EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  [[nodiscard]] EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  // RepairNotify receives progress as Value out of Limit: 50 of 200 is a quarter done.
  [[nodiscard]] EFI_DRIVER_HEALTH_REPAIR Repair;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_PROTOCOL) == 16);
