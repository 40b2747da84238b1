// A test image, not a deliverable, that a boot option boots: it writes down what it was
// started with (the "BootCurrent" it saw, the device it came from and its load options) in a
// variable, and ends with an error and exit data when its load options begin with "fail".
#include "Guid/GlobalVariable.h"
#include "Protocol/LoadedImage.h"
#include "Uefi/SystemTable.h"

namespace {

// The variable "KestBootTestImage": BootCurrent (0xFFFF when absent), the device handle's
// value (8 bytes), then the load options.
constexpr EFI_GUID mBootTestGuid = {
    0x3F1C9A42, 0x6E0B, 0x4D85, {0xA1, 0x37, 0x5C, 0x2E, 0x98, 0x0F, 0x41, 0x6B}};
constexpr CHAR16 mFailure[] = u"failed on purpose";

BOOLEAN AsksForFailure(const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  constexpr CHAR16 kFail[] = u"fail";
  if (Loaded->LoadOptionsSize < 4 * sizeof(CHAR16)) {
    return FALSE;
  }
  const auto *Options = (const UINT8 *)Loaded->LoadOptions;
  for (UINTN Index = 0; Index < 4; Index++) {
    if ((CHAR16)(Options[2 * Index] | (Options[2 * Index + 1] << 8)) != kFail[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

// An address in data that the compiler cannot fold away, so the image carries base relocations
// like every real one.
constinit const CHAR16 *gBootTestFailureText = mFailure;

IMAGE_ENTRY EFI_STATUS EFIAPI BootTestImageMain(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status =
      Bs->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 BootCurrent = 0xFFFF;
  UINTN Size = sizeof(BootCurrent);
  if (EFI_ERROR(
          Rt->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &Size, &BootCurrent))) {
    BootCurrent = 0xFFFF;
  }
  UINT8 *Record = nullptr;
  constexpr UINTN kHead = sizeof(BootCurrent) + sizeof(UINT64);
  UINTN RecordSize = kHead + Loaded->LoadOptionsSize;
  Status = Bs->AllocatePool(EfiBootServicesData, RecordSize, (VOID **)&Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Record[0] = (UINT8)BootCurrent;
  Record[1] = (UINT8)(BootCurrent >> 8);
  UINT64 Device = (UINT64)(UINTN)Loaded->DeviceHandle;
  for (UINTN Index = 0; Index < sizeof(Device); Index++) {
    Record[sizeof(BootCurrent) + Index] = (UINT8)(Device >> (8 * Index));
  }
  for (UINT32 Index = 0; Index < Loaded->LoadOptionsSize; Index++) {
    Record[kHead + Index] = ((const UINT8 *)Loaded->LoadOptions)[Index];
  }
  Status = Rt->SetVariable(u"KestBootTestImage", &mBootTestGuid,
                           EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                           RecordSize, Record);
  (VOID) Bs->FreePool(Record);
  if (EFI_ERROR(Status) || !AsksForFailure(Loaded)) {
    return Status;
  }
  CHAR16 *ExitData = nullptr;
  Status = Bs->AllocatePool(EfiBootServicesData, sizeof(mFailure), (VOID **)&ExitData);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < sizeof(mFailure) / sizeof(CHAR16); Index++) {
    ExitData[Index] = gBootTestFailureText[Index];
  }
  return Bs->Exit(ImageHandle, EFI_ABORTED, sizeof(mFailure), ExitData);
}
