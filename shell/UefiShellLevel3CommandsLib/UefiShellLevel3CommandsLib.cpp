// The level-3 library's registrations: its package and its commands in their order.
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"

#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/lib/ShellCommandLibraryRegister.h"

// Ties the level-3 commands to the shell through one constant description holding the string
// package, the help file name, the command table and the alias table. The constructor registers
// that description and keeps the returned handle, which the handlers use to find their message
// strings. The destructor passes the handle's address back for unregistering, so messages must be
// printed between the two calls.
constinit EFI_HII_HANDLE gShellLevel3HiiHandle = nullptr;

namespace {

constexpr SHELL_COMMAND_ENTRY kCommands[] = {
    {u"type", CmdType, 3, u"", TRUE, STR_GET_HELP_TYPE},
    {u"touch", CmdTouch, 3, u"", TRUE, STR_GET_HELP_TOUCH},
    {u"ver", CmdVer, 3, u"", TRUE, STR_GET_HELP_VER},
    {u"alias", CmdAlias, 3, u"", TRUE, STR_GET_HELP_ALIAS},
    {u"cls", CmdCls, 3, u"", TRUE, STR_GET_HELP_CLS},
    // echo's own result is not kept: "lasterror" stays what the command before it left.
    {u"echo", CmdEcho, 3, u"", FALSE, STR_GET_HELP_ECHO},
    {u"pause", CmdPause, 3, u"", TRUE, STR_GET_HELP_PAUSE},
    {u"getmtc", CmdGetmtc, 3, u"", TRUE, STR_GET_HELP_GETMTC},
    {u"help", CmdHelp, 3, u"", TRUE, STR_GET_HELP_HELP},
};

// The command comes first and its alternative name second, so "cat" stands for "type".
constexpr SHELL_ALIAS_ENTRY kAliases[] = {{u"type", u"cat"}};

// The counts are computed from the arrays, so a new row needs no other edit; kCommands now gives 9
// and kAliases 1.
constexpr SHELL_COMMAND_LIBRARY kLibrary = {
    &gShellLevel3HiiGuid,
    UefiShellLevel3CommandsLibStrings,
    Level3ManFileName,
    kCommands,
    sizeof(kCommands) / sizeof(kCommands[0]),
    kAliases,
    sizeof(kAliases) / sizeof(kAliases[0]),
};

}  // namespace

const CHAR16 *EFIAPI Level3ManFileName() { return u"ShellCommands"; }

EFI_STATUS ShellLevel3CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE *SystemTable) {
  gShellLevel3HiiHandle = ShellCommandLibraryRegister(&kLibrary, ImageHandle);
  return EFI_SUCCESS;
}

VOID ShellLevel3CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gShellLevel3HiiHandle);
}
