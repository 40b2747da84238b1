// The PEI foundation's main routine, entered three times in a normal boot: from SEC, on the
// permanent-memory stack, and in the copy of itself in permanent memory.
#include "pei/core/EarlyPhaseCore.h"

#include "Pi/BootMode.h"
#include "Ppi/DxeIpl.h"
#include "Ppi/MemoryDiscovered.h"
#include "Ppi/PeiCoreFvLocation.h"
#include "Ppi/SecHobData.h"
#include "Ppi/TemporaryRamDone.h"
#include "pei/core/Dispatcher.h"
#include "pei/core/FwVol.h"
#include "pei/core/FwVolNotify.h"
#include "pei/core/Image.h"
#include "pei/core/Memory.h"
#include "pei/core/Migration.h"
#include "pei/core/PeimEntry.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "pei/lib/ReportStatusCodeLib.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/memory/Memory.h"

namespace {

constexpr UINTN SEC_HAND_OFF_SIZE = sizeof(EFI_SEC_PEI_HAND_OFF);
// The third entry copies the hand-off by this size, so a change of its layout must stop the build.
static_assert(SEC_HAND_OFF_SIZE == 72);
constexpr EFI_STATUS_CODE_TYPE DXE_IPL_NOT_FOUND_TYPE = EFI_ERROR_CODE | EFI_ERROR_MAJOR;

// A pure signal: it carries no interface, and its installation alone tells waiting PEIMs that
// permanent memory is in use.
EFI_PEI_PPI_DESCRIPTOR mMemoryDiscoveredPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiMemoryDiscoveredPpiGuid, nullptr};

// The result is the address of a field inside the instance, so it goes stale whenever the instance
// moves. Each new home of the instance therefore needs SetPeiServicesTablePointer again.
CONST EFI_PEI_SERVICES **ServicesOf(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  return (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
}

// Rebases a pointer into the temporary heap to the same place in the moved heap. Distance and
// direction are kept apart: with a HeapOffset of 0x1000, 0x8000 becomes 0x9000 when
// HeapOffsetPositive is set and 0x7000 when it is not.
template <class T>
VOID MoveByHeapOffset(PEI_FOUNDATION_PRIVATE_DATA *Private, T **Pointer) {
  UINTN Value = (UINTN)*Pointer;
  Value = Private->HeapOffsetPositive ? Value + Private->HeapOffset : Value - Private->HeapOffset;
  *Pointer = (T *)Value;
}

// Null marks an array that was never allocated. Adding the offset would turn it into a pointer
// that later null checks take for real.
template <class T>
VOID MoveByHeapOffsetUnlessNull(PEI_FOUNDATION_PRIVATE_DATA *Private, T **Pointer) {
  if (*Pointer != nullptr) {
    MoveByHeapOffset(Private, Pointer);
  }
}

// The boot volume is read no further than SEC handed it over: a header that claims more, or
// that does not fit, is refused before anything of it is walked.
VOID RegisterBootFirmwareVolume(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                PEI_FOUNDATION_PRIVATE_DATA *Private) {
  auto *BfvHeader = (EFI_FIRMWARE_VOLUME_HEADER *)SecCoreData->BootFirmwareVolumeBase;
  if (BfvHeader == nullptr || !IsValidFvHeader(BfvHeader, SecCoreData->BootFirmwareVolumeSize)) {
    DEBUG((DEBUG_LEVEL_ERROR,
           "The boot firmware volume at 0x%p is not a valid volume within the 0x%lx bytes handed "
           "over\n",
           (VOID *)BfvHeader, (UINT64)SecCoreData->BootFirmwareVolumeSize));
    ASSERT_EFI_ERROR(EFI_VOLUME_CORRUPTED);
    return;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = nullptr;
  // The volume's file system GUID is itself the GUID of the PPI that reads it, so the FFS2 and
  // FFS3 PPIs must be installed before this call.
  EFI_STATUS Status =
      PeiLocatePpi(ServicesOf(Private), &BfvHeader->FileSystemGuid, 0, nullptr, (VOID **)&FvPpi);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  EFI_PEI_FV_HANDLE FvHandle = nullptr;
  // FvLength comes from the volume's own header and is usable only because the check above tied it
  // to the size handed over.
  Status = FvPpi->ProcessVolume(FvPpi, BfvHeader, (UINTN)BfvHeader->FvLength, &FvHandle);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  (void)AppendVolumeRecord(Private, BfvHeader, FvPpi, FvHandle, 0);
}

// PPI and notify descriptors share one array, and Flags tells which kind each entry is. There is
// no count: the walk ends only at the entry with the terminate flag, which is itself processed
// first, so a list without that flag would be overrun.
VOID InstallSecPpis(PEI_FOUNDATION_PRIVATE_DATA *Private, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  for (CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    EFI_STATUS Status;
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0) {
      Status = RegisterNotifyList(ServicesOf(Private),
                                  (CONST EFI_PEI_NOTIFY_DESCRIPTOR *)Descriptor, TRUE);
    } else {
      Status = InstallPpiList(ServicesOf(Private), Descriptor, TRUE);
    }
    ASSERT_EFI_ERROR(Status);
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return;
    }
  }
}

