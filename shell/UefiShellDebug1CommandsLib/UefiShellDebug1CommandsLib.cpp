// The debug1 library's registrations: its package now, its commands (profile "Debug1", help
// pages 781 to 797, dmem also as "mem") once their handlers exist.
#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"

#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/lib/ShellCommandLibraryRegister.h"

constinit EFI_HII_HANDLE gShellDebug1HiiHandle = nullptr;

namespace {

constexpr SHELL_COMMAND_LIBRARY kLibrary = {
    &gShellDebug1HiiGuid,
    UefiShellDebug1CommandsLibStrings,
    Debug1ManFileName,
    nullptr,
    0,
    nullptr,
    0,
};

}  // namespace

const CHAR16 *EFIAPI Debug1ManFileName() { return u"Debug1Commands"; }

EFI_STATUS ShellDebug1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE *SystemTable) {
  gShellDebug1HiiHandle = ShellCommandLibraryRegister(&kLibrary, ImageHandle);
  return EFI_SUCCESS;
}

VOID ShellDebug1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gShellDebug1HiiHandle);
}
