// Waking APs: the wake-up buffer below 1 MB, the exchange record, INIT-SIPI-SIPI and the waits
// for the APs, and what every AP runs each time it is woken.
#include "Pi/Hob.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/mp/MpInitCpu.h"
#include "pei/cpu/mp/MpInitInternal.h"
#include "pei/cpu/vc/VmgExit.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PcdLib.h"
#include "support/base/cpu/Atomic.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/vm/AcpiTimer.h"

namespace {

constexpr UINT32 kIcrInitAllExcludingSelf = 0xC4500;
constexpr UINT32 kIcrStartupAllExcludingSelf = 0xC4600;
constexpr UINT32 kIcrInit = 0x4500;
constexpr UINT32 kIcrStartup = 0x4600;
constexpr UINTN kInitToSipiDelayUs = 10000;
constexpr UINTN kSipiToSipiDelayUs = 200;
constexpr UINT32 kCountingTimeLimitUs = 50000;
// How long the count waits at most for APs still inside the start-up code: a minute.
constexpr UINT32 kStartupCodeExitTimeLimitUs = 60000000;

constexpr UINT64 kLowMemoryEnd = 0x100000;
constexpr UINT32 kResourceSystemMemory = 0;
constexpr UINT32 kResourceProtected = 0x80 | 0x100 | 0x200;  // read, write, execution protected

constexpr UINT32 kApicSvr = 0xF0;
constexpr UINT32 kApicSoftwareEnable = 1u << 8;
constexpr UINT32 kApicTimerLvt = 0x320;
constexpr UINT32 kApicTimerPeriodic = 1u << 17;
constexpr UINT32 kApicLvtMask = 1u << 16;
constexpr UINT32 kApicInitialCount = 0x380;
constexpr UINT32 kApicCurrentCount = 0x390;
constexpr UINT32 kApicDivideConfig = 0x3E0;

constexpr UINT32 kMsrEfer = 0xC0000080;
constexpr UINT64 kEferNxe = 1ull << 11;
constexpr UINTN kCr0Paging = 1ull << 31;
constexpr UINTN kCr4La57 = 1ull << 12;
constexpr UINT32 kCpuidNx = 1u << 20;  // leaf 0x80000001 EDX

constexpr UINT64 kDescriptorLongMode = 1ull << 53;
constexpr UINT64 kDescriptorDefault32 = 1ull << 54;
constexpr UINT64 kSvmExitApResetHold = 0x80000004;
constexpr UINT64 kSevEsJumpStub = 0x80B000;
constexpr UINT32 kAcpiTimerMask = 0xFFFFFF;
constexpr UINT64 kAcpiTimerPeriod = 0x1000000;

UINT64 ReadTimer() { return ReadAcpiTimerCounter() & kAcpiTimerMask; }

BOOLEAN OverlapsAllocation(UINT64 Start, UINT64 End) {
  for (VOID *Hob = PeiGetFirstHob(EFI_HOB_TYPE_MEMORY_ALLOCATION); Hob != nullptr;
       Hob = PeiGetNextHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, GetNextHobAfter(Hob))) {
    const auto *Allocation = (const EFI_HOB_MEMORY_ALLOCATION *)Hob;
    UINT64 Base = Allocation->AllocDescriptor.MemoryBaseAddress;
    UINT64 Limit = Base + Allocation->AllocDescriptor.MemoryLength;
    if (Base < End && Limit > Start) {
      return TRUE;
    }
  }
  return FALSE;
}

// The highest 4 KB-aligned free block below 1 MB in the first resource that has one.
UINTN GetWakeupBuffer(UINTN Size) {
  for (VOID *Hob = PeiGetFirstHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR); Hob != nullptr;
       Hob = PeiGetNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, GetNextHobAfter(Hob))) {
    const auto *Resource = (const EFI_HOB_RESOURCE_DESCRIPTOR *)Hob;
    if (Resource->ResourceType != kResourceSystemMemory ||
        Resource->PhysicalStart >= kLowMemoryEnd ||
        (Resource->ResourceAttribute & kResourceProtected) != 0) {
      continue;
    }
    UINT64 End = Resource->PhysicalStart + Resource->ResourceLength;
    if (End > kLowMemoryEnd || End < Resource->PhysicalStart) {
      End = kLowMemoryEnd;
    }
    while (End >= Size) {
      UINT64 Start = (End - Size) & ~(UINT64)(EFI_PAGE_SIZE - 1);
      if (Start < Resource->PhysicalStart) {
        break;
      }
      if (!OverlapsAllocation(Start, End)) {
        DEBUG((DEBUG_LEVEL_INFO, "WakeupBufferStart = %x, WakeupBufferSize = %x\n", Start,
               (UINT64)Size));
        return (UINTN)Start;
      }
      End -= Size;
    }
  }
  return MP_WAKEUP_BUFFER_NONE;
}

