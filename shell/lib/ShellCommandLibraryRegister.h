// How a command library publishes itself at image start: its string package list, then its
// commands and aliases in its own order. Each library describes itself once in a table and
// its constructor hands the table over; its destructor removes the package again.
#pragma once

#include "shell/lib/ShellCommandLib.h"

// One command of a library, with what ShellCommandRegister takes besides the library's package
// and man-file callback.
struct SHELL_COMMAND_ENTRY {
  const CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  UINT32 Level;
  const CHAR16 *Profile;  // "" for none
  BOOLEAN LastError;
  EFI_STRING_ID HelpId;
};

struct SHELL_ALIAS_ENTRY {
  const CHAR16 *Command;
  const CHAR16 *Alias;
};

struct SHELL_COMMAND_LIBRARY {
  const EFI_GUID *PackageListGuid;
  const UINT8 *Strings;  // the package array after its 32-bit length, for HiiAddPackageList
  SHELL_GET_MAN_FILENAME GetManFileName;
  const SHELL_COMMAND_ENTRY *Commands;
  UINTN CommandCount;
  const SHELL_ALIAS_ENTRY *Aliases;
  UINTN AliasCount;
};

// The constructor and destructor every command library offers the image entry.
using SHELL_COMMAND_LIBRARY_CONSTRUCTOR = EFI_STATUS (*)(EFI_HANDLE ImageHandle,
                                                         EFI_SYSTEM_TABLE *SystemTable);
using SHELL_COMMAND_LIBRARY_DESTRUCTOR = VOID (*)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

// Adds the library's package list for ImageHandle, then registers its commands in table order
// and its aliases. A command the registry refuses (a name already known) is skipped and the
// rest go on. When the package cannot be added nothing is registered (asserted) and the result
// is NULL; otherwise the package's handle, which the library keeps for its messages.
EFI_HII_HANDLE ShellCommandLibraryRegister(const SHELL_COMMAND_LIBRARY *Library,
                                           EFI_HANDLE ImageHandle);
// Removes a package list that ShellCommandLibraryRegister added and clears the handle, so a
// second call does nothing.
VOID ShellCommandLibraryUnregister(EFI_HII_HANDLE *HiiHandle);
