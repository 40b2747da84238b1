// A test image, not a deliverable: calls boot and runtime services through the system table
// and exits with the status of the first check that fails.
#include "Guid/GlobalVariable.h"
#include "Uefi/SystemTable.h"
#include "support/base/debug/Debug.h"

namespace {

// A protocol of this image only, to install and find again.
constexpr EFI_GUID mProbeProtocolGuid = {
    0x6B0C2F61, 0x0E1D, 0x4B7A, {0x9C, 0x2E, 0x51, 0x3A, 0x74, 0x0D, 0x88, 0x19}};
constexpr EFI_GUID mRunCountGuid = {
    0x2D8F0E3C, 0x5A71, 0x4C92, {0xB4, 0x06, 0x7E, 0x1F, 0x93, 0xA8, 0x2C, 0x55}};

// A global of the image, so that two loads of the file can be told apart.
constinit UINT32 mStarts = 0;

struct PROBE_PROTOCOL {
  UINT32 Value;
};
constinit PROBE_PROTOCOL mProbe = {0x4B455354};

[[nodiscard]] EFI_STATUS CheckMemory(EFI_BOOT_SERVICES *BootServices) {
  VOID *Buffer = nullptr;
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, 100, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  Status = BootServices->GetMemoryMap(&MapSize, nullptr, &MapKey, &DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return EFI_DEVICE_ERROR;
  }
  return BootServices->FreePool(Buffer);
}

[[nodiscard]] EFI_STATUS CheckTimer(EFI_BOOT_SERVICES *BootServices) {
  EFI_EVENT Timer = nullptr;
  EFI_STATUS Status = BootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // 10 ms.
  Status = BootServices->SetTimer(Timer, TimerRelative, 100000);
  UINTN Index = 1;
  if (!EFI_ERROR(Status)) {
    Status = BootServices->WaitForEvent(1, &Timer, &Index);
  }
  if (!EFI_ERROR(Status) && Index != 0) {
    Status = EFI_DEVICE_ERROR;
  }
  EFI_STATUS Closed = BootServices->CloseEvent(Timer);
  return EFI_ERROR(Status) ? Status : Closed;
}

[[nodiscard]] EFI_STATUS CheckProtocol(EFI_BOOT_SERVICES *BootServices) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&Handle, &mProbeProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &mProbe);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Found = nullptr;
  Status = BootServices->LocateProtocol(&mProbeProtocolGuid, nullptr, &Found);
  if (!EFI_ERROR(Status) && Found != &mProbe) {
    Status = EFI_DEVICE_ERROR;
  }
  EFI_STATUS Removed =
      BootServices->UninstallProtocolInterface(Handle, &mProbeProtocolGuid, &mProbe);
  return EFI_ERROR(Status) ? Status : Removed;
}

// Counts the runs in a non-volatile variable, which outlives the run when the platform keeps a
// variable file.
[[nodiscard]] EFI_STATUS CountRun(EFI_RUNTIME_SERVICES *RuntimeServices, UINT32 *Runs) {
  constexpr UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  UINTN Size = sizeof(*Runs);
  *Runs = 0;
  EFI_STATUS Status =
      RuntimeServices->GetVariable(u"KestRunCount", &mRunCountGuid, nullptr, &Size, Runs);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  (*Runs)++;
  return RuntimeServices->SetVariable(u"KestRunCount", &mRunCountGuid, Attributes, sizeof(*Runs),
                                      Runs);
}

struct CHECK {
  const CHAR8 *Name;
  [[nodiscard]] EFI_STATUS (*Run)(EFI_BOOT_SERVICES *BootServices);
};

// A table of addresses, so the image carries base relocations like every real one.
constinit const CHECK mChecks[] = {
    {"memory", CheckMemory},
    {"timer", CheckTimer},
    {"protocol", CheckProtocol},
};

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI BootServicesTestImageMain(EFI_HANDLE ImageHandle,
                                                        EFI_SYSTEM_TABLE *SystemTable) {
  mStarts++;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHECK &Check : mChecks) {
    Status = Check.Run(SystemTable->BootServices);
    if (EFI_ERROR(Status)) {
      DebugLog(DEBUG_LEVEL_ERROR, "KestBootServicesTestImage: %a check failed\n", Check.Name);
      break;
    }
  }
  UINT32 Runs = 0;
  if (!EFI_ERROR(Status)) {
    Status = CountRun(SystemTable->RuntimeServices, &Runs);
  }
  DebugLog(DEBUG_LEVEL_INFO, "KestBootServicesTestImage: run %d, start %d, status %r\n", Runs,
           mStarts, Status);
  // Ends through Exit rather than a return, which the platform must bring back to StartImage.
  EFI_STATUS Exited = SystemTable->BootServices->Exit(ImageHandle, Status, 0, nullptr);
  return Exited;
}
