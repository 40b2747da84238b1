// The level-2 library's registrations: its package and its commands in their order.
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"

#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/lib/ShellCommandLibraryRegister.h"

// Joins these commands to the shell. The constructor passes kLibrary, which bundles the strings,
// the commands and the aliases, to ShellCommandLibraryRegister and stores the handle it returns in
// this global. The commands print their messages through that handle, so registration has to come
// before the first command runs; the destructor undoes it.
constinit EFI_HII_HANDLE gShellLevel2HiiHandle = nullptr;

namespace {

// The entry count in kLibrary is computed from the array, so a new row needs no number changed
// elsewhere.
constexpr SHELL_COMMAND_ENTRY kCommands[] = {
    {u"attrib", CmdAttrib, 2, u"", TRUE, STR_GET_HELP_ATTRIB},
    {u"cd", CmdCd, 2, u"", TRUE, STR_GET_HELP_CD},
    {u"cp", CmdCp, 2, u"", TRUE, STR_GET_HELP_CP},
    {u"load", CmdLoad, 2, u"", TRUE, STR_GET_HELP_LOAD},
    {u"map", CmdMap, 2, u"", TRUE, STR_GET_HELP_MAP},
    {u"mkdir", CmdMkdir, 2, u"", TRUE, STR_GET_HELP_MKDIR},
    {u"mv", CmdMv, 2, u"", TRUE, STR_GET_HELP_MV},
    {u"parse", CmdParse, 2, u"", TRUE, STR_GET_HELP_PARSE},
    {u"reset", CmdReset, 2, u"", TRUE, STR_GET_HELP_RESET},
    {u"set", CmdSet, 2, u"", FALSE, STR_GET_HELP_SET},
    {u"ls", CmdLs, 2, u"", TRUE, STR_GET_HELP_LS},
    {u"rm", CmdRm, 2, u"", TRUE, STR_GET_HELP_RM},
    {u"vol", CmdVol, 2, u"", TRUE, STR_GET_HELP_VOL},
    {u"date", CmdDate, 3, u"", TRUE, STR_GET_HELP_DATE},
    {u"time", CmdTime, 3, u"", TRUE, STR_GET_HELP_TIME},
    {u"timezone", CmdTimezone, 3, u"", TRUE, STR_GET_HELP_TIMEZONE},
};

// Each pair is the command text and then its alias, so del runs rm. The text may include an
// argument, which lets "cd.." work without the space, and one command may have several aliases, as
// mv does.
constexpr SHELL_ALIAS_ENTRY kAliases[] = {
    {u"rm", u"del"},     {u"ls", u"dir"}, {u"cp", u"copy"}, {u"mkdir", u"md"},  {u"cd ..", u"cd.."},
    {u"cd \\", u"cd\\"}, {u"mv", u"ren"}, {u"mv", u"move"}, {u"map", u"mount"},
};

constexpr SHELL_COMMAND_LIBRARY kLibrary = {
    &gShellLevel2HiiGuid,
    UefiShellLevel2CommandsLibStrings,
    Level2ManFileName,
    kCommands,
    sizeof(kCommands) / sizeof(kCommands[0]),
    kAliases,
    sizeof(kAliases) / sizeof(kAliases[0]),
};

}  // namespace

// Returns a string literal, so the caller must not free it.
const CHAR16 *EFIAPI Level2ManFileName() { return u"ShellCommands"; }

EFI_STATUS ShellLevel2CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE *SystemTable) {
  gShellLevel2HiiHandle = ShellCommandLibraryRegister(&kLibrary, ImageHandle);
  return EFI_SUCCESS;
}

VOID ShellLevel2CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Takes the address of the global, not its value, so that the callee can change it.
  ShellCommandLibraryUnregister(&gShellLevel2HiiHandle);
}
