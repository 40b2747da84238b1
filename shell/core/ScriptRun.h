// Running a script file line by line: positional parameters, comments, echo, "@", labels.
#pragma once

#include "Protocol/ShellParameters.h"

// Longest line a script runs, in characters; a longer one stops the script with an error
// rather than running cut short.
inline constexpr UINTN SCRIPT_LINE_CHARACTERS = 7999;

// Scripts run inside scripts at most this deep: each level takes stack, and a script that calls
// itself would otherwise end the shell.
inline constexpr UINTN SCRIPT_DEPTH_MAX = 64;

// EFI_SUCCESS when the script ran: to its end, left with exit, or stopped by a failing line (the
// error was reported, and a calling script goes on); EFI_INVALID_PARAMETER when the path is not
// a file; EFI_ABORTED when scripts are nested too deep.
[[nodiscard]] EFI_STATUS ShellRunScriptFile(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                                            EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);
// The same; *Stopped receives the status of the line that stopped the script, EFI_SUCCESS when
// none did, so that the shell's own caller can learn that its script failed.
[[nodiscard]] EFI_STATUS ShellRunScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                                        EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                        EFI_STATUS *Stopped);
