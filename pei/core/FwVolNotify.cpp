// Volumes that arrive during PEI: the volume-info announcements, volumes of a format whose
// volume PPI comes later, and the volumes inside FV image files with their HOBs.
#include "pei/core/FwVolNotify.h"

#include "Ppi/FirmwareVolumeInfo.h"
#include "Ppi/FirmwareVolumeInfo2.h"
#include "pei/core/Dispatcher.h"
#include "pei/core/FwVol.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

namespace {

constexpr UINTN PAGE_SIZE = 4096;
// The volume header holds 64-bit fields and is read in place by later walks, so 8 is the lowest
// alignment accepted, whatever the volume itself asks for.
constexpr UINT64 MIN_FV_ALIGNMENT = 8;

// The services are passed as a pointer to the table pointer, so this hands out the address of the
// field inside Private rather than that of a temporary copy.
CONST EFI_PEI_SERVICES **ServicesOf(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  return (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
}

// The attribute field holds a power-of-two exponent: 4 gives 1 << 4 = 16 bytes, while 0 gives 1
// and is raised to 8. The result is a power of two in either case, which the callers rely on when
// they mask an address with Alignment - 1.
UINT64 RequiredAlignment(CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  UINT64 Alignment =
      1ULL << ((FvHeader->Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  return Alignment < MIN_FV_ALIGNMENT ? MIN_FV_ALIGNMENT : Alignment;
}

// Both fields must match exactly. ProcessFvFile asks this before it calls FindSectionByType2; a
// PPI that fails the test is only used through the older FindSectionByType.
bool IsCurrentPpi(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi) {
  return FvPpi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
         FvPpi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
}

// Opens every FV image file of a newly recorded volume whose dependencies already hold.
VOID OpenNestedVolumes(PEI_FOUNDATION_PRIVATE_DATA *Private, UINTN FvIndex) {
  // The handle doubles as the search cursor: null starts at the first file, and each successful
  // search leaves the file found there, so the next turn goes on behind it.
  EFI_PEI_FILE_HANDLE FileHandle = nullptr;
  for (;;) {
    // The record is looked up by index on every turn, because opening a file can append records
    // and move the array; a pointer kept across turns could name the old one.
    PEI_FV_RECORD *Record = &Private->Fv[FvIndex];
    if (EFI_ERROR(Record->FvPpi->FindFileByType(
            Record->FvPpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Record->FvHandle, &FileHandle))) {
      return;
    }
    if (!DepexSatisfied(Private, FileHandle)) {
      // The cursor already stands on this file, so the search moves past it and the file stays
      // closed for this pass.
      continue;
    }
    DEBUG((DEBUG_LEVEL_INFO, "Found firmware volume Image File %p in FV[%d] %p\n", FileHandle,
           (UINT32)FvIndex, Record->FvHandle));
    // Processing announces the inner volumes, which appends records: look the parent up again.
    (void)ProcessFvFile(Private, &Private->Fv[FvIndex], FileHandle);
  }
}

// Records a volume that its format's PPI accepted, unless it is known already.
VOID RecordNewVolume(PEI_FOUNDATION_PRIVATE_DATA *Private, EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi,
                     VOID *FvInfo, EFI_PEI_FV_HANDLE FvHandle, UINT32 AuthenticationStatus) {
  PEI_FV_RECORD *Record = AppendVolumeRecord(Private, (EFI_FIRMWARE_VOLUME_HEADER *)FvInfo, FvPpi,
                                             FvHandle, AuthenticationStatus);
  if (Record != nullptr) {
    // AnnouncedFvDepth is what ProcessFvFile set around the announcement that led here. It has to
    // be in the record before the nested files are opened, since their own depth is counted from
    // it.
    Record->NestingDepth = Private->AnnouncedFvDepth;
    // The record just appended is the last one, so its index is FvCount - 1. The index is passed
    // instead of the pointer because it survives a move of the array.
    OpenNestedVolumes(Private, Private->FvCount - 1);
  }
}

// Keeps a volume whose format has no volume PPI yet and registers a callback on the format's GUID,
// so that installing that PPI runs ProcessNewFv. If the array cannot grow, the volume is not kept
// and no callback is registered.
VOID AppendPendingVolume(PEI_FOUNDATION_PRIVATE_DATA *Private,
                         CONST EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI &FvInfo2) {
  if (Private->PendingFvInfoCount >= Private->MaxPendingFvInfoCount) {
    UINTN Capacity = Private->MaxPendingFvInfoCount + FV_GROWTH_STEP;
    auto *TempPtr =
        (PEI_PENDING_FV_RECORD *)PeiAllocateZeroPool(Capacity * sizeof(PEI_PENDING_FV_RECORD));
    // clang-format off
    ASSERT(TempPtr != ((void *) 0));
    // clang-format on
    if (TempPtr == nullptr) {
      return;
    }
    // The registered notify descriptors are embedded in the records: the callback table is
    // pointed at the moved copies, or it would call through the old array.
    if (Private->PendingFvInfoCount != 0) {
      CopyMem(TempPtr, Private->PendingFvInfo,
              Private->PendingFvInfoCount * sizeof(PEI_PENDING_FV_RECORD));
      for (UINTN Index = 0; Index < Private->PendingFvInfoCount; Index++) {
        // The copied descriptor still points at the GUID in the old record; it must name the one
        // in its own record, which later removals rewrite.
        TempPtr[Index].NotifyDescriptor.Guid = &TempPtr[Index].FvFormat;
      }
      PEI_CALLBACK_NOTIFY_TABLE &Table = Private->PpiData.CallbackNotifyTable;
      // Entries are matched by address, so notifies registered by others stay untouched. Only the
      // callback table needs this pass, because the descriptors below are registered with the
      // callback flag.
      for (UINTN Entry = 0; Entry < Table.Count; Entry++) {
        for (UINTN Index = 0; Index < Private->PendingFvInfoCount; Index++) {
          if (Table.Entries[Entry] == &Private->PendingFvInfo[Index].NotifyDescriptor) {
            Table.Entries[Entry] = &TempPtr[Index].NotifyDescriptor;
          }
        }
      }
    }
    Private->PendingFvInfo = TempPtr;
    Private->MaxPendingFvInfoCount = Capacity;
  }
  PEI_PENDING_FV_RECORD *Pending = &Private->PendingFvInfo[Private->PendingFvInfoCount++];
  // FvInfo2 lives on the caller's stack, so the format and the other fields are copied into the
  // record, which outlasts the call.
  CopyGuid(&Pending->FvFormat, &FvInfo2.FvFormat);
  Pending->FvInfo = FvInfo2.FvInfo;
  Pending->FvInfoSize = FvInfo2.FvInfoSize;
  Pending->AuthenticationStatus = FvInfo2.AuthenticationStatus;
  Pending->NotifyDescriptor.Flags =
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Pending->NotifyDescriptor.Guid = &Pending->FvFormat;
  Pending->NotifyDescriptor.Notify = ProcessNewFv;
  // The descriptor must be complete before this call, as registration keeps its address. Each
  // pending volume registers its own notify, even when several share a format; the first callback
  // handles all volumes of that format and the later ones find nothing left.
  EFI_STATUS Status = PeiNotifyPpi(ServicesOf(Private), &Pending->NotifyDescriptor);
  ASSERT_EFI_ERROR(Status);
}

// Describes one opened inner volume in three HOBs of growing detail: the range alone, then the
// names of the parent volume and file, then the authentication status as well. Each is filled only
// if its creation succeeded, so a failed one does not hold back the others. The second kind is
// what FvFileAlreadyDispatched searches.
VOID BuildFvHobs(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, CONST EFI_GUID *FvName,
                 CONST EFI_GUID *FileName, UINT32 AuthenticationStatus) {
  auto *Fv = (EFI_HOB_FIRMWARE_VOLUME *)InternalPeiCreateHob(EFI_HOB_TYPE_FV,
                                                             sizeof(EFI_HOB_FIRMWARE_VOLUME));
  if (Fv != nullptr) {
    Fv->BaseAddress = Base;
    Fv->Length = Length;
  }
  auto *Fv2 = (EFI_HOB_FIRMWARE_VOLUME2 *)InternalPeiCreateHob(EFI_HOB_TYPE_FV2,
                                                               sizeof(EFI_HOB_FIRMWARE_VOLUME2));
  if (Fv2 != nullptr) {
    Fv2->BaseAddress = Base;
    Fv2->Length = Length;
    CopyGuid(&Fv2->FvName, FvName);
    CopyGuid(&Fv2->FileName, FileName);
  }
  auto *Fv3 = (EFI_HOB_FIRMWARE_VOLUME3 *)InternalPeiCreateHob(EFI_HOB_TYPE_FV3,
                                                               sizeof(EFI_HOB_FIRMWARE_VOLUME3));
  if (Fv3 != nullptr) {
    Fv3->BaseAddress = Base;
    Fv3->Length = Length;
    Fv3->AuthenticationStatus = AuthenticationStatus;
    Fv3->ExtractedFv = TRUE;
    // Clears the padding between the one-byte ExtractedFv and the aligned GUID, so the HOB carries
    // no leftover memory. With the flag at offset 28 and FvName at 32, that is 32 - 28 - 1 = 3
    // bytes.
    ZeroMem((UINT8 *)Fv3 + offsetof(EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv) + 1,
            offsetof(EFI_HOB_FIRMWARE_VOLUME3, FvName) -
                offsetof(EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv) - 1);
    CopyGuid(&Fv3->FvName, FvName);
    CopyGuid(&Fv3->FileName, FileName);
  }
}

// Whether a volume HOB already names this FV image file: it was opened before.
bool FvFileAlreadyDispatched(PEI_FOUNDATION_PRIVATE_DATA *Private, CONST EFI_GUID *FileName) {
  // The search starts at the HOB list and resumes behind each hit, since searching again from the
  // same HOB would return it forever. Only the file name is compared, not the name of the volume
  // around it.
  for (VOID *Hob = PeiGetNextHob(EFI_HOB_TYPE_FV2, Private->HobList); Hob != nullptr;
       Hob = PeiGetNextHob(EFI_HOB_TYPE_FV2, GetNextHobAfter(Hob))) {
    if (CompareGuid(&((EFI_HOB_FIRMWARE_VOLUME2 *)Hob)->FileName, FileName)) {
      return true;
    }
  }
  return false;
}

// Copies the volume into pages of its alignment: only its used part when it says how much,
// the rest erased.
EFI_FIRMWARE_VOLUME_HEADER *CopyToAlignedPages(CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                                               CONST EFI_FIRMWARE_VOLUME_HEADER &Header,
                                               UINT64 Alignment) {
  // Rounds up to whole pages: a length of 0x1001 needs 2. The full volume length is allocated even
  // when only the used part is copied, because the header still states the full length.
  UINTN Pages = (UINTN)((Header.FvLength + PAGE_SIZE - 1) / PAGE_SIZE);
  auto *NewFvBuffer =
      (UINT8 *)PeiAllocateAlignedPages(EfiBootServicesData, Pages, (UINTN)Alignment);
  if (NewFvBuffer == nullptr) {
    return nullptr;
  }
  UINT64 CopyLength = Header.FvLength;
  if (Header.ExtHeaderOffset != 0) {
    auto *Base = (CONST UINT8 *)FvHeader;
    UINT32 ExtHeaderSize;
    // The source may lie at an odd address, which is why it was sent here, so its fields are
    // fetched with CopyMem instead of through a typed pointer.
    CopyMem(&ExtHeaderSize,
            Base + Header.ExtHeaderOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize),
            sizeof(ExtHeaderSize));
    UINT64 Entry = (UINT64)Header.ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);
    UINT64 End = (UINT64)Header.ExtHeaderOffset + ExtHeaderSize;
    // The entries start right behind the fixed extension header and run up to ExtHeaderSize. An
    // entry is looked at only if its whole header fits before End.
    while (Entry + sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY) <= End) {
      EFI_FIRMWARE_VOLUME_EXT_ENTRY EntryHeader;
      CopyMem(&EntryHeader, Base + Entry, sizeof(EntryHeader));
      // An entry smaller than its own header could keep the walk in place, with size 0 looping
      // forever, and one that runs past End is cut off. Either ends the search, and the whole
      // volume is copied.
      if (EntryHeader.ExtEntrySize < sizeof(EntryHeader) ||
          Entry + EntryHeader.ExtEntrySize > End) {
        break;
      }
      if (EntryHeader.ExtEntryType == EFI_FV_EXT_TYPE_USED_SIZE_TYPE &&
          EntryHeader.ExtEntrySize >= sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE)) {
        UINT32 UsedSize;
        CopyMem(&UsedSize, Base + Entry + sizeof(EntryHeader), sizeof(UsedSize));
        // Erase polarity tells which value an erased bit has: set means erased bytes read 0xFF,
        // clear means 0x00. The tail must look erased so that a walk takes it for free space.
        UINT8 EraseByte = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
        DEBUG((DEBUG_LEVEL_INFO, "FV at 0x%x has 0x%x used size, and erase byte is 0x%02x\n",
               (UINT32)(UINTN)FvHeader, UsedSize, EraseByte));
        // A used size past the volume copies the whole volume.
        if (UsedSize <= Header.FvLength) {
          CopyLength = UsedSize;
          // For a volume of 0x10000 bytes with 0x3000 used, this fills the 0xD000 bytes from
          // offset 0x3000, and the copy after the loop brings in the first 0x3000.
          SetMem(NewFvBuffer + UsedSize, (UINTN)(Header.FvLength - UsedSize), EraseByte);
        }
        break;
      }
      Entry += EntryHeader.ExtEntrySize;
    }
  }
  CopyMem(NewFvBuffer, FvHeader, (UINTN)CopyLength);
  return (EFI_FIRMWARE_VOLUME_HEADER *)NewFvBuffer;
}

}  // namespace

