// The PEIM dispatcher: each volume's files are collected once (a-priori files first) and run
// when their dependency expressions hold, pass after pass while a pass still makes progress.
#include "pei/core/Dispatcher.h"

#include "Pi/BootMode.h"
#include "pei/core/Dependency.h"
#include "pei/core/FwVol.h"
#include "pei/core/FwVolNotify.h"
#include "pei/core/Image.h"
#include "pei/core/Migration.h"
#include "pei/core/PeimEntry.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/ReportStatusCodeLib.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

namespace {

CONST EFI_PEI_SERVICES **ServicesOf(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  return (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
}

bool IsS3Resume(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  return Private->HobList->BootMode == BOOT_ON_S3_RESUME;
}

// Makes room for one more entry in both work arrays, 32 entries at a time.
VOID GrowTempFileArrays(PEI_FOUNDATION_PRIVATE_DATA *Private, UINTN Count) {
  if (Count < Private->TempFileCapacity) {
    return;
  }
  UINTN Capacity = Private->TempFileCapacity + TEMP_FILE_GROWTH_STEP;
  auto *TempFileHandles =
      (EFI_PEI_FILE_HANDLE *)PeiAllocateZeroPool(Capacity * sizeof(EFI_PEI_FILE_HANDLE));
  // clang-format off
  ASSERT(TempFileHandles != ((void *) 0));
  // clang-format on
  auto *TempFileGuid = (EFI_GUID *)PeiAllocateZeroPool(Capacity * sizeof(EFI_GUID));
  // clang-format off
  ASSERT(TempFileGuid != ((void *) 0));
  // clang-format on
  if (TempFileHandles == nullptr || TempFileGuid == nullptr) {
    return;
  }
  if (Private->TempFileCapacity != 0) {
    CopyMem(TempFileHandles, Private->TempFileHandles,
            Private->TempFileCapacity * sizeof(EFI_PEI_FILE_HANDLE));
    CopyMem(TempFileGuid, Private->TempFileGuid, Private->TempFileCapacity * sizeof(EFI_GUID));
  }
  Private->TempFileHandles = TempFileHandles;
  Private->TempFileGuid = TempFileGuid;
  Private->TempFileCapacity = Capacity;
}

// The list of file names of the volume's a-priori file, or FALSE when it has none.
bool FindAprioriList(PEI_FV_RECORD *CoreFileHandle, CONST UINT8 **List, UINTN *Count) {
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = CoreFileHandle->FvPpi;
  EFI_PEI_FV_HANDLE FvHandle = CoreFileHandle->FvHandle;
  EFI_PEI_FILE_HANDLE AprioriFile = nullptr;
  if (EFI_ERROR(FvPpi->FindFileByName(FvPpi, &gPeiAprioriFileNameGuid, &FvHandle, &AprioriFile)) ||
      AprioriFile == nullptr) {
    return false;
  }
  VOID *Data = nullptr;
  if (EFI_ERROR(FvPpi->FindSectionByType(FvPpi, EFI_SECTION_RAW, AprioriFile, &Data))) {
    return false;
  }
  // The count comes from the section that holds the list, never from the whole file: any
  // other section behind it would be read as names.
  *List = (CONST UINT8 *)Data;
  *Count = SectionDataLength(Data, EFI_SECTION_RAW) / sizeof(EFI_GUID);
  return true;
}

VOID CallEntryPoint(PEI_FOUNDATION_PRIVATE_DATA *Private, EFI_PHYSICAL_ADDRESS EntryPoint,
                    EFI_PEI_FILE_HANDLE FileHandle) {
  // A PEIM's own result tells the foundation nothing it acts on.
  (void)CallPeimEntryPoint(EntryPoint, FileHandle, ServicesOf(Private));
}

VOID ShadowPass(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  UINTN SavedFvIndex = Private->CurrentFvIndex;
  UINTN SavedPeimIndex = Private->CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE SavedFileHandle = Private->CurrentFileHandle;
  for (UINTN FvIndex = 0; FvIndex < Private->FvCount; FvIndex++) {
    PEI_FV_RECORD *Record = &Private->Fv[FvIndex];
    for (UINTN PeimIndex = 0; PeimIndex < Record->PeimCount; PeimIndex++) {
      if (Record->PeimState[PeimIndex] != PEIM_STATE_REGISTER_FOR_SHADOW) {
        continue;
      }
      Private->CurrentFvIndex = FvIndex;
      Private->CurrentPeimIndex = PeimIndex;
      Private->CurrentFileHandle = Record->FvFileHandles[PeimIndex];
      EFI_PHYSICAL_ADDRESS EntryPoint = 0;
      UINT32 AuthenticationState = 0;
      if (!EFI_ERROR(LoadImageViaLoadFilePpis(Private->CurrentFileHandle,
                                              PEIM_STATE_REGISTER_FOR_SHADOW, &EntryPoint,
                                              &AuthenticationState))) {
        Record->PeimState[PeimIndex] = PEIM_STATE_DONE;
        CallEntryPoint(Private, EntryPoint, Private->CurrentFileHandle);
      }
      ProcessDispatchNotifies(Private);
    }
  }
  Private->CurrentFvIndex = SavedFvIndex;
  Private->CurrentPeimIndex = SavedPeimIndex;
  Private->CurrentFileHandle = SavedFileHandle;
}

// One file of the pass: its dependency check, then its processing or its load and run.
VOID DispatchFile(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_PRIVATE_DATA *Private,
                  PEI_FV_RECORD *CoreFvHandle, UINTN PeimIndex) {
  EFI_PEI_FILE_HANDLE FileHandle = Private->CurrentFileHandle;
  EFI_FV_FILE_INFO FileInfo;
  if (!EFI_ERROR(PeiFfsGetFileInfo(FileHandle, &FileInfo))) {
    DEBUG((DEBUG_LEVEL_DEPEX, "Evaluate PEI DEPEX for FFS(%g)\n", &FileInfo.FileName));
  } else {
    DEBUG((DEBUG_LEVEL_DEPEX, "Evaluate PEI DEPEX for FFS(Unknown)\n"));
  }
  // The a-priori files of this volume, counted when this volume was scanned.
  bool Passes;
  if (PeimIndex < CoreFvHandle->AprioriCount) {
    DEBUG((DEBUG_LEVEL_DEPEX, "  RESULT = TRUE (Apriori)\n"));
    Passes = true;
  } else {
    Passes = DepexSatisfied(Private, FileHandle);
  }
  if (!Passes) {
    Private->PeimsWaiting = TRUE;
    return;
  }
  EFI_STATUS Status = CoreFvHandle->FvPpi->GetFileInfo(CoreFvHandle->FvPpi, FileHandle, &FileInfo);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  if (FileInfo.FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    if (!EFI_ERROR(ProcessFvFile(Private, CoreFvHandle, FileHandle))) {
      CoreFvHandle->PeimState[PeimIndex] = PEIM_STATE_DISPATCHED;
      Private->PeimRanThisPass = TRUE;
    } else {
      // A decompression or extraction PPI may still arrive in this pass.
      Private->PeimsWaiting = TRUE;
    }
  } else {
    EFI_PHYSICAL_ADDRESS EntryPoint = 0;
    UINT32 AuthenticationState = 0;
    Status = LoadImageViaLoadFilePpis(FileHandle, CoreFvHandle->PeimState[PeimIndex], &EntryPoint,
                                      &AuthenticationState);
    if (EFI_ERROR(Status)) {
      return;
    }
    (void)ReportPeiProgressCodeWithData(PEI_CORE_PC_BEGIN_PEIM, &FileHandle, sizeof(FileHandle));
    Status =
        VerifyPeimAuthentication(Private, CoreFvHandle->FvHandle, FileHandle, AuthenticationState);
    if (Status == EFI_SECURITY_VIOLATION) {
      // A PPI that verifies signed sections may come later.
      Private->PeimsWaiting = TRUE;
    } else {
      CoreFvHandle->PeimState[PeimIndex] = PEIM_STATE_DISPATCHED;
      CallEntryPoint(Private, EntryPoint, FileHandle);
      Private->PeimRanThisPass = TRUE;
    }
    (void)ReportPeiProgressCodeWithData(PEI_CORE_PC_END_PEIM, &FileHandle, sizeof(FileHandle));
  }
  SwitchToPermanentMemory(SecCoreData, Private);
  ProcessDispatchNotifies(Private);
  // Memory may have been installed by a dispatch notification.
  SwitchToPermanentMemory(SecCoreData, Private);
  if (Private->PeiMemoryInstalled &&
      CoreFvHandle->PeimState[PeimIndex] == PEIM_STATE_REGISTER_FOR_SHADOW &&
      !IsS3Resume(Private)) {
    EFI_PHYSICAL_ADDRESS EntryPoint = 0;
    UINT32 AuthenticationState = 0;
    Status = LoadImageViaLoadFilePpis(FileHandle, PEIM_STATE_REGISTER_FOR_SHADOW, &EntryPoint,
                                      &AuthenticationState);
    VOID *PeimEntryPoint = EFI_ERROR(Status) ? nullptr : (VOID *)(UINTN)EntryPoint;
    // clang-format off
    ASSERT(PeimEntryPoint != ((void *) 0));
    // clang-format on
    if (PeimEntryPoint == nullptr) {
      return;
    }
    CoreFvHandle->PeimState[PeimIndex] = PEIM_STATE_DONE;
    CallEntryPoint(Private, EntryPoint, FileHandle);
    ProcessDispatchNotifies(Private);
  }
}

}  // namespace

BOOLEAN DepexSatisfied(PEI_FOUNDATION_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle) {
  VOID *Depex = nullptr;
  if (EFI_ERROR(
          PeiFfsFindSectionData(ServicesOf(Private), EFI_SECTION_PEI_DEPEX, FileHandle, &Depex))) {
    DEBUG((DEBUG_LEVEL_DEPEX, "  RESULT = TRUE (No DEPEX)\n"));
    return TRUE;
  }
  return EvaluateDepex(ServicesOf(Private), Depex, SectionDataLength(Depex, EFI_SECTION_PEI_DEPEX));
}

VOID DiscoverPeimsAndOrderWithApriori(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                      PEI_FV_RECORD *CoreFileHandle) {
  if (CoreFileHandle->Scanned) {
    Private->CurrentFileOrder = CoreFileHandle->FvFileHandles;
    return;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = CoreFileHandle->FvPpi;
  UINTN PeimCount = 0;
  EFI_PEI_FILE_HANDLE FileHandle = nullptr;
  while (!EFI_ERROR(FvPpi->FindFileByType(FvPpi, PEI_CORE_INTERNAL_FFS_FILE_DISPATCH_TYPE,
                                          CoreFileHandle->FvHandle, &FileHandle))) {
    GrowTempFileArrays(Private, PeimCount);
    if (PeimCount >= Private->TempFileCapacity) {
      break;
    }
    Private->TempFileHandles[PeimCount++] = FileHandle;
  }
  DEBUG((DEBUG_LEVEL_INFO, "%a(): Found 0x%x PEI FFS files in the %dth FV\n",
         "DiscoverPeimsAndOrderWithApriori", (UINT32)PeimCount,
         (UINT32)(CoreFileHandle - Private->Fv)));
  if (PeimCount == 0) {
    CoreFileHandle->Scanned = TRUE;
    return;
  }
  CoreFileHandle->PeimCount = PeimCount;
  CoreFileHandle->PeimState = (UINT8 *)PeiAllocateZeroPool(PeimCount);
  // clang-format off
  ASSERT(CoreFileHandle->PeimState != ((void *) 0));
  // clang-format on
  CoreFileHandle->FvFileHandles =
      (EFI_PEI_FILE_HANDLE *)PeiAllocateZeroPool(PeimCount * sizeof(EFI_PEI_FILE_HANDLE));
  // clang-format off
  ASSERT(CoreFileHandle->FvFileHandles != ((void *) 0));
  // clang-format on
  if (CoreFileHandle->PeimState == nullptr || CoreFileHandle->FvFileHandles == nullptr) {
    CoreFileHandle->PeimCount = 0;
    return;
  }
  Private->AprioriCount = 0;
  CoreFileHandle->AprioriCount = 0;
  CONST UINT8 *AprioriList = nullptr;
  UINTN AprioriListCount = 0;
  UINTN Index = 0;
  if (FindAprioriList(CoreFileHandle, &AprioriList, &AprioriListCount)) {
    for (UINTN File = 0; File < PeimCount; File++) {
      EFI_FV_FILE_INFO FileInfo;
      EFI_STATUS Status = FvPpi->GetFileInfo(FvPpi, Private->TempFileHandles[File], &FileInfo);
      ASSERT_EFI_ERROR(Status);
      if (EFI_ERROR(Status)) {
        ZeroMem(&Private->TempFileGuid[File], sizeof(EFI_GUID));
        continue;
      }
      CopyGuid(&Private->TempFileGuid[File], &FileInfo.FileName);
    }
    // Each listed name takes its file out of the collected ones, so a name listed twice, or
    // one that is not in the volume, places nothing.
    for (UINTN Listed = 0; Listed < AprioriListCount; Listed++) {
      EFI_GUID Name;
      CopyMem(&Name, AprioriList + Listed * sizeof(EFI_GUID), sizeof(Name));
      for (UINTN File = 0; File < PeimCount; File++) {
        if (Private->TempFileHandles[File] != nullptr &&
            CompareGuid(&Private->TempFileGuid[File], &Name)) {
          CoreFileHandle->FvFileHandles[Index++] = Private->TempFileHandles[File];
          Private->TempFileHandles[File] = nullptr;
          break;
        }
      }
    }
    CoreFileHandle->AprioriCount = Index;
    Private->AprioriCount = Index;
  }
  for (UINTN File = 0; File < PeimCount; File++) {
    if (Private->TempFileHandles[File] != nullptr) {
      CoreFileHandle->FvFileHandles[Index++] = Private->TempFileHandles[File];
    }
  }
  ASSERT(Index == PeimCount);
  CoreFileHandle->Scanned = TRUE;
  Private->CurrentFileOrder = CoreFileHandle->FvFileHandles;
}

VOID DispatchPeims(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_PRIVATE_DATA *Private) {
  if (Private->PeiMemoryInstalled && !IsS3Resume(Private)) {
    ShadowPass(Private);
  }
  do {
    if (Private->DispatcherReentered) {
      // The pass that the stack switch interrupted goes on where it stopped.
      Private->DispatcherReentered = FALSE;
    } else {
      Private->PeimsWaiting = FALSE;
      Private->PeimRanThisPass = FALSE;
    }
    for (UINTN FvIndex = Private->CurrentFvIndex; FvIndex < Private->FvCount; FvIndex++) {
      PEI_FV_RECORD *CoreFvHandle = &Private->Fv[FvIndex];
      // clang-format off
      ASSERT(CoreFvHandle != ((void *) 0));
      // clang-format on
      if (CoreFvHandle->FvPpi == nullptr) {
        continue;
      }
      Private->CurrentFvIndex = FvIndex;
      if (Private->CurrentPeimIndex == 0) {
        DiscoverPeimsAndOrderWithApriori(Private, CoreFvHandle);
      }
      // Files are looked up again for every index: a PEIM may have grown the volume records.
      for (UINTN PeimIndex = Private->CurrentPeimIndex; PeimIndex < Private->Fv[FvIndex].PeimCount;
           PeimIndex++) {
        CoreFvHandle = &Private->Fv[FvIndex];
        Private->CurrentPeimIndex = PeimIndex;
        Private->CurrentFileHandle = CoreFvHandle->FvFileHandles[PeimIndex];
        if (CoreFvHandle->PeimState[PeimIndex] != PEIM_STATE_NOT_DISPATCHED) {
          continue;
        }
        DispatchFile(SecCoreData, Private, CoreFvHandle, PeimIndex);
      }
      Private->CurrentFileHandle = nullptr;
      Private->CurrentPeimIndex = 0;
      Private->CurrentFileOrder = nullptr;
    }
    Private->CurrentFvIndex = 0;
  } while (Private->PeimsWaiting && Private->PeimRanThisPass);
}

EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_FOUNDATION_PRIVATE_DATA *Private = CurrentPrivate();
  if (FileHandle != Private->CurrentFileHandle || Private->CurrentFvIndex >= Private->FvCount) {
    return EFI_NOT_FOUND;
  }
  PEI_FV_RECORD *Record = &Private->Fv[Private->CurrentFvIndex];
  if (Private->CurrentPeimIndex >= Record->PeimCount) {
    return EFI_NOT_FOUND;
  }
  // Only the second run, from permanent memory, is told that it has started already; a PEIM
  // that registers twice in its first run must not be told it runs from memory.
  UINT8 &State = Record->PeimState[Private->CurrentPeimIndex];
  if (State > PEIM_STATE_REGISTER_FOR_SHADOW) {
    return EFI_ALREADY_STARTED;
  }
  State = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}
