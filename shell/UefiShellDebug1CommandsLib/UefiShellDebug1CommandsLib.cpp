// The debug1 library's registrations: its package, then its commands in their order (profile
// "Debug1", help pages 781 to 797), and dmem also as "mem".
#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"

#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/lib/ShellCommandLibraryRegister.h"

// Describes the library's string package, commands and alias in constant tables and hands them to
// the shell's command registration as one record. The constructor keeps the resulting package
// handle in this global, and the destructor passes the same global on to be unregistered, so the
// constructor has to run first.
constinit EFI_HII_HANDLE gShellDebug1HiiHandle = nullptr;

namespace {

// The one command table of the library; the editors join it in their places.
constexpr SHELL_COMMAND_ENTRY kCommands[] = {
    {u"setsize", CmdSetsize, 0, u"Debug1", TRUE, STR_GET_HELP_SETSIZE},
    {u"comp", CmdComp, 0, u"Debug1", TRUE, STR_GET_HELP_COMP},
    {u"mode", CmdMode, 0, u"Debug1", TRUE, STR_GET_HELP_MODE},
    {u"memmap", CmdMemmap, 0, u"Debug1", TRUE, STR_GET_HELP_MEMMAP},
    {u"eficompress", CmdEficompress, 0, u"Debug1", TRUE, STR_GET_HELP_EFICOMPRESS},
    {u"efidecompress", CmdEfidecompress, 0, u"Debug1", TRUE, STR_GET_HELP_EFIDECOMPRESS},
    {u"dmem", CmdDmem, 0, u"Debug1", TRUE, STR_GET_HELP_DMEM},
    {u"loadpcirom", CmdLoadpcirom, 0, u"Debug1", TRUE, STR_GET_HELP_LOADPCIROM},
    {u"mm", CmdMm, 0, u"Debug1", TRUE, STR_GET_HELP_MM},
    {u"setvar", CmdSetvar, 0, u"Debug1", TRUE, STR_GET_HELP_SETVAR},
    {u"sermode", CmdSermode, 0, u"Debug1", TRUE, STR_GET_HELP_SERMODE},
    {u"pci", CmdPci, 0, u"Debug1", TRUE, STR_GET_HELP_PCI},
    {u"smbiosview", CmdSmbiosview, 0, u"Debug1", TRUE, STR_GET_HELP_SMBIOSVIEW},
    {u"dmpstore", CmdDmpstore, 0, u"Debug1", TRUE, STR_GET_HELP_DMPSTORE},
    {u"dblk", CmdDblk, 0, u"Debug1", TRUE, STR_GET_HELP_DBLK},
    {u"edit", CmdEdit, 0, u"Debug1", TRUE, STR_GET_HELP_EDIT},
    {u"hexedit", CmdHexedit, 0, u"Debug1", TRUE, STR_GET_HELP_HEXEDIT},
};

// Each pair is the existing command name first and its second name after it.
constexpr SHELL_ALIAS_ENTRY kAliases[] = {{u"dmem", u"mem"}};

// The initializers are positional and must follow the field order of SHELL_COMMAND_LIBRARY. Both
// counts come from the array sizes, so a row added to either table is registered without another
// change.
constexpr SHELL_COMMAND_LIBRARY kLibrary = {
    &gShellDebug1HiiGuid,
    UefiShellDebug1CommandsLibStrings,
    Debug1ManFileName,
    kCommands,
    sizeof(kCommands) / sizeof(kCommands[0]),
    kAliases,
    sizeof(kAliases) / sizeof(kAliases[0]),
};

}  // namespace

const CHAR16 *EFIAPI Debug1ManFileName() { return u"Debug1Commands"; }

EFI_STATUS ShellDebug1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE *SystemTable) {
  // kLibrary has static storage, so its address and the tables it points to stay valid after the
  // constructor returns.
  gShellDebug1HiiHandle = ShellCommandLibraryRegister(&kLibrary, ImageHandle);
  return EFI_SUCCESS;
}

VOID ShellDebug1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The address is passed rather than the value, which gives the callee access to the global
  // itself.
  ShellCommandLibraryUnregister(&gShellDebug1HiiHandle);
}
