// What every driver1 handler shares: the start (shell library, collation, parse with the
// report of an unknown option), its messages, handle words, language words and the mapping of
// a firmware status to the command's result.
#pragma once

#include "Uefi/BootServices.h"
#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "UefiShellDriver1CommandsLibStrings.h"
#include "shell/UefiShellDriver1CommandsLib/UefiShellDriver1CommandsLib.h"
#include "shell/lib/ShellOptionParse.h"
#include "shell/lib/ShellPrint.h"

// Binds and parses. An unknown option prints its message; every failure gives a result other
// than SHELL_SUCCESS and no list.
[[nodiscard]] SHELL_STATUS Driver1Start(const CHAR16 *CommandName,
                                        const OPTION_TABLE_ENTRY *Options,
                                        BOOLEAN AlwaysAllowNumbers, PARSED_OPTION_LIST **Package);
// Binds the shell library and the collation protocol.
[[nodiscard]] SHELL_STATUS Driver1Bind();
// Parses without binding, for a second table over the same words; Report FALSE stays silent.
[[nodiscard]] SHELL_STATUS Driver1Parse(const CHAR16 *CommandName,
                                        const OPTION_TABLE_ENTRY *Options,
                                        BOOLEAN AlwaysAllowNumbers, BOOLEAN Report,
                                        PARSED_OPTION_LIST **Package);

// A message of the library's package at the cursor.
template <typename... ARGS>
VOID Driver1Say(EFI_STRING_ID Id, ARGS... Arguments) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellDriver1HiiHandle, Arguments...);
}
template <typename... ARGS>
VOID Driver1SayIn(const CHAR8 *Language, EFI_STRING_ID Id, ARGS... Arguments) {
  (VOID) ShellPrintStringId(-1, -1, Language, Id, gShellDriver1HiiHandle, Arguments...);
}

// A hexadecimal handle number to its handle. *IsNumber tells a word that is no number apart
// from a number that names no handle.
EFI_HANDLE Driver1HandleFromWord(const CHAR16 *Word, BOOLEAN *IsNumber = nullptr);
// The handle's display number, as an argument of the library's formats.
UINTN Driver1Number(EFI_HANDLE Handle);

// A pool ASCII copy of an option's value, NULL for none.
CHAR8 *Driver1Language(const CHAR16 *Value);
BOOLEAN Driver1HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);
// SECURITY_VIOLATION and INVALID_PARAMETER keep their meaning; every other failure is NOT_FOUND.
SHELL_STATUS Driver1MapStatus(EFI_STATUS Status);
// Appends formatted text to a pool string (freeing the old one); NULL when memory ran out.
CHAR16 *EFIAPI Driver1Append(CHAR16 *Text, const CHAR16 *Format, ...);
// The shell protocol's device name of a handle, NULL for none.
CHAR16 *Driver1DeviceName(EFI_HANDLE Handle, UINT32 Flags, const CHAR8 *Language);
[[nodiscard]] EFI_STATUS ConnectConsoleVariable(const CHAR16 *Name);
SHELL_STATUS PrintDeviceTree(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN UseDevicePath,
                             UINTN Indent, const CHAR16 *Format);
// Starts, runs Work over the parsed words (numbers always allowed) and frees them.
[[nodiscard]] SHELL_STATUS Driver1Run(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                                      BOOLEAN AlwaysAllowNumbers,
                                      SHELL_STATUS (*Work)(const PARSED_OPTION_LIST *));
// The same for a command that only reads the driver model: its relation searches answer from
// one snapshot of the handle database taken at the start.
[[nodiscard]] SHELL_STATUS Driver1RunListing(const CHAR16 *CommandName,
                                             const OPTION_TABLE_ENTRY *Options,
                                             BOOLEAN AlwaysAllowNumbers,
                                             SHELL_STATUS (*Work)(const PARSED_OPTION_LIST *));
// More positional words than MaxWords (the command name counts), or -l without its value:
// the message and SHELL_INVALID_PARAMETER; otherwise SHELL_SUCCESS.
[[nodiscard]] SHELL_STATUS Driver1CheckWords(const PARSED_OPTION_LIST *Package,
                                             const CHAR16 *Command, UINTN MaxWords);
