// The status-code router: listener tables in HOBs, registration, and delivery of each report.
#include "pei/status-code/StatusReportRouter.h"

#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/debug/Debug.h"

namespace {

// Keeps callback addresses in tables held in GUID HOBs and passes reported status codes on to
// those callbacks. The entry point creates the first table and a state HOB, then publishes the
// registration PPI and the reporting PPI. Register and Unregister edit the tables, and
// ReportDispatcher walks them in HOB order. No HOB pointer is kept between calls: each call
// searches the HOB list again, so the PEI core can move that list to permanent memory without
// leaving a stale pointer here.
constexpr EFI_PEI_RSC_HANDLER_PPI mRscHandlerPpi = {Register, Unregister};
constexpr EFI_PEI_PROGRESS_CODE_PPI mStatusCodePpi = {ReportDispatcher};

constexpr EFI_PEI_PPI_DESCRIPTOR mRscHandlerPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiPeiRscHandlerPpiGuid, (VOID *)&mRscHandlerPpi}};
constexpr EFI_PEI_PPI_DESCRIPTOR mStatusCodePpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiPeiStatusCodePpiGuid, (VOID *)&mStatusCodePpi}};

STATUS_CODE_LISTENER_TABLE_HOB *NextTable(CONST VOID *From) {
  return (STATUS_CODE_LISTENER_TABLE_HOB *)PeiGetNextGuidHob(&gStatusCodeCallbackGuid, From);
}

// The search has to start past the given table, because the GUID search also tests the HOB it
// starts from and would return the same table again.
STATUS_CODE_LISTENER_TABLE_HOB *TableAfter(STATUS_CODE_LISTENER_TABLE_HOB *Table) {
  return NextTable(GetNextHobAfter(Table));
}

STATUS_CODE_ROUTER_STATE_HOB *RouterState() {
  return (STATUS_CODE_ROUTER_STATE_HOB *)PeiGetFirstGuidHob(&gStatusCodeRouterStateGuid);
}

// CreateHob fills in only the generic header, so the caller must write the GUID name before a
// lookup can find the HOB.
VOID *CreateRouterHob(UINT16 Length) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  VOID *Hob = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, Length, &Hob);
  ASSERT(!EFI_ERROR(Status) && Hob != nullptr);
  return EFI_ERROR(Status) ? nullptr : Hob;
}

}  // namespace

