// The MP services PPIs' member tables: both forms call the same workers and ignore the PPI and
// the services table.
#include "pei/cpu/mp/MpServices.h"

#include "pei/cpu/mp/MpInit.h"

namespace {

// Stricter than the worker, which accepts one null output: here both are required. The check comes
// before the worker's BSP test, so an AP passing a null pointer gets EFI_INVALID_PARAMETER, not
// EFI_DEVICE_ERROR.
[[nodiscard]] EFI_STATUS EFIAPI PeiGetNumberOfProcessors(CONST EFI_PEI_SERVICES **,
                                                         EFI_PEI_MP_SERVICES_PPI *,
                                                         UINTN *NumberOfProcessors,
                                                         UINTN *NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr || NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return MpInitLibGetNumberOfProcessors(NumberOfProcessors, NumberOfEnabledProcessors);
}

// This interface has no room for the health data, so null is passed and the caller sees only the
// health bit in StatusFlag. The number goes on unmasked, which lets the extended topology flag
// reach the worker.
[[nodiscard]] EFI_STATUS EFIAPI
PeiGetProcessorInfo(CONST EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *, UINTN ProcessorNumber,
                    EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer) {
  return MpInitLibGetProcessorInfo(ProcessorNumber, ProcessorInfoBuffer, nullptr);
}

// The fixed TRUE is ExcludeBsp: the procedure runs on APs only, and a machine with a single
// processor gets EFI_NOT_STARTED. The call blocks until the APs are done or the time limit passes.
[[nodiscard]] EFI_STATUS EFIAPI PeiStartupAllAPs(CONST EFI_PEI_SERVICES **,
                                                 EFI_PEI_MP_SERVICES_PPI *,
                                                 EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                 UINTN TimeoutInMicroSeconds,
                                                 VOID *ProcedureArgument) {
  return MpInitLibStartupAllCPUs(Procedure, SingleThread, TRUE, TimeoutInMicroSeconds,
                                 ProcedureArgument);
}

// Blocks like the all-AP form. The BSP's own number is refused with EFI_INVALID_PARAMETER, as is a
// disabled AP.
[[nodiscard]] EFI_STATUS EFIAPI PeiStartupThisAP(CONST EFI_PEI_SERVICES **,
                                                 EFI_PEI_MP_SERVICES_PPI *,
                                                 EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                                 UINTN TimeoutInMicroseconds,
                                                 VOID *ProcedureArgument) {
  return MpInitLibStartupThisAP(Procedure, ProcessorNumber, TimeoutInMicroseconds,
                                ProcedureArgument);
}

// After success the caller goes on running on the new BSP. The old one is left idle or disabled,
// as EnableOldBSP says.
[[nodiscard]] EFI_STATUS EFIAPI PeiSwitchBSP(CONST EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *,
                                             UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  return MpInitLibSwitchBSP(ProcessorNumber, EnableOldBSP);
}

// HealthFlag may be null, which changes the enabled state and leaves the health alone.
[[nodiscard]] EFI_STATUS EFIAPI PeiEnableDisableAP(CONST EFI_PEI_SERVICES **,
                                                   EFI_PEI_MP_SERVICES_PPI *, UINTN ProcessorNumber,
                                                   BOOLEAN EnableAP, UINT32 *HealthFlag) {
  return MpInitLibEnableDisableAP(ProcessorNumber, EnableAP, HealthFlag);
}

// Unlike the other services of this form, it can be called from an AP.
[[nodiscard]] EFI_STATUS EFIAPI PeiWhoAmI(CONST EFI_PEI_SERVICES **, EFI_PEI_MP_SERVICES_PPI *,
                                          UINTN *ProcessorNumber) {
  return MpInitLibWhoAmI(ProcessorNumber);
}

// Goes through the first form's function to share its demand that both outputs be given. The two
// nulls stand for the services table and the PPI, which that function leaves unnamed and so can't
// read.
[[nodiscard]] EFI_STATUS EFIAPI Mp2GetNumberOfProcessors(PEI_MP_SERVICES2_PPI *,
                                                         UINTN *NumberOfProcessors,
                                                         UINTN *NumberOfEnabledProcessors) {
  return PeiGetNumberOfProcessors(nullptr, nullptr, NumberOfProcessors, NumberOfEnabledProcessors);
}

// Same contract as PeiGetProcessorInfo, including the topology flag in the number and the omitted
// health data.
[[nodiscard]] EFI_STATUS EFIAPI Mp2GetProcessorInfo(
    PEI_MP_SERVICES2_PPI *, UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer) {
  return MpInitLibGetProcessorInfo(ProcessorNumber, ProcessorInfoBuffer, nullptr);
}

// Here too TRUE keeps the BSP out; Mp2StartupAllCPUs is the entry that includes it.
[[nodiscard]] EFI_STATUS EFIAPI Mp2StartupAllAPs(PEI_MP_SERVICES2_PPI *, EFI_AP_PROCEDURE Procedure,
                                                 BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                                 VOID *ProcedureArgument) {
  return MpInitLibStartupAllCPUs(Procedure, SingleThread, TRUE, TimeoutInMicroSeconds,
                                 ProcedureArgument);
}

[[nodiscard]] EFI_STATUS EFIAPI Mp2StartupThisAP(PEI_MP_SERVICES2_PPI *, EFI_AP_PROCEDURE Procedure,
                                                 UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                                 VOID *ProcedureArgument) {
  return MpInitLibStartupThisAP(Procedure, ProcessorNumber, TimeoutInMicroseconds,
                                ProcedureArgument);
}

// As with the first form, the return from a successful switch happens on the new BSP.
[[nodiscard]] EFI_STATUS EFIAPI Mp2SwitchBSP(PEI_MP_SERVICES2_PPI *, UINTN ProcessorNumber,
                                             BOOLEAN EnableOldBSP) {
  return MpInitLibSwitchBSP(ProcessorNumber, EnableOldBSP);
}

[[nodiscard]] EFI_STATUS EFIAPI Mp2EnableDisableAP(PEI_MP_SERVICES2_PPI *, UINTN ProcessorNumber,
                                                   BOOLEAN EnableAP, UINT32 *HealthFlag) {
  return MpInitLibEnableDisableAP(ProcessorNumber, EnableAP, HealthFlag);
}

[[nodiscard]] EFI_STATUS EFIAPI Mp2WhoAmI(PEI_MP_SERVICES2_PPI *, UINTN *ProcessorNumber) {
  return MpInitLibWhoAmI(ProcessorNumber);
}

// The one service without a counterpart in the first form. The two FALSE values are SingleThread
// and ExcludeBsp, so the APs start together and the calling BSP runs the procedure as well. On a
// machine with one processor it runs there alone and the call succeeds.
[[nodiscard]] EFI_STATUS EFIAPI Mp2StartupAllCPUs(PEI_MP_SERVICES2_PPI *,
                                                  EFI_AP_PROCEDURE Procedure,
                                                  UINTN TimeoutInMicroSeconds,
                                                  VOID *ProcedureArgument) {
  return MpInitLibStartupAllCPUs(Procedure, FALSE, FALSE, TimeoutInMicroSeconds, ProcedureArgument);
}

}  // namespace

