// The DXE-loader stand-in of the QEMU S3 test: on a normal boot it plays the previous boot (the
// lock boxes, a FACS, a boot script executor and the OS waking vectors in RAM) and puts the
// machine to sleep through the chipset's PM1 control register; on the S3 boot that the wake
// starts it resumes through the S3 resume PPI. The waking vectors check the mode they are
// entered in and end QEMU through isa-debug-exit with what they found.
#include "IndustryStandard/AcpiFacs.h"
#include "Pi/BootMode.h"
#include "Ppi/DxeIpl.h"
#include "Ppi/S3Resume2.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/s3-resume/SleepResume.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/vm/AcpiTimer.h"
#include "support/vm/FwCfg.h"
#include "support/vm/LockBox.h"

// The waking vectors, copied below 1 MiB. Each ends QEMU with its verdict: 0x10 (32-bit:
// CS 0x10, paging off) or 0x20 (64-bit: CS 0x38, long mode active), one more when wrong.
__asm__(
    ".section .rdata,\"dr\"\n"
    ".globl KestWake32Start\n"
    ".globl KestWake32End\n"
    ".globl KestWake64Start\n"
    ".globl KestWake64End\n"
    "KestWake32Start:\n"
    ".code32\n"
    "  movl $0x11, %ebx\n"
    "  movw %cs, %ax\n"
    "  cmpw $0x10, %ax\n"
    "  jne 1f\n"
    "  movl %cr0, %eax\n"
    "  testl $0x80000000, %eax\n"
    "  jnz 1f\n"
    "  movl $0x10, %ebx\n"
    "1:\n"
    "  movl %ebx, %eax\n"
    "  movw $0xF4, %dx\n"
    "  outb %al, %dx\n"
    "2:\n"
    "  hlt\n"
    "  jmp 2b\n"
    ".code64\n"
    "KestWake32End:\n"
    "KestWake64Start:\n"
    "  movl $0x21, %ebx\n"
    "  movw %cs, %ax\n"
    "  cmpw $0x38, %ax\n"
    "  jne 1f\n"
    "  movl $0xC0000080, %ecx\n"
    "  rdmsr\n"
    "  testl $0x400, %eax\n"
    "  jz 1f\n"
    "  movl $0x20, %ebx\n"
    "1:\n"
    "  movl %ebx, %eax\n"
    "  movw $0xF4, %dx\n"
    "  outb %al, %dx\n"
    "2:\n"
    "  hlt\n"
    "  jmp 2b\n"
    "KestWake64End:\n"
    ".text\n");

extern "C" const UINT8 KestWake32Start[], KestWake32End[], KestWake64Start[], KestWake64End[];

namespace {

constexpr UINT16 kExitPort = 0xF4;
constexpr UINT8 kExitResumeReturned = 0x30;
constexpr UINT16 kSleepS3 = (1 << 10) | (1 << 13);  // SLP_TYP 1 (S3), SLP_EN
constexpr UINTN kPm1ControlBelowTimer = 4;          // PM1a_CNT is PM base + 4, the timer + 8

// The previous boot's records, in RAM that neither boot's PEI phase uses.
constexpr UINTN kData = 0x2000000;
constexpr UINTN kContext = kData;
constexpr UINTN kContextCopy = kData + 0x1000;
constexpr UINTN kExecutorImage = kData + 0x3000;  // the executor variable at its start
constexpr UINTN kExecutorImageCopy = kData + 0x4000;
constexpr UINT32 kExecutorImageSize = 0x100;
constexpr UINTN kFacs = kData + 0x5000;
constexpr UINTN kForgedCopy = kData + 0x6000;
constexpr UINTN kAddressCopies = kData + 0x7000;
constexpr UINTN kStack = kData + 0x10000;
constexpr UINTN kStackSize = 0x10000;
constexpr UINTN kWake32 = 0x9A000;
constexpr UINTN kWake64 = 0x9C000;

VOID Exit(UINT8 Code) {
  (VOID) WriteIoPort8(kExitPort, Code);
  SpinForever();
}

// The boot script executor: an empty script; it leaves success and no 16-bit routine.
VOID EFIAPI ExecutorStandIn(VOID *Context, VOID *State) {
  DebugLog(DEBUG_LEVEL_INFO, "S3 stand-in: boot script executor entered\n");
  auto *Resume = (PEI_S3_RESUME_STATE *)State;
  Resume->ReturnStatus = 0;
  Resume->AsmTransferControl = 0;
  ((VOID(EFIAPI *)(VOID *, VOID *))(UINTN)Resume->ReturnEntryPoint)(Context, State);
}

VOID Save(UINTN Index, const EFI_GUID &Guid, UINT64 Original, UINT64 Copy, UINT32 Size,
          BOOLEAN InPlace) {
  LOCK_BOX_ENTRY Entry;
  ZeroMem(&Entry, sizeof(Entry));
  CopyMem(&Entry.Guid, &Guid, sizeof(Guid));
  Entry.OrigAddress = Original;
  Entry.CopyAddress = Copy;
  Entry.Size = Size;
  Entry.Attributes = InPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0;
  CopyMem((UINT8 *)LOCK_BOX_FIRST_ENTRY_ADDRESS + Index * sizeof(Entry), &Entry, sizeof(Entry));
}

// "64" in the fw_cfg file opt/kest/s3-wake asks for the 64-bit waking vector.
BOOLEAN Wants64BitWake() {
  QemuFwCfgInitialize();
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  if (RETURN_ERROR(QemuFwCfgLookupFile("opt/kest/s3-wake", &Item, &Size)) || Size < 2) {
    return FALSE;
  }
  CHAR8 Text[2];
  QemuFwCfgSelectItem(Item);
  QemuFwCfgReadBytes(sizeof(Text), Text);
  return Text[0] == '6' && Text[1] == '4';
}

// What the OS could do while it slept: the fw_cfg file opt/kest/s3-forge (an address and an
// 8-byte value, 64 bits each) adds a box that restores the value in place at the address.
VOID ForgeLockBox(UINTN Index) {
  QemuFwCfgInitialize();
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  UINT64 Forged[2];
  if (RETURN_ERROR(QemuFwCfgLookupFile("opt/kest/s3-forge", &Item, &Size)) ||
      Size != sizeof(Forged)) {
    return;
  }
  QemuFwCfgSelectItem(Item);
  QemuFwCfgReadBytes(sizeof(Forged), Forged);
  CopyMem((VOID *)kForgedCopy, &Forged[1], sizeof(Forged[1]));
  constexpr EFI_GUID kForgedBox = {0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 0}};
  Save(Index, kForgedBox, Forged[0], kForgedCopy, sizeof(Forged[1]), TRUE);
  DebugLog(DEBUG_LEVEL_INFO, "S3 stand-in: a forged box restores 0x%Lx at 0x%Lx\n", Forged[1],
           Forged[0]);
}