// The first descriptor of a code segment (type above 7) that is not a 64-bit one.
UINT16 FindProtectedModeSelector(const DESCRIPTOR_TABLE_REGISTER *Gdtr) {
  if (Gdtr->Base == 0) {
    return 0;
  }
  UINTN Count = ((UINTN)Gdtr->Limit + 1) / sizeof(UINT64);
  const auto *Descriptors = (const UINT64 *)Gdtr->Base;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 Descriptor = Descriptors[Index];
    UINT32 Type = (UINT32)(Descriptor >> 40) & 0xF;
    if (Type > 7 && (Descriptor & kDescriptorLongMode) == 0) {
      return (UINT16)(Index * sizeof(UINT64));
    }
  }
  return 0;
}

VOID FillExchangeInfoData(CPU_MP_DATA *CpuMpData) {
  AP_EXCHANGE_INFO Info = {};
  UINTN Buffer = CpuMpData->WakeupBuffer;
  // The stacks are for the processors the platform takes; the machine may have more.
  Info.Reserved = LibPcdGet32(10U);
  Info.StackBase = CpuMpData->StackBase;
  Info.StackSize = CpuMpData->ApStackSize;
  Info.EntryFunction = (UINT64)(UINTN)ApWakeupFunction;
  ReadGdtr(&Info.GdtrImage);
  ReadIdtr(&Info.IdtrImage);
  Info.BufferBase = Buffer;
  Info.LongModeEntryOffset = CpuMpData->AddressMap.LongModeEntryOffset;
  Info.CodeSelector = MpReadCodeSelector();
  Info.DataSelector = MpReadDataSelector();
  if ((ReadCr0() & kCr0Paging) != 0) {
    UINT32 Edx = 0;
    ReadCpuid(0x80000001, nullptr, nullptr, nullptr, &Edx);
    if ((Edx & kCpuidNx) != 0) {
      Info.NxEnable = (ReadMsr64(kMsrEfer) & kEferNxe) != 0 ? 1 : 0;
    }
  }
  Info.PageTableBase = ReadCr3();
  Info.InitFlag = CpuMpData->InitFlag;
  Info.CpuInfoTable = CpuMpData->CpuInfoInHob;
  Info.CpuMpData = (UINT64)(UINTN)CpuMpData;
  Info.FpuInitRoutine = (UINT64)(UINTN)FpuInitRoutine;
  Info.ProtectedModeEntry = (UINT32)(Buffer + CpuMpData->AddressMap.ProtectedModeEntryOffset);
  Info.ProtectedModeSelector = FindProtectedModeSelector(&Info.GdtrImage);
  Info.LongModeEntry =
      Info.ProtectedModeEntry + (UINT32)(CpuMpData->AddressMap.LongModeEntryOffset -
                                         CpuMpData->AddressMap.ProtectedModeEntryOffset);
  Info.LongModeSelector = (UINT16)Info.CodeSelector;
  Info.FiveLevelPaging = (ReadCr4() & kCr4La57) != 0 ? 1 : 0;
  DEBUG((DEBUG_LEVEL_INFO, "%a: 5-Level Paging = %d\n", "ProcessorStartupModule",
         (UINT64)Info.FiveLevelPaging));
  Info.SevEsActive = CpuMpData->SevEsActive;
  Info.GhcbBase = CpuMpData->GhcbBase;
  CopyMem((VOID *)CpuMpData->ExchangeInfo, &Info, sizeof(Info));
}

VOID CopyBspTimerSettings(CPU_MP_DATA *CpuMpData) {
  ASSERT((ReadLocalApicReg(0x0f0) & 0x00000100) != 0);
  UINT32 Divide = ReadLocalApicReg(kApicDivideConfig);
  UINT32 Encoded = (Divide & 3) | ((Divide >> 1) & 4);
  CpuMpData->DivideValue = (UINTN)1 << ((Encoded + 1) & 7);
  UINT32 Lvt = ReadLocalApicReg(kApicTimerLvt);
  CpuMpData->ApTimerVector = (UINT8)(Lvt & 0xFF);
  CpuMpData->ApTimerPeriodic = (Lvt & kApicTimerPeriodic) != 0;
  CpuMpData->ApTimerInitCount = ReadLocalApicReg(kApicCurrentCount);
}

