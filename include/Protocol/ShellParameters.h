// The shell-parameters protocol on a command's image handle: its words and standard files
// (UEFI Shell 2.2, 2.3).
#pragma once

#include "Protocol/Shell.h"

inline constexpr EFI_GUID gEfiShellParametersProtocolGuid = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  // Argv[0] is the command or the image's full path; Argv[Argc] is not guaranteed to exist.
  CHAR16 **Argv;
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40);
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8 &&
              offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdIn) == 16 &&
              offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdErr) == 32);
