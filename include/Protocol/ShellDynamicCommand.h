// A shell command that another image publishes: its name, its entry and its help text
// (UEFI Shell 2.2, 2.4).
#pragma once

#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"

inline constexpr EFI_GUID gEfiShellDynamicCommandProtocolGuid = {
    0x3C7200E9, 0x005F, 0x4EA4, {0x87, 0xDE, 0xA3, 0xDF, 0xAC, 0x8A, 0x27, 0xC3}};

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;

using SHELL_COMMAND_HANDLER = SHELL_STATUS(EFIAPI *)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                     EFI_SYSTEM_TABLE *SystemTable,
                                                     EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                                     EFI_SHELL_PROTOCOL *Shell);
// The help text in new pool memory, for Language (RFC 4646) or the best one when NULL.
using SHELL_COMMAND_GETHELP = CHAR16 *(EFIAPI *)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                 const CHAR8 *Language);

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  const CHAR16 *CommandName;
  SHELL_COMMAND_HANDLER Handler;
  SHELL_COMMAND_GETHELP GetHelp;
};
static_assert(sizeof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL) == 24);
static_assert(offsetof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, Handler) == 8 &&
              offsetof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, GetHelp) == 16);
