// Running one command line: expansion, pipes, redirection, the five kinds of first word,
// "lasterror", and the current-directory check.
#pragma once

#include "Protocol/ShellParameters.h"
#include "Uefi/ShellStatus.h"

// What the first word of a line names.
enum SHELL_OPERATION_TYPE : UINTN {
  Internal_Command = 0,
  Script_File_Name = 1,
  Efi_Application = 2,
  File_Sys_Change = 3,
  Unknown_Invalid = 4,
};

// Declared with the shell protocol's other services: ShellRunCommandLine, ShellStartImage.
SHELL_OPERATION_TYPE ShellCommandType(const CHAR16 *Word);
BOOLEAN ShellIsScriptOnlyCommand(const CHAR16 *Word);
// "lasterror" and "debuglasterror" as "0x" and the status in upper-case hexadecimal.
VOID SetLastErrorVariable(SHELL_STATUS Status);
// Frees the record's words and puts the saved ones back; the saved places are cleared.
VOID ShellRestoreArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, CHAR16 ***SavedArgv,
                           UINTN *SavedArgc);
