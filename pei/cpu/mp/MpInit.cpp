// MP initialisation on the BSP: the MP buffer and its records, the counting wake-up, the switch to
// x2APIC mode, the sort by APIC ID, microcode and MTRRs on every AP, and the two HOBs.
#include "pei/cpu/mp/MpInit.h"

#include "Guid/MpInitHobs.h"
#include "Pi/Hob.h"
#include "Uefi/BootServices.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/microcode/Microcode.h"
#include "pei/cpu/mp/MpInitCpu.h"
#include "pei/cpu/mp/MpInitInternal.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PcdLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

constexpr UINT64 kApicBaseBsp = 1u << 8;
constexpr UINT32 kCpuidDebugExtensions = 1u << 2;  // leaf 1 EDX: DR4/DR5 aliasing, DR0-DR7
// More processors than this cannot all have their own 8-bit APIC ID, since 255 is the broadcast
// ID.
constexpr UINT32 kMaxXApicCount = 255;
constexpr UINT32 kMaxXApicId = 254;

// Static because the PEI core keeps a pointer to the descriptor after MpInitLibSetUp has returned.
EFI_PEI_NOTIFY_DESCRIPTOR mS3SmmInitDoneNotifyDesc = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiS3SmmInitDonePpiGuid, MpInitOnS3SmmInitDone};

// The HOB carries just the 64-bit address of the record, not the record, so changes made through
// the pointer are seen by everyone who follows it.
CPU_MP_DATA *MpDataFromHob(const VOID *Hob) {
  UINT64 Address;
  CopyMem(&Address, GetGuidHobData(Hob), sizeof(Address));
  return (CPU_MP_DATA *)(UINTN)Address;
}

BOOLEAN HasDebugRegisters() {
  UINT32 Edx = 0;
  ReadCpuid(1, nullptr, nullptr, nullptr, &Edx);
  return (Edx & kCpuidDebugExtensions) != 0;
}

template <typename T>
VOID Exchange(T *A, T *B) {
  T Saved;
  CopyMem(&Saved, A, sizeof(T));
  CopyMem(A, B, sizeof(T));
  CopyMem(B, &Saved, sizeof(T));
}

// Selection sort, strict comparison, so equal IDs keep their order. Each processor's two records
// travel together: its health, signature and platform ID belong to the APIC ID, not to the slot
// in which it happened to arrive.
VOID SortApicId(CPU_MP_DATA *CpuMpData) {
  auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  UINT32 Count = CpuMpData->CpuCount;
  // APIC IDs 4, 0, 2 become 0, 4, 2 after the first pass and 0, 2, 4 after the second. Writing the
  // bound as Index + 1 < Count keeps a count of 0 from wrapping.
  for (UINT32 Index = 0; Index + 1 < Count; Index++) {
    UINT32 Smallest = Index;
    for (UINT32 Other = Index + 1; Other < Count; Other++) {
      if (CpuInfo[Other].ApicId < CpuInfo[Smallest].ApicId) {
        Smallest = Other;
      }
    }
    if (Smallest != Index) {
      Exchange(&CpuInfo[Index], &CpuInfo[Smallest]);
      Exchange(&CpuMpData->CpuData[Index], &CpuMpData->CpuData[Smallest]);
    }
  }
  // The BSP's record may have moved, so its index is looked up again: a BSP with ID 4 in the
  // example above goes from index 0 to 2.
  UINT32 BspApicId = GetInitialApicId();
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (CpuInfo[Index].ApicId == BspApicId) {
      CpuMpData->BspIndex = Index;
      break;
    }
  }
}

// Covers the BSP's record too. Callers wait for the APs to finish first, so that no state of a
// running procedure is overwritten.
VOID SetAllApsIdle(CPU_MP_DATA *CpuMpData) {
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    ChangeApState(&CpuMpData->CpuData[Index], ApStateIdle);
  }
}

