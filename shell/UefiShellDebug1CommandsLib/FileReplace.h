// Replacing a file's whole content without a moment in which neither the old nor the new
// content is on the volume: the new bytes go to a new file beside it, which takes the old
// one's name only once they are all written.
#pragma once

#include "Protocol/Shell.h"

// Writes Size bytes as the new content of Name (made when missing). On failure the old file is
// as it was and nothing else is left behind. EFI_ACCESS_DENIED for a directory.
[[nodiscard]] EFI_STATUS Debug1ReplaceFile(const CHAR16 *Name, const VOID *Data, UINTN Size);

// Writes the new content into the new file's handle, piece by piece.
using DEBUG1_CONTENT_WRITER = EFI_STATUS (*)(SHELL_FILE_HANDLE File, VOID *Context);

// Where a replacement failed: nothing was made, the new content could not be written whole, or
// the old file could not make way for it.
enum DEBUG1_REPLACE_STEP : UINT32 {
  ReplaceStepCreate = 0,
  ReplaceStepWrite = 1,
  ReplaceStepSwap = 2,
};

// The same with the content from Write and the new file made with Attributes.
[[nodiscard]] EFI_STATUS Debug1ReplaceFileBy(const CHAR16 *Name, UINT64 Attributes,
                                             DEBUG1_CONTENT_WRITER Write, VOID *Context,
                                             DEBUG1_REPLACE_STEP *FailedStep);
