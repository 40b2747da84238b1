// The processor start-up module's entry and its permanent-memory callback, in the order the
// steps depend on each other.
#include "pei/cpu/startup/ProcessorStartup.h"

#include "Ppi/MemoryDiscovered.h"
#include "Ppi/VectorHandoffInfo.h"
#include "pei/cpu/exception/ExceptionHandler.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/mp/MpInit.h"
#include "pei/cpu/mp/MpServices.h"
#include "pei/cpu/startup/CpuBist.h"
#include "pei/cpu/startup/CpuPaging.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/base/cpu/Cache.h"
#include "support/base/debug/Debug.h"
#include "support/vm/AcpiTimer.h"

namespace {

EFI_PEI_NOTIFY_DESCRIPTOR mPostMemNotifyList = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiMemoryDiscoveredPpiGuid, StartProcessorsOnMemoryDiscovered};

UINTN MpProcessorCount() {
  UINTN NumberOfProcessors = 0;
  EFI_STATUS Status = MpInitLibGetNumberOfProcessors(&NumberOfProcessors, nullptr);
  ASSERT_EFI_ERROR(Status);
  return NumberOfProcessors;
}

VOID MpProcessorHealth(UINTN ProcessorNumber, UINT32 *ApicId, EFI_HEALTH_FLAGS *Health) {
  EFI_PROCESSOR_INFORMATION ProcessorInfo = {};
  *Health = 0;
  EFI_STATUS Status = MpInitLibGetProcessorInfo(ProcessorNumber, &ProcessorInfo, Health);
  ASSERT_EFI_ERROR(Status);
  *ApicId = (UINT32)ProcessorInfo.ProcessorId;
}

constexpr BIST_PROCESSOR_SOURCE kMpLibraryProcessors = {MpProcessorCount, MpProcessorHealth,
                                                        GetInitialApicId};

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI ProcessorStartupModuleEntry(EFI_PEI_FILE_HANDLE,
                                                            CONST EFI_PEI_SERVICES **) {
  AcpiTimerLibConstructor();
  EFI_STATUS Status = PeiServicesNotifyPpi(&mPostMemNotifyList);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS EFIAPI StartProcessorsOnMemoryDiscovered(EFI_PEI_SERVICES **PeiServices,
                                                    EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  // Paging first: the ranges of migrated volumes are made not-present at the end, once
  // nothing runs from them any more.
  VOID *MigratedFvHob = EnablePagingForMigratedFvs();

  EFI_PEI_VECTOR_HANDOFF_INFO_PPI *VectorHandoffInfoPpi = nullptr;
  const EFI_VECTOR_HANDOFF_INFO *VectorInfo = nullptr;
  EFI_STATUS Status = PeiServicesLocatePpi(&gEfiVectorHandoffInfoPpiGuid, 0, nullptr,
                                           (VOID **)&VectorHandoffInfoPpi);
  if (Status == EFI_SUCCESS) {
    VectorInfo = VectorHandoffInfoPpi->Info;
  }
  Status = InstallExceptionHandlers(VectorInfo);
  ASSERT_EFI_ERROR(Status);

  Status = MpInitLibSetUp();
  // Too little RAM for the processors is logged there in one line: the machine is refused.
  if (Status == EFI_OUT_OF_RESOURCES) {
    SpinForever();
  }
  ASSERT_EFI_ERROR(Status);

  CollectBistDataFromPpi((CONST EFI_PEI_SERVICES **)PeiServices, &kMpLibraryProcessors);

  Status = PeiServicesInstallPpi(mPeiCpuMpPpiList);
  ASSERT_EFI_ERROR(Status);

  MakeMigratedFvsNotPresent(MigratedFvHob);
  FlushTlb();
  return Status;
}
