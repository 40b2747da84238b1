// Starting a UEFI application with its own shell-parameters record and, for the run, an
// environment of its own.
#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
#include "shell/core/CommandLineExpand.h"
#include "shell/core/Environment.h"
#include "shell/core/ShellCoreText.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Loads an image from a device path and runs it with its own load options, argument record and, if
// given, environment. ShellStartImage makes a private copy of the command line, loads the image
// and passes both to RunLoadedImage, which installs the argument record on the image's handle,
// starts it, and then takes the record and the temporary environment away again. The image borrows
// the copied line while it runs, so that copy is freed last.
EFI_GUID gLoadedImageGuid = gEfiLoadedImageProtocolGuid;
EFI_GUID gParametersGuid = gEfiShellParametersProtocolGuid;

// Argv[0] becomes the image's own path, as the shell names it.
[[nodiscard]] EFI_STATUS SetImageName(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                      const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // Name is a pool string that ends up owned by Argv[0]. A path the shell cannot name is no
  // failure: the arguments then stay as they were split.
  CHAR16 *Name = ShellInfoObject.NewEfiShellProtocol->GetFilePathFromDevicePath(DevicePath);
  if (Name == nullptr) {
    return EFI_SUCCESS;
  }
  // With no arguments there is no slot to overwrite, so a one-entry array is made and Argc goes
  // from 0 to 1. Otherwise the old first word is freed before Name takes its place.
  if (Parameters->Argc == 0) {
    Parameters->Argv = static_cast<CHAR16 **>(AllocateZeroedPool(sizeof(CHAR16 *)));
    if (Parameters->Argv == nullptr) {
      FreePool(Name);
      return EFI_OUT_OF_RESOURCES;
    }
    Parameters->Argc = 1;
  } else {
    FreePool(Parameters->Argv[0]);
  }
  Parameters->Argv[0] = Name;
  return EFI_SUCCESS;
}

// The returned status tells whether the image could be set up and launched; what the image itself
// returned goes to StartImageStatus. While *Started is still FALSE on return, unloading the image
// is left to the caller.
[[nodiscard]] EFI_STATUS RunLoadedImage(EFI_HANDLE Image,
                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Line,
                                        CHAR16 **Environment, EFI_STATUS *StartImageStatus,
                                        BOOLEAN *Started) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Image, &gLoadedImageGuid, &Interface, gImageHandle, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  if (Loaded->ImageCodeType != EfiLoaderCode) {
    // A driver started from the prompt would stay resident: refused, and not as a success.
    (VOID) ShellPrintCoreString(STR_SHELL_IMAGE_NOT_APP);
    return EFI_UNSUPPORTED;
  }
  ASSERT(Loaded->LoadOptionsSize == 0);
  // The image borrows Line rather than getting a copy, so Line must outlive the run.
  Loaded->LoadOptions = Line;
  Loaded->LoadOptionsSize = static_cast<UINT32>(StrSize(Line));

  LIST_LINK Saved;
  InitListHead(&Saved);
  BOOLEAN Replaced = FALSE;
  // The current variables are saved before they are replaced. Without that copy nothing could be
  // put back, so when saving fails the image runs with the present environment.
  if (Environment != nullptr && !EFI_ERROR(EnvVarListLoad(&Saved))) {
    Replaced = TRUE;
    (VOID) EnvVarReplaceAll(Environment);
    (VOID) EnvVarCacheReload();
  }

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_SHELL_PARAMETERS_PROTOCOL *Own = ShellInfoObject.NewShellParametersProtocol;
  Parameters.StdIn = Own->StdIn;
  Parameters.StdOut = Own->StdOut;
  Parameters.StdErr = Own->StdErr;
  Status = ShellSplitArguments(Line, TRUE, &Parameters.Argv, &Parameters.Argc);
  if (!EFI_ERROR(Status)) {
    Status = SetImageName(&Parameters, DevicePath);
  }
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = Image;
    Status =
        gBS->InstallProtocolInterface(&Handle, &gParametersGuid, EFI_NATIVE_INTERFACE, &Parameters);
    ASSERT_EFI_ERROR(Status);
  }
  if (!EFI_ERROR(Status)) {
    *Started = TRUE;
    EFI_STATUS Result = gBS->StartImage(Image, nullptr, nullptr);
    if (StartImageStatus != nullptr) {
      *StartImageStatus = Result;
    }
    // Parameters lives in this stack frame, so it must be off the handle before the function
    // returns.
    EFI_STATUS Cleanup = gBS->UninstallProtocolInterface(Image, &gParametersGuid, &Parameters);
    ASSERT_EFI_ERROR(Cleanup);
  }
  ShellFreeArguments(Parameters.Argv, Parameters.Argc);
  if (Replaced) {
    EFI_STATUS Cleanup = EnvVarListStore(&Saved);
    ASSERT_EFI_ERROR(Cleanup);
    // The cache must answer for the variables now in storage, not for the temporary set.
    Cleanup = EnvVarCacheReload();
    ASSERT_EFI_ERROR(Cleanup);
  }
  return Status;
}

}  // namespace

[[nodiscard]] EFI_STATUS ShellStartImage(EFI_HANDLE *ParentImageHandle,
                                         const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         const CHAR16 *CommandLine, CHAR16 **Environment,
                                         EFI_STATUS *StartImageStatus) {
  if (ParentImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Source = CommandLine == nullptr ? u"" : CommandLine;
  auto *Line = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Source), Source));
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Target = Line;
  // Drops the caret of each "^#" pair, so "a^#b" becomes "a#b"; other carets stay. Target never
  // gets ahead of Walk, which lets the line be shortened in place.
  for (const CHAR16 *Walk = Line; *Walk != u'\0'; Walk++) {
    if (!(Walk[0] == u'^' && Walk[1] == u'#')) {
      *Target++ = *Walk;
    }
  }
  *Target = u'\0';
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status =
      gBS->LoadImage(FALSE, *ParentImageHandle, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath),
                     nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // LoadImage can report an error and still hand back a handle, as it does for a security
    // violation, so that handle is unloaded here.
    if (Image != nullptr) {
      (VOID) gBS->UnloadImage(Image);
    }
    FreePool(Line);
    return Status;
  }
  BOOLEAN Started = FALSE;
  Status = RunLoadedImage(Image, DevicePath, Line, Environment, StartImageStatus, &Started);
  if (!Started) {
    (VOID) gBS->UnloadImage(Image);
  }
  FreePool(Line);
  return Status;
}
