// Microcode during MP initialisation: where the patch region is, and each processor's load.
#include "Guid/MpInitHobs.h"
#include "Ppi/ShadowMicrocode.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/microcode/Microcode.h"
#include "pei/cpu/mp/MpInitInternal.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// Finds one patch region for all processors, from which each then loads. The region's base and
// size in CpuMpData link the two halves: a HOB supplies them or, failing that, a PPI that is
// handed every processor's ID, and a size of zero turns the later load into a no-op. The IDs must
// therefore be recorded before the search, and the search done before the first load.
BOOLEAN GetMicrocodePatchInfoFromHob(CPU_MP_DATA *CpuMpData) {
  VOID *Hob = PeiGetFirstGuidHob(&gMicrocodePatchHobGuid);
  // A payload under 16 bytes counts as missing, since the copy below reads two 64-bit values.
  if (Hob == nullptr || GetGuidHobDataSize(Hob) < 2 * sizeof(UINT64)) {
    DEBUG((DEBUG_LEVEL_INFO, "%a: Microcode patch cache HOB is not found.\n",
           "GetMicrocodePatchInfoFromHob"));
    return FALSE;
  }
  MICROCODE_PATCH_HOB Patch = {};
  CopyMem(&Patch, GetGuidHobData(Hob), 2 * sizeof(UINT64));
  CpuMpData->MicrocodeBase = Patch.PatchBase;
  CpuMpData->MicrocodeSize = Patch.PatchRegionSize;
  DEBUG((DEBUG_LEVEL_INFO, "%a: MicrocodeBase = 0x%lx, MicrocodeSize = 0x%lx\n",
         "GetMicrocodePatchInfoFromHob", CpuMpData->MicrocodeBase, CpuMpData->MicrocodeSize));
  // Ends the search even when the HOB gives a size of zero; the PPI is then not asked.
  return TRUE;
}

VOID PlatformShadowMicrocode(CPU_MP_DATA *CpuMpData) {
  // Cleared first so that each early return below leaves a size of zero.
  CpuMpData->MicrocodeBase = 0;
  CpuMpData->MicrocodeSize = 0;
  SHADOW_MICROCODE_PPI *Shadow = nullptr;
  if (EFI_ERROR(PeiServicesLocatePpi(&gShadowMicrocodePpiGuid, 0, nullptr, (VOID **)&Shadow))) {
    return;
  }
  auto *Ids =
      (MICROCODE_CPU_ID *)PeiAllocateZeroPool(CpuMpData->CpuCount * sizeof(MICROCODE_CPU_ID));
  if (Ids == nullptr) {
    return;
  }
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    Ids[Index].ProcessorSignature = CpuMpData->CpuData[Index].ProcessorSignature;
    Ids[Index].PlatformId = CpuMpData->CpuData[Index].PlatformId;
  }
  UINTN BufferSize = 0;
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Shadow->LoadPatches(Shadow, CpuMpData->CpuCount, Ids, &BufferSize, &Buffer))) {
    return;
  }
  CpuMpData->MicrocodeBase = (UINTN)Buffer;
  CpuMpData->MicrocodeSize = BufferSize;
  DEBUG((DEBUG_LEVEL_INFO,
         "%a: Required microcode patches have been loaded at 0x%lx, with size 0x%lx.\n",
         "PlatformShadowMicrocode", CpuMpData->MicrocodeBase, CpuMpData->MicrocodeSize));
}

}  // namespace

VOID FindMicrocodeRegion(CPU_MP_DATA *CpuMpData) {
  if (!GetMicrocodePatchInfoFromHob(CpuMpData)) {
    PlatformShadowMicrocode(CpuMpData);
  }
}

VOID LoadMicrocodeOnProcessor(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber) {
  if (CpuMpData->MicrocodeSize == 0) {
    return;
  }
  // One thread per core loads; its siblings share the core's microcode.
  UINT32 Thread = 0;
  // Works from the running processor's own APIC ID, so this has to execute on the processor that
  // ProcessorNumber names.
  GetProcessorLocation(GetInitialApicId(), nullptr, nullptr, &Thread);
  if (Thread != 0) {
    return;
  }
  CPU_AP_DATA *Ap = &CpuMpData->CpuData[ProcessorNumber];
  MICROCODE_CPU Cpu = {Ap->ProcessorSignature, Ap->PlatformId, Ap->MicrocodePatch};
  MICROCODE_CPU Bsp = {};
  // Stays null when the BSP loads for itself; an AP passes a copy of the BSP's entry.
  const MICROCODE_CPU *BspCpu = nullptr;
  if (ProcessorNumber != CpuMpData->BspIndex) {
    const CPU_AP_DATA *BspData = &CpuMpData->CpuData[CpuMpData->BspIndex];
    Bsp = {BspData->ProcessorSignature, BspData->PlatformId, BspData->MicrocodePatch};
    BspCpu = &Bsp;
  }
  LoadMicrocodeOnCpu((UINTN)CpuMpData->MicrocodeBase, (UINTN)CpuMpData->MicrocodeSize, &Cpu, BspCpu,
                     &CpuMpData->MpLock);
  // Cpu is a local copy, so its patch value is stored back here; APs read the BSP's stored value
  // above, which is why the BSP goes first.
  Ap->MicrocodePatch = Cpu.MicrocodePatch;
}
