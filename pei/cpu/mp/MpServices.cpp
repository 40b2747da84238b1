// The workers behind the MP services PPIs: who am I, counts, processor information, running a
// procedure on all processors or on one, enabling and disabling APs, and moving the BSP role.
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/mp/MpInitInternal.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// IA32_APIC_BASE bit 8 marks the bootstrap processor. The constant is 64 bits wide so that its
// complement clears this one bit and keeps the upper half of the MSR.
constexpr UINT64 kApicBaseBsp = 1u << 8;
constexpr UINT32 kApicTimerLvt = 0x320;
// Set, this bit keeps the LVT entry from delivering interrupts.
constexpr UINT32 kApicLvtMask = 1u << 16;
// The low 24 bits of a caller's processor number are the index, and the bits above can carry
// request flags. With bit 24 set, 0x1000002 still means processor 2.
constexpr UINTN kProcessorNumberMask = 0xFFFFFF;

// The HOB address is held as an integer, hence the cast through UINTN. The array behind it is
// indexed by processor number, like CpuData.
CPU_INFO_IN_HOB *CpuInfoOf(CPU_MP_DATA *CpuMpData) {
  return (CPU_INFO_IN_HOB *)(UINTN)CpuMpData->CpuInfoInHob;
}

// A failed lookup counts as "not the BSP", so the services guarded by this check refuse the call
// instead of trusting the initial 0 in CallerNumber.
BOOLEAN CallerIsBsp(CPU_MP_DATA *CpuMpData) {
  UINTN CallerNumber = 0;
  return !EFI_ERROR(MpInitLibWhoAmI(&CallerNumber)) && CallerNumber == CpuMpData->BspIndex;
}

// The next AP still owed the current single-thread request, in processor order.
BOOLEAN NextWaitingAp(CPU_MP_DATA *CpuMpData, UINTN *ProcessorNumber) {
  // The scan restarts at 0 each time, so a finished AP's Waiting flag must be cleared before the
  // call or the same AP comes back. With 1, 2 and 3 waiting, clearing 1 makes 2 the next.
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (CpuMpData->CpuData[Index].Waiting) {
      *ProcessorNumber = Index;
      return TRUE;
    }
  }
  return FALSE;
}

// Runs on the AP that is to become BSP. Its arguments mirror those MpInitLibSwitchBSP passes on
// the old BSP: each side names its own role record first.
VOID EFIAPI FutureBspProcedure(VOID *Argument) {
  auto *CpuMpData = (CPU_MP_DATA *)Argument;
  ExchangeProcessorRole(&CpuMpData->ApRoleInfo, &CpuMpData->BspRoleInfo);
}

}  // namespace

// There is no BSP check here, because APs may ask too and CallerIsBsp itself relies on this
// answer.
[[nodiscard]] EFI_STATUS MpInitLibWhoAmI(UINTN *ProcessorNumber) {
  if (ProcessorNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return GetProcessorIndex(GetCpuMpData(), ProcessorNumber);
}

// Either output may be null, but not both. The counts are gathered by reading each processor's
// state, and only the BSP may ask.
[[nodiscard]] EFI_STATUS MpInitLibGetNumberOfProcessors(UINTN *NumberOfProcessors,
                                                        UINTN *NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr && NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CallerIsBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Enabled = 0;
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (GetApState(&CpuMpData->CpuData[Index]) != ApStateDisabled) {
      Enabled++;
    }
  }
  if (NumberOfProcessors != nullptr) {
    *NumberOfProcessors = CpuMpData->CpuCount;
  }
  if (NumberOfEnabledProcessors != nullptr) {
    *NumberOfEnabledProcessors = Enabled;
  }
  return EFI_SUCCESS;
}