// Runs the counting wake-up with no procedure and derives the processor count from the APs that
// reported, then settles the APIC mode and the final order of the records. Processor numbers are
// not stable until SortApicId has run.
VOID CountProcessors(CPU_MP_DATA *CpuMpData) {
  CpuMpData->InitFlag = ApInitConfig;
  WakeUpAP(CpuMpData, TRUE, 0, nullptr, nullptr, TRUE);
  CpuMpData->InitFlag = ApInitComplete;
  // The BSP does not report itself, hence the extra 1: seven finished APs make eight processors.
  CpuMpData->CpuCount = CpuMpData->FinishedCount + 1;
  ASSERT(CpuMpData->CpuCount <= LibPcdGet32(10U));

  auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  BOOLEAN X2Apic = CpuMpData->CpuCount > kMaxXApicCount;
  // Even a small machine can need x2APIC: one processor with initial ID 256 is enough.
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount && !X2Apic; Index++) {
    X2Apic = CpuInfo[Index].InitialApicId > kMaxXApicId;
  }
  if (X2Apic) {
    DEBUG((DEBUG_LEVEL_INFO, "Force x2APIC mode!\n"));
    // Each processor can switch only its own local APIC, so the APs do it through a wake-up. The
    // BSP follows once all have finished, because it still needs its present mode to send that
    // wake-up.
    WakeUpAP(CpuMpData, TRUE, 0, EnableX2ApicOnAp, nullptr, TRUE);
    WaitForApsFinished(CpuMpData, CpuMpData->CpuCount - 1);
    SwitchApicMode(LOCAL_APIC_MODE_X2APIC);
    SetAllApsIdle(CpuMpData);
  }
  DEBUG((DEBUG_LEVEL_INFO, "APIC MODE is %d\n", (UINT64)GetApicMode()));
  SortApicId(CpuMpData);
  DEBUG((DEBUG_LEVEL_INFO, "MpInitLib: Find %d processors in system.\n",
         (UINT64)CpuMpData->CpuCount));
}

// Used instead of counting when an earlier set-up left a record. Count, BSP index and the identity
// array are taken from it, the array by address, so the old buffer must stay allocated. Locks and
// procedures start afresh.
VOID TakeOverRecord(CPU_MP_DATA *CpuMpData, CPU_MP_DATA *OldCpuMpData) {
  OldCpuMpData->NewCpuMpData = CpuMpData;
  CpuMpData->CpuCount = OldCpuMpData->CpuCount;
  CpuMpData->BspIndex = OldCpuMpData->BspIndex;
  CpuMpData->CpuInfoInHob = OldCpuMpData->CpuInfoInHob;
  auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  // The new arrays were sized from the old record's count, so this index stays within them.
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    CPU_AP_DATA *Ap = &CpuMpData->CpuData[Index];
    SpinLockInit(&Ap->ApLock);
    Ap->Healthy = CpuInfo[Index].Health == 0;
    Ap->Procedure = nullptr;
    Ap->ProcedureArgument = nullptr;
  }
}

VOID BuildMicrocodeCacheHob(CPU_MP_DATA *CpuMpData) {
  // One 64-bit offset per processor follows the fixed part, in processor-number order.
  UINTN Size = CpuMpData->CpuCount * sizeof(UINT64) + sizeof(MICROCODE_PATCH_HOB);
  auto *Hob = (MICROCODE_PATCH_HOB *)PeiAllocateZeroPool(Size);
  if (Hob == nullptr) {
    ASSERT_FALSE();
    return;
  }
  Hob->PatchBase = CpuMpData->MicrocodeBase;
  Hob->PatchRegionSize = CpuMpData->MicrocodeSize;
  Hob->ProcessorCount = CpuMpData->CpuCount;
  auto *Offsets = (UINT64 *)(Hob + 1);
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    UINTN Patch = CpuMpData->CpuData[Index].MicrocodePatch;
    // Offset 0 is a real answer, a patch at the very start of the region, so "none" needs its own
    // marker. With the base at 0x10000, a patch at 0x10800 is stored as 0x800.
    Offsets[Index] = Patch == 0 ? MICROCODE_PATCH_NONE : Patch - CpuMpData->MicrocodeBase;
  }
  PeiBuildGuidDataHob(&gMicrocodePatchHobGuid, Hob, Size);
}

}  // namespace

