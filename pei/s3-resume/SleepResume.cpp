// SleepResumeModule: its entry, the S3 resume PPI, the hand-off to the boot script executor and
// the way from the executor's return to the operating system's waking vector.
#include "pei/s3-resume/SleepResume.h"

#include "IndustryStandard/AcpiFacs.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/MmCommunication.h"
#include "Protocol/StatusCode.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/ReportStatusCodeLib.h"
#include "pei/s3-resume/ModeSwitch.h"
#include "pei/s3-resume/ResumeMemory.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/SwitchStack.h"
#include "support/base/debug/AssertFalse.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/vm/AcpiTimer.h"
#include "support/vm/LockBox.h"

// Flat 32-bit code and data, 16-bit code and data, 64-bit code; the rest empty.
const UINT64 mGdtEntries[S3_GDT_ENTRY_COUNT] = {0,
                                                0,
                                                0x00CF9B000000FFFF,
                                                0x00CF93000000FFFF,
                                                0,
                                                0x008F9B000000FFFF,
                                                0x008F93000000FFFF,
                                                0x00AF9B000000FFFF,
                                                0};
// Nine descriptors of 8 bytes take 72 bytes, and a GDT limit is the offset of the last byte, 71 or
// 0x47. A selector is the entry's index times 8 (0x10 is entry 2, 0x18 entry 3, 0x38 entry 7), so
// moving an entry means changing the S3_ selectors with it.
static_assert(sizeof(mGdtEntries) - 1 == 0x47);

namespace {

// The type matters as much as the value: S3_RESUME_FAILED and S3_BOOT_SCRIPT_PROGRESS are both
// 0x03031005, and only the error type tells a refusal from progress.
constexpr EFI_STATUS_CODE_TYPE kMajorError = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
constexpr EFI_STATUS_CODE_TYPE kMinorError = EFI_ERROR_CODE | EFI_ERROR_MINOR;
constexpr UINTN kOsStackSize = 128;
constexpr UINTN kStackAlignment = 16;
constexpr UINT8 kFacsVersionWithOspmFlags = 2;

EFI_PEI_S3_RESUME2_PPI mS3ResumePpi = {S3RestoreConfig2};

// Each descriptor below is a list of its own; without the terminate flag the PPI services would
// read on past it.
constexpr UINTN kSingleEntryPpi =
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
EFI_PEI_PPI_DESCRIPTOR mPpiList = {kSingleEntryPpi, (EFI_GUID *)&gEfiPeiS3Resume2PpiGuid,
                                   &mS3ResumePpi};
// No interface goes with it: the installation itself is the signal to whoever waits for this GUID.
EFI_PEI_PPI_DESCRIPTOR mPpiListEndOfPeiTable = {kSingleEntryPpi,
                                                (EFI_GUID *)&gEfiEndOfPeiSignalPpiGuid, nullptr};
EFI_PEI_PPI_DESCRIPTOR mPpiListEndOfS3ResumeTable = {kSingleEntryPpi,
                                                     (EFI_GUID *)&gEndOfS3ResumeGuid, nullptr};

VOID Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  (VOID) ReportPeiStatusCode(Type, Value);
}

// The FACS when its 64 bytes lie in RAM; nullptr for none (a refusal is logged).
const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *FacsOf(const ACPI_S3_CONTEXT *AcpiS3Context) {
  UINT64 Address = AcpiS3Context->AcpiFacsTable;
  // The test for 0 comes first, so a context that names no FACS gives nullptr without a logged
  // refusal.
  if (Address == 0 ||
      !IsResumeRangeUsable("FACS", Address, sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE),
                           ResumeAccess::Read)) {
    return nullptr;
  }
  return (const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *)(UINTN)Address;
}

[[noreturn]] VOID FailOsWake() {
  Report(kMajorError, S3_OS_WAKE_ERROR);
  SpinForever();
  __builtin_unreachable();
}

// What the executor runs with, where it lies now: the context and the executor variable are
// read, the executor's stack is written. Checked again once every box is back in place.
BOOLEAN ResumeRecordsUsable(const ACPI_S3_CONTEXT *AcpiS3Context,
                            const BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  // The order counts: the third check reads the stack's base and size through AcpiS3Context, which
  // the first one has to have found in RAM.
  return IsResumeRangeUsable("ACPI S3 context", (UINT64)(UINTN)AcpiS3Context,
                             sizeof(ACPI_S3_CONTEXT), ResumeAccess::Read) &&
         IsResumeRangeUsable("boot script executor variable",
                             (UINT64)(UINTN)EfiBootScriptExecutorVariable,
                             sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE), ResumeAccess::Read) &&
         IsResumeRangeUsable("boot script stack", AcpiS3Context->BootScriptStackBase,
                             AcpiS3Context->BootScriptStackSize, ResumeAccess::Write);
}

