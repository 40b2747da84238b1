// The shell core's own strings: their ids, and printing one of them.
#pragma once

#include "ShellCoreStrings.h"
#include "Uefi/BaseType.h"

// Prints core string Id, formatted with the arguments, at the cursor; colour codes apply.
[[nodiscard]] EFI_STATUS EFIAPI ShellPrintCoreString(UINTN Id, ...);
// The same at column Col of the cursor's row.
[[nodiscard]] EFI_STATUS EFIAPI ShellPrintCoreStringAt(INT32 Col, UINTN Id, ...);