// Chooses the buffer on the first call, then saves what lies there and puts the code and the
// record in. FALSE when there is no buffer below 1 MB: the APs cannot be started at all.
BOOLEAN PrepareWakeupBuffer(CPU_MP_DATA *CpuMpData) {
  if (CpuMpData->WakeupBuffer == MP_WAKEUP_BUFFER_NONE) {
    UINTN Size = GetWakeupBufferSize(&CpuMpData->AddressMap);
    UINTN Buffer = GetWakeupBuffer(ALIGN_VALUE(Size, EFI_PAGE_SIZE));
    if (Buffer == MP_WAKEUP_BUFFER_NONE) {
      DEBUG((DEBUG_LEVEL_ERROR, "MpInitLib: no wake-up buffer below 1 MB: APs not started\n"));
      return FALSE;
    }
    CpuMpData->WakeupBuffer = Buffer;
    CpuMpData->SevEsResetStackTop = Buffer + Size;
    CpuMpData->ExchangeInfo =
        (volatile AP_EXCHANGE_INFO *)(Buffer + CpuMpData->AddressMap.StartupCodeSize +
                                      CpuMpData->AddressMap.RealModeReturnSize);
  }
  const AP_STARTUP_CODE_MAP &Map = CpuMpData->AddressMap;
  if (!CpuMpData->WakeupBufferHeld) {
    CopyMem((VOID *)CpuMpData->SavedLowMemory, (const VOID *)CpuMpData->WakeupBuffer,
            CpuMpData->SavedLowMemorySize);
  }
  CopyMem((VOID *)CpuMpData->WakeupBuffer, (const VOID *)Map.StartupCode,
          Map.StartupCodeSize + Map.RealModeReturnSize);
  FillExchangeInfoData(CpuMpData);
  CopyBspTimerSettings(CpuMpData);
  return TRUE;
}

VOID SendInitSipiSipi(UINTN StartupRoutine, UINT32 InitIcr, UINT32 StartupIcr, UINT32 ApicId) {
  ASSERT(StartupRoutine < 0x100000);
  ASSERT((StartupRoutine & 0xfff) == 0);
  UINT32 Vector = (UINT32)(StartupRoutine >> 12);
  SendIpi(InitIcr, ApicId);
  DelayMicroseconds(kInitToSipiDelayUs);
  SendIpi(StartupIcr | Vector, ApicId);
  if (!IsAmdProcessor()) {
    DelayMicroseconds(kSipiToSipiDelayUs);
    SendIpi(StartupIcr | Vector, ApicId);
  }
}