[[nodiscard]] EFI_STATUS RefuseResume() {
  Report(kMajorError, S3_RESUME_FAILED);
  return EFI_SECURITY_VIOLATION;
}

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI SleepResumeModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                     CONST EFI_PEI_SERVICES **PeiServices) {
  AcpiTimerLibConstructor();
  LockBoxStorageInitialize();
  // Comes after the lock-box setup, since from here on a caller can find the PPI and enter
  // S3RestoreConfig2, which goes straight to that storage.
  EFI_STATUS Status = PeiServicesInstallPpi(&mPpiList);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// Checks the lock boxes, restores the records the executor needs, checks those, restores the other
// boxes and checks the records again before handing over. A resume that works does not return from
// here; every return value is a failure.
EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This) {
  DEBUG((DEBUG_LEVEL_INFO, "Enter S3 PEIM\r\n"));
  // Nothing of the storage is read or written before every entry has passed.
  if (!VerifyLockBoxStorage()) {
    return RefuseResume();
  }

  UINT64 ContextAddress = 0;
  UINTN Size = sizeof(ContextAddress);
  // This box holds just the address of the context, so it is restored into a local variable; the
  // context itself comes from the next box.
  EFI_STATUS Status = RestoreLockBox(&gS3AcpiVariableGuid, &ContextAddress, &Size);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a buffer the box goes back to the place it was saved from. That has to happen before
  // anything is read through ContextAddress.
  Status = RestoreLockBox(&gAcpiS3ContextGuid, nullptr, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *AcpiS3Context = (ACPI_S3_CONTEXT *)(UINTN)ContextAddress;
  // clang-format off
  ASSERT(AcpiS3Context != ((void *) 0));
  // clang-format on
  if (AcpiS3Context == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT64 VariableAddress = 0;
  // RestoreLockBox takes the size by address and may have changed it, so it is set again for the
  // second variable.
  Size = sizeof(VariableAddress);
  Status = RestoreLockBox(&gBootScriptExecutorVariableGuid, &VariableAddress, &Size);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RestoreLockBox(&gBootScriptExecutorContextGuid, nullptr, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *EfiBootScriptExecutorVariable = (BOOT_SCRIPT_EXECUTOR_VARIABLE *)(UINTN)VariableAddress;
  // clang-format off
  ASSERT(EfiBootScriptExecutorVariable != ((void *) 0));
  // clang-format on
  if (EfiBootScriptExecutorVariable == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Up to here the two addresses are just numbers out of lock boxes; they are checked before the
  // first read through them, which FacsOf makes.
  if (!ResumeRecordsUsable(AcpiS3Context, EfiBootScriptExecutorVariable)) {
    return RefuseResume();
  }

  // Serves the log alone: a missing FACS prints as 0 and does not stop the resume here.
  // S3ResumeBootOs looks it up again and decides.
  const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *Facs = FacsOf(AcpiS3Context);
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context = %x\n", AcpiS3Context));
  DEBUG(
      (DEBUG_LEVEL_INFO, "Waking Vector = %x\n", Facs == nullptr ? 0 : Facs->FirmwareWakingVector));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->AcpiFacsTable = %x\n", AcpiS3Context->AcpiFacsTable));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->IdtrProfile = %x\n", AcpiS3Context->IdtrProfile));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n",
         AcpiS3Context->S3NvsPageTableAddress));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n",
         AcpiS3Context->S3DebugBufferAddress));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->BootScriptStackBase = %x\n",
         AcpiS3Context->BootScriptStackBase));
  DEBUG((DEBUG_LEVEL_INFO, "AcpiS3Context->BootScriptStackSize = %x\n",
         AcpiS3Context->BootScriptStackSize));
  DEBUG((DEBUG_LEVEL_INFO, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
         EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint));

  Status = RestoreAllLockBoxInPlace();
  // The restore may have rewritten the context, and with it the stack's base and size, so the
  // earlier answer no longer counts.
  if (EFI_ERROR(Status) || !ResumeRecordsUsable(AcpiS3Context, EfiBootScriptExecutorVariable)) {
    return RefuseResume();
  }

  // A resume through SMM needs a 32-bit build of this module.
  if (PeiGetFirstGuidHob(&gS3AcpiVariableGuid) != nullptr) {
    Report(kMajorError, S3_RESUME_FAILED);
    // clang-format off
    ASSERT(sizeof (UINTN) == sizeof (UINT32));
    // clang-format on
    return EFI_UNSUPPORTED;
  }

  // Returns only when the state for the executor could not be allocated, hence the status below.
  S3ResumeExecuteBootScript(AcpiS3Context, EfiBootScriptExecutorVariable);
  return EFI_OUT_OF_RESOURCES;
}

