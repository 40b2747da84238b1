// Routines of the rest of the shell that the shell protocol members reach: the command-line
// runner and image start, help texts, and the handle-parsing library's names and relations.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/Shell.h"

[[nodiscard]] EFI_STATUS ShellRunCommandLine(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus);
[[nodiscard]] EFI_STATUS ShellStartImage(EFI_HANDLE *ParentImageHandle,
                                         const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         const CHAR16 *CommandLine, CHAR16 **Environment,
                                         EFI_STATUS *StartImageStatus);

EFI_STATUS EFIAPI EfiShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections,
                                      CHAR16 **HelpText);
EFI_STATUS EFIAPI EfiShellRegisterGuidName(const EFI_GUID *Guid, const CHAR16 *GuidName);

CHAR16 *ProtocolNameFromGuid(const EFI_GUID *Guid, const CHAR8 *Lang);
[[nodiscard]] EFI_STATUS GuidFromProtocolName(const CHAR16 *Name, const CHAR8 *Lang,
                                              EFI_GUID **Guid);
CHAR8 *BestDriverLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language);

inline constexpr UINTN RoleDriverBinding = 0x4;
inline constexpr UINTN RoleDeviceDriver = 0x8;
inline constexpr UINTN RoleParent = 0x200;
[[nodiscard]] EFI_STATUS FindRelatedHandles(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle,
                                            UINTN Mask, UINTN *Count, EFI_HANDLE **Buffer);