// In xAPIC mode an IPI names only APIC IDs up to 0xFF.
BOOLEAN CanNameEachAp(const CPU_MP_DATA *CpuMpData) {
  if (GetApicMode() != LOCAL_APIC_MODE_XAPIC) {
    return TRUE;
  }
  const auto *CpuInfo = (const CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (CpuInfo[Index].ApicId > 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

// INIT-SIPI-SIPI to every AP of the count by its APIC ID, with one wait after the INITs and one
// between the SIPIs as for a broadcast.
VOID SendInitSipiSipiToEach(CPU_MP_DATA *CpuMpData, BOOLEAN WakeUpDisabledAps) {
  ASSERT(CpuMpData->WakeupBuffer < 0x100000);
  ASSERT((CpuMpData->WakeupBuffer & 0xfff) == 0);
  UINT32 Vector = (UINT32)(CpuMpData->WakeupBuffer >> 12);
  auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  auto Woken = [&](UINT32 Index) {
    return Index != CpuMpData->BspIndex &&
           (WakeUpDisabledAps || GetApState(&CpuMpData->CpuData[Index]) != ApStateDisabled);
  };
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (Woken(Index)) {
      SendIpi(kIcrInit, CpuInfo[Index].ApicId);
    }
  }
  DelayMicroseconds(kInitToSipiDelayUs);
  UINT32 Sipis = IsAmdProcessor() ? 1 : 2;
  for (UINT32 Sipi = 0; Sipi < Sipis; Sipi++) {
    if (Sipi != 0) {
      DelayMicroseconds(kSipiToSipiDelayUs);
    }
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      if (Woken(Index)) {
        SendIpi(kIcrStartup | Vector, CpuInfo[Index].ApicId);
      }
    }
  }
}

// Waits, bounded, until the AP has taken its start signal. An AP that never does is not usable:
// it is disabled and marked unhealthy, so no later request waits for it.
BOOLEAN WaitForStartSignalCleared(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber) {
  CPU_AP_DATA *Ap = &CpuMpData->CpuData[ProcessorNumber];
  UINT64 Last = 0;
  UINT64 Elapsed = 0;
  UINT64 Limit = TimeoutToTicks(MP_AP_ANSWER_TIME_LIMIT_US, &Last);
  while (AtomicCompareExchange32(Ap->StartSignal, ATOMIC_START_SIGNAL) != 0) {
    if (TimeoutElapsed(&Last, &Elapsed, Limit)) {
      DEBUG((DEBUG_LEVEL_ERROR, "MpInitLib: AP %d does not answer; it is disabled\n",
             (UINT64)ProcessorNumber));
      *Ap->StartSignal = 0;
      Ap->Healthy = FALSE;
      ChangeApState(Ap, ApStateDisabled);
      return FALSE;
    }
    CpuPause();
  }
  return TRUE;
}

// The count of APs inside the start-up code; the record is packed, so the word is found by its
// offset (x86 locked instructions work on any alignment).
volatile UINT64 *ExchangeInfoWord(volatile AP_EXCHANGE_INFO *ExchangeInfo, UINTN Offset) {
  return (volatile UINT64 *)((UINTN)ExchangeInfo + Offset);
}

volatile UINT64 *ApsInStartupCodeWord(volatile AP_EXCHANGE_INFO *ExchangeInfo) {
  return ExchangeInfoWord(ExchangeInfo, offsetof(AP_EXCHANGE_INFO, ApsInStartupCode));
}

UINT64 ApsInStartupCode(CPU_MP_DATA *CpuMpData) {
  return __atomic_load_n(ApsInStartupCodeWord(CpuMpData->ExchangeInfo), __ATOMIC_SEQ_CST);
}

// Spins until ArrivedLimit APs arrived and FinishedApLimit of them finished, or until for the
// answer time limit none arrived or finished: a busy host may run the APs slowly, but one that
// never comes costs a second.
VOID WaitWhileApsArrive(CPU_MP_DATA *CpuMpData, UINT32 ArrivedLimit, UINT32 FinishedApLimit) {
  volatile UINT64 *Arrived =
      ExchangeInfoWord(CpuMpData->ExchangeInfo, offsetof(AP_EXCHANGE_INFO, NextApIndex));
  UINT64 Last = 0;
  UINT64 Elapsed = 0;
  UINT64 Limit = TimeoutToTicks(MP_AP_ANSWER_TIME_LIMIT_US, &Last);
  UINT64 Seen = ~0ULL;
  for (;;) {
    UINT64 Came = __atomic_load_n(Arrived, __ATOMIC_SEQ_CST);
    UINT32 Finished = __atomic_load_n(&CpuMpData->FinishedCount, __ATOMIC_SEQ_CST);
    if (Came >= ArrivedLimit && Finished >= FinishedApLimit) {
      return;
    }
    // Both counts only grow while the APs are counted.
    if (Came + Finished != Seen) {
      Seen = Came + Finished;
      Elapsed = 0;
    } else if (TimeoutElapsed(&Last, &Elapsed, Limit)) {
      return;
    }
    CpuPause();
  }
}

// The counting wake-up's wait: for the APs the platform said there are, as long as they keep
// coming, or for as many as may come within 50 ms; then until none is still inside the start-up
// code. Those past the maximum come too, to park: one still on its way would meet the next
// wake-up's exchange record. An AP inside the start-up code leaves it on its own, however
// slowly: it is waited for, within a generous bound, since one that took an index writes its
// record on the way out.
VOID WaitForCountedAps(CPU_MP_DATA *CpuMpData) {
  UINT32 MaxCpus = LibPcdGet32(10U);
  UINT32 BootCpus = LibPcdGet32(9U);
  if (BootCpus != 0) {
    // More than may exist cannot all finish.
    WaitWhileApsArrive(CpuMpData, BootCpus - 1, (BootCpus < MaxCpus ? BootCpus : MaxCpus) - 1);
  } else {
    TimedWaitForApFinish(CpuMpData, MaxCpus - 1, kCountingTimeLimitUs);
  }
  UINT64 Last = 0;
  UINT64 Elapsed = 0;
  UINT64 Limit = TimeoutToTicks(kStartupCodeExitTimeLimitUs, &Last);
  while (ApsInStartupCode(CpuMpData) != 0 && !TimeoutElapsed(&Last, &Elapsed, Limit)) {
    CpuPause();
  }
  // Every AP that arrived took an index; those at or past the maximum parked themselves.
  UINT64 Arrived = __atomic_load_n(
      ExchangeInfoWord(CpuMpData->ExchangeInfo, offsetof(AP_EXCHANGE_INFO, NextApIndex)),
      __ATOMIC_SEQ_CST);
  CpuMpData->ApsParked = MaxCpus != 0 && Arrived >= MaxCpus;
  if (CpuMpData->ApsParked) {
    DEBUG((DEBUG_LEVEL_INFO, "MpInitLib: %d processors past the maximum of %d left parked\n",
           (UINT64)(Arrived + 1 - MaxCpus), (UINT64)MaxCpus));
  }
}

VOID ApTimerSetUp(const CPU_MP_DATA *CpuMpData) {
  UINT32 Svr = ReadLocalApicReg(kApicSvr);
  if ((Svr & kApicSoftwareEnable) == 0) {
    WriteLocalApicReg(kApicSvr, Svr | kApicSoftwareEnable);
  }
  WriteLocalApicReg(kApicInitialCount, CpuMpData->ApTimerInitCount);
  UINTN DivideValue = CpuMpData->DivideValue;
  if (DivideValue != 0) {
    ASSERT(DivideValue <= 128);
    ASSERT((DivideValue & (DivideValue - 1)) == 0);
    UINT32 Log2 = 0;
    while (((UINTN)1 << Log2) < DivideValue) {
      Log2++;
    }
    UINT32 Encoded = (Log2 - 1) & 7;
    UINT32 Divide = ReadLocalApicReg(kApicDivideConfig) & ~0xBu;
    WriteLocalApicReg(kApicDivideConfig, Divide | (Encoded & 3) | ((Encoded & 4) << 1));
  }
  UINT32 Lvt = ReadLocalApicReg(kApicTimerLvt) & ~(0xFFu | kApicTimerPeriodic | kApicLvtMask);
  Lvt |= CpuMpData->ApTimerVector;
  if (CpuMpData->ApTimerPeriodic) {
    Lvt |= kApicTimerPeriodic;
  }
  WriteLocalApicReg(kApicTimerLvt, Lvt);
  MaskApicTimer();
}

[[noreturn]] VOID ApHltLoop() {
  for (;;) {
    DisableInterrupts();
    HaltCpu();
    CpuPause();
  }
}

// The index of the first code descriptor (type above 8) whose 64-bit and 32-bit flags are as
// asked, or the entry count when there is none.
UINTN FindCodeDescriptor(const DESCRIPTOR_TABLE_REGISTER &Gdtr, BOOLEAN Want32Bit) {
  UINTN GdtEntryCount = ((UINTN)Gdtr.Limit + 1) / sizeof(UINT64);
  const auto *Descriptors = (const UINT64 *)Gdtr.Base;
  for (UINTN Index = 0; Index < GdtEntryCount; Index++) {
    UINT64 Descriptor = Descriptors[Index];
    UINT32 Type = (UINT32)(Descriptor >> 40) & 0xF;
    BOOLEAN LongMode = (Descriptor & kDescriptorLongMode) != 0;
    BOOLEAN Default32 = (Descriptor & kDescriptorDefault32) != 0;
    if (Type > 8 && !LongMode && Default32 == Want32Bit) {
      return Index;
    }
  }
  return GdtEntryCount;
}

// Under SEV-ES an AP waits in the hypervisor's AP reset hold; woken, it goes back to real mode
// at the wake-up buffer, where the start-up code begins again as after a SIPI.
[[noreturn]] VOID ApResetHold(CPU_MP_DATA *CpuMpData, volatile AP_EXCHANGE_INFO *ExchangeInfo,
                              BOOLEAN Counting) {
  BOOLEAN FirstPass = TRUE;
  for (;;) {
    auto *Ghcb = (GHCB *)(UINTN)ReadMsr64(MSR_SEV_ES_GHCB);
    BOOLEAN InterruptState = FALSE;
    PrepareGhcb(Ghcb, &InterruptState);
    if (Counting && FirstPass) {
      __atomic_fetch_sub(ApsInStartupCodeWord(ExchangeInfo), 1, __ATOMIC_SEQ_CST);
    }
    FirstPass = FALSE;
    UINT64 Event = RequestVmgExit(Ghcb, kSvmExitApResetHold, 0, 0);
    BOOLEAN Woken = Event == 0 && Ghcb->SwExitInfo2 != 0;
    if (InterruptState) {
      EnableInterrupts();
    }
    if (!Woken) {
      continue;
    }
    if (CpuMpData->NewCpuMpData != nullptr) {
      CpuMpData = CpuMpData->NewCpuMpData;
    }
    UINTN ProcessorNumber = 0;
    EFI_STATUS Status = GetProcessorIndex(CpuMpData, &ProcessorNumber);
    ASSERT_EFI_ERROR(Status);
    DESCRIPTOR_TABLE_REGISTER Gdtr;
    ReadGdtr(&Gdtr);
    UINTN GdtEntryCount = ((UINTN)Gdtr.Limit + 1) / sizeof(UINT64);
    UINTN Index = FindCodeDescriptor(Gdtr, FALSE);
    ASSERT(Index != GdtEntryCount);
    UINT16 Selector16 = (UINT16)(Index * sizeof(UINT64));
    UINT16 Selector32 = (UINT16)(FindCodeDescriptor(Gdtr, TRUE) * sizeof(UINT64));
    ReturnToRealMode(CpuMpData->WakeupBuffer, Selector16, Selector32,
                     CpuMpData->SevEsResetStackTop - ProcessorNumber * AP_RESET_STACK_SIZE);
  }
}

}  // namespace