// SEC may offer HOBs or not: a missing PPI or a failing GetHobs leaves the HOB list as it is. It
// runs after InstallSecPpis because the PPI can come from SEC's own list.
VOID InstallSecHobs(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  EFI_SEC_HOB_DATA_PPI *SecHobData = nullptr;
  if (EFI_ERROR(PeiLocatePpi(ServicesOf(Private), &gEfiSecHobDataPpiGuid, 0, nullptr,
                             (VOID **)&SecHobData))) {
    return;
  }
  EFI_HOB_GENERIC_HEADER *SecHobList = nullptr;
  if (EFI_ERROR(SecHobData->GetHobs(SecHobData, &SecHobList))) {
    return;
  }
  EFI_STATUS Status = PeiInstallSecHobData(ServicesOf(Private), SecHobList);
  ASSERT_EFI_ERROR(Status);
}

// The re-entry on the permanent-memory stack: fix the moved instance up, describe permanent
// memory in the hand-off HOB and enter the copy of the foundation.
VOID ReEnter(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
             PEI_FOUNDATION_PRIVATE_DATA *PrivateData) {
  PEI_FOUNDATION_PRIVATE_DATA *OldCoreData = PrivateData;
  // The pointer still holds the table's address from before the move, so it is aimed at the table
  // inside the moved instance.
  OldCoreData->ServicesPointer = &OldCoreData->ServiceTable;
  // The heap pointers follow. HobList and Fv are moved without a null check, since both are
  // dereferenced below in any case.
  MoveByHeapOffset(OldCoreData, &OldCoreData->HobList);
  MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->PendingFvInfo);
  MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->CurrentFileOrder);
  MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->PpiData.PpiTable.Entries);
  MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->PpiData.CallbackNotifyTable.Entries);
  MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->PpiData.DispatchNotifyTable.Entries);
  MoveByHeapOffset(OldCoreData, &OldCoreData->Fv);
  // Fv has to be moved before this loop, which reads the records at their new place to fix the
  // arrays they own.
  for (UINTN Index = 0; Index < OldCoreData->FvCount; Index++) {
    MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->Fv[Index].PeimState);
    MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->Fv[Index].FvFileHandles);
  }
  // Arrays that were never allocated stay empty rather than point into permanent memory.
  MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->TempFileHandles);
  MoveByHeapOffsetUnlessNull(OldCoreData, &OldCoreData->TempFileGuid);
  SetPeiServicesTablePointer(ServicesOf(OldCoreData));

  // HobList has been moved already, so the edits below change the copy in permanent memory.
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff = OldCoreData->HobList;
  UINTN EndOfHobList = (UINTN)HandOff->EfiEndOfHobList;
  // The end of the list is held as an address number, not a pointer, so it gets the same shift by
  // hand.
  HandOff->EfiEndOfHobList = OldCoreData->HeapOffsetPositive
                                 ? EndOfHobList + OldCoreData->HeapOffset
                                 : EndOfHobList - OldCoreData->HeapOffset;
  HandOff->EfiMemoryTop = OldCoreData->PhysicalMemoryBegin + OldCoreData->PhysicalMemoryLength;
  HandOff->EfiMemoryBottom = OldCoreData->PhysicalMemoryBegin;
  HandOff->EfiFreeMemoryTop = OldCoreData->FreePhysicalMemoryTop;
  // Free memory starts behind the header that ends the list: with the end at 0x5000 and an 8-byte
  // header, at 0x5008.
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  ConvertMigratedPointers(OldCoreData, SecCoreData);

  OldCoreData->PeiMemoryInstalled = TRUE;
  // Tells DispatchPeims to keep the progress flags of the interrupted pass and go on from the
  // saved volume and file indexes.
  OldCoreData->DispatcherReentered = TRUE;
  // The running copy is the fallback if no other can be loaded. Any value other than null also
  // marks the re-entry as done, without which EarlyPhaseCoreMain would come back here.
  OldCoreData->ShadowedCoreMain = EarlyPhaseCoreMain;
  // On S3 resume the foundation is not loaded again, and the running copy is simply entered once
  // more.
  if (HandOff->BootMode != BOOT_ON_S3_RESUME) {
    // The first volume is assumed to hold the foundation unless the location PPI names another. If
    // the named volume has no record, Index ends at FvCount and the fallback stays in use.
    UINTN Index = 0;
    EFI_PEI_CORE_FV_LOCATION_PPI *FvLocation = nullptr;
    if (!EFI_ERROR(PeiLocatePpi(ServicesOf(OldCoreData), &gEfiPeiCoreFvLocationPpiGuid, 0, nullptr,
                                (VOID **)&FvLocation)) &&
        FvLocation->PeiCoreFvLocation != nullptr) {
      while (Index < OldCoreData->FvCount &&
             OldCoreData->Fv[Index].FvHandle != FvLocation->PeiCoreFvLocation) {
        Index++;
      }
      ASSERT(Index < PrivateData->FvCount);
    }
    if (Index < OldCoreData->FvCount) {
      PEI_FV_RECORD *Record = &OldCoreData->Fv[Index];
      EFI_PEI_FILE_HANDLE CoreFile = nullptr;
      EFI_STATUS Status = Record->FvPpi->FindFileByType(Record->FvPpi, EFI_FV_FILETYPE_PEI_CORE,
                                                        Record->FvHandle, &CoreFile);
      ASSERT_EFI_ERROR(Status);
      EFI_PHYSICAL_ADDRESS EntryPoint = 0;
      UINT32 AuthenticationState = 0;
      if (!EFI_ERROR(Status)) {
        // The shadow state is passed for the same reason as in the dispatcher's second runs: the
        // image is wanted in permanent memory.
        Status = LoadImageViaLoadFilePpis(CoreFile, PEIM_STATE_REGISTER_FOR_SHADOW, &EntryPoint,
                                          &AuthenticationState);
        ASSERT_EFI_ERROR(Status);
      }
      if (!EFI_ERROR(Status)) {
        // The loader reports only the image's entry point. Both routines lie equally far apart in
        // either copy, so the distance in the running one locates the main routine in the new one.
        // With entry 0xFF001000, main 0xFF001400 and a new entry of 0x7E001000, the result is
        // 0x7E001400.
        OldCoreData->ShadowedCoreMain =
            (PEI_CORE_MAIN)(UINTN)(EntryPoint +
                                   ((UINTN)EarlyPhaseCoreMain - (UINTN)EarlyPhaseCoreEntry));
      }
    }
  }
  CallCoreMain(OldCoreData->ShadowedCoreMain, EarlyPhaseCoreMain, SecCoreData, PpiList,
               OldCoreData);
  ASSERT_FALSE();
}

