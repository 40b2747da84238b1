// The repair that runs before a boot: repair passes (with configuration through the driver
// health page's configure-only view), a reconnect pass, a log pass, and the reconnects' restart
// or a reboot.
#include "Guid/GlobalVariable.h"
#include "Protocol/FormBrowser2.h"
#include "setup/boot-manager-lib/DriverHealth.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/ConsolePrint.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

const CHAR16 *const mBmHealthStatusText[EfiDriverHealthStatusRebootRequired + 1] = {
    u"Healthy", u"Repair Required",    u"Configuration Required",
    u"Failed",  u"Reconnect Required", u"Reboot Required"};

namespace {

// What a driver answers beyond the statuses the standard defines is logged as this.
constexpr CHAR16 kUnknownStatusText[] = u"Unknown";

const CHAR16 *StatusText(EFI_DRIVER_HEALTH_STATUS HealthStatus) {
  return HealthStatus <= EfiDriverHealthStatusRebootRequired ? mBmHealthStatusText[HealthStatus]
                                                             : kUnknownStatusText;
}

// Shows the configure-only view of the driver health page: the first package list that holds
// it takes the request. The browser is looked for only here, so that a machine without one
// (and without a driver that needs configuring) boots all the same.
VOID SendConfigureForm() {
  auto *FormBrowser2 =
      (EFI_FORM_BROWSER2_PROTOCOL *)LocateProtocolInterface(&gEfiFormBrowser2ProtocolGuid);
  ASSERT(FormBrowser2 != nullptr);
  EFI_HII_HANDLE *HiiHandles = FormBrowser2 == nullptr ? nullptr : HiiGetAllHandles();
  if (HiiHandles == nullptr) {
    return;
  }
  EFI_GUID FormSetGuid = HEALTH_CONFIGURE_FORMSET_GUID;
  for (UINTN Index = 0; HiiHandles[Index] != nullptr; Index++) {
    if (!EFI_ERROR(FormBrowser2->SendForm(FormBrowser2, &HiiHandles[Index], 1, &FormSetGuid, 0,
                                          nullptr, nullptr))) {
      break;
    }
  }
  FreePool(HiiHandles);
}

// One repair pass; TRUE in *RepairRequired or *ConfigurationRequired when it saw that need.
VOID RepairPass(BOOLEAN *RepairRequired, BOOLEAN *ConfigurationRequired) {
  *RepairRequired = FALSE;
  *ConfigurationRequired = FALSE;
  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BootManagerGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    BM_DRIVER_HEALTH_INFO &Record = Info[Index];
    if (Record.HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
      *ConfigurationRequired = TRUE;
    }
    if (Record.HealthStatus != EfiDriverHealthStatusRepairRequired) {
      continue;
    }
    *RepairRequired = TRUE;
    BmPrintDriverHealthMessages(&Record);
    EFI_STATUS Status = Record.DriverHealth->Repair(Record.DriverHealth, Record.ControllerHandle,
                                                    Record.ChildHandle, BmRepairNotify);
    if (!EFI_ERROR(Status) && !*ConfigurationRequired) {
      EFI_DRIVER_HEALTH_STATUS HealthStatus = EfiDriverHealthStatusHealthy;
      Status =
          Record.DriverHealth->GetHealthStatus(Record.DriverHealth, Record.ControllerHandle,
                                               Record.ChildHandle, &HealthStatus, nullptr, nullptr);
      if (!EFI_ERROR(Status) && HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
        *ConfigurationRequired = TRUE;
      }
    }
  }
  if (*ConfigurationRequired) {
    SendConfigureForm();
  }
  (void)BootManagerFreeDriverHealthInfo(Info, Count);
}

// The reconnect pass: controllers that ask for it are disconnected and connected again; one
// that cannot be disconnected, or a driver that asks for it, makes a reboot necessary.
VOID ReconnectPass(BOOLEAN *ReconnectHappened, BOOLEAN *RebootRequired) {
  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BootManagerGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    BM_DRIVER_HEALTH_INFO &Record = Info[Index];
    BmPrintDriverHealthMessages(&Record);
    if (Record.HealthStatus == EfiDriverHealthStatusReconnectRequired) {
      if (EFI_ERROR(gBS->DisconnectController(Record.ControllerHandle, nullptr, nullptr))) {
        *RebootRequired = TRUE;
      } else {
        (void)gBS->ConnectController(Record.ControllerHandle, nullptr, nullptr, TRUE);
        *ReconnectHappened = TRUE;
      }
    } else if (Record.HealthStatus == EfiDriverHealthStatusRebootRequired) {
      *RebootRequired = TRUE;
    }
  }
  (void)BootManagerFreeDriverHealthInfo(Info, Count);
}