// The caller is checked before the arguments, so an AP gets EFI_DEVICE_ERROR even with a null
// buffer. HealthData is optional.
[[nodiscard]] EFI_STATUS MpInitLibGetProcessorInfo(UINTN ProcessorNumber,
                                                   EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer,
                                                   UINT32 *HealthData) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CallerIsBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorInfoBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The flag bits go before the range check; otherwise a request for extended topology would look
  // like a processor number far beyond CpuCount.
  UINTN Number = ProcessorNumber & kProcessorNumberMask;
  if (Number >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  const CPU_INFO_IN_HOB &Info = CpuInfoOf(CpuMpData)[Number];
  CPU_AP_DATA *Ap = &CpuMpData->CpuData[Number];
  ProcessorInfoBuffer->ProcessorId = Info.ApicId;
  // The flags are built from zero, so nothing the caller left in StatusFlag survives. A healthy,
  // enabled AP ends with the health and enabled bits but not the BSP bit.
  UINT32 Status = 0;
  if (Number == CpuMpData->BspIndex) {
    Status |= PROCESSOR_AS_BSP_BIT;
  }
  if (Ap->Healthy) {
    Status |= PROCESSOR_HEALTH_STATUS_BIT;
  }
  if (GetApState(Ap) != ApStateDisabled) {
    Status |= PROCESSOR_ENABLED_BIT;
  }
  ProcessorInfoBuffer->StatusFlag = Status;
  EFI_CPU_PHYSICAL_LOCATION &Location = ProcessorInfoBuffer->Location;
  GetProcessorLocation(Info.ApicId, &Location.Package, &Location.Core, &Location.Thread);
  // This tests the caller's original value, since Number has already lost its flag bits.
  if ((ProcessorNumber & CPU_V2_EXTENDED_TOPOLOGY) != 0) {
    EFI_CPU_PHYSICAL_LOCATION2 &Location2 = ProcessorInfoBuffer->ExtendedInformation.Location2;
    UINT32 MaxLeaf = 0;
    ReadCpuid(0, &MaxLeaf, nullptr, nullptr, nullptr);
    // CPUID leaf 0 gives the highest basic leaf. Without leaf 0x1F the die, tile and module levels
    // can't be read, so they are reported as 0 beside the three-level location.
    if (MaxLeaf < 0x1F) {
      GetProcessorLocation(Info.ApicId, &Location2.Package, &Location2.Core, &Location2.Thread);
      Location2.Die = 0;
      Location2.Tile = 0;
      Location2.Module = 0;
    } else {
      GetProcessorLocationExtended(Info.ApicId, &Location2.Package, &Location2.Die, &Location2.Tile,
                                   &Location2.Module, &Location2.Core, &Location2.Thread);
    }
  }
  if (HealthData != nullptr) {
    *HealthData = Info.Health;
  }
  return EFI_SUCCESS;
}

