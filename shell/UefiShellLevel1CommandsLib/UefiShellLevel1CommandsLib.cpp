// The level-1 library's registrations: its package and its commands in their order.
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"

#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/lib/ShellCommandLibraryRegister.h"

constinit EFI_HII_HANDLE gShellLevel1HiiHandle = nullptr;

namespace {

// Only exit keeps its result in "lasterror": the flow commands leave the status of the command
// before them for the script to test.
constexpr SHELL_COMMAND_ENTRY kCommands[] = {
    {u"stall", CmdStall, 1, u"", FALSE, STR_GET_HELP_STALL},
    {u"for", CmdFor, 1, u"", FALSE, STR_GET_HELP_FOR},
    {u"goto", CmdGoto, 1, u"", FALSE, STR_GET_HELP_GOTO},
    {u"if", CmdIf, 1, u"", FALSE, STR_GET_HELP_IF},
    {u"shift", CmdShift, 1, u"", FALSE, STR_GET_HELP_SHIFT},
    {u"exit", CmdExit, 1, u"", TRUE, STR_GET_HELP_EXIT},
    {u"else", CmdElse, 1, u"", FALSE, STR_GET_HELP_ELSE},
    {u"endif", CmdEndif, 1, u"", FALSE, STR_GET_HELP_ENDIF},
    {u"endfor", CmdEndfor, 1, u"", FALSE, STR_GET_HELP_ENDFOR},
};

constexpr SHELL_COMMAND_LIBRARY kLibrary = {
    &gShellLevel1HiiGuid,
    UefiShellLevel1CommandsLibStrings,
    Level1ManFileName,
    kCommands,
    sizeof(kCommands) / sizeof(kCommands[0]),
    nullptr,
    0,
};

}  // namespace

const CHAR16 *EFIAPI Level1ManFileName() { return u"ShellCommands"; }

EFI_STATUS ShellLevel1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE *SystemTable) {
  gShellLevel1HiiHandle = ShellCommandLibraryRegister(&kLibrary, ImageHandle);
  return EFI_SUCCESS;
}

VOID ShellLevel1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gShellLevel1HiiHandle);
}