// Loads the module's GDT, records in a PEI_S3_RESUME_STATE how to come back, and enters the
// executor on its own stack. The way back leads into S3ResumeBootOs, not to the line after
// SwitchStack.
VOID S3ResumeExecuteBootScript(ACPI_S3_CONTEXT *AcpiS3Context,
                               BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  DEBUG((DEBUG_LEVEL_INFO, "S3ResumeExecuteBootScript()\n"));
  // The executor comes back on this frame: its stack pointer is the one handed over below.
  alignas(kStackAlignment) UINT8 ReturnFrame[kStackAlignment];

  // Interrupts stay off while the table and the data selectors disagree. CS is not reloaded here;
  // on the real processor the far returns in EnterWakingVector64 and EnterWakingVector32 take it
  // from this table.
  BOOLEAN Interrupts = DisableInterruptsAndSave();
  DESCRIPTOR_TABLE_REGISTER Gdtr = {UINT16(sizeof(mGdtEntries) - 1), (UINTN)mGdtEntries};
  WriteGdtr(&Gdtr);
  LoadDataSegments(S3_DATA32_SELECTOR);
  RestoreInterruptState(Interrupts);

  // Zeroed, so that an executor that writes neither leaves success and no transfer routine.
  auto *PeiS3ResumeState = (PEI_S3_RESUME_STATE *)PeiAllocateZeroPool(sizeof(PEI_S3_RESUME_STATE));
  if (PeiS3ResumeState == nullptr) {
    Report(kMajorError, S3_RESUME_FAILED);
    ASSERT_FALSE();
    return;
  }
  DEBUG((DEBUG_LEVEL_INFO, "PeiS3ResumeState - %x\r\n", PeiS3ResumeState));
  PeiS3ResumeState->ReturnCs = S3_CODE32_SELECTOR;
  PeiS3ResumeState->ReturnEntryPoint = (EFI_PHYSICAL_ADDRESS)(UINTN)S3ResumeBootOs;
  // The stack for S3ResumeBootOs starts at the low end of ReturnFrame and grows down, so what lies
  // below in this frame may be overwritten. The state it reads is in the pool, out of reach of
  // that.
  PeiS3ResumeState->ReturnStackPointer = (EFI_PHYSICAL_ADDRESS)(UINTN)ReturnFrame;
  DESCRIPTOR_TABLE_REGISTER Idtr;
  // Saved because the executor may load an IDT of its own; S3ResumeBootOs puts this one back.
  ReadIdtr(&Idtr);
  PeiS3ResumeState->IdtrLimit = Idtr.Limit;
  PeiS3ResumeState->IdtrBase = Idtr.Base;

  Report(EFI_PROGRESS_CODE, S3_BOOT_SCRIPT_PROGRESS);
  DEBUG((DEBUG_LEVEL_INFO, "transfer control to Standalone Boot Script Executor\r\n"));
  // Rounded down, so the top stays inside the range that was checked: base 0x7F000000 with size
  // 0x8008 gives 0x7F008008, then 0x7F008000. The sum cannot wrap, as ResumeRecordsUsable refuses
  // a range that does.
  UINT64 StackTop = (AcpiS3Context->BootScriptStackBase + AcpiS3Context->BootScriptStackSize) &
                    ~(UINT64)(kStackAlignment - 1);
  // The context and the state are the executor's two arguments; S3ResumeBootOs expects the same
  // two in the same order.
  SwitchStack(
      (SWITCH_STACK_ENTRY_POINT)(UINTN)EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint,
      AcpiS3Context, PeiS3ResumeState, (VOID *)(UINTN)StackTop);
  SpinForever();
}

