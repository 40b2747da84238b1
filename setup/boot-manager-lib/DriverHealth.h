// Driver health: the reports of every driver health instance collected into one array (which
// the driver health page shares), and the repair that runs before a boot: repair passes,
// configuration through the form browser, reconnects and a reboot when a driver asks for it.
#pragma once

#include "Protocol/DriverHealth.h"

struct BM_DRIVER_HEALTH_INFO {
  EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth;
  EFI_HANDLE DriverHealthHandle;
  EFI_HANDLE ControllerHandle;  // NULL: the driver as a whole
  EFI_HANDLE ChildHandle;
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList;  // the record's own; freed with it
  EFI_HII_HANDLE HiiHandle;                    // the driver's configuration forms
  EFI_DRIVER_HEALTH_STATUS HealthStatus;
};
static_assert(offsetof(BM_DRIVER_HEALTH_INFO, ControllerHandle) == 16 &&
              offsetof(BM_DRIVER_HEALTH_INFO, MessageList) == 32);
static_assert(offsetof(BM_DRIVER_HEALTH_INFO, HealthStatus) == 48 &&
              sizeof(BM_DRIVER_HEALTH_INFO) == 56);

// The configure-only view of the driver health page, which a configuration need opens; an
// all-zero GUID turns the repair off.
inline constexpr EFI_GUID HEALTH_CONFIGURE_FORMSET_GUID = {
    0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}};
// Reconnects start the repair over at most this deep; repair passes within one run are capped
// at the same count.
inline constexpr UINTN MAX_RECONNECT_REPAIR = 10;

// "Healthy", "Repair Required", ... indexed by the status.
extern const CHAR16 *const mBmHealthStatusText[EfiDriverHealthStatusRebootRequired + 1];

// Every report, in handle order: one record for a healthy driver, else one per controller and
// child it reports on. NULL (and *Count 0) when there is none.
BM_DRIVER_HEALTH_INFO *BootManagerGetDriverHealthInfo(UINTN *Count);
// Appends the report on (ControllerHandle, ChildHandle) of the driver on DriverHealthHandle.
// Without a controller: the driver's overall status, recorded only when healthy (and then
// EFI_ABORTED, so the caller looks at no controller); EFI_SUCCESS for an unhealthy driver.
[[nodiscard]] EFI_STATUS BmGetControllerHealthInfo(BM_DRIVER_HEALTH_INFO **DriverHealthInfo,
                                                   UINTN *Count, EFI_HANDLE DriverHealthHandle,
                                                   EFI_HANDLE ControllerHandle,
                                                   EFI_HANDLE ChildHandle);
[[nodiscard]] EFI_STATUS BootManagerFreeDriverHealthInfo(BM_DRIVER_HEALTH_INFO *DriverHealthInfo,
                                                         UINTN Count);

VOID BmRepairAllControllers(UINTN ReconnectDepth);
// A new pool string: the driver's name for the controller (or child; without a controller, the
// driver's own name), else the text of its device path (or the driver's); NULL when neither
// exists.
CHAR16 *BmGetComponentName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                           EFI_HANDLE ChildHandle);
[[nodiscard]] EFI_STATUS EFIAPI BmRepairNotify(UINTN Value, UINTN Limit);
VOID BmPrintDriverHealthMessages(const BM_DRIVER_HEALTH_INFO *DriverHealthInfo);
