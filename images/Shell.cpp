// The Shell deliverable: the library start-up, the command libraries, the shell, the tear-down.
#include "shell/UefiShellBcfgCommandLib/UefiShellBcfgCommandLib.h"
#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"
#include "shell/UefiShellDriver1CommandsLib/UefiShellDriver1CommandsLib.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/UefiShellNetwork1CommandsLib/UefiShellNetwork1CommandsLib.h"
#include "shell/core/ShellMain.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// One command library: publishes its strings and registers its commands and aliases, and
// removes its strings at the end.
struct COMMAND_LIBRARY {
  // Must be checked by the caller, as the entry point does with an assertion.
  [[nodiscard]] EFI_STATUS (*Constructor)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
  VOID (*Destructor)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
};

// The command libraries, in registration order; each library adds its line here. Removed in
// the reverse order.
constinit const COMMAND_LIBRARY mCommandLibraries[] = {
    {ShellLevel2CommandsLibConstructor, ShellLevel2CommandsLibDestructor},
    {ShellLevel1CommandsLibConstructor, ShellLevel1CommandsLibDestructor},
    {ShellLevel3CommandsLibConstructor, ShellLevel3CommandsLibDestructor},
    {ShellDriver1CommandsLibConstructor, ShellDriver1CommandsLibDestructor},
    {ShellDebug1CommandsLibConstructor, ShellDebug1CommandsLibDestructor},
    {BcfgCommandLibConstructor, BcfgCommandLibDestructor},
    {ShellNetwork1CommandsLibConstructor, ShellNetwork1CommandsLibDestructor},
};

}  // namespace

// Start-up and tear-down are explicit calls here, so their order is this function's to keep:
// shared libraries, command libraries, shell, then command libraries backwards and the shared
// ones.
IMAGE_ENTRY EFI_STATUS EFIAPI ShellEntryPoint(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  DevicePathUtilitiesInitialize();
  ShellLibConstructor();
  // Runs before the loop, because the command libraries register their commands with this library.
  ShellCommandLibConstructor();
  for (const COMMAND_LIBRARY &Library : mCommandLibraries) {
    if (Library.Constructor != nullptr) {
      EFI_STATUS Status = Library.Constructor(ImageHandle, SystemTable);
      // The loop itself does not branch on a failed status; apart from what the assertion does,
      // the next library is still constructed.
      ASSERT_EFI_ERROR(Status);
    }
  }
  // Held until the tear-down is done, since a direct return would leave the libraries' strings in
  // place.
  EFI_STATUS Status = ShellMain(ImageHandle, SystemTable);
  // Counts from 7 down to 1 and uses Index - 1: UINTN is unsigned, so a test for Index >= 0 would
  // never end the loop.
  for (UINTN Index = sizeof(mCommandLibraries) / sizeof(mCommandLibraries[0]); Index > 0; Index--) {
    if (mCommandLibraries[Index - 1].Destructor != nullptr) {
      mCommandLibraries[Index - 1].Destructor(ImageHandle, SystemTable);
    }
  }
  // Comes after the command libraries' destructors, mirroring the start-up.
  ShellCommandLibDestructor();
  HandleParsingLibDestructor();
  // Kept apart from Status, so the result of the release does not replace what the shell returned.
  EFI_STATUS Released = ShellLibraryRelease(ImageHandle);
  ASSERT_EFI_ERROR(Released);
  return Status;
}