// One handler serves both announcement kinds and tells them apart by the descriptor's GUID. Only
// the last entry may carry the terminate flag, as it marks the end of the list.
EFI_PEI_NOTIFY_DESCRIPTOR mNotifyOnFvInfoList[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, (EFI_GUID *)&gEfiPeiFirmwareVolumeInfoPpiGuid,
     FvInfoPpiNotify},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiPeiFirmwareVolumeInfo2PpiGuid, FvInfoPpiNotify}};

// Weak alignment accepts any address. Otherwise the low address bits must be zero: with a required
// 16, address 0x1008 leaves 0x1008 & 0xF = 8 and fails. The attributes are read in place, so
// FvHeader must already be readable there.
BOOLEAN CheckFvAlignment(CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  if ((FvHeader->Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0) {
    return TRUE;
  }
  UINT64 Alignment = RequiredAlignment(FvHeader);
  if (((UINTN)FvHeader & (Alignment - 1)) != 0) {
    DEBUG((DEBUG_LEVEL_ERROR,
           "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n",
           (UINT64)(UINTN)FvHeader, FvHeader->FvLength, (UINT32)Alignment));
    return FALSE;
  }
  return TRUE;
}

// Turns an announcement into a volume record. The format GUID selects the volume PPI, whose
// ProcessVolume yields the handle that identifies the volume. Without such a PPI the volume is set
// aside and success is returned, and a known handle adds no second record. A new record has its
// nested image files opened before this returns.
EFI_STATUS EFIAPI FvInfoPpiNotify(EFI_PEI_SERVICES **PeiServices,
                                  EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  PEI_FOUNDATION_PRIVATE_DATA *Private =
      PrivateFromPeiServices((CONST EFI_PEI_SERVICES **)PeiServices);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI FvInfo2Ppi;
  bool IsInfo2 = CompareGuid(NotifyDescriptor->Guid, &gEfiPeiFirmwareVolumeInfo2PpiGuid);
  if (IsInfo2) {
    CopyMem(&FvInfo2Ppi, Ppi, sizeof(FvInfo2Ppi));
  } else {
    // The older structure matches the start of the newer one, so only its own size is read from
    // Ppi; copying the full INFO2 size would read past it. The status it lacks is set to 0.
    CopyMem(&FvInfo2Ppi, Ppi, sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
    FvInfo2Ppi.AuthenticationStatus = 0;
  }
  if (CompareGuid(&FvInfo2Ppi.FvFormat, &gEfiFirmwareFileSystem2Guid)) {
    // clang-format off
    ASSERT(CompareGuid (&(((EFI_FIRMWARE_VOLUME_HEADER *) FvInfo2Ppi.FvInfo)->FileSystemGuid), &gEfiFirmwareFileSystem2Guid));
    // clang-format on
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = nullptr;
  if (EFI_ERROR(PeiLocatePpi((CONST EFI_PEI_SERVICES **)PeiServices, &FvInfo2Ppi.FvFormat, 0,
                             nullptr, (VOID **)&FvPpi))) {
    DEBUG((DEBUG_LEVEL_ERROR,
           "Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n",
           FvInfo2Ppi.FvInfo));
    AppendPendingVolume(Private, FvInfo2Ppi);
    return EFI_SUCCESS;
  }
  EFI_PEI_FV_HANDLE FvHandle = nullptr;
  EFI_STATUS Status =
      FvPpi->ProcessVolume(FvPpi, FvInfo2Ppi.FvInfo, FvInfo2Ppi.FvInfoSize, &FvHandle);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return Status;
  }
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    PEI_FV_RECORD *Record = &Private->Fv[Index];
    if (Record->FvHandle != FvHandle) {
      continue;
    }
    // Only an INFO2 announcement may change the stored status. ProcessFvFile announces each volume
    // through INFO2 and then INFO; without the IsInfo2 test, the 0 filled in for the second would
    // wipe out the real status.
    if (IsInfo2 && Record->AuthenticationStatus != FvInfo2Ppi.AuthenticationStatus) {
      Record->AuthenticationStatus = FvInfo2Ppi.AuthenticationStatus;
      DEBUG((DEBUG_LEVEL_INFO, "Update AuthenticationStatus of the %dth FV to 0x%x!\n",
             (UINT32)Index, FvInfo2Ppi.AuthenticationStatus));
    }
    DEBUG((DEBUG_LEVEL_INFO, "The FV %p has already been processed!\n", FvInfo2Ppi.FvInfo));
    return EFI_SUCCESS;
  }
  RecordNewVolume(Private, FvPpi, FvInfo2Ppi.FvInfo, FvHandle, FvInfo2Ppi.AuthenticationStatus);
  return EFI_SUCCESS;
}

// Runs when a volume PPI is installed for a format that volumes were waiting for, and works
// through all pending volumes of that format, not just the one whose descriptor fired.
EFI_STATUS EFIAPI ProcessNewFv(EFI_PEI_SERVICES **PeiServices,
                               EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  PEI_FOUNDATION_PRIVATE_DATA *Private =
      PrivateFromPeiServices((CONST EFI_PEI_SERVICES **)PeiServices);
  auto *FvPpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Ppi;
  // The notified GUID is copied: the descriptor that names it lies in a record removed below.
  EFI_GUID Format;
  CopyGuid(&Format, NotifyDescriptor->Guid);
  for (;;) {
    // The search restarts at 0 for each volume, because recording one can open nested volumes that
    // append to the pending array or replace it. Each turn removes a record before using it, so a
    // volume that fails is not tried again.
    UINTN Index = 0;
    while (Index < Private->PendingFvInfoCount &&
           !CompareGuid(&Private->PendingFvInfo[Index].FvFormat, &Format)) {
      Index++;
    }
    if (Index == Private->PendingFvInfoCount) {
      return EFI_SUCCESS;
    }
    // The values are taken out first, since the shift below overwrites this record.
    VOID *FvInfo = Private->PendingFvInfo[Index].FvInfo;
    UINT32 FvInfoSize = Private->PendingFvInfo[Index].FvInfoSize;
    UINT32 AuthenticationStatus = Private->PendingFvInfo[Index].AuthenticationStatus;
    // Records behind it move down; their notifies stay registered at the records' first
    // places, so only the data moves and the descriptors keep naming the same formats.
    for (UINTN Next = Index + 1; Next < Private->PendingFvInfoCount; Next++) {
      PEI_PENDING_FV_RECORD &To = Private->PendingFvInfo[Next - 1];
      PEI_PENDING_FV_RECORD &From = Private->PendingFvInfo[Next];
      CopyGuid(&To.FvFormat, &From.FvFormat);
      To.FvInfo = From.FvInfo;
      To.FvInfoSize = From.FvInfoSize;
      To.AuthenticationStatus = From.AuthenticationStatus;
    }
    Private->PendingFvInfoCount--;
    EFI_PEI_FV_HANDLE FvHandle = nullptr;
    if (EFI_ERROR(FvPpi->ProcessVolume(FvPpi, FvInfo, FvInfoSize, &FvHandle))) {
      DEBUG((DEBUG_LEVEL_ERROR, "Fail to process the FV 0x%p, FV may be corrupted!\n", FvInfo));
      continue;
    }
    // A volume announced through both INFO2 and INFO while its format was missing is pending
    // twice. The shift keeps the order of arrival, so the INFO2 entry with the status is recorded
    // first and the second one ends here.
    if (FindVolumeByHandle(Private, FvHandle) != nullptr) {
      DEBUG((DEBUG_LEVEL_INFO, "The FV %p has already been processed!\n", FvInfo));
      continue;
    }
    RecordNewVolume(Private, FvPpi, FvInfo, FvHandle, AuthenticationStatus);
  }
}

// Opens the volume sections of one image file: each is checked, copied if misaligned, announced
// and described in HOBs. The result is success once at least one volume was announced, even if a
// later section fails; otherwise it is the failure recorded on the way.
[[nodiscard]] EFI_STATUS ProcessFvFile(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                       PEI_FV_RECORD *ParentFvCoreHandle,
                                       EFI_PEI_FILE_HANDLE ParentFvFileHandle) {
  auto *FileHeader = (CONST EFI_FFS_FILE_HEADER *)ParentFvFileHandle;
  // This is tested once, ahead of the loop. The HOBs built for the file's first volume therefore
  // do not stop its further sections, but a later call for the same file returns here.
  if (FvFileAlreadyDispatched(Private, &FileHeader->Name)) {
    DEBUG((DEBUG_LEVEL_INFO, "FV file %p has been dispatched!\r\n", ParentFvFileHandle));
    return EFI_SUCCESS;
  }
  // Each inner volume is opened inside the announcement of the one around it: past the depth
  // cap the file is left closed.
  UINT32 Depth = ParentFvCoreHandle->NestingDepth + 1;
  // A volume recorded at depth 0 gives its inner volumes depth 1. Depth equal to FV_NESTING_MAX is
  // still opened; the cap bounds the recursion, and with it the stack use.
  if (Depth > FV_NESTING_MAX) {
    DEBUG((DEBUG_LEVEL_ERROR,
           "FV image file %g lies %d volumes deep, more than %d: its volumes are skipped\n",
           &FileHeader->Name, Depth, FV_NESTING_MAX));
    return EFI_UNSUPPORTED;
  }
  // Records are appended while inner volumes are announced: work on copies of the parent's.
  EFI_PEI_FIRMWARE_VOLUME_PPI *ParentFvPpi = ParentFvCoreHandle->FvPpi;
  EFI_PEI_FV_HANDLE ParentFvHandle = ParentFvCoreHandle->FvHandle;
  EFI_STATUS FirstFailure = EFI_NOT_FOUND;
  bool Processed = false;
  for (UINTN Instance = 0;; Instance++) {
    VOID *SectionData = nullptr;
    UINT32 AuthenticationStatus = 0;
    EFI_STATUS Status;
    // The current PPI finds sections by instance and reports their authentication status. An older
    // one can only return the first section, so instance 1 ends the loop, and the status stays 0.
    if (IsCurrentPpi(ParentFvPpi)) {
      Status =
          ParentFvPpi->FindSectionByType2(ParentFvPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Instance,
                                          ParentFvFileHandle, &SectionData, &AuthenticationStatus);
    } else if (Instance == 0) {
      Status = ParentFvPpi->FindSectionByType(ParentFvPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE,
                                              ParentFvFileHandle, &SectionData);
    } else {
      Status = EFI_NOT_FOUND;
    }
    if (EFI_ERROR(Status)) {
      // Running out of sections at a later instance is the normal end and must not hide an earlier
      // cause. If section 0 was corrupt and section 1 does not exist, the caller still gets
      // EFI_VOLUME_CORRUPTED.
      if (!Processed && Instance == 0) {
        FirstFailure = Status;
      }
      break;
    }
    Status =
        VerifyPeimAuthentication(Private, ParentFvHandle, ParentFvFileHandle, AuthenticationStatus);
    // A security violation ends the work on the whole file, including the sections behind this
    // one, whereas a volume with a bad header is skipped on its own.
    if (Status == EFI_SECURITY_VIOLATION) {
      if (!Processed) {
        FirstFailure = Status;
      }
      break;
    }
    // The inner volume is outside input like any other: its header must hold inside the
    // section before anything reads its attributes or lengths.
    auto *FvHeader = (EFI_FIRMWARE_VOLUME_HEADER *)SectionData;
    if (!IsValidFvHeader(FvHeader,
                         SectionDataLength(SectionData, EFI_SECTION_FIRMWARE_VOLUME_IMAGE))) {
      DEBUG((DEBUG_LEVEL_ERROR, "%a: the volume in file %g fails its header checks: not opened\n",
             "ProcessFvFile", &((CONST EFI_FFS_FILE_HEADER *)ParentFvFileHandle)->Name));
      if (!Processed) {
        FirstFailure = EFI_VOLUME_CORRUPTED;
      }
      continue;
    }
    // Until it is copied the volume may lie at any address: its header is read through a copy.
    EFI_FIRMWARE_VOLUME_HEADER Header;
    CopyMem(&Header, FvHeader, sizeof(Header));
    // Every later walk reads the volume in place through its header, so one that asks for no
    // alignment is still copied when it lies off the header's own.
    UINT64 Alignment = MIN_FV_ALIGNMENT;
    if ((Header.Attributes & EFI_FVB2_WEAK_ALIGNMENT) == 0) {
      Alignment = RequiredAlignment(&Header);
      DEBUG((DEBUG_LEVEL_INFO, "%a() FV at 0x%x, FvAlignment required is 0x%x\n", "ProcessFvFile",
             (UINT32)(UINTN)FvHeader, (UINT32)Alignment));
    }
    // A weakly aligned volume at an address ending in 4 gives 4 & 7 = 4 and is copied; at one
    // ending in 8 it stays in place. From here on FvHeader names the copy, so the announcements
    // and HOBs describe the memory that is actually used.
    if (((UINTN)FvHeader & (Alignment - 1)) != 0) {
      FvHeader = CopyToAlignedPages(FvHeader, Header, Alignment);
      if (FvHeader == nullptr) {
        if (!Processed) {
          FirstFailure = EFI_OUT_OF_RESOURCES;
        }
        break;
      }
    }
    EFI_FV_INFO ParentFvImageInfo;
    Status = ParentFvPpi->GetVolumeInfo(ParentFvPpi, ParentFvHandle, &ParentFvImageInfo);
    ASSERT_EFI_ERROR(Status);
    EFI_FV_FILE_INFO FileInfo;
    Status = ParentFvPpi->GetFileInfo(ParentFvPpi, ParentFvFileHandle, &FileInfo);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      if (!Processed) {
        FirstFailure = Status;
      }
      break;
    }
    // INFO2 first: the inner volume's record then carries the authentication status.
    UINT32 OuterDepth = Private->AnnouncedFvDepth;
    Private->AnnouncedFvDepth = Depth;
    PeiServicesInstallFvInfoPpi(FALSE, &FvHeader->FileSystemGuid, FvHeader,
                                (UINT32)FvHeader->FvLength, &ParentFvImageInfo.FvName,
                                &FileInfo.FileName, AuthenticationStatus);
    PeiServicesInstallFvInfoPpi(TRUE, &FvHeader->FileSystemGuid, FvHeader,
                                (UINT32)FvHeader->FvLength, &ParentFvImageInfo.FvName,
                                &FileInfo.FileName, AuthenticationStatus);
    Private->AnnouncedFvDepth = OuterDepth;
    if (CheckFvAlignment(FvHeader)) {
      BuildFvHobs((UINTN)FvHeader, FvHeader->FvLength, &ParentFvImageInfo.FvName,
                  &FileInfo.FileName, AuthenticationStatus);
    } else {
      ASSERT_FALSE();
    }
    Processed = true;
  }
  return Processed ? EFI_SUCCESS : FirstFailure;
}