// Blocks until every AP that was started has finished, was dropped or ran out of time. All
// refusals come before any shared request field is written, so a refused call leaves the request
// state alone.
[[nodiscard]] EFI_STATUS MpInitLibStartupAllCPUs(EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                 BOOLEAN ExcludeBsp, UINTN TimeoutInMicroseconds,
                                                 VOID *ProcedureArgument) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (CpuMpData->CpuCount == 1 && ExcludeBsp) {
    return EFI_NOT_STARTED;
  }
  if (Procedure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CallerIsBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN AnyEnabledAp = FALSE;
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (Index == CpuMpData->BspIndex) {
      continue;
    }
    CPU_STATE State = GetApState(&CpuMpData->CpuData[Index]);
    if (State != ApStateDisabled) {
      AnyEnabledAp = TRUE;
      // One enabled AP that isn't idle refuses the whole request; the procedure is not started on
      // the others.
      if (State != ApStateIdle) {
        return EFI_NOT_READY;
      }
    }
  }
  // With the BSP included, having no enabled AP is fine: the procedure runs on the BSP alone and
  // the first poll finds RunningCount at 0.
  if (!AnyEnabledAp && ExcludeBsp) {
    return EFI_NOT_STARTED;
  }

  CpuMpData->RunningCount = 0;
  // From here on RunningCount equals the number of Waiting flags set, and the poll loop depends on
  // that. With four processors, BSP 0 and AP 2 disabled, APs 1 and 3 wait and the count is 2.
  for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
    CPU_AP_DATA *Ap = &CpuMpData->CpuData[Index];
    Ap->Waiting = FALSE;
    if (Index != CpuMpData->BspIndex && GetApState(Ap) == ApStateIdle) {
      Ap->Waiting = TRUE;
      CpuMpData->RunningCount = CpuMpData->RunningCount + 1;
    }
  }
  CpuMpData->Procedure = Procedure;
  CpuMpData->ProcedureArgument = ProcedureArgument;
  CpuMpData->SingleThread = SingleThread;
  CpuMpData->FinishedCount = 0;
  // One limit covers the whole request, so in single-thread mode the APs share it rather than
  // getting it afresh in turn.
  CpuMpData->TimeLimit = TimeoutToTicks(TimeoutInMicroseconds, &CpuMpData->LastTimerValue);
  CpuMpData->ElapsedTicks = 0;

  UINTN Next = 0;
  // Single-thread mode wakes just the first AP. The others stay idle with Waiting set until the
  // poll loop reaches their turn.
  if (SingleThread) {
    if (NextWaitingAp(CpuMpData, &Next)) {
      (void)WakeUpAP(CpuMpData, FALSE, Next, Procedure, ProcedureArgument, FALSE);
    }
  } else if (CpuMpData->RunningCount != 0) {
    (void)WakeUpAP(CpuMpData, TRUE, 0, Procedure, ProcedureArgument, FALSE);
  }
  // The BSP takes its share after the wake-ups, so APs may be running the procedure at the same
  // time. The time limit isn't looked at until this call returns.
  if (!ExcludeBsp) {
    Procedure(ProcedureArgument);
  }

  // An AP that never took its start signal was disabled by the wake-up: it is not waited for,
  // and the request reports the time-out it would otherwise have run into. The polls PAUSE:
  // a machine whose time moves only when a processor waits would otherwise never time out.
  BOOLEAN Dropped = FALSE;
  for (;;) {
    for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
      CPU_AP_DATA *Ap = &CpuMpData->CpuData[Index];
      if (!Ap->Waiting) {
        continue;
      }
      CPU_STATE State = GetApState(Ap);
      // Other states mean the AP is still at work or, in single-thread mode, still queued and
      // idle.
      if (State != ApStateFinished && State != ApStateDisabled) {
        continue;
      }
      Dropped = Dropped || State == ApStateDisabled;
      // Count and flag fall together, and before NextWaitingAp is asked, so that it can't return
      // this AP again.
      CpuMpData->RunningCount = CpuMpData->RunningCount - 1;
      Ap->Waiting = FALSE;
      // Going back to idle makes the AP available to the next request; a disabled AP stays
      // disabled.
      if (State == ApStateFinished) {
        ChangeApState(Ap, ApStateIdle);
      }
      if (SingleThread && NextWaitingAp(CpuMpData, &Next)) {
        (void)WakeUpAP(CpuMpData, FALSE, Next, Procedure, ProcedureArgument, FALSE);
      }
    }
    // Completion is tested before the time limit, so a last AP that finishes just as time runs out
    // still counts as done.
    if (CpuMpData->RunningCount == 0) {
      return Dropped ? EFI_TIMEOUT : EFI_SUCCESS;
    }
    if (TimeoutElapsed(&CpuMpData->LastTimerValue, &CpuMpData->ElapsedTicks,
                       CpuMpData->TimeLimit)) {
      // In single-thread mode this also takes in the APs whose turn never came.
      for (UINT32 Index = 0; Index < CpuMpData->CpuCount; Index++) {
        if (CpuMpData->CpuData[Index].Waiting) {
          ResetApToIdle(Index);
          CpuMpData->CpuData[Index].Waiting = FALSE;
        }
      }
      return EFI_TIMEOUT;
    }
    CpuPause();
  }
}

// The single-AP counterpart of MpInitLibStartupAllCPUs. It keeps its timing in the AP's own record
// and leaves the shared request fields alone.
[[nodiscard]] EFI_STATUS MpInitLibStartupThisAP(EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                                UINTN TimeoutInMicroseconds,
                                                VOID *ProcedureArgument) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CallerIsBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  if (Procedure == nullptr || ProcessorNumber == CpuMpData->BspIndex) {
    return EFI_INVALID_PARAMETER;
  }
  CPU_AP_DATA *Ap = &CpuMpData->CpuData[ProcessorNumber];
  if (GetApState(Ap) == ApStateDisabled) {
    return EFI_INVALID_PARAMETER;
  }
  Ap->FinishedFlag = nullptr;
  Ap->TimeLimit = TimeoutToTicks(TimeoutInMicroseconds, &Ap->LastTimerValue);
  Ap->ElapsedTicks = 0;
  if (!WakeUpAP(CpuMpData, FALSE, ProcessorNumber, Procedure, ProcedureArgument, FALSE)) {
    return EFI_TIMEOUT;  // it never took the request, and is disabled now
  }
  for (;;) {
    // As above, finishing wins over the time limit when both hold in one pass.
    if (GetApState(Ap) == ApStateFinished) {
      ChangeApState(Ap, ApStateIdle);
      return EFI_SUCCESS;
    }
    if (TimeoutElapsed(&Ap->LastTimerValue, &Ap->ElapsedTicks, Ap->TimeLimit)) {
      ResetApToIdle(ProcessorNumber);
      return EFI_TIMEOUT;
    }
    CpuPause();
  }
}

