// The driver1 library's registrations: its package and its commands in their order.
#include "shell/UefiShellDriver1CommandsLib/UefiShellDriver1CommandsLib.h"

#include "UefiShellDriver1CommandsLibStrings.h"
#include "shell/lib/ShellCommandLibraryRegister.h"

// Registers the driver1 commands with the shell and withdraws the registration again. kLibrary
// ties together the package GUID, the strings, the manual file name and the command table. The
// constructor hands it to ShellCommandLibraryRegister and keeps the result in this variable, which
// the destructor passes on by address, so the constructor has to run first.
constinit EFI_HII_HANDLE gShellDriver1HiiHandle = nullptr;

namespace {

// Each row joins the name a user types to its entry point and help string.
constexpr SHELL_COMMAND_ENTRY kCommands[] = {
    {u"connect", CmdConnect, 0, u"Driver1", TRUE, STR_GET_HELP_CONNECT},
    {u"devices", CmdDevices, 0, u"Driver1", TRUE, STR_GET_HELP_DEVICES},
    {u"openinfo", CmdOpeninfo, 0, u"Driver1", TRUE, STR_GET_HELP_OPENINFO},
    {u"disconnect", CmdDisconnect, 0, u"Driver1", TRUE, STR_GET_HELP_DISCONNECT},
    {u"reconnect", CmdReconnect, 0, u"Driver1", TRUE, STR_GET_HELP_RECONNECT},
    {u"unload", CmdUnload, 0, u"Driver1", TRUE, STR_GET_HELP_UNLOAD},
    {u"drvdiag", CmdDrvdiag, 0, u"Driver1", TRUE, STR_GET_HELP_DRVDIAG},
    {u"dh", CmdDh, 0, u"Driver1", TRUE, STR_GET_HELP_DH},
    {u"drivers", CmdDrivers, 0, u"Driver1", TRUE, STR_GET_HELP_DRIVERS},
    {u"devtree", CmdDevtree, 0, u"Driver1", TRUE, STR_GET_HELP_DEVTREE},
    {u"drvcfg", CmdDrvcfg, 0, u"Driver1", TRUE, STR_GET_HELP_DRVCFG},
};

// The command count is computed from the table, so a new row needs no second change here.
constexpr SHELL_COMMAND_LIBRARY kLibrary = {
    &gShellDriver1HiiGuid,
    UefiShellDriver1CommandsLibStrings,
    Driver1ManFileName,
    kCommands,
    sizeof(kCommands) / sizeof(kCommands[0]),
    nullptr,
    0,
};

}  // namespace

const CHAR16 *EFIAPI Driver1ManFileName() { return u"Driver1Commands"; }

EFI_STATUS ShellDriver1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  gShellDriver1HiiHandle = ShellCommandLibraryRegister(&kLibrary, ImageHandle);
  return EFI_SUCCESS;
}

VOID ShellDriver1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gShellDriver1HiiHandle);
}
