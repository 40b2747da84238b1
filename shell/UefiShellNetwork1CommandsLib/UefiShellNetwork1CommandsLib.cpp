// The network1 library's registrations: its package and its two commands.
#include "shell/UefiShellNetwork1CommandsLib/UefiShellNetwork1CommandsLib.h"

#include "UefiShellNetwork1CommandsLibStrings.h"
#include "shell/lib/ShellCommandLibraryRegister.h"

// Describes the package's two commands in constant tables, hands them to the shell's registration
// helper in the constructor and keeps the returned handle, which the destructor needs to
// unregister them.
constinit EFI_HII_HANDLE gShellNetwork1HiiHandle = nullptr;

namespace {

constexpr SHELL_COMMAND_ENTRY kCommands[] = {
    {u"ping", CmdPing, 0, u"network1", TRUE, STR_GET_HELP_PING},
    {u"ifconfig", CmdIfconfig, 0, u"network1", TRUE, STR_GET_HELP_IFCONFIG},
};

// The count comes from the array itself, so a row added to kCommands is passed on without a second
// edit here.
constexpr SHELL_COMMAND_LIBRARY kLibrary = {
    &gShellNetwork1HiiGuid,
    UefiShellNetwork1CommandsLibStrings,
    Network1ManFileName,
    kCommands,
    sizeof(kCommands) / sizeof(kCommands[0]),
    nullptr,
    0,
};

}  // namespace

const CHAR16 *EFIAPI Network1ManFileName() { return u"ShellCommands"; }

EFI_STATUS ShellNetwork1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  // The handle must stay in the global until the destructor runs, as nothing else here records the
  // registration.
  gShellNetwork1HiiHandle = ShellCommandLibraryRegister(&kLibrary, ImageHandle);
  return EFI_SUCCESS;
}

VOID ShellNetwork1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gShellNetwork1HiiHandle);
}