[[nodiscard]] EFI_STATUS MpInitLibEnableDisableAP(UINTN ProcessorNumber, BOOLEAN EnableAP,
                                                  UINT32 *HealthFlag) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CallerIsBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber == CpuMpData->BspIndex) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  // Disabling only changes the recorded state, while enabling puts the AP through a reset to idle.
  if (!EnableAP) {
    ChangeApState(&CpuMpData->CpuData[ProcessorNumber], ApStateDisabled);
  } else {
    ResetApToIdle(ProcessorNumber);
  }
  // A null HealthFlag leaves the recorded health as it was. Otherwise only the health bit counts,
  // and it shows up in StatusFlag on the next information request.
  if (HealthFlag != nullptr) {
    CpuMpData->CpuData[ProcessorNumber].Healthy = (*HealthFlag & PROCESSOR_HEALTH_STATUS_BIT) != 0;
  }
  return EFI_SUCCESS;
}

// The call begins on the old BSP and returns on the new one: the exchange lets the target carry on
// in this function, with the locals set before it.
[[nodiscard]] EFI_STATUS MpInitLibSwitchBSP(UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  CPU_MP_DATA *CpuMpData = GetCpuMpData();
  if (!CallerIsBsp(CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }
  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }
  CPU_AP_DATA *Target = &CpuMpData->CpuData[ProcessorNumber];
  CPU_STATE TargetState = GetApState(Target);
  if (TargetState == ApStateDisabled || ProcessorNumber == CpuMpData->BspIndex) {
    return EFI_INVALID_PARAMETER;
  }
  if (TargetState == ApStateBusy) {
    return EFI_NOT_READY;
  }

  // Read before the timer is masked, since the mask bit would no longer tell whether the timer had
  // been in use.
  UINT32 TimerLvt = ReadLocalApicReg(kApicTimerLvt);
  MaskApicTimer();
  BOOLEAN InterruptState = DisableInterruptsAndSave();
  MaskLintEntries();

  // Both records start from idle before the target wakes, so states left by an earlier switch
  // can't be mistaken for this one's.
  CpuMpData->BspRoleInfo.State = CPU_ROLE_STATE_IDLE;
  CpuMpData->ApRoleInfo.State = CPU_ROLE_STATE_IDLE;
  CpuMpData->RoleSwitchActive = TRUE;
  CpuMpData->NewBspIndex = ProcessorNumber;
  UINTN OldBspIndex = CpuMpData->BspIndex;
  // The MSR belongs to each processor, so the old BSP must clear its own flag before the exchange;
  // afterwards this code runs elsewhere.
  WriteMsr64(MSR_IA32_APIC_BASE, ReadMsr64(MSR_IA32_APIC_BASE) & ~kApicBaseBsp);

  (void)WakeUpAP(CpuMpData, FALSE, ProcessorNumber, FutureBspProcedure, CpuMpData, FALSE);
  ExchangeProcessorRole(&CpuMpData->BspRoleInfo, &CpuMpData->ApRoleInfo);

  // Here runs the new BSP.
  WriteMsr64(MSR_IA32_APIC_BASE, ReadMsr64(MSR_IA32_APIC_BASE) | kApicBaseBsp);
  SetVirtualWireMode();
  CPU_AP_DATA *OldBsp = &CpuMpData->CpuData[OldBspIndex];
  // The old BSP comes out of FutureBspProcedure as an AP and must reach finished first; setting
  // its final state earlier could be overwritten.
  while (GetApState(OldBsp) != ApStateFinished) {
    CpuPause();
  }
  CpuMpData->RoleSwitchActive = FALSE;
  ChangeApState(OldBsp, EnableOldBSP ? ApStateIdle : ApStateDisabled);
  // From here CallerIsBsp accepts the new processor and refuses the old one.
  CpuMpData->BspIndex = (UINT32)ProcessorNumber;

  RestoreInterruptState(InterruptState);
  // The timer is unmasked only if it was so at the start, and only the mask bit of the new BSP's
  // register changes.
  if ((TimerLvt & kApicLvtMask) == 0) {
    WriteLocalApicReg(kApicTimerLvt, ReadLocalApicReg(kApicTimerLvt) & ~kApicLvtMask);
  }
  return EFI_SUCCESS;
}
