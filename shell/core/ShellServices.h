// Routines of the rest of the shell that the shell protocol members reach: the command-line
// runner and image start and help texts; the handle-parsing library gives names and relations.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/Shell.h"
#include "shell/lib/HandleParsingLib.h"

[[nodiscard]] EFI_STATUS ShellRunCommandLine(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus);
[[nodiscard]] EFI_STATUS ShellStartImage(EFI_HANDLE *ParentImageHandle,
                                         const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         const CHAR16 *CommandLine, CHAR16 **Environment,
                                         EFI_STATUS *StartImageStatus);

[[nodiscard]] EFI_STATUS EFIAPI EfiShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections,
                                                    CHAR16 **HelpText);
// The handle-parsing library's routine is the member itself.
inline constexpr EFI_SHELL_REGISTER_GUID_NAME EfiShellRegisterGuidName = RegisterGuidName;