// Runs the PEIMs until no pass makes progress, then gives control and the HOB list to the DXE
// loader. It does not return in normal operation, which matters because the instance lives on the
// caller's stack.
VOID DispatchAndHandOff(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                        PEI_FOUNDATION_PRIVATE_DATA &PrivateData) {
  PEI_FOUNDATION_PRIVATE_DATA *Private = &PrivateData;
  DispatchPeims(SecCoreData, Private);
  // Outside S3 resume some PEIM must have installed permanent memory by now, as the next phase
  // cannot run without it.
  if (Private->HobList->BootMode != BOOT_ON_S3_RESUME) {
    // clang-format off
    ASSERT(PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1)));
    // clang-format on
  }
  // Looked up only after dispatching, since a PEIM may be what installs it.
  EFI_DXE_IPL_PPI *DxeIpl = nullptr;
  EFI_STATUS Status =
      PeiLocatePpi(ServicesOf(Private), &gEfiDxeIplPpiGuid, 0, nullptr, (VOID **)&DxeIpl);
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    (void)ReportPeiStatusCode(DXE_IPL_NOT_FOUND_TYPE, PEI_CORE_EC_DXEIPL_NOT_FOUND);
    SpinForever();
    return;
  }
  DEBUG((DEBUG_LEVEL_INFO, "DXE IPL Entry\n"));
  Status = DxeIpl->Entry(DxeIpl, (EFI_PEI_SERVICES **)ServicesOf(Private), Private->HobList);
  // Nothing comes back from the DXE loader: a return is a failure whatever its status, and the
  // phase stops here rather than return into SEC, which has nothing to go on with.
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
  } else {
    ASSERT_FALSE();
  }
  SpinForever();
}

}  // namespace

