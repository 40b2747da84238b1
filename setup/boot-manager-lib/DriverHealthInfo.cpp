// The collection of driver health reports into one pool array of BM_DRIVER_HEALTH_INFO.
#include "setup/boot-manager-lib/DriverHealth.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Asks each driver health instance for its status and gathers the answers in one growing pool
// array. BootManagerGetDriverHealthInfo first calls this function without a controller: a healthy
// driver gets one record and EFI_ABORTED, which ends its turn, while an unhealthy one gets no
// record and EFI_SUCCESS, which starts the scan of controllers and children. The array pointer and
// the count travel together through the arguments and change together, one record per successful
// append. BootManagerFreeDriverHealthInfo needs that same count to release the message lists
// before the array.
EFI_STATUS BmGetControllerHealthInfo(BM_DRIVER_HEALTH_INFO **DriverHealthInfo, UINTN *Count,
                                     EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle) {
  EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(DriverHealthHandle, &gEfiDriverHealthProtocolGuid,
                                          (VOID **)&DriverHealth);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DRIVER_HEALTH_STATUS HealthStatus = EfiDriverHealthStatusHealthy;
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList = nullptr;
  EFI_HII_HANDLE FormHiiHandle = nullptr;
  if (ControllerHandle == nullptr) {
    Status = DriverHealth->GetHealthStatus(DriverHealth, nullptr, nullptr, &HealthStatus, nullptr,
                                           nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // This returns before the array grows: the unhealthy driver is described by the records of its
    // controllers instead.
    if (HealthStatus != EfiDriverHealthStatusHealthy) {
      return EFI_SUCCESS;
    }
  } else {
    Status = DriverHealth->GetHealthStatus(DriverHealth, ControllerHandle, ChildHandle,
                                           &HealthStatus, &MessageList, &FormHiiHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  // The array grows by one record of 56 bytes, so with two records it goes from 112 to 168 bytes.
  // The first call starts from a null array of size 0. The caller's pointer is replaced only on
  // success, so the earlier records are not lost when memory runs out.
  auto *Grown = (BM_DRIVER_HEALTH_INFO *)ResizePool(*Count * sizeof(BM_DRIVER_HEALTH_INFO),
                                                    (*Count + 1) * sizeof(BM_DRIVER_HEALTH_INFO),
                                                    *DriverHealthInfo);
  ASSERT(Grown != nullptr);
  if (Grown == nullptr) {
    // No record exists to own the message list, so it is freed here.
    if (MessageList != nullptr) {
      FreePool(MessageList);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  *DriverHealthInfo = Grown;
  // The count is still the old one, which makes it the index of the new last slot.
  BM_DRIVER_HEALTH_INFO *Record = &Grown[*Count];
  ZeroMem(Record, sizeof(*Record));
  Record->DriverHealth = DriverHealth;
  Record->DriverHealthHandle = DriverHealthHandle;
  Record->ControllerHandle = ControllerHandle;
  Record->ChildHandle = ChildHandle;
  Record->MessageList = MessageList;
  Record->HiiHandle = FormHiiHandle;
  Record->HealthStatus = HealthStatus;
  (*Count)++;
  // A healthy driver as a whole: its controllers need not be asked.
  return ControllerHandle == nullptr ? EFI_ABORTED : EFI_SUCCESS;
}

BM_DRIVER_HEALTH_INFO *BootManagerGetDriverHealthInfo(UINTN *Count) {
  *Count = 0;
  UINTN DriverHealthCount = 0;
  EFI_HANDLE *DriverHealthHandles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr,
                                              &DriverHealthCount, &DriverHealthHandles);
  if (Status == EFI_NOT_FOUND || DriverHealthCount == 0) {
    if (DriverHealthHandles != nullptr) {
      FreePool(DriverHealthHandles);
    }
    return nullptr;
  }
  ASSERT_EFI_ERROR(Status);

  BM_DRIVER_HEALTH_INFO *DriverHealthInfo = nullptr;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  for (UINTN DriverIndex = 0; DriverIndex < DriverHealthCount; DriverIndex++) {
    EFI_HANDLE Driver = DriverHealthHandles[DriverIndex];
    // EFI_ABORTED: healthy and recorded; another failure: the driver is left out.
    if (BmGetControllerHealthInfo(&DriverHealthInfo, Count, Driver, nullptr, nullptr) !=
        EFI_SUCCESS) {
      continue;
    }
    // The handle list is fetched for the first unhealthy driver and reused for later ones; when
    // all are healthy it is never built. If the fetch fails, HandleCount stays 0 and the scan
    // below does nothing.
    if (Handles == nullptr) {
      Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles);
      ASSERT_EFI_ERROR(Status);
    }
    for (UINTN ControllerIndex = 0; ControllerIndex < HandleCount; ControllerIndex++) {
      EFI_HANDLE Controller = Handles[ControllerIndex];
      // A controller the driver returns an error for is not tried with children, which keeps the
      // scan short: with 100 handles and 2 answered controllers it takes 100 + 2 * 100 = 300
      // queries.
      if (EFI_ERROR(
              BmGetControllerHealthInfo(&DriverHealthInfo, Count, Driver, Controller, nullptr))) {
        continue;
      }
      // Every handle is tried as a child; a pair the driver rejects adds no record, and its error
      // is ignored.
      for (UINTN ChildIndex = 0; ChildIndex < HandleCount; ChildIndex++) {
        (void)BmGetControllerHealthInfo(&DriverHealthInfo, Count, Driver, Controller,
                                        Handles[ChildIndex]);
      }
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  FreePool(DriverHealthHandles);
  return DriverHealthInfo;
}

// A NULL array with a count of 0 is accepted, which is what the collection returns when it has no
// report.
EFI_STATUS BootManagerFreeDriverHealthInfo(BM_DRIVER_HEALTH_INFO *DriverHealthInfo, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (DriverHealthInfo[Index].MessageList != nullptr) {
      FreePool(DriverHealthInfo[Index].MessageList);
    }
  }
  if (DriverHealthInfo != nullptr) {
    FreePool(DriverHealthInfo);
  }
  return EFI_SUCCESS;
}
