// The PPI database: installed PPIs and the two kinds of notification. The tables only grow;
// entries keep installation order, which LocatePpi relies on.
#include "pei/core/Ppi.h"

#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/memory/Memory.h"

namespace {

// The GUIDs are compared as four 32-bit words.
bool SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  // Copying into local words avoids reading a GUID through a pointer of another type or alignment.
  // Neither pointer is checked, so each must point at 16 readable bytes.
  UINT32 WordsA[4];
  UINT32 WordsB[4];
  __builtin_memcpy(WordsA, A, sizeof(WordsA));
  __builtin_memcpy(WordsB, B, sizeof(WordsB));
  return WordsA[0] == WordsB[0] && WordsA[1] == WordsB[1] && WordsA[2] == WordsB[2] &&
         WordsA[3] == WordsB[3];
}

// Makes room for entry number Count: a new zeroed array Step entries larger; the old array is
// not given back (PEI pool is never freed).
template <class Entry>
void GrowIfFull(UINTN Count, UINTN &Capacity, Entry **&Entries, UINTN Step) {
  // A table that starts with Capacity 0 needs no setup: its first entry lands here and allocates
  // Step slots. The PPI table goes from 0 to 64, then to 128 when entry 64 arrives.
  if (Count < Capacity) {
    return;
  }
  auto *TempPtr = (Entry **)PeiAllocateZeroPool((Capacity + Step) * sizeof(Entry *));
  // clang-format off
  ASSERT(TempPtr != ((void *) 0));
  // clang-format on
  if (TempPtr == nullptr) {
    // Stopping here keeps the copy and the caller's store from going through a null array.
    SpinForever();
  }
  if (Capacity != 0) {
    CopyMem(TempPtr, Entries, Capacity * sizeof(Entry *));
  }
  // Entries and Capacity are references into the table, so the switch is visible at once to code
  // that goes through the table. A copy of the old array pointer would miss later entries.
  Entries = TempPtr;
  Capacity += Step;
}

}  // namespace

