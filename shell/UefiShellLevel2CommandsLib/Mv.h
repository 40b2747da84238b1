// What mv offers beside its handler.
#pragma once

#include "Protocol/Shell.h"
#include "Uefi/ShellStatus.h"
#include "shell/UefiShellLevel2CommandsLib/Cp.h"

// Moves every entry of the list to the destination, asking before an existing target is
// replaced; *Answer is the overwrite answer the command's sources share.
[[nodiscard]] SHELL_STATUS MoveFileList(EFI_SHELL_FILE_INFO **FileList, COPY_ANSWER *Answer,
                                        const CHAR16 *DestParameter);
