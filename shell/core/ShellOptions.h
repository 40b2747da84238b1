// The shell's own command line: read from "ShellOpt" or the image's load options, split into
// the parameters record, and scanned for the start-up options and the file to run.
#pragma once

#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
#include "shell/core/ShellInfo.h"

// Argv/Argc of Parameters from the load options, else from "ShellOpt"; *Line receives the text
// they were split from (pool memory, NULL when there was none), which the option scan reads.
[[nodiscard]] EFI_STATUS ShellReadCommandLine(const EFI_LOADED_IMAGE_PROTOCOL *Loaded,
                                              EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                              CHAR16 **Line);

// Sets the option bits, Delay, FileName and FileOptions of Settings from the words of Line (as
// split into Argv). The file and its options keep the text as it was written, quotes and
// escapes included, so the file runs exactly as it was given. A word written with a quote or a
// caret first is never an option. EFI_INVALID_PARAMETER (after the message) for an unknown
// option.
[[nodiscard]] EFI_STATUS ShellParseOptions(const CHAR16 *Line, CHAR16 *const *Argv, UINTN Argc,
                                           SHELL_INIT_SETTINGS *Settings);