// Runs once the executor is done: restores the IDT, signals the end of PEI, validates the FACS,
// signals the end of the resume and jumps to the waking vector. It has no caller to return to, so
// every failure ends in FailOsWake.
VOID EFIAPI S3ResumeBootOs(VOID *Context1, VOID *Context2) {
  auto *AcpiS3Context = (ACPI_S3_CONTEXT *)Context1;
  auto *PeiS3ResumeState = (PEI_S3_RESUME_STATE *)Context2;
  // The PEI services pointer below the IDT comes back with it.
  DESCRIPTOR_TABLE_REGISTER Idtr = {PeiS3ResumeState->IdtrLimit, (UINTN)PeiS3ResumeState->IdtrBase};
  // Has to precede the first PEI service call below, which finds the services through that
  // pointer.
  WriteIdtr(&Idtr);
  // A failed boot script is reported as a minor error and the wake goes on.
  if (PeiS3ResumeState->ReturnStatus != 0) {
    Report(kMinorError, S3_BOOT_SCRIPT_ERROR);
  }
  EFI_STATUS Status = PeiServicesInstallPpi(&mPpiListEndOfPeiTable);
  ASSERT_EFI_ERROR(Status);

  const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *Facs = FacsOf(AcpiS3Context);
  // One vector of the two is enough. The null test stands first because the other tests read
  // through Facs.
  if (Facs == nullptr || Facs->Signature != EFI_ACPI_FACS_SIGNATURE ||
      (Facs->FirmwareWakingVector == 0 && Facs->XFirmwareWakingVector == 0)) {
    FailOsWake();
  }

  // Sent only after the FACS has passed, so listeners do not hear of a finished resume that has no
  // vector to go to.
  Status = PeiServicesInstallPpi(&mPpiListEndOfS3ResumeTable);
  ASSERT_EFI_ERROR(Status);
  DEBUG((DEBUG_LEVEL_INFO, "Signal EndOfS3Resume\n"));
  SignalToSmmByCommunication(&gEndOfS3ResumeGuid);
  Report(EFI_PROGRESS_CODE, S3_OS_WAKE_PROGRESS);

  // The extended vector wins when both are set; the 16-bit one is used only when it is 0.
  if (Facs->XFirmwareWakingVector != 0) {
    alignas(kStackAlignment) UINT8 OsStack[kOsStackSize];
    DEBUG((DEBUG_LEVEL_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs", OsStack,
           kOsStackSize));
    // The stack grows down from the end of the array; 128 is a multiple of 16, so the top is as
    // aligned as the base.
    UINT64 StackTop = (UINT64)(UINTN)(OsStack + kOsStackSize);
    // A 64-bit wake needs the firmware's support flag and the system's request together, in a FACS
    // of exactly version 2. Otherwise the same vector is entered in 32-bit mode.
    if (Facs->Version == kFacsVersionWithOspmFlags &&
        (Facs->Flags & EFI_ACPI_FACS_64BIT_WAKE_SUPPORTED_F) != 0 &&
        (Facs->OspmFlags & EFI_ACPI_OSPM_64BIT_WAKE_F) != 0) {
      DEBUG((DEBUG_LEVEL_INFO, "Transfer to 64bit OS waking vector - %x\r\n",
             Facs->XFirmwareWakingVector));
      EnterWakingVector64(Facs->XFirmwareWakingVector, StackTop);
    } else if (Facs->XFirmwareWakingVector > 0xFFFFFFFF) {
      // The cast to UINT32 below would cut such an address: 0x100001000 would become 0x1000.
      // Nothing is entered, and control falls through to FailOsWake.
      DEBUG((DEBUG_LEVEL_ERROR, "32bit OS waking vector %Lx lies above 4 GiB\n",
             Facs->XFirmwareWakingVector));
    } else {
      DEBUG((DEBUG_LEVEL_INFO, "Transfer to 32bit OS waking vector - %x\r\n",
             Facs->XFirmwareWakingVector));
      EnterWakingVector32(UINT32(Facs->XFirmwareWakingVector), StackTop);
    }
  } else {
    DEBUG((DEBUG_LEVEL_INFO, "Transfer to 16bit OS waking vector - %x\r\n",
           Facs->FirmwareWakingVector));
    // The executor leaves its transfer routine here; without one there is nothing to call.
    auto Transfer = (S3_TRANSFER_CONTROL)(UINTN)PeiS3ResumeState->AsmTransferControl;
    if (Transfer != nullptr) {
      // Should the routine return, control also ends in FailOsWake.
      Transfer(Facs->FirmwareWakingVector, 0);
    } else {
      DEBUG((DEBUG_LEVEL_ERROR, "The boot script executor left no 16bit transfer routine\n"));
    }
  }
  FailOsWake();
}

// Sends a message of a header and no data: the GUID is all it says. Failures are logged and not
// passed on, so a machine without the communication PPI still wakes.
VOID SignalToSmmByCommunication(const EFI_GUID *Guid) {
  DEBUG((DEBUG_LEVEL_INFO, "Signal %g to SMM - Enter\n", Guid));
  EFI_MM_COMMUNICATE_HEADER Header;
  CopyGuid(&Header.HeaderGuid, Guid);
  Header.MessageLength = 0;
  // Passed by address, as Communicate may write a size back.
  UINTN CommSize = sizeof(Header);
  EFI_PEI_MM_COMMUNICATION_PPI *Communication = nullptr;
  EFI_STATUS Status =
      PeiServicesLocatePpi(&gEfiPeiMmCommunicationPpiGuid, 0, nullptr, (VOID **)&Communication);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "Locate Smm Communicate Ppi failed (%r)!\n", Status));
    return;
  }
  Status = Communication->Communicate(Communication, &Header, &CommSize);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "SmmCommunicationPpi->Communicate return failure (%r)!\n", Status));
  }
  DEBUG((DEBUG_LEVEL_INFO, "Signal %g to SMM - Exit (%r)\n", Guid, Status));
}