UINT64 TimeoutToTicks(UINTN Microseconds, UINT64 *LastTimerValue) {
  *LastTimerValue = ReadTimer();
  if (Microseconds == 0) {
    return 0;
  }
  constexpr UINT64 kMax = ~0ULL;
  if (kMax / Microseconds >= ACPI_TIMER_FREQUENCY) {
    return (UINT64)Microseconds * ACPI_TIMER_FREQUENCY / 1000000;
  }
  UINT64 TimeoutInSeconds = Microseconds / 1000000;
  // Beyond what 64 bits of ticks hold the wait is as good as endless.
  if (kMax / TimeoutInSeconds < ACPI_TIMER_FREQUENCY) {
    return kMax;
  }
  return TimeoutInSeconds * ACPI_TIMER_FREQUENCY;
}

BOOLEAN TimeoutElapsed(UINT64 *LastTimerValue, UINT64 *ElapsedTicks, UINT64 TimeLimit) {
  if (TimeLimit == 0) {
    return FALSE;
  }
  UINT64 Now = ReadTimer();
  UINT64 Delta =
      Now >= *LastTimerValue ? Now - *LastTimerValue : Now + kAcpiTimerPeriod - *LastTimerValue;
  *ElapsedTicks += Delta;
  *LastTimerValue = Now;
  return *ElapsedTicks > TimeLimit;
}

