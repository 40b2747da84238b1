// Replacing a file's whole content without a moment in which neither the old nor the new
// content is on the volume: the new bytes go to a new file beside it, which takes the old
// one's name only once they are all written.
#pragma once

#include "Uefi/BaseType.h"

// Writes Size bytes as the new content of Name (made when missing). On failure the old file is
// as it was and nothing else is left behind. EFI_ACCESS_DENIED for a directory.
[[nodiscard]] EFI_STATUS Debug1ReplaceFile(const CHAR16 *Name, const VOID *Data, UINTN Size);
