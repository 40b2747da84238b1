// What every debug1 handler shares: the start (binding, option parse with the report of an
// unknown flag), the count checks of its positional words and its messages by id.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"
#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"
#include "shell/lib/ShellOptionParse.h"
#include "shell/lib/ShellPrint.h"

// The options of commands that take none but the shell-wide -b.
extern const OPTION_TABLE_ENTRY gDebug1NoOptions[];

// Binds the shell library (and the collation protocol when asked), then parses the words
// against Options. SHELL_SUCCESS with *Package set; otherwise the unknown flag was reported.
[[nodiscard]] SHELL_STATUS Debug1CommandStart(const CHAR16 *CommandName,
                                              const OPTION_TABLE_ENTRY *Options,
                                              BOOLEAN LocateCollation,
                                              PARSED_OPTION_LIST **Package);

// Tests the number of positional words after the command word against [Fewest, Most]; a count
// outside prints "Too few" or "Too many" with the command's name and gives
// SHELL_INVALID_PARAMETER.
[[nodiscard]] SHELL_STATUS Debug1CheckWordCount(const PARSED_OPTION_LIST *Package,
                                                const CHAR16 *CommandName, UINTN Fewest,
                                                UINTN Most);

// Prints a message of the debug1 package at the cursor. Arguments travel as 64-bit slots: a
// %ld, %lx or %Lx takes a UINT64, a %d or %x an int.
template <typename... ARGS>
VOID Debug1Say(EFI_STRING_ID Id, ARGS... Arguments) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellDebug1HiiHandle, Arguments...);
}

// The handlers, in the order of the command table.
SHELL_STATUS EFIAPI CmdSetsize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdComp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdMode(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdMemmap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdEficompress(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdEfidecompress(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDmem(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdLoadpcirom(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdMm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdSetvar(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdSermode(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdPci(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdSmbiosview(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDmpstore(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDblk(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdEdit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdHexedit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