VOID TimedWaitForApFinish(CPU_MP_DATA *CpuMpData, UINT32 FinishedApLimit,
                          UINT32 TimeLimitMicroseconds) {
  CpuMpData->ElapsedTicks = 0;
  CpuMpData->TimeLimit = TimeoutToTicks(TimeLimitMicroseconds, &CpuMpData->LastTimerValue);
  while (CpuMpData->FinishedCount < FinishedApLimit) {
    if (TimeoutElapsed(&CpuMpData->LastTimerValue, &CpuMpData->ElapsedTicks,
                       CpuMpData->TimeLimit)) {
      return;
    }
    CpuPause();
  }
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: reached FinishedApLimit=%u in %Lu microseconds\n",
         "TimedWaitForApFinish", (UINT64)FinishedApLimit,
         CpuMpData->ElapsedTicks * 1000000 / ACPI_TIMER_FREQUENCY));
}

BOOLEAN WaitForApsFinished(CPU_MP_DATA *CpuMpData, UINT32 Limit) {
  UINT64 Last = 0;
  UINT64 Elapsed = 0;
  UINT64 TimeLimit = TimeoutToTicks(MP_AP_ANSWER_TIME_LIMIT_US, &Last);
  while (CpuMpData->FinishedCount < Limit) {
    if (TimeoutElapsed(&Last, &Elapsed, TimeLimit)) {
      DEBUG((DEBUG_LEVEL_ERROR, "MpInitLib: %d of %d APs answered\n",
             (UINT64)CpuMpData->FinishedCount, (UINT64)Limit));
      return FALSE;
    }
    CpuPause();
  }
  return TRUE;
}

VOID WriteSevEsJumpStub(UINTN WakeupBuffer) {
  static constexpr UINT8 kFarJump[] = {0x2E, 0xFF, 0x2E, 0x08, 0xB0};
  auto *Stub = (UINT8 *)(UINTN)kSevEsJumpStub;
  CopyMem(Stub, kFarJump, sizeof(kFarJump));
  UINT16 Offset = 0;
  UINT16 Segment = (UINT16)(WakeupBuffer >> 4);
  CopyMem(Stub + 8, &Offset, sizeof(Offset));
  CopyMem(Stub + 10, &Segment, sizeof(Segment));
}