// The BSP finds the record through the HOB and an AP through its IDT register, so an AP needs no
// PEI service. The BSP flag of the APIC base MSR tells which of the two is calling.
CPU_MP_DATA *GetCpuMpData() {
  if ((ReadMsr64(MSR_IA32_APIC_BASE) & kApicBaseBsp) != 0) {
    VOID *Hob = PeiGetFirstGuidHob(&gMpDataHobGuid);
    CPU_MP_DATA *CpuMpData = Hob == nullptr ? nullptr : MpDataFromHob(Hob);
    // clang-format off
    ASSERT(CpuMpData != ((void *) 0));
    // clang-format on
    return CpuMpData;
  }
  // On an AP the record follows the IDT copy it loaded.
  DESCRIPTOR_TABLE_REGISTER Idtr;
  // The limit is the offset of the table's last byte: base 0x5000 with limit 0xFFF gives a record
  // at 0x6000. MpInitLibSetUp must keep placing the record directly behind the IDT copy.
  ReadIdtr(&Idtr);
  return (CPU_MP_DATA *)(Idtr.Base + Idtr.Limit + 1);
}

VOID SaveCpuRegisters(CPU_SAVED_REGISTERS *Registers) {
  Registers->Cr0 = ReadCr0();
  Registers->Cr3 = ReadCr3();
  Registers->Cr4 = ReadCr4();
  // Without the feature bit the debug fields keep what the caller put there; RestoreCpuRegisters
  // makes the same test and does not use them.
  if (HasDebugRegisters()) {
    Registers->Dr0 = MpReadDebugRegister(0);
    Registers->Dr1 = MpReadDebugRegister(1);
    Registers->Dr2 = MpReadDebugRegister(2);
    Registers->Dr3 = MpReadDebugRegister(3);
    Registers->Dr6 = MpReadDebugRegister(6);
    Registers->Dr7 = MpReadDebugRegister(7);
  }
  ReadGdtr(&Registers->Gdtr);
  ReadIdtr(&Registers->Idtr);
  Registers->Tr = MpReadTaskRegister();
}

VOID RestoreCpuRegisters(const CPU_SAVED_REGISTERS *Registers, BOOLEAN RestoreDebugRegisters) {
  // CR0 comes last because it can turn paging on, and by then the page table base and the paging
  // features in CR4 must be in place.
  WriteCr3(Registers->Cr3);
  WriteCr4(Registers->Cr4);
  WriteCr0(Registers->Cr0);
  if (RestoreDebugRegisters && HasDebugRegisters()) {
    MpWriteDebugRegister(0, Registers->Dr0);
    MpWriteDebugRegister(1, Registers->Dr1);
    MpWriteDebugRegister(2, Registers->Dr2);
    MpWriteDebugRegister(3, Registers->Dr3);
    MpWriteDebugRegister(6, Registers->Dr6);
    // DR7 enables the breakpoints, so it is written after their addresses.
    MpWriteDebugRegister(7, Registers->Dr7);
  }
  WriteGdtr(&Registers->Gdtr);
  WriteIdtr(&Registers->Idtr);
  UINT16 Tr = Registers->Tr;
  // The GDT has to be loaded before this point, as the selector refers to it. Selector 0 means no
  // task was loaded.
  if (Tr != 0 && Tr < Registers->Gdtr.Limit) {
    // The low three bits of a selector are privilege and table bits, so masking them leaves the
    // byte offset: 0x43 gives 0x40.
    auto *Descriptor = (UINT64 *)(Registers->Gdtr.Base + (Tr & ~7u));
    constexpr UINT64 kPresent = 1ull << 47;
    // Loading the task register from a descriptor marked busy faults, and the earlier load set
    // that mark, so it is cleared first.
    constexpr UINT64 kBusy = 1ull << 41;  // type bit 1
    if ((*Descriptor & kPresent) != 0) {
      *Descriptor &= ~kBusy;
      WriteTaskRegister(Tr);
    }
  }
}