// Replaces the installed FFS2 and FFS3 volume PPIs with the ones from this module's descriptors
// and moves the volume records over to them. A format whose PPI cannot be located is skipped, and
// its records stay as they are.
VOID PeiReinitializeFv(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  struct {
    CONST EFI_GUID *Format;
    EFI_PEI_PPI_DESCRIPTOR *Descriptor;
  } const Formats[] = {{&gEfiFirmwareFileSystem2Guid, &mPeiFfs2FvPpiList},
                       {&gEfiFirmwareFileSystem3Guid, &mPeiFfs3FvPpiList}};
  for (const auto &Format : Formats) {
    EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = nullptr;
    EFI_PEI_FIRMWARE_VOLUME_PPI *OldPpi = nullptr;
    // The old interface pointer has to be fetched before the reinstall, as it is the key for
    // finding the records that use it.
    EFI_STATUS Status =
        PeiLocatePpi(ServicesOf(Private), Format.Format, 0, &OldDescriptor, (VOID **)&OldPpi);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      continue;
    }
    Status = PeiReInstallPpi(ServicesOf(Private), OldDescriptor, Format.Descriptor);
    ASSERT_EFI_ERROR(Status);
    for (UINTN Index = 0; Index < Private->FvCount; Index++) {
      // Records keep a direct pointer to their PPI and would go on calling the replaced one.
      // Volumes served by some other PPI do not match and keep theirs.
      if (Private->Fv[Index].FvPpi == OldPpi) {
        Private->Fv[Index].FvPpi = (EFI_PEI_FIRMWARE_VOLUME_PPI *)Format.Descriptor->Ppi;
      }
    }
  }
}