VOID LogPass() {
  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BootManagerGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Name = BmGetComponentName(Info[Index].DriverHealthHandle, Info[Index].ControllerHandle,
                                      Info[Index].ChildHandle);
    DEBUG((DEBUG_LEVEL_INFO, "%02d: %s - %s\n", (int)Index, Name,
           StatusText(Info[Index].HealthStatus)));
    if (Name != nullptr) {
      FreePool(Name);
    }
  }
  (void)BootManagerFreeDriverHealthInfo(Info, Count);
}

}  // namespace

EFI_STATUS EFIAPI BmRepairNotify(UINTN Value, UINTN Limit) {
  DEBUG((DEBUG_LEVEL_INFO, "[BDS]RepairNotify: %d/%d\n", Value, Limit));
  (void)ConsolePrint(u"[BDS]RepairNotify: %d/%d\n", Value, Limit);
  return EFI_SUCCESS;
}

VOID BmPrintDriverHealthMessages(const BM_DRIVER_HEALTH_INFO *DriverHealthInfo) {
  const EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList = DriverHealthInfo->MessageList;
  if (MessageList == nullptr || MessageList[0].HiiHandle == nullptr) {
    return;
  }
  CHAR16 *Name =
      BmGetComponentName(DriverHealthInfo->DriverHealthHandle, DriverHealthInfo->ControllerHandle,
                         DriverHealthInfo->ChildHandle);
  (void)ConsolePrint(u"Controller: %s\n", Name);
  DEBUG((DEBUG_LEVEL_INFO, "Controller: %s\n", Name));
  if (Name != nullptr) {
    FreePool(Name);
  }
  for (UINTN Index = 0; MessageList[Index].HiiHandle != nullptr; Index++) {
    // String id 0 names no string (and would stop the lookup): the message is skipped.
    CHAR16 *Message =
        MessageList[Index].StringId == 0
            ? nullptr
            : HiiGetStringById(MessageList[Index].HiiHandle, MessageList[Index].StringId, nullptr);
    if (Message != nullptr) {
      (void)ConsolePrint(u"  %s\n", Message);
      DEBUG((DEBUG_LEVEL_INFO, "  %s\n", Message));
      FreePool(Message);
    }
  }
}

VOID BmRepairAllControllers(UINTN ReconnectDepth) {
  if (IsZeroBuffer(&HEALTH_CONFIGURE_FORMSET_GUID, sizeof(EFI_GUID))) {
    return;
  }
  // Repair passes while a driver still asks for a repair or a configuration; a driver that
  // never stops asking would hold the boot forever, so the passes are capped.
  BOOLEAN RepairRequired = FALSE;
  BOOLEAN ConfigurationRequired = FALSE;
  UINTN Passes = 0;
  do {
    RepairPass(&RepairRequired, &ConfigurationRequired);
    Passes++;
  } while ((RepairRequired || ConfigurationRequired) && Passes < MAX_RECONNECT_REPAIR);
  if (RepairRequired || ConfigurationRequired) {
    DEBUG((DEBUG_LEVEL_ERROR, "[%a:%d] Repair failed after %d retries.\n", "BmRepairAllControllers",
           (int)__LINE__, (int)Passes));
  }

  BOOLEAN ReconnectHappened = FALSE;
  BOOLEAN RebootRequired = FALSE;
  ReconnectPass(&ReconnectHappened, &RebootRequired);
  LogPass();

  if (ReconnectHappened) {
    if (ReconnectDepth == MAX_RECONNECT_REPAIR) {
      DEBUG((DEBUG_LEVEL_ERROR, "[%a:%d] Repair failed after %d retries.\n",
             "BmRepairAllControllers", (int)__LINE__, (int)MAX_RECONNECT_REPAIR));
    } else {
      BmRepairAllControllers(ReconnectDepth + 1);
    }
  }
  if (RebootRequired) {
    DEBUG((DEBUG_LEVEL_INFO, "[BDS] One of the Driver Health instances requires rebooting.\n"));
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}