// MpInitLibSetUp reserves the same number of bytes to save the low memory the wake-up buffer
// covers, so both uses must keep to this one calculation.
UINTN GetWakeupBufferSize(const AP_STARTUP_CODE_MAP *AddressMap) {
  UINTN Size =
      AddressMap->StartupCodeSize + AddressMap->RealModeReturnSize + sizeof(AP_EXCHANGE_INFO);
  if (LibPcdGetBool(MP_TOKEN_SEV_ES_ACTIVE)) {
    // Under SEV-ES each processor gets a small reset stack in the buffer, counted by the
    // configured maximum and not by the processors found.
    Size += LibPcdGet32(MP_TOKEN_MAX_CPU_COUNT) * AP_RESET_STACK_SIZE;
    Size = ALIGN_VALUE(Size, 16);
  }
  return Size;
}

// Reads the APIC, the MSR and CPUID of the calling processor, so it must run on the processor it
// describes. CpuInfoInHob and CpuData must already be set, with ProcessorNumber inside both
// arrays.
VOID InitializeApEntry(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber, UINT32 Bist,
                       UINT64 TopOfStack) {
  auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  CpuInfo[ProcessorNumber].InitialApicId = GetInitialApicId();
  CpuInfo[ProcessorNumber].ApicId = GetApicId();
  CpuInfo[ProcessorNumber].Health = Bist;
  CpuInfo[ProcessorNumber].ApTopOfStack = TopOfStack;

  CPU_AP_DATA *Ap = &CpuMpData->CpuData[ProcessorNumber];
  Ap->Waiting = FALSE;
  // A built-in self-test result of 0 means passed; any other value marks the processor unhealthy.
  Ap->Healthy = Bist == 0;
  // The platform ID register belongs to Intel processors; on AMD the field keeps its earlier
  // value, 0 in a freshly zeroed buffer.
  if (!IsAmdProcessor()) {
    Ap->PlatformId = (UINT8)((ReadMsr64(MSR_IA32_PLATFORM_ID) >> 50) & 7);
  }
  UINT32 Signature = 0;
  ReadCpuid(1, &Signature, nullptr, nullptr, nullptr);
  Ap->ProcessorSignature = Signature;
  SpinLockInit(&Ap->ApLock);
  // Written without ChangeApState, as the lock has only just been initialised.
  Ap->State = ApStateIdle;
}