// Appends the list, or just its first descriptor when Single is set, and runs the callbacks only
// once all of it is in, so a callback can already locate the other PPIs of the same list. The
// table keeps the descriptor pointers themselves, so the descriptors must stay in place after the
// call.
[[nodiscard]] EFI_STATUS InstallPpiList(CONST EFI_PEI_SERVICES **PeiServices,
                                        CONST EFI_PEI_PPI_DESCRIPTOR *PpiList, BOOLEAN Single) {
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  PEI_PPI_TABLE &Table = Private->PpiData.PpiTable;
  UINTN FirstNew = Table.Count;
  for (;; PpiList++) {
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      // Undoes the whole list by count alone: with 10 entries before and a bad third descriptor,
      // Count drops from 12 to 10 and later installs overwrite the two slots. This is enough
      // because no notification has run yet.
      Table.Count = FirstNew;
      DEBUG((DEBUG_LEVEL_ERROR, "ERROR -> InstallPpi: %g %p\n", PpiList->Guid, PpiList->Ppi));
      return EFI_INVALID_PARAMETER;
    }
    GrowIfFull(Table.Count, Table.Capacity, Table.Entries, PPI_GROWTH_STEP);
    DEBUG((DEBUG_LEVEL_INFO, "Install PPI: %g\n", PpiList->Guid));
    Table.Entries[Table.Count++] = (EFI_PEI_PPI_DESCRIPTOR *)PpiList;
    if (Single || (PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  // Both counts are passed by value, which fixes the ranges before the first callback. A PPI that
  // a callback installs is announced by its own nested call, and a callback notification
  // registered meanwhile checks the whole table itself, so neither is missed or handled twice.
  ProcessNotifyForNewPpis(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, FirstNew, Table.Count, 0,
                          Private->PpiData.CallbackNotifyTable.Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  return InstallPpiList(PeiServices, PpiList, FALSE);
}

EFI_STATUS EFIAPI PeiReInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                  CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  PEI_PPI_TABLE &Table = Private->PpiData.PpiTable;
  for (UINTN Index = 0; Index < Table.Count; Index++) {
    // The match is on the descriptor's address, not its GUID, so the caller must pass the pointer
    // that was installed. Reusing the slot keeps the PPI's place in the order and thus the
    // instance numbers of the others.
    if (Table.Entries[Index] == OldPpi) {
      DEBUG((DEBUG_LEVEL_INFO, "Reinstall PPI: %g\n", NewPpi->Guid));
      Table.Entries[Index] = (EFI_PEI_PPI_DESCRIPTOR *)NewPpi;
      ProcessNotifyForNewPpis(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, Index, Index + 1, 0,
                              Private->PpiData.CallbackNotifyTable.Count);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  PEI_PPI_TABLE &Table = Private->PpiData.PpiTable;
  for (UINTN Index = 0; Index < Table.Count; Index++) {
    EFI_PEI_PPI_DESCRIPTOR *Entry = Table.Entries[Index];
    if (!SameGuid(Entry->Guid, Guid)) {
      continue;
    }
    // Instance counts down over the matches: with matches at entries 3 and 7, Instance 1 skips
    // entry 3 and returns entry 7.
    if (Instance != 0) {
      Instance--;
      continue;
    }
    // Either output may be null when the caller does not want it; when nothing is found, neither
    // is written.
    if (PpiDescriptor != nullptr) {
      *PpiDescriptor = Entry;
    }
    if (Ppi != nullptr) {
      *Ppi = Entry->Ppi;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS RegisterNotifyList(CONST EFI_PEI_SERVICES **PeiServices,
                                            CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList,
                                            BOOLEAN Single) {
  if (NotifyList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  PEI_CALLBACK_NOTIFY_TABLE &Callbacks = Private->PpiData.CallbackNotifyTable;
  PEI_DISPATCH_NOTIFY_TABLE &Dispatches = Private->PpiData.DispatchNotifyTable;
  UINTN FirstCallback = Callbacks.Count;
  UINTN FirstDispatch = Dispatches.Count;
  for (;; NotifyList++) {
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      // One list may mix both kinds, so both tables go back to their counts from before the call.
      Callbacks.Count = FirstCallback;
      Dispatches.Count = FirstDispatch;
      DEBUG((DEBUG_LEVEL_ERROR, "ERROR -> NotifyPpi: %g %p\n", NotifyList->Guid,
             (VOID *)NotifyList->Notify));
      return EFI_INVALID_PARAMETER;
    }
    // The callback bit is tested first, so a descriptor with both bits set goes into the callback
    // table alone.
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
      GrowIfFull(Callbacks.Count, Callbacks.Capacity, Callbacks.Entries,
                 CALLBACK_NOTIFY_GROWTH_STEP);
      Callbacks.Entries[Callbacks.Count++] = (EFI_PEI_NOTIFY_DESCRIPTOR *)NotifyList;
    } else {
      GrowIfFull(Dispatches.Count, Dispatches.Capacity, Dispatches.Entries,
                 DISPATCH_NOTIFY_GROWTH_STEP);
      Dispatches.Entries[Dispatches.Count++] = (EFI_PEI_NOTIFY_DESCRIPTOR *)NotifyList;
    }
    DEBUG((DEBUG_LEVEL_INFO, "Register PPI Notify: %g\n", NotifyList->Guid));
    if (Single || (NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  // New callbacks catch up with the PPIs already installed. Dispatch notifications are left for
  // ProcessDispatchNotifies, and a list holding only those makes this range empty.
  ProcessNotifyForNewPpis(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, 0,
                          Private->PpiData.PpiTable.Count, FirstCallback, Callbacks.Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiNotifyPpi(CONST EFI_PEI_SERVICES **PeiServices,
                               CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  return RegisterNotifyList(PeiServices, NotifyList, FALSE);
}

// Both ranges are half open, and their ends must not exceed the table counts. Each notification
// meets its PPIs in installation order before the next notification starts.
VOID ProcessNotifyForNewPpis(PEI_FOUNDATION_PRIVATE_DATA *Private, UINTN NotifyType, UINTN PpiStart,
                             UINTN PpiEnd, UINTN NotifyStart, UINTN NotifyEnd) {
  // The entry arrays are read again for every access: a callback may grow them.
  PEI_PPI_DATABASE &Database = Private->PpiData;
  for (UINTN NotifyIndex = NotifyStart; NotifyIndex < NotifyEnd; NotifyIndex++) {
    for (UINTN PpiIndex = PpiStart; PpiIndex < PpiEnd; PpiIndex++) {
      EFI_PEI_NOTIFY_DESCRIPTOR *Notify = NotifyType == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK
                                              ? Database.CallbackNotifyTable.Entries[NotifyIndex]
                                              : Database.DispatchNotifyTable.Entries[NotifyIndex];
      EFI_PEI_PPI_DESCRIPTOR *Ppi = Database.PpiTable.Entries[PpiIndex];
      // The status a notification returns is dropped, so a failing one does not stop the rest.
      if (SameGuid(Ppi->Guid, Notify->Guid)) {
        DEBUG((DEBUG_LEVEL_INFO, "Notify: PPI Guid: %g, Peim notify entry point: %p\n", Ppi->Guid,
               (VOID *)Notify->Notify));
        (VOID) Notify->Notify((EFI_PEI_SERVICES **)GetPeiServicesTablePointer(), Notify, Ppi->Ppi);
      }
    }
  }
}

// Runs the dispatch notifications until nothing is new. Between steps, each notification below its
// LastDispatchedCount has met each PPI below the other one. With notifications at 2 of 3 and PPIs
// at 10 of 12, notification 2 first meets PPIs 0 to 9, then notifications 0 to 2 meet PPIs 10 and
// 11, so no pair is repeated.
VOID ProcessDispatchNotifies(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  PEI_PPI_TABLE &Ppis = Private->PpiData.PpiTable;
  PEI_DISPATCH_NOTIFY_TABLE &Notifies = Private->PpiData.DispatchNotifyTable;
  while (Notifies.LastDispatchedCount != Notifies.Count || Ppis.LastDispatchedCount != Ppis.Count) {
    // New notifications against the PPIs already seen.
    while (Notifies.LastDispatchedCount != Notifies.Count) {
      // The count is taken before the calls, since a notification may register more. Storing the
      // live count afterwards would mark those as handled though they never ran.
      UINTN TakenCount = Notifies.Count;
      ProcessNotifyForNewPpis(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, 0,
                              Ppis.LastDispatchedCount, Notifies.LastDispatchedCount, TakenCount);
      Notifies.LastDispatchedCount = TakenCount;
    }
    // New PPIs against every notification seen, until one of them registers another.
    while (Ppis.LastDispatchedCount != Ppis.Count) {
      UINTN TakenCount = Ppis.Count;
      ProcessNotifyForNewPpis(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH,
                              Ppis.LastDispatchedCount, TakenCount, 0,
                              Notifies.LastDispatchedCount);
      Ppis.LastDispatchedCount = TakenCount;
      // Leaving the loop lets the new notification catch up with the PPIs handled so far before
      // still newer PPIs are taken.
      if (Notifies.LastDispatchedCount != Notifies.Count) {
        break;
      }
    }
  }
}
