// The BIST collection of the processor start-up module and its SEC platform information 2 PPI.
#include "pei/cpu/startup/CpuBist.h"

#include "Protocol/StatusCode.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/ReportStatusCodeLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

namespace {

// Host processor, self-test error.
constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_HOST_PROCESSOR_SELF_TEST = 0x00011004;

// The member points at the function defined further down. Both this object and its descriptor need
// static storage, because the PPI database keeps pointers to them long after the installing call
// has returned.
EFI_SEC_PLATFORM_INFORMATION2_PPI mSecPlatformInformation2 = {SecPlatformInformation2};

// Hides the difference between the two PPI versions, whose members take the same size-and-buffer
// arguments. Every GUID other than version 2's is handled as version 1, so Ppi must be the
// interface that was located under PpiGuid.
[[nodiscard]] EFI_STATUS CallPlatformInformation(CONST EFI_PEI_SERVICES **PeiServices,
                                                 CONST EFI_GUID *PpiGuid, VOID *Ppi, UINT64 *Size,
                                                 VOID *Record) {
  if (CompareGuid(PpiGuid, &gEfiSecPlatformInformation2PpiGuid)) {
    return ((EFI_SEC_PLATFORM_INFORMATION2_PPI *)Ppi)
        ->PlatformInformation2(PeiServices, Size, (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Record);
  }
  return ((EFI_SEC_PLATFORM_INFORMATION_PPI *)Ppi)
      ->PlatformInformation(PeiServices, Size, (EFI_SEC_PLATFORM_INFORMATION_RECORD *)Record);
}

}  // namespace

EFI_PEI_PPI_DESCRIPTOR mPeiSecPlatformInformation2Ppi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiSecPlatformInformation2PpiGuid, &mSecPlatformInformation2};