// The null instance marks the first entry. This routine is also the reference point from which
// ReEnter computes the main routine's address in the new copy.
IMAGE_ENTRY VOID EFIAPI EarlyPhaseCoreEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                            CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  EarlyPhaseCoreMain(SecCoreData, PpiList, nullptr);
}

// Unpacks the two context pointers into the main routine's arguments. No PPI list is passed,
// because SEC's list was installed during the first entry.
VOID EFIAPI EarlyPhaseCoreNewStackEntry(VOID *Context1, VOID *Context2) {
  EarlyPhaseCoreMain((CONST EFI_SEC_PEI_HAND_OFF *)Context1, nullptr,
                     (PEI_FOUNDATION_PRIVATE_DATA *)Context2);
}

// OldCoreData selects the stage. Null is the start from SEC; an instance whose ShadowedCoreMain is
// null has just moved and goes to ReEnter; one with it set continues in permanent memory. The
// first and last stages build an instance on this very stack frame, and all services work on it
// until the hand-off.
VOID EFIAPI EarlyPhaseCoreMain(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                               CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                               PEI_FOUNDATION_PRIVATE_DATA *OldCoreData) {
  PEI_FOUNDATION_PRIVATE_DATA PrivateData;
  EFI_SEC_PEI_HAND_OFF NewSecCoreData;
  if (OldCoreData != nullptr && OldCoreData->ShadowedCoreMain == nullptr) {
    ReEnter(SecCoreData, PpiList, OldCoreData);
    return;
  }
  if (OldCoreData == nullptr) {
    // Zeroing leaves unallocated arrays null and counts at 0, which the null checks in ReEnter
    // rely on later.
    ZeroMem(&PrivateData, sizeof(PrivateData));
    PrivateData.Signature = PEI_CORE_HANDLE_SIGNATURE;
    CopyMem(&PrivateData.ServiceTable, &gPs, sizeof(gPs));
  } else {
    // The hand-off and the old instance are copied to this stack before TemporaryRamDone below may
    // take temporary RAM away.
    CopyMem(&NewSecCoreData, SecCoreData, SEC_HAND_OFF_SIZE);
    SecCoreData = &NewSecCoreData;
    CopyMem(&PrivateData, OldCoreData, sizeof(PrivateData));
    // Slots 19 and 20 may hold a platform PEIM's PPIs: they survive; every function slot points
    // into the running copy.
    EFI_PEI_CPU_IO_PPI *CpuIo = PrivateData.ServiceTable.CpuIo;
    EFI_PEI_PCI_CFG2_PPI *PciCfg = PrivateData.ServiceTable.PciCfg;
    CopyMem(&PrivateData.ServiceTable, &gPs, sizeof(gPs));
    PrivateData.ServiceTable.CpuIo = CpuIo;
    PrivateData.ServiceTable.PciCfg = PciCfg;
  }
  // In both cases the pointer must now name the table in this frame: it is null after zeroing, and
  // after the copy it names the old instance's table. It is published before the first service
  // call.
  PrivateData.ServicesPointer = &PrivateData.ServiceTable;
  SetPeiServicesTablePointer(ServicesOf(&PrivateData));
  PrivateData.StackSwitchPending = FALSE;

  if (OldCoreData == nullptr) {
    PrivateData.PeiMemoryInstalled = FALSE;
    // The HOB list comes first, since later steps read and extend it. It describes temporary RAM
    // until ReEnter puts the permanent memory's limits in.
    PeiCoreBuildHobHandoffInfoTable(&PrivateData, 0,
                                    (EFI_PHYSICAL_ADDRESS)(UINTN)SecCoreData->PeiTemporaryRamBase,
                                    SecCoreData->PeiTemporaryRamSize);
    EFI_STATUS Status = PeiNotifyPpi(ServicesOf(&PrivateData), &mSecurityNotifyList);
    ASSERT_EFI_ERROR(Status);
    PrivateData.DispatcherReentered = FALSE;
    Status = PeiInstallPpi(ServicesOf(&PrivateData), &mPeiFfs2FvPpiList);
    ASSERT_EFI_ERROR(Status);
    Status = PeiInstallPpi(ServicesOf(&PrivateData), &mPeiFfs3FvPpiList);
    ASSERT_EFI_ERROR(Status);
    // Placed after both file system PPIs, one of which it needs, and before the volume
    // notifications, so that the boot volume is handled ahead of volumes reported by PPI.
    RegisterBootFirmwareVolume(SecCoreData, &PrivateData);
    Status = PeiNotifyPpi(ServicesOf(&PrivateData), mNotifyOnFvInfoList);
    ASSERT_EFI_ERROR(Status);
    // Remembered because the third entry has to name this exact descriptor to replace it.
    PrivateData.LoadFileDescriptor = &gPpiLoadFilePpiList;
    Status = PeiInstallPpi(ServicesOf(&PrivateData), PrivateData.LoadFileDescriptor);
    ASSERT_EFI_ERROR(Status);
    (void)ReportPeiStatusCode(EFI_PROGRESS_CODE, PEI_CORE_PC_ENTRY_POINT);
    if (PpiList != nullptr) {
      InstallSecPpis(&PrivateData, PpiList);
    }
    InstallSecHobs(&PrivateData);
  } else {
    PeiReinitializeFv(&PrivateData);
    // The installed descriptor belongs to the copy that ran before. It is exchanged for this
    // copy's own, so that loading goes through code in the running image.
    EFI_STATUS Status = PeiReInstallPpi(ServicesOf(&PrivateData), PrivateData.LoadFileDescriptor,
                                        &gPpiLoadFilePpiList);
    ASSERT_EFI_ERROR(Status);
    PrivateData.LoadFileDescriptor = &gPpiLoadFilePpiList;
    EFI_PEI_TEMPORARY_RAM_DONE_PPI *TemporaryRamDone = nullptr;
    // The PPI is optional. Once it has been called, nothing may be read from temporary RAM any
    // more.
    if (!EFI_ERROR(PeiLocatePpi(ServicesOf(&PrivateData), &gEfiTemporaryRamDonePpiGuid, 0, nullptr,
                                (VOID **)&TemporaryRamDone))) {
      (void)TemporaryRamDone->TemporaryRamDone();
    }
    // Announced only after the volumes, the load service and temporary RAM are settled, because
    // notified code may use memory at once.
    Status = PeiInstallPpi(ServicesOf(&PrivateData), &mMemoryDiscoveredPpi);
    ASSERT_EFI_ERROR(Status);
    // Runs the dispatch-level notifications queued by that installation before the next PEIM
    // starts.
    ProcessDispatchNotifies(&PrivateData);
  }
  DispatchAndHandOff(SecCoreData, PrivateData);
}
