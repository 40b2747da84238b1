// The command library: the registry of built-in commands, aliases and profiles, the exit
// request and echo state, the stack of running scripts and the paths of open file handles.
#pragma once

#include "Protocol/Shell.h"
#include "Protocol/ShellDynamicCommand.h"
#include "Protocol/UnicodeCollation.h"
#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"
#include "support/base/list/List.h"

// Called with a NULL image handle and the system table; the words come from the shell's
// parameters record.
using SHELL_RUN_COMMAND = SHELL_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable);
// The base name of the command's man file, without extension.
using SHELL_GET_MAN_FILENAME = const CHAR16 *(EFIAPI *)();

struct COMMAND_REGISTRATION {
  LIST_LINK Link;
  CHAR16 *CommandString;
  SHELL_GET_MAN_FILENAME GetManFileName;
  SHELL_RUN_COMMAND CommandHandler;
  BOOLEAN LastError;  // the dispatcher stores the status in "lasterror"
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID ManFormatHelp;
};

struct ALIAS_REGISTRATION {
  LIST_LINK Link;
  CHAR16 *CommandString;
  CHAR16 *Alias;
};

struct SCRIPT_LINE {
  LIST_LINK Link;
  UINTN Line;  // in the file, from 1, dropped lines counted
  CHAR16 *Cl;
  VOID *Data;     // a script-flow command's state for this line
  BOOLEAN Reset;  // reached by the normal step to the next line
};

struct SCRIPT_RECORD {
  CHAR16 *ScriptName;
  CHAR16 **Argv;  // Argv[0] is a copy of ScriptName; NULL when there are no arguments
  UINTN Argc;
  LIST_LINK CommandList;        // SCRIPT_LINE in file order
  SCRIPT_LINE *CurrentCommand;  // the list head itself at the end
  LIST_LINK SubstList;          // ALIAS_REGISTRATION: name text and value
};

// The registry's lists, sorted by name without regard to case.
extern LIST_LINK gShellCommandList;
extern LIST_LINK gShellAliasList;
// ";" then each registered profile and ";", or NULL; published as "profiles".
extern CHAR16 *mProfileList;
extern UINTN mProfileListSize;

// Run by the image entry before any registration.
VOID ShellCommandLibConstructor();
// Run at image exit after the shell's main routine: frees every list the library holds.
VOID ShellCommandLibDestructor();

// Once per image: the collation protocol that speaks "PlatformLang", else the first found.
[[nodiscard]] EFI_STATUS ShellCommandLocateCollation();
// That protocol, located at the first use; NULL when the platform has none.
EFI_UNICODE_COLLATION_PROTOCOL *ShellCommandUnicodeCollation();
// Names (of commands, options, maps, files) compared without regard to case by that protocol;
// exactly, where there is none.
INTN ShellCommandCompareNames(const CHAR16 *First, const CHAR16 *Second);
// FALSE when the names' first characters are ASCII and differ, case aside: such names cannot
// compare equal, and most lookups of a line's words end there without the collation.
BOOLEAN ShellCommandNamesMayMatch(const CHAR16 *First, const CHAR16 *Second);
// A sort comparator over elements holding device paths: their texts compared by that protocol.
INTN EFIAPI ShellCommandCompareDevicePaths(const VOID *Buffer1, const VOID *Buffer2);
// EFI_ALREADY_STARTED when the name is known (as a registered or dynamic command).
[[nodiscard]] EFI_STATUS ShellCommandRegister(
    const CHAR16 *CommandString, SHELL_RUN_COMMAND CommandHandler,
    SHELL_GET_MAN_FILENAME GetManFileName, UINT32 ShellMinSupportLevel, const CHAR16 *ProfileName,
    BOOLEAN CanAffectLE, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID ManFormatHelp);
BOOLEAN ShellCommandIsKnown(const CHAR16 *CommandString);
// The registration of that name, compared without regard to case, or NULL.
COMMAND_REGISTRATION *ShellCommandFindRegistration(const CHAR16 *CommandString);
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *ShellCommandLookupDynamic(const CHAR16 *CommandString);
// Duplicates are kept.
[[nodiscard]] EFI_STATUS ShellCommandAddAlias(const CHAR16 *Command, const CHAR16 *Alias);
// TRUE for either side of an alias record.
BOOLEAN ShellCommandIsAlias(const CHAR16 *Alias);

// A pending request stays with its code (a later one only widens it: leaving the shell
// outranks leaving a script).
VOID ShellCommandRequestExit(BOOLEAN ScriptOnly, UINT64 ErrorCode);
// Withdraws the pending request (a script's "exit /b" once the script has ended).
VOID ShellCommandCancelExit();
BOOLEAN ShellCommandGetExit();
BOOLEAN ShellCommandGetScriptExit();
UINT64 ShellCommandGetExitCode();
BOOLEAN ShellCommandGetEchoState();
VOID ShellCommandSetEchoState(BOOLEAN State);
// Whether Ctrl-S halts the output (TRUE at start). A full-screen editor turns it off while it
// runs: Ctrl-S is its save key, and a halt would swallow the key typed after it.
BOOLEAN ShellCommandGetOutputHaltKey();
VOID ShellCommandSetOutputHaltKey(BOOLEAN Enabled);

SCRIPT_RECORD *ShellCommandCurrentScript();
// With a record: pushes it (NULL when no memory). With NULL: pops and frees the running script.
// Returns the running script afterwards.
SCRIPT_RECORD *ShellCommandSwitchScript(SCRIPT_RECORD *Script);
VOID ShellCommandFreeScript(SCRIPT_RECORD *Script);

// Remembers a copy of Path for Handle; NULL when memory ran out.
SHELL_FILE_HANDLE ShellCommandAddFileHandle(SHELL_FILE_HANDLE Handle, const CHAR16 *Path);
const CHAR16 *ShellCommandFilePath(SHELL_FILE_HANDLE Handle);
BOOLEAN ShellCommandForgetFileHandle(SHELL_FILE_HANDLE Handle);
// Frees every BUFFER_LIST_ENTRY of the list with its Buffer; the head stays, empty.
VOID ShellCommandFreeBufferList(LIST_LINK *List);