// The entries are positional: their order must follow the member order of the PPI structure, since
// callers reach each service through its slot.
EFI_PEI_MP_SERVICES_PPI mMpServicesPpi = {PeiGetNumberOfProcessors,
                                          PeiGetProcessorInfo,
                                          PeiStartupAllAPs,
                                          PeiStartupThisAP,
                                          PeiSwitchBSP,
                                          PeiEnableDisableAP,
                                          PeiWhoAmI};

// Also positional, with the same seven services in the same order and the all-CPU start added as
// the eighth.
PEI_MP_SERVICES2_PPI mMpServices2Ppi = {
    Mp2GetNumberOfProcessors, Mp2GetProcessorInfo, Mp2StartupAllAPs, Mp2StartupThisAP, Mp2SwitchBSP,
    Mp2EnableDisableAP,       Mp2WhoAmI,           Mp2StartupAllCPUs};

// Only the last entry carries the terminate flag, which is what ends a walk over the list, so a
// new entry has to go before it and the array size must grow here and in the header. The casts
// drop the const of the GUIDs to fit the descriptor's pointer type.
EFI_PEI_PPI_DESCRIPTOR mPeiCpuMpPpiList[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&gPeiMpServices2PpiGuid, &mMpServices2Ppi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     (EFI_GUID *)&gEfiPeiMpServicesPpiGuid, &mMpServicesPpi}};
