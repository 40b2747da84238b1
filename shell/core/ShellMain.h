// The shell's main routine: start-up, the start-up file, the prompt loop and the tear-down, and
// the break keys.
#pragma once

#include "Protocol/Shell.h"
#include "Protocol/SimpleTextInEx.h"
#include "Uefi/SystemTable.h"

// The exit code when an exit was requested, else the status of the last step.
[[nodiscard]] EFI_STATUS EFIAPI ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Ctrl-C signals the break event, Ctrl-S halts output.
[[nodiscard]] EFI_STATUS EFIAPI BreakKeyNotify(EFI_KEY_DATA *KeyData);

// Our table off the image handle, or the older instances put back where they were.
VOID RestoreOldShellProtocols(EFI_SHELL_PROTOCOL *Ours);
