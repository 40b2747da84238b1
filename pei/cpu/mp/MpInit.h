// MP initialisation: the central record every processor shares, the per-processor records, the
// set-up that wakes and counts the APs, and the wake-up that hands an AP a procedure.
#pragma once

#include "Base.h"
#include "Pi/PeiServices.h"
#include "Ppi/MpServices.h"
#include "pei/cpu/ap-startup/ApStartup.h"
#include "pei/cpu/mtrr/MtrrLib.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/vm/SpinLock.h"

// One processor's identity and stack; read by the start-up code, so the layout is fixed.
struct __attribute__((packed)) CPU_INFO_IN_HOB {
  UINT32 InitialApicId;
  UINT32 ApicId;
  UINT32 Health;  // the BIST value
  UINT64 ApTopOfStack;
};
static_assert(sizeof(CPU_INFO_IN_HOB) == 20);
static_assert(offsetof(CPU_INFO_IN_HOB, InitialApicId) == 0);
static_assert(offsetof(CPU_INFO_IN_HOB, ApicId) == 4);
static_assert(offsetof(CPU_INFO_IN_HOB, Health) == 8);
static_assert(offsetof(CPU_INFO_IN_HOB, ApTopOfStack) == 12);
static_assert(sizeof(CPU_INFO_IN_HOB) == AP_CPU_INFO_ENTRY_SIZE);
static_assert(offsetof(CPU_INFO_IN_HOB, InitialApicId) == AP_CPU_INFO_INITIAL_APIC_ID);
static_assert(offsetof(CPU_INFO_IN_HOB, ApTopOfStack) == AP_CPU_INFO_TOP_OF_STACK);

// The register state an AP takes over from the BSP, or keeps across wake-ups.
struct CPU_SAVED_REGISTERS {
  UINTN Cr0;
  UINTN Cr3;
  UINTN Cr4;
  UINTN Dr0;
  UINTN Dr1;
  UINTN Dr2;
  UINTN Dr3;
  UINTN Dr6;
  UINTN Dr7;
  DESCRIPTOR_TABLE_REGISTER Gdtr;
  DESCRIPTOR_TABLE_REGISTER Idtr;
  UINT16 Tr;
};
static_assert(offsetof(CPU_SAVED_REGISTERS, Gdtr) == 72);
static_assert(offsetof(CPU_SAVED_REGISTERS, Tr) == 92);

enum CPU_STATE : UINT32 {
  ApStateIdle = 0,
  ApStateReady = 1,
  ApStateBusy = 2,
  ApStateFinished = 3,
  ApStateDisabled = 4
};

enum AP_INIT_STATE : UINT32 { ApInitConfig = 1, ApInitRestart = 2, ApInitComplete = 3 };
static_assert(ApInitConfig == AP_INIT_FLAG_COUNTING);

// The AP reset hold of an SEV-ES guest; the only loop mode here is the HLT loop.
inline constexpr UINT8 ApInHltLoop = 1;

inline constexpr UINTN MP_AP_STACK_SIZE = 0x8000;
static_assert(MP_AP_STACK_SIZE == AP_STACK_SIZE);

struct CPU_AP_DATA {
  SPIN_LOCK_WORD ApLock;
  volatile UINT32 *StartSignal;
  volatile EFI_AP_PROCEDURE Procedure;
  VOID *volatile ProcedureArgument;
  volatile BOOLEAN Healthy;
  volatile CPU_STATE State;
  CPU_SAVED_REGISTERS SavedRegisters;
  volatile BOOLEAN Waiting;
  BOOLEAN *FinishedFlag;
  UINT64 TimeLimit;
  UINT64 LastTimerValue;
  UINT64 ElapsedTicks;
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
  UINTN MicrocodePatch;
};

struct CPU_MP_DATA {
  UINT64 CpuInfoInHob;  // CPU_INFO_IN_HOB[CpuCount]
  volatile UINT32 CpuCount;
  volatile UINT32 BspIndex;
  SPIN_LOCK_WORD MpLock;
  UINTN StackBase;
  UINTN ApStackSize;
  AP_STARTUP_CODE_MAP AddressMap;
  UINTN WakeupBuffer;
  UINTN SavedLowMemory;
  UINTN SavedLowMemorySize;
  volatile UINT32 FinishedCount;
  volatile UINT32 RunningCount;
  BOOLEAN SingleThread;
  volatile EFI_AP_PROCEDURE Procedure;
  VOID *volatile ProcedureArgument;
  UINT64 TimeLimit;
  UINT64 LastTimerValue;
  UINT64 ElapsedTicks;
  volatile UINT32 InitFlag;
  volatile BOOLEAN RoleSwitchActive;
  volatile UINTN NewBspIndex;
  CPU_EXCHANGE_ROLE_INFO BspRoleInfo;
  CPU_EXCHANGE_ROLE_INFO ApRoleInfo;
  MTRR_SNAPSHOT MtrrSettings;
  UINT8 ApLoopMode;
  CPU_AP_DATA *CpuData;  // CPU_AP_DATA[CpuCount]
  volatile AP_EXCHANGE_INFO *ExchangeInfo;
  UINT32 ApTimerInitCount;
  UINTN DivideValue;
  UINT8 ApTimerVector;
  BOOLEAN ApTimerPeriodic;
  UINT64 MicrocodeBase;
  UINT64 MicrocodeSize;
  BOOLEAN UseInitSipiSipi;
  BOOLEAN SevEsActive;
  UINTN SevEsResetStackTop;
  struct CPU_MP_DATA *NewCpuMpData;
  UINT64 GhcbBase;
  // Processors past the maximum arrived in the counting wake-up and park in the start-up code;
  // later wake-ups then name each AP, so no parked one runs in the buffer again.
  BOOLEAN ApsParked;
  // The buffer was left in place after the count; SavedLowMemory still holds what it covers.
  BOOLEAN WakeupBufferHeld;
};
static_assert(offsetof(CPU_MP_DATA, CpuInfoInHob) == 0);
static_assert(offsetof(CPU_MP_DATA, CpuCount) == AP_MP_DATA_CPU_COUNT);

