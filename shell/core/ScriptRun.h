// Running a script file line by line: positional parameters, comments, echo, "@", labels.
#pragma once

#include "Protocol/ShellParameters.h"

// Longest line a script runs, in characters; a longer one stops the script with an error
// rather than running cut short.
inline constexpr UINTN SCRIPT_LINE_CHARACTERS = 7999;

// EFI_SUCCESS when the script ran to its end or was left with exit; EFI_INVALID_PARAMETER when
// the path is not a file; the failing status when a line stopped it.
[[nodiscard]] EFI_STATUS ShellRunScriptFile(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                                            EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);
