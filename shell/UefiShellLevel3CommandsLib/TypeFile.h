// How type prints one file's text to standard output.
#pragma once

#include "Protocol/Shell.h"

// Prints the file from its start, then CR LF; -a forces 8-bit text, -u UCS-2. The status of the
// last read (or of writing the text); *Aborted is set when a break stopped it.
[[nodiscard]] EFI_STATUS TypeFileByHandle(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, BOOLEAN Ucs2,
                                          BOOLEAN *Aborted);