// Answers from the HOB built by CollectBistDataFromPpi and keeps no pointer to the record in a
// variable. Callers ask twice: first with a size of 0 to learn the size, then with a buffer that
// large.
EFI_STATUS EFIAPI
SecPlatformInformation2(CONST EFI_PEI_SERVICES **, UINT64 *StructureSize,
                        EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2) {
  VOID *GuidHob = PeiGetFirstGuidHob(&gEfiSecPlatformInformation2PpiGuid);
  // Without the HOB the call succeeds with size 0. GetBistFromSecPlatformInformationPpi expects
  // EFI_BUFFER_TOO_SMALL from its first call and would turn this success into EFI_DEVICE_ERROR.
  if (GuidHob == nullptr) {
    *StructureSize = 0;
    return EFI_SUCCESS;
  }
  UINTN DataSize = GetGuidHobDataSize(GuidHob);
  // This test has to come before the null check: a size query passes 0 and a null record, and must
  // get the needed size back, not EFI_INVALID_PARAMETER.
  if (*StructureSize < DataSize) {
    *StructureSize = DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  // A caller that gives the size but no record gets nothing written through it.
  if (PlatformInformationRecord2 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *StructureSize = DataSize;
  CopyMem(PlatformInformationRecord2, GetGuidHobData(GuidHob), DataSize);
  return EFI_SUCCESS;
}

// Keeps EFI_NOT_FOUND apart for a PPI that is absent and folds every other failure into
// EFI_DEVICE_ERROR. The record pointer and size are written on success only, while the descriptor
// may already be set when a later step fails.
[[nodiscard]] EFI_STATUS GetBistFromSecPlatformInformationPpi(
    CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *PpiGuid,
    EFI_PEI_PPI_DESCRIPTOR **SecPlatformInformationDescriptor, VOID **BistInformationData,
    UINT64 *BistInformationSize) {
  VOID *Ppi;
  EFI_STATUS Status = PeiServicesLocatePpi(PpiGuid, 0, SecPlatformInformationDescriptor, &Ppi);
  if (Status == EFI_NOT_FOUND) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Size = 0;
  Status = CallPlatformInformation(PeiServices, PpiGuid, Ppi, &Size, nullptr);
  // Even EFI_SUCCESS is refused here: a PPI that accepts an empty buffer has no record to give.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_DEVICE_ERROR;
  }
  VOID *Record;
  Status = PeiServicesAllocatePool((UINTN)Size, &Record);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  Status = CallPlatformInformation(PeiServices, PpiGuid, Ppi, &Size, Record);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  *BistInformationData = Record;
  *BistInformationSize = Size;
  return EFI_SUCCESS;
}

// Starts from the health value the MP library holds for each processor and lets a SEC entry with
// the same APIC ID replace it. The merged record goes into the HOB first, and then the PPI is
// settled.
VOID CollectBistDataFromPpi(CONST EFI_PEI_SERVICES **PeiServices,
                            const BIST_PROCESSOR_SOURCE *Processors) {
  UINTN NumberOfProcessors = Processors->ProcessorCount();
  UINTN RecordSize = sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2) +
                     sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) * NumberOfProcessors;
  EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2;
  EFI_STATUS Status = PeiServicesAllocatePool(RecordSize, (VOID **)&PlatformInformationRecord2);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  // Pool memory arrives with undefined contents and the whole record is copied into the HOB, so
  // bytes the loop below leaves alone must already be zero.
  ZeroMem(PlatformInformationRecord2, RecordSize);
  PlatformInformationRecord2->NumberOfCpus = (UINT32)NumberOfProcessors;

  // The source: the version-2 record, else the one boot-processor value of version 1. Only the
  // entries that fit in the size the PPI gave are read.
  EFI_PEI_PPI_DESCRIPTOR *SecInformationDescriptor = nullptr;
  VOID *Record = nullptr;
  UINT64 Size = 0;
  EFI_SEC_PLATFORM_INFORMATION_CPU BspCpuInstance = {};
  EFI_SEC_PLATFORM_INFORMATION_CPU *CpuInstance = nullptr;
  UINTN NumberOfData = 0;
  BOOLEAN FoundVersion2 = FALSE;
  // The count the found record claims, kept apart from NumberOfData, which is limited to what
  // fits. The install decision at the end uses the claimed count.
  UINT32 Version2Cpus = 0;
  Status = GetBistFromSecPlatformInformationPpi(PeiServices, &gEfiSecPlatformInformation2PpiGuid,
                                                &SecInformationDescriptor, &Record, &Size);
  if (!EFI_ERROR(Status)) {
    auto *Record2 = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Record;
    FoundVersion2 = TRUE;
    Version2Cpus = Size >= sizeof(UINT32) ? Record2->NumberOfCpus : 0;
    // The comparison keeps the unsigned subtraction from wrapping when the record is shorter than
    // its header. A record that claims 8 processors but has room for 3 entries gives Fitting 3, so
    // NumberOfData is 3.
    UINT64 Fitting = Size > offsetof(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance)
                         ? (Size - offsetof(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance)) /
                               sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU)
                         : 0;
    NumberOfData = Version2Cpus < Fitting ? Version2Cpus : (UINTN)Fitting;
    CpuInstance = Record2->CpuInstance;
  } else {
    Status = GetBistFromSecPlatformInformationPpi(PeiServices, &gEfiSecPlatformInformationPpiGuid,
                                                  &SecInformationDescriptor, &Record, &Size);
    if (!EFI_ERROR(Status) && Size >= sizeof(EFI_HEALTH_FLAGS)) {
      // Version 1 carries health flags without a location. Giving them the boot processor's APIC
      // ID makes a one-entry array that the matching loop can treat like version 2 data.
      BspCpuInstance.CpuLocation = Processors->BspInitialApicId();
      BspCpuInstance.InfoRecord.x64HealthFlags =
          ((EFI_SEC_PLATFORM_INFORMATION_RECORD *)Record)->x64HealthFlags;
      CpuInstance = &BspCpuInstance;
      NumberOfData = 1;
    } else {
      DEBUG((DEBUG_LEVEL_INFO, "Does not find any stored CPU BIST information from PPI!\n"));
    }
  }

  for (UINTN ProcessorNumber = 0; ProcessorNumber < NumberOfProcessors; ProcessorNumber++) {
    UINT32 ApicId;
    EFI_HEALTH_FLAGS BistData;
    Processors->ProcessorHealth(ProcessorNumber, &ApicId, &BistData);
    // The search does not stop at a match, so with two entries for one APIC ID the later one
    // counts. With no SEC data the body does not run, and CpuInstance may stay null.
    for (UINTN Index = 0; Index < NumberOfData; Index++) {
      // clang-format off
      ASSERT(CpuInstance != ((void *) 0));
      // clang-format on
      if (CpuInstance[Index].CpuLocation == ApicId) {
        BistData = CpuInstance[Index].InfoRecord.x64HealthFlags;
      }
    }
    // Any nonzero value counts as a failed self-test. It is reported once per processor, and the
    // processor still gets its entry in the record.
    if (BistData != 0) {
      (VOID) ReportPeiStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                                 EFI_COMPUTING_UNIT_HOST_PROCESSOR_SELF_TEST);
    }
    DEBUG((DEBUG_LEVEL_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", ApicId, BistData));
    PlatformInformationRecord2->CpuInstance[ProcessorNumber].CpuLocation = ApicId;
    PlatformInformationRecord2->CpuInstance[ProcessorNumber].InfoRecord.x64HealthFlags = BistData;
  }

  // Must precede the installs below: SecPlatformInformation2 reads this HOB, and installing a PPI
  // can run notify callbacks that call it at once.
  PeiBuildGuidDataHob(&gEfiSecPlatformInformation2PpiGuid, PlatformInformationRecord2, RecordSize);

  // With 4 processors, a version 2 record claiming 1 is replaced, one claiming 4 stays installed
  // as it is, and with none found this module's PPI is newly installed. Replacing needs the old
  // descriptor, which is still the version 2 one here because the version 1 lookup runs only when
  // FoundVersion2 is FALSE.
  if (FoundVersion2 && Version2Cpus < NumberOfProcessors) {
    Status = PeiServicesReInstallPpi(SecInformationDescriptor, &mPeiSecPlatformInformation2Ppi);
    ASSERT_EFI_ERROR(Status);
  } else if (!FoundVersion2) {
    Status = PeiServicesInstallPpi(&mPeiSecPlatformInformation2Ppi);
    ASSERT_EFI_ERROR(Status);
  }
}
