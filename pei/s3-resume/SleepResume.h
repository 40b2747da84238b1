// SleepResumeModule: the way back from S3. Its PPI restores what the previous boot saved in the
// lock boxes, runs the boot script executor and enters the operating system's waking vector.
#pragma once

#include "Pi/PeiServices.h"
#include "Ppi/S3Resume2.h"
#include "images/FileGuids.h"  // the module's file name, from images/CMakeLists.txt

// The lock boxes the previous boot filled.
inline constexpr EFI_GUID gS3AcpiVariableGuid = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};
inline constexpr EFI_GUID gAcpiS3ContextGuid = {
    0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
inline constexpr EFI_GUID gBootScriptExecutorVariableGuid = {
    0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}};
inline constexpr EFI_GUID gBootScriptExecutorContextGuid = {
    0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}};
// Signals without an interface.
inline constexpr EFI_GUID gEndOfS3ResumeGuid = {
    0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};
inline constexpr EFI_GUID gS3SmmInitDonePpiGuid = {
    0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};

// The part of the saved ACPI S3 context read here.
struct ACPI_S3_CONTEXT {
  EFI_PHYSICAL_ADDRESS AcpiFacsTable;
  EFI_PHYSICAL_ADDRESS IdtrProfile;
  EFI_PHYSICAL_ADDRESS S3NvsPageTableAddress;
  EFI_PHYSICAL_ADDRESS BootScriptStackBase;
  UINT64 BootScriptStackSize;
  EFI_PHYSICAL_ADDRESS S3DebugBufferAddress;
};
static_assert(sizeof(ACPI_S3_CONTEXT) == 48);
static_assert(offsetof(ACPI_S3_CONTEXT, BootScriptStackBase) == 24);
static_assert(offsetof(ACPI_S3_CONTEXT, S3DebugBufferAddress) == 40);

struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  UINT64 BootScriptExecutorEntrypoint;
};
static_assert(sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE) == 8);

// Handed to the executor: where it returns to, and what it leaves there.
struct __attribute__((packed)) PEI_S3_RESUME_STATE {
  UINT16 ReturnCs;
  UINT64 ReturnStatus;  // written by the executor; not 0 when the boot script failed
  EFI_PHYSICAL_ADDRESS ReturnEntryPoint;
  EFI_PHYSICAL_ADDRESS ReturnStackPointer;
  EFI_PHYSICAL_ADDRESS AsmTransferControl;  // written by the executor: the 16-bit wake
  UINT16 IdtrLimit;
  UINT64 IdtrBase;
};
static_assert(sizeof(PEI_S3_RESUME_STATE) == 44);
static_assert(offsetof(PEI_S3_RESUME_STATE, ReturnStatus) == 2);
static_assert(offsetof(PEI_S3_RESUME_STATE, ReturnEntryPoint) == 10);
static_assert(offsetof(PEI_S3_RESUME_STATE, ReturnStackPointer) == 18);
static_assert(offsetof(PEI_S3_RESUME_STATE, AsmTransferControl) == 26);
static_assert(offsetof(PEI_S3_RESUME_STATE, IdtrLimit) == 34);
static_assert(offsetof(PEI_S3_RESUME_STATE, IdtrBase) == 36);

// The executor's 16-bit transfer: (waking vector, 0).
using S3_TRANSFER_CONTROL = VOID(EFIAPI *)(UINT64 WakingVector, UINT64 Zero);

// The module's GDT selectors.
inline constexpr UINT16 S3_CODE32_SELECTOR = 0x10;
inline constexpr UINT16 S3_DATA32_SELECTOR = 0x18;
inline constexpr UINT16 S3_CODE64_SELECTOR = 0x38;
inline constexpr UINTN S3_GDT_ENTRY_COUNT = 9;
extern const UINT64 mGdtEntries[S3_GDT_ENTRY_COUNT];

// Status code values of the resume.
inline constexpr UINT32 S3_BOOT_SCRIPT_PROGRESS = 0x03031005;
inline constexpr UINT32 S3_OS_WAKE_PROGRESS = 0x03031006;
inline constexpr UINT32 S3_BOOT_SCRIPT_ERROR = 0x03031003;
inline constexpr UINT32 S3_OS_WAKE_ERROR = 0x03031004;
inline constexpr UINT32 S3_RESUME_FAILED = 0x03031005;

IMAGE_ENTRY EFI_STATUS EFIAPI SleepResumeModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                     CONST EFI_PEI_SERVICES **PeiServices);
[[nodiscard]] EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This);
VOID S3ResumeExecuteBootScript(ACPI_S3_CONTEXT *AcpiS3Context,
                               BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable);
VOID EFIAPI S3ResumeBootOs(VOID *AcpiS3Context, VOID *PeiS3ResumeState);
VOID SignalToSmmByCommunication(const EFI_GUID *Guid);