// Returns the address of the count, not of the HOB, since Register needs it to raise the count and
// to reach the first slot. The slots are not cleared: only those below the count are read.
UINT64 *CreateListenerTableHob() {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  VOID *Hob = nullptr;
  EFI_STATUS Status = (*PeiServices)
                          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                      sizeof(STATUS_CODE_LISTENER_TABLE_HOB), &Hob);
  if (EFI_ERROR(Status)) {
    Hob = nullptr;
  }
  // clang-format off
  ASSERT(Hob != ((void *) 0));
  // clang-format on
  UINT64 *NumberOfEntries =
      Hob == nullptr ? nullptr : &((STATUS_CODE_LISTENER_TABLE_HOB *)Hob)->NumberOfEntries;
  // clang-format off
  ASSERT(NumberOfEntries != ((void *) 0));
  // clang-format on
  if (NumberOfEntries == nullptr) {
    return nullptr;
  }
  ((STATUS_CODE_LISTENER_TABLE_HOB *)Hob)->Header.Name = gStatusCodeCallbackGuid;
  *NumberOfEntries = 0;
  return NumberOfEntries;
}

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 *FreeSlot = nullptr;
  UINT64 *FreeTableCount = nullptr;  // the NumberOfEntries of the table of an appended slot
  // The walk covers all tables before anything is written, so a callback that sits in a later
  // table than the free slot is still found as a duplicate.
  for (auto *Table = NextTable(PeiGetHobList()); Table != nullptr; Table = TableAfter(Table)) {
    if (FreeSlot == nullptr && Table->NumberOfEntries < STATUS_CODE_LISTENER_TABLE_SLOTS) {
      FreeSlot = &Table->Listener[Table->NumberOfEntries];
      FreeTableCount = &Table->NumberOfEntries;
    }
    for (UINT64 Index = 0; Index < Table->NumberOfEntries; Index++) {
      if (Table->Listener[Index] == (UINT64)(UINTN)Callback) {
        return EFI_ALREADY_STARTED;
      }
      // A cleared slot is reused only in a full table. With A, 0, C in a table that has room, a
      // new callback goes to index 3 and the count becomes 4.
      if (FreeSlot == nullptr && Table->NumberOfEntries == STATUS_CODE_LISTENER_TABLE_SLOTS &&
          Table->Listener[Index] == 0) {
        FreeSlot = &Table->Listener[Index];
      }
    }
  }
  if (FreeSlot == nullptr) {
    FreeTableCount = CreateListenerTableHob();
    if (FreeTableCount == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Relies on the listener array following the count directly in the HOB.
    FreeSlot = FreeTableCount + 1;
  }
  *FreeSlot = (UINT64)(UINTN)Callback;
  // A reused slot already lies below its table's count, so only an appended one raises it.
  if (FreeTableCount != nullptr) {
    *FreeTableCount += 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto *Table = NextTable(PeiGetHobList()); Table != nullptr; Table = TableAfter(Table)) {
    for (UINT64 Index = 0; Index < Table->NumberOfEntries; Index++) {
      if (Table->Listener[Index] == (UINT64)(UINTN)Callback) {
        // The slot is zeroed and the count kept, so the other entries keep their indexes and a
        // listener may remove itself during delivery.
        Table->Listener[Index] = 0;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ReportDispatcher(CONST EFI_PEI_SERVICES **PeiServices,
                                   EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, CONST EFI_GUID *CallerId,
                                   CONST EFI_STATUS_CODE_DATA *Data) {
  // A listener that reports a status code while it is being called would otherwise be called
  // again, without end: such a nested report reaches no listener.
  STATUS_CODE_ROUTER_STATE_HOB *State = RouterState();
  if (State != nullptr && State->Delivering != 0) {
    return EFI_SUCCESS;
  }
  if (State != nullptr) {
    State->Delivering = 1;
  }
  for (auto *Table = NextTable(PeiGetHobList()); Table != nullptr; Table = TableAfter(Table)) {
    // The count is read anew on each pass, so a listener appended to this table during delivery
    // also receives the current report.
    for (UINT64 Index = 0; Index < Table->NumberOfEntries; Index++) {
      if (Table->Listener[Index] != 0) {
        auto Listener = (EFI_PEI_RSC_HANDLER_CALLBACK)(UINTN)Table->Listener[Index];
        (VOID) Listener(PeiServices, CodeType, Value, Instance, CallerId, Data);
      }
    }
  }
  if (State != nullptr) {
    State->Delivering = 0;
  }
  return EFI_SUCCESS;
}

IMAGE_ENTRY EFI_STATUS EFIAPI StatusReportRouterEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                      CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) CreateListenerTableHob();
  auto *State =
      (STATUS_CODE_ROUTER_STATE_HOB *)CreateRouterHob(sizeof(STATUS_CODE_ROUTER_STATE_HOB));
  if (State != nullptr) {
    State->Header.Name = gStatusCodeRouterStateGuid;
    State->Delivering = 0;
  }

  EFI_STATUS Status = PeiServicesInstallPpi(mRscHandlerPpiList);
  ASSERT_EFI_ERROR(Status);

  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = nullptr;
  VOID *OldPpi = nullptr;
  // An existing status-code PPI is replaced, not joined by a second one, because a lookup of
  // instance 0 would go on finding the older one.
  if (!EFI_ERROR(PeiServicesLocatePpi(&gEfiPeiStatusCodePpiGuid, 0, &OldDescriptor, &OldPpi))) {
    Status = PeiServicesReInstallPpi(OldDescriptor, mStatusCodePpiList);
  } else {
    Status = PeiServicesInstallPpi(mStatusCodePpiList);
  }
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