// Matches the caller's current APIC ID against the records. When none matches, *ProcessorNumber is
// left untouched, so callers must check the status first.
[[nodiscard]] EFI_STATUS GetProcessorIndex(CPU_MP_DATA *CpuMpData, UINTN *ProcessorNumber) {
  auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  UINT32 ApicId = GetApicId();
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (CpuInfo[Index].ApicId == ApicId) {
      *ProcessorNumber = Index;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID ChangeApState(CPU_AP_DATA *ApData, CPU_STATE State) {
  SpinLockAcquire(&ApData->ApLock);
  ApData->State = State;
  SpinLockRelease(&ApData->ApLock);
}

// The state is copied under the lock and may have changed by the time the caller looks at it.
CPU_STATE GetApState(CPU_AP_DATA *ApData) {
  SpinLockAcquire(&ApData->ApLock);
  CPU_STATE State = ApData->State;
  SpinLockRelease(&ApData->ApLock);
  return State;
}

// Has the shape of an AP procedure so that WakeUpAP can run it; the argument is unused.
VOID EFIAPI EnableX2ApicOnAp(VOID *) { SwitchApicMode(LOCAL_APIC_MODE_X2APIC); }

EFI_STATUS EFIAPI MpInitOnS3SmmInitDone(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  // In the HLT loop mode the flag needs no change here, since set-up has already turned it on.
  if (CpuMpData != nullptr && CpuMpData->ApLoopMode != ApInHltLoop) {
    CpuMpData->UseInitSipiSipi = TRUE;
  }
  return EFI_SUCCESS;
}

// Builds one buffer for all MP data, then either counts the processors or takes over an earlier
// record, and last brings microcode and MTRRs of the APs in line with the BSP. The HOBs are
// published at the end, when the records are filled.
[[nodiscard]] EFI_STATUS MpInitLibSetUp() {
  CPU_MP_DATA *OldCpuMpData = nullptr;
  if (VOID *Hob = PeiGetFirstGuidHob(&gMpDataHobGuid)) {
    OldCpuMpData = MpDataFromHob(Hob);
  }
  UINT32 MaxLogicalProcessorNumber =
      OldCpuMpData != nullptr ? OldCpuMpData->CpuCount : LibPcdGet32(10U);
  ASSERT(MaxLogicalProcessorNumber != 0);
  if (MaxLogicalProcessorNumber == 0) {
    MaxLogicalProcessorNumber = 1;  // the BSP is always there
  }

  AP_STARTUP_CODE_MAP AddressMap;
  GetStartupCodeMap(&AddressMap);
  UINTN ApResetVectorSize = GetWakeupBufferSize(&AddressMap);
  CPU_SAVED_REGISTERS BspRegisters = {};
  SaveCpuRegisters(&BspRegisters);
  // A limit of 0xFFF stands for 0x1000 bytes.
  UINTN IdtSize = (UINTN)BspRegisters.Idtr.Limit + 1;

  UINTN ApStackSize = MP_AP_STACK_SIZE;
  // Buffer order: stacks, start signals, saved low memory, IDT copy, central record, per-processor
  // records, identity array. This sum and the cursor walk below must change together; the
  // assertion after the walk compares them.
  UINTN BufferSize = MaxLogicalProcessorNumber * ApStackSize;
  BufferSize += MaxLogicalProcessorNumber * sizeof(UINT32);
  BufferSize += ApResetVectorSize;
  // Three processors and a vector of 0x3F1 bytes give 0x18000 + 0xC + 0x3F1 = 0x183FD, rounded up
  // to 0x18400. The cursor rounds an address instead, and agrees because the buffer starts on a
  // page boundary.
  BufferSize = ALIGN_VALUE(BufferSize, 8);
  BufferSize += IdtSize;
  BufferSize += sizeof(CPU_MP_DATA);
  BufferSize += (sizeof(CPU_AP_DATA) + sizeof(CPU_INFO_IN_HOB)) * MaxLogicalProcessorNumber;
  UINTN Pages = EFI_SIZE_TO_PAGES(BufferSize);
  auto *MpBuffer = (UINT8 *)InternalPeiAllocatePages(EfiBootServicesData, Pages);
  // The size follows the machine's processor count: too little RAM for it is the machine's.
  if (MpBuffer == nullptr) {
    DEBUG((DEBUG_LEVEL_ERROR,
           "MpInitLib: too little RAM: no 0x%x pages for the data and stacks of %u processors\n",
           UINT32(Pages), MaxLogicalProcessorNumber));
    return EFI_OUT_OF_RESOURCES;
  }
  // Later code relies on the zeroes: state 0 is idle, and a MicrocodePatch of 0 means none.
  ZeroMem(MpBuffer, Pages * EFI_PAGE_SIZE);
  UINTN Buffer = (UINTN)MpBuffer;

  UINTN MpBufferCursor = Buffer;
  UINTN StackBase = MpBufferCursor;
  MpBufferCursor += MaxLogicalProcessorNumber * ApStackSize;
  auto *StartSignals = (volatile UINT32 *)MpBufferCursor;
  MpBufferCursor += MaxLogicalProcessorNumber * sizeof(UINT32);
  UINTN SavedLowMemory = MpBufferCursor;
  MpBufferCursor = ALIGN_VALUE(MpBufferCursor + ApResetVectorSize, 8);
  UINTN IdtCopy = MpBufferCursor;
  MpBufferCursor += IdtSize;
  auto *CpuMpData = (CPU_MP_DATA *)MpBufferCursor;
  MpBufferCursor += sizeof(CPU_MP_DATA);
  CpuMpData->CpuData = (CPU_AP_DATA *)MpBufferCursor;
  MpBufferCursor += sizeof(CPU_AP_DATA) * MaxLogicalProcessorNumber;
  CpuMpData->CpuInfoInHob = MpBufferCursor;
  // clang-format off
  ASSERT((CpuMpData->CpuInfoInHob + sizeof (CPU_INFO_IN_HOB) * MaxLogicalProcessorNumber) == Buffer + BufferSize);
  // clang-format on

  CpuMpData->StackBase = StackBase;
  CpuMpData->ApStackSize = ApStackSize;
  CpuMpData->SavedLowMemory = SavedLowMemory;
  CpuMpData->SavedLowMemorySize = ApResetVectorSize;
  CpuMpData->WakeupBuffer = MP_WAKEUP_BUFFER_NONE;
  // Holds for the BSP alone; counting or taking over replaces it, and with a maximum of one
  // processor it stands.
  CpuMpData->CpuCount = 1;
  CpuMpData->BspIndex = 0;
  CpuMpData->RoleSwitchActive = FALSE;
  SpinLockInit(&CpuMpData->MpLock);
  CpuMpData->SevEsActive = LibPcdGetBool(MP_TOKEN_SEV_ES_ACTIVE);
  CpuMpData->GhcbBase = LibPcdGet64(MP_TOKEN_GHCB_BASE);

  // The APs load this IDT, and find the record right after it.
  CopyMem((VOID *)IdtCopy, (const VOID *)BspRegisters.Idtr.Base, IdtSize);
  // The saved state must name the copy, not the BSP's own table, or GetCpuMpData on an AP would
  // look behind the wrong IDT.
  BspRegisters.Idtr.Base = IdtCopy;
  // A task state segment cannot be shared between processors; selector 0 makes RestoreCpuRegisters
  // skip the task register.
  BspRegisters.Tr = 0;
  CopyMem(&CpuMpData->CpuData[0].SavedRegisters, &BspRegisters, sizeof(BspRegisters));

  // Stacks grow downwards, so processor 0 starts at the upper end of the first one, StackBase +
  // 0x8000.
  InitializeApEntry(CpuMpData, 0, 0, StackBase + ApStackSize);
  CopyMem(&CpuMpData->AddressMap, &AddressMap, sizeof(AddressMap));
  CpuMpData->ApLoopMode = ApInHltLoop;
  DEBUG((DEBUG_LEVEL_INFO, "AP Loop Mode is %d\n", (UINT64)CpuMpData->ApLoopMode));
  CpuMpData->UseInitSipiSipi = TRUE;

  // Every slot gets its signal before the first wake-up, as the number of APs is still unknown.
  // The pointer later moves with its record in the sort.
  for (UINT32 Index = 0; Index < MaxLogicalProcessorNumber; Index++) {
    CpuMpData->CpuData[Index].StartSignal = &StartSignals[Index];
  }
  SetVirtualWireMode();

  if (OldCpuMpData == nullptr) {
    if (MaxLogicalProcessorNumber > 1) {
      CountProcessors(CpuMpData);
    }
  } else {
    TakeOverRecord(CpuMpData, OldCpuMpData);
  }

  // The BSP goes first so that its patch is known when the APs run and LoadMicrocodeOnCpu can
  // reuse it.
  FindMicrocodeRegion(CpuMpData);
  LoadMicrocodeOnProcessor(CpuMpData, CpuMpData->BspIndex);

  if (IsMtrrSupported()) {
    ASSERT(GetVariableMtrrCount() <= MTRR_NUMBER_OF_VARIABLE_MTRR);
    // The snapshot has to be taken before the wake-up below, whose procedure receives the record
    // that holds it.
    ReadAllMtrrs(&CpuMpData->MtrrSettings);
  }

  if (CpuMpData->CpuCount > 1) {
    if (OldCpuMpData != nullptr) {
      // A taken-over record has not been through the counting wake-up, so this first wake-up with
      // the new buffer is marked as a restart; the mark is removed once all APs have finished.
      CpuMpData->InitFlag = ApInitRestart;
    }
    WakeUpAP(CpuMpData, TRUE, 0, ApSyncMicrocodeAndMtrrs, CpuMpData, TRUE);
    WaitForApsFinished(CpuMpData, CpuMpData->CpuCount - 1);
    if (CpuMpData->InitFlag == ApInitRestart) {
      CpuMpData->InitFlag = ApInitComplete;
    }
    SetAllApsIdle(CpuMpData);
  }

  // Comes after the APs have finished, so that their patch choices are in the records.
  BuildMicrocodeCacheHob(CpuMpData);
  UINT64 Address = (UINT64)(UINTN)CpuMpData;
  PeiBuildGuidDataHob(&gMpDataHobGuid, &Address, sizeof(Address));
  EFI_STATUS Status = PeiServicesNotifyPpi(&mS3SmmInitDoneNotifyDesc);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