BOOLEAN WakeUpAP(CPU_MP_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber,
                 EFI_AP_PROCEDURE Procedure, VOID *ProcedureArgument, BOOLEAN WakeUpDisabledAps) {
  CpuMpData->FinishedCount = 0;
  BOOLEAN Prepared = FALSE;
  if (CpuMpData->UseInitSipiSipi || CpuMpData->InitFlag != ApInitComplete) {
    if (!PrepareWakeupBuffer(CpuMpData)) {
      return FALSE;
    }
    Prepared = TRUE;
  }
  BOOLEAN Answered = TRUE;
  if (Broadcast) {
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      CPU_AP_DATA *Ap = &CpuMpData->CpuData[Index];
      if (Index == CpuMpData->BspIndex ||
          (!WakeUpDisabledAps && GetApState(Ap) == ApStateDisabled)) {
        continue;
      }
      Ap->Procedure = Procedure;
      Ap->ProcedureArgument = ProcedureArgument;
      ChangeApState(Ap, ApStateReady);
      if (CpuMpData->InitFlag != ApInitConfig) {
        __atomic_store_n(Ap->StartSignal, ATOMIC_START_SIGNAL, __ATOMIC_SEQ_CST);
      }
    }
    if (Prepared) {
      if (CpuMpData->SevEsActive) {
        WriteSevEsJumpStub(CpuMpData->WakeupBuffer);
      }
      if (CpuMpData->ApsParked && CanNameEachAp(CpuMpData)) {
        SendInitSipiSipiToEach(CpuMpData, WakeUpDisabledAps);
      } else {
        SendInitSipiSipi(CpuMpData->WakeupBuffer, kIcrInitAllExcludingSelf,
                         kIcrStartupAllExcludingSelf, 0);
      }
    }
    if (CpuMpData->InitFlag == ApInitConfig) {
      WaitForCountedAps(CpuMpData);
    } else {
      for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
        CPU_AP_DATA *Ap = &CpuMpData->CpuData[Index];
        if (Index != CpuMpData->BspIndex && *Ap->StartSignal != 0 &&
            !WaitForStartSignalCleared(CpuMpData, Index)) {
          Answered = FALSE;
        }
      }
    }
  } else {
    CPU_AP_DATA *Ap = &CpuMpData->CpuData[ProcessorNumber];
    Ap->Procedure = Procedure;
    Ap->ProcedureArgument = ProcedureArgument;
    ChangeApState(Ap, ApStateReady);
    ASSERT(CpuMpData->InitFlag != ApInitConfig);
    __atomic_store_n(Ap->StartSignal, ATOMIC_START_SIGNAL, __ATOMIC_SEQ_CST);
    if (Prepared) {
      if (CpuMpData->SevEsActive) {
        WriteSevEsJumpStub(CpuMpData->WakeupBuffer);
      }
      auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
      SendInitSipiSipi(CpuMpData->WakeupBuffer, kIcrInit, kIcrStartup,
                       CpuInfo[ProcessorNumber].ApicId);
    }
    Answered = WaitForStartSignalCleared(CpuMpData, ProcessorNumber);
  }
  // Processors past the maximum may still be on their way into the start-up code after the
  // count: the buffer stays as it is for them.
  BOOLEAN LateArrivals = CpuMpData->InitFlag == ApInitConfig && CpuMpData->ApsParked;
  if (Prepared && !CpuMpData->SevEsActive) {
    if (!LateArrivals) {
      CopyMem((VOID *)CpuMpData->WakeupBuffer, (const VOID *)CpuMpData->SavedLowMemory,
              CpuMpData->SavedLowMemorySize);
    }
    CpuMpData->WakeupBufferHeld = LateArrivals;
  }
  CpuMpData->UseInitSipiSipi = CpuMpData->ApLoopMode == ApInHltLoop;
  return Answered;
}

VOID ResetApToIdle(UINTN ProcessorNumber) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  CpuMpData->InitFlag = ApInitRestart;
  BOOLEAN Answered = WakeUpAP(CpuMpData, FALSE, ProcessorNumber, nullptr, nullptr, TRUE);
  if (Answered) {
    Answered = WaitForApsFinished(CpuMpData, 1);
  }
  CpuMpData->InitFlag = ApInitComplete;
  CPU_AP_DATA *Ap = &CpuMpData->CpuData[ProcessorNumber];
  if (Answered) {
    ChangeApState(Ap, ApStateIdle);
  } else {
    Ap->Healthy = FALSE;
    ChangeApState(Ap, ApStateDisabled);
  }
}