// Where the wake-up buffer stands before the first wake-up chooses it, and when none was found.
inline constexpr UINTN MP_WAKEUP_BUFFER_NONE = ~(UINTN)0;

// Configuration-database tokens read here (set by the platform module).
inline constexpr UINTN MP_TOKEN_GHCB_BASE = 3;
inline constexpr UINTN MP_TOKEN_BOOT_CPU_COUNT = 9;
inline constexpr UINTN MP_TOKEN_MAX_CPU_COUNT = 10;
inline constexpr UINTN MP_TOKEN_SEV_ES_ACTIVE = 11;

inline constexpr EFI_GUID gEfiPeiS3SmmInitDonePpiGuid = {
    0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};

// Set-up, once, from the processor start-up module.
[[nodiscard]] EFI_STATUS MpInitLibSetUp();
CPU_MP_DATA *GetCpuMpData();

// TRUE when every AP asked for took its start signal (an AP that did not is disabled); FALSE
// also when there is no wake-up buffer below 1 MB, and then no AP is started.
BOOLEAN WakeUpAP(CPU_MP_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber,
                 EFI_AP_PROCEDURE Procedure, VOID *ProcedureArgument, BOOLEAN WakeUpDisabledAps);
// What the start-up code calls on every AP at every wake-up; never returns.
VOID EFIAPI ApWakeupFunction(AP_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex);

VOID TimedWaitForApFinish(CPU_MP_DATA *CpuMpData, UINT32 FinishedApLimit,
                          UINT32 TimeLimitMicroseconds);
UINT64 TimeoutToTicks(UINTN Microseconds, UINT64 *LastTimerValue);
BOOLEAN TimeoutElapsed(UINT64 *LastTimerValue, UINT64 *ElapsedTicks, UINT64 TimeLimit);
VOID ChangeApState(CPU_AP_DATA *ApData, CPU_STATE State);
CPU_STATE GetApState(CPU_AP_DATA *ApData);
VOID ResetApToIdle(UINTN ProcessorNumber);
VOID InitializeApEntry(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber, UINT32 Bist,
                       UINT64 TopOfStack);
[[nodiscard]] EFI_STATUS GetProcessorIndex(CPU_MP_DATA *CpuMpData, UINTN *ProcessorNumber);
VOID SaveCpuRegisters(CPU_SAVED_REGISTERS *Registers);
VOID RestoreCpuRegisters(const CPU_SAVED_REGISTERS *Registers, BOOLEAN RestoreDebugRegisters);
UINTN GetWakeupBufferSize(const AP_STARTUP_CODE_MAP *AddressMap);
VOID EFIAPI EnableX2ApicOnAp(VOID *Argument);
VOID EFIAPI ApSyncMicrocodeAndMtrrs(VOID *CpuMpData);
[[nodiscard]] EFI_STATUS EFIAPI MpInitOnS3SmmInitDone(EFI_PEI_SERVICES **PeiServices,
                                                      EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                      VOID *Ppi);
VOID WriteSevEsJumpStub(UINTN WakeupBuffer);

// The workers of the MP services PPIs.
[[nodiscard]] EFI_STATUS MpInitLibWhoAmI(UINTN *ProcessorNumber);
[[nodiscard]] EFI_STATUS MpInitLibGetNumberOfProcessors(UINTN *NumberOfProcessors,
                                                        UINTN *NumberOfEnabledProcessors);
[[nodiscard]] EFI_STATUS MpInitLibGetProcessorInfo(UINTN ProcessorNumber,
                                                   EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer,
                                                   UINT32 *HealthData);
[[nodiscard]] EFI_STATUS MpInitLibStartupAllCPUs(EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                 BOOLEAN ExcludeBsp, UINTN TimeoutInMicroseconds,
                                                 VOID *ProcedureArgument);
[[nodiscard]] EFI_STATUS MpInitLibStartupThisAP(EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                                UINTN TimeoutInMicroseconds,
                                                VOID *ProcedureArgument);
[[nodiscard]] EFI_STATUS MpInitLibEnableDisableAP(UINTN ProcessorNumber, BOOLEAN EnableAP,
                                                  UINT32 *HealthFlag);
[[nodiscard]] EFI_STATUS MpInitLibSwitchBSP(UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
