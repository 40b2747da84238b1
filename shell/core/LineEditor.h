// The line editor that answers reads of the StdIn console file: editing keys, insert and
// overwrite modes, the history of the last lines, F7, TAB completion of file names and
// scrolling back through earlier output.
#pragma once

#include "Protocol/SimpleFileSystem.h"

// Lines kept in ShellInfoObject.HistoryList.
inline constexpr UINTN LINE_EDITOR_HISTORY_SIZE = 32;

// Reads one edited line from the console into Buffer, NUL-terminated; *BufferSize becomes the
// line's length in bytes. The cursor where the read begins is where the line starts.
[[nodiscard]] EFI_STATUS EFIAPI StdInFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                              VOID *Buffer);