VOID EFIAPI ApSyncMicrocodeAndMtrrs(VOID *Argument) {
  auto *CpuMpData = (CPU_MP_DATA *)Argument;
  UINTN ProcessorNumber = 0;
  EFI_STATUS Status = GetProcessorIndex(CpuMpData, &ProcessorNumber);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  LoadMicrocodeOnProcessor(CpuMpData, ProcessorNumber);
  if (IsMtrrSupported()) {
    WriteAllMtrrs(&CpuMpData->MtrrSettings);
  }
}

VOID EFIAPI ApWakeupFunction(AP_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex) {
  auto *CpuMpData = (CPU_MP_DATA *)(UINTN)ExchangeInfo->CpuMpData;
  auto *CpuInfo = (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
  SetVirtualWireMode();
  MaskLintEntries();
  ApTimerSetUp(CpuMpData);
  UINTN ApicMode = GetApicMode();

  UINTN ProcessorNumber = 0;
  CPU_AP_DATA *Finished = nullptr;
  if (CpuMpData->InitFlag == ApInitConfig) {
    ProcessorNumber = ApIndex;
    UINT64 TopOfStack = CpuMpData->StackBase + (ApIndex + 1) * CpuMpData->ApStackSize;
    // The start-up code pushed the BIST as the first 8-byte slot of the stack: its low half.
    UINT32 Bist;
    CopyMem(&Bist, (const VOID *)(UINTN)(TopOfStack - sizeof(UINT64)), sizeof(Bist));
    RestoreCpuRegisters(&CpuMpData->CpuData[0].SavedRegisters, FALSE);
    InitializeApEntry(CpuMpData, ProcessorNumber, Bist, TopOfStack);
  } else {
    EFI_STATUS Status = GetProcessorIndex(CpuMpData, &ProcessorNumber);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      ApHltLoop();
    }
    CPU_AP_DATA *Ap = &CpuMpData->CpuData[ProcessorNumber];
    (void)AtomicCompareExchange32(Ap->StartSignal, 0);
    if (CpuMpData->InitFlag == ApInitRestart) {
      RestoreCpuRegisters(&CpuMpData->CpuData[0].SavedRegisters, FALSE);
    } else {
      RestoreCpuRegisters(&Ap->SavedRegisters, TRUE);
    }
    if (GetApState(Ap) == ApStateReady) {
      EFI_AP_PROCEDURE Procedure = Ap->Procedure;
      if (Procedure != nullptr) {
        ChangeApState(Ap, ApStateBusy);
        Procedure(Ap->ProcedureArgument);
        if (CpuMpData->RoleSwitchActive) {
          // This processor was the BSP: it goes on as an AP on the new BSP's stack entry.
          Status = GetProcessorIndex(CpuMpData, &ProcessorNumber);
          ASSERT_EFI_ERROR(Status);
          Ap = &CpuMpData->CpuData[ProcessorNumber];
          Ap->Procedure = nullptr;
          Ap->ProcedureArgument = nullptr;
          CpuInfo[ProcessorNumber].ApTopOfStack = CpuInfo[CpuMpData->NewBspIndex].ApTopOfStack;
        } else if (CpuInfo[ProcessorNumber].ApicId != GetApicId() ||
                   CpuInfo[ProcessorNumber].InitialApicId != GetInitialApicId()) {
          if (ApicMode != GetApicMode()) {
            ApicMode = GetApicMode();
            CpuInfo[ProcessorNumber].InitialApicId = GetInitialApicId();
            CpuInfo[ProcessorNumber].ApicId = GetApicId();
          } else {
            ASSERT_FALSE();
            CpuEnterDeadLoop();
            ApHltLoop();
          }
        }
      }
      Finished = Ap;
    }
  }
  // Saved before the processor says it is done: the BSP may wake it again at once, and an old
  // BSP's record still holds the BSP's registers until this save.
  SaveCpuRegisters(&CpuMpData->CpuData[ProcessorNumber].SavedRegisters);
  if (Finished != nullptr) {
    ChangeApState(Finished, ApStateFinished);
  }
  BOOLEAN Counting = CpuMpData->InitFlag == ApInitConfig;
  __atomic_fetch_add(&CpuMpData->FinishedCount, 1u, __ATOMIC_SEQ_CST);
  if (CpuMpData->SevEsActive) {
    ApResetHold(CpuMpData, ExchangeInfo, Counting);
  }
  if (Counting) {
    __atomic_fetch_sub(ApsInStartupCodeWord(ExchangeInfo), 1, __ATOMIC_SEQ_CST);
  }
  ApHltLoop();
}