VOID LayOutAndSleep() {
  ACPI_S3_CONTEXT Context;
  ZeroMem(&Context, sizeof(Context));
  Context.AcpiFacsTable = kFacs;
  Context.BootScriptStackBase = kStack;
  Context.BootScriptStackSize = kStackSize;
  CopyMem((VOID *)kContextCopy, &Context, sizeof(Context));
  SetMem((VOID *)kContext, sizeof(Context), 0xEE);
  BOOT_SCRIPT_EXECUTOR_VARIABLE Variable = {(UINT64)(UINTN)ExecutorStandIn};
  SetMem((VOID *)kExecutorImageCopy, kExecutorImageSize, 0);
  CopyMem((VOID *)kExecutorImageCopy, &Variable, sizeof(Variable));
  UINT64 Addresses[2] = {kContext, kExecutorImage};
  CopyMem((VOID *)kAddressCopies, Addresses, sizeof(Addresses));
  Save(0, gS3AcpiVariableGuid, kAddressCopies + 0x100, kAddressCopies, 8, FALSE);
  Save(1, gAcpiS3ContextGuid, kContext, kContextCopy, sizeof(Context), TRUE);
  Save(2, gBootScriptExecutorVariableGuid, kAddressCopies + 0x108, kAddressCopies + 8, 8, FALSE);
  Save(3, gBootScriptExecutorContextGuid, kExecutorImage, kExecutorImageCopy, kExecutorImageSize,
       TRUE);
  ForgeLockBox(4);

  CopyMem((VOID *)kWake32, KestWake32Start, UINTN(KestWake32End - KestWake32Start));
  CopyMem((VOID *)kWake64, KestWake64Start, UINTN(KestWake64End - KestWake64Start));
  auto *Facs = (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *)kFacs;
  ZeroMem(Facs, sizeof(*Facs));
  Facs->Signature = EFI_ACPI_FACS_SIGNATURE;
  Facs->Length = sizeof(*Facs);
  Facs->Version = 2;
  if (Wants64BitWake()) {
    Facs->XFirmwareWakingVector = kWake64;
    Facs->Flags = EFI_ACPI_FACS_64BIT_WAKE_SUPPORTED_F;
    Facs->OspmFlags = EFI_ACPI_OSPM_64BIT_WAKE_F;
  } else {
    Facs->XFirmwareWakingVector = kWake32;
  }

  AcpiTimerLibConstructor();
  DebugLog(DEBUG_LEVEL_INFO, "S3 stand-in: the machine goes to sleep\n");
  (VOID) WriteIoPort16(UINT16(AcpiPmTimerPort - 8 + kPm1ControlBelowTimer), kSleepS3);
  SpinForever();
}

[[nodiscard]] EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *,
                                               EFI_PEI_SERVICES **PeiServices, VOID *) {
  auto *Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  EFI_BOOT_MODE BootMode = 0;
  (VOID)(*Services)->GetBootMode(Services, &BootMode);
  if (BootMode != BOOT_ON_S3_RESUME) {
    LayOutAndSleep();
  }
  DebugLog(DEBUG_LEVEL_INFO, "S3 stand-in: the machine wakes\n");
  EFI_PEI_S3_RESUME2_PPI *Resume = nullptr;
  EFI_STATUS Status = PeiServicesLocatePpi(&gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **)&Resume);
  if (!EFI_ERROR(Status)) {
    Status = Resume->S3RestoreConfig2(Resume);
  }
  DebugLog(DEBUG_LEVEL_ERROR, "S3 stand-in: the resume returned %r\n", Status);
  Exit(kExitResumeReturned);
  return Status;
}

EFI_DXE_IPL_PPI mDxeLoader = {DxeLoaderEntry};
EFI_PEI_PPI_DESCRIPTOR mDxeLoaderPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiDxeIplPpiGuid, &mDxeLoader};

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI S3CycleStandInEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices) {
  return PeiServicesInstallPpi(&mDxeLoaderPpi);
}
