// A test image, not a deliverable: runs the rest of its command line through the shell
// protocol's Execute, so a test sees a nested shell run a line as the shell itself would.
#include "Protocol/LoadedImage.h"
#include "Protocol/Shell.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Read through a table of addresses, so the image carries base relocations like every real one.
constinit const CHAR16 *const mBlanks[] = {u" ", u"\t"};
constinit volatile UINTN mFirstBlank = 0;

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI ShellExecuteTestImageMain(EFI_HANDLE ImageHandle,
                                                        EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  EFI_GUID ShellGuid = gEfiShellProtocolGuid;
  EFI_GUID LoadedGuid = gEfiLoadedImageProtocolGuid;
  VOID *Shell = nullptr;
  VOID *Loaded = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&ShellGuid, nullptr, &Shell)) ||
      EFI_ERROR(gBS->HandleProtocol(ImageHandle, &LoadedGuid, &Loaded))) {
    return EFI_NOT_FOUND;
  }
  auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded);
  UINTN Length = Image->LoadOptions == nullptr ? 0 : Image->LoadOptionsSize / sizeof(CHAR16);
  auto *Line = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Line, Image->LoadOptions, Length * sizeof(CHAR16));
  // The line after the image's own name, as it was typed.
  CHAR16 Blank = mBlanks[mFirstBlank][0];
  CHAR16 *Rest = Line;
  while (*Rest != u'\0' && *Rest != Blank) {
    Rest++;
  }
  while (*Rest == Blank) {
    Rest++;
  }
  EFI_STATUS Code = EFI_SUCCESS;
  EFI_STATUS Status =
      static_cast<EFI_SHELL_PROTOCOL *>(Shell)->Execute(&ImageHandle, Rest, nullptr, &Code);
  FreePool(Line);
  return EFI_ERROR(Status) ? Status : Code;
}
