// The line reader for text files: UCS-2 with a byte-order mark, or 8-bit text without one.
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Reads one line at a time through the shell protocol, a character per call. The encoding is
// decided at file position 0 and handed back in Ascii, which the caller must pass unchanged for
// later lines. ShellFileReadLineAlloc runs the reader twice: once without a buffer to learn the
// size, then again from the same position to fetch the text.
constexpr CHAR16 kByteOrderMark = 0xFEFF;

}  // namespace

[[nodiscard]] EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer,
                                                 UINTN *Size, BOOLEAN Truncate, BOOLEAN *Ascii) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Buffer == nullptr) {
    ASSERT(*Size == 0);
    if (*Size != 0) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    *Buffer = u'\0';
  }
  if (gEfiShellProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }

  UINT64 LineStart = 0;
  EFI_STATUS Status = gEfiShellProtocol->GetFilePosition(Handle, &LineStart);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (LineStart == 0) {
    CHAR16 Mark = 0;
    UINTN MarkSize = sizeof(Mark);
    Status = gEfiShellProtocol->ReadFile(Handle, &MarkSize, &Mark);
    if (!EFI_ERROR(Status) && MarkSize == sizeof(Mark) && Mark == kByteOrderMark) {
      *Ascii = FALSE;
    } else {
      *Ascii = TRUE;
      (VOID) gEfiShellProtocol->SetFilePosition(Handle, 0);
    }
  }
  UINTN CharSize = *Ascii ? sizeof(CHAR8) : sizeof(CHAR16);

  // Counts the bytes the line needs, its NUL included, whether or not they fit.
  UINTN CountSoFar = sizeof(CHAR16);
  Status = EFI_SUCCESS;
  for (;;) {
    // Cleared each round because an 8-bit read fills only the low byte; the high byte must be
    // zero.
    CHAR16 Char = 0;
    UINTN ReadSize = CharSize;
    Status = gEfiShellProtocol->ReadFile(Handle, &ReadSize, &Char);
    // The newline is consumed but neither stored nor counted.
    if (EFI_ERROR(Status) || ReadSize == 0 || Char == u'\n') {
      if (ReadSize == 0) {
        Status = EFI_END_OF_FILE;
      }
      break;
    }
    // The character and the NUL after it must both fit, also in an odd-sized buffer.
    if (CountSoFar + sizeof(CHAR16) <= *Size) {
      // CountSoFar already includes the NUL, so 2 gives index 0 and 4 gives index 1.
      UINTN Index = CountSoFar / sizeof(CHAR16) - 1;
      Buffer[Index] = Char;
      Buffer[Index + 1] = u'\0';
    }
    CountSoFar += sizeof(CHAR16);
  }

  // The line ab needs 6 bytes: two characters and the NUL. Without Truncate the position returns
  // to the line start so the caller can retry with the size now in *Size.
  if (CountSoFar > *Size) {
    *Size = CountSoFar;
    if (!Truncate) {
      (VOID) gEfiShellProtocol->SetFilePosition(Handle, LineStart);
    } else {
      DEBUG((DEBUG_LEVEL_WARNING, "The line was truncated in ShellFileHandleReadLine"));
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  // Buffer is not NULL here: a NULL one comes with size 0 and has already returned as too small.
  for (UINTN Length = StrLen(Buffer); Length > 0 && Buffer[Length - 1] == u'\r'; Length--) {
    Buffer[Length - 1] = u'\0';
  }
  return Status;
}

CHAR16 *ShellFileReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  UINTN Size = 0;
  CHAR16 *Line = nullptr;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, nullptr, &Size, FALSE, Ascii);
  // Even an empty line needs 2 bytes, so a size of 0 always ends here once reading has begun.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Line = (CHAR16 *)AllocateZeroedPool(Size);
    if (Line == nullptr) {
      return nullptr;
    }
    Status = ShellFileHandleReadLine(Handle, Line, &Size, FALSE, Ascii);
  }
  // A last line without a newline ends with EFI_END_OF_FILE but still counts if it has text. An
  // empty line inside the file gives an empty string, not NULL.
  if (Line != nullptr &&
      (Status == EFI_SUCCESS || (Status == EFI_END_OF_FILE && Line[0] != u'\0'))) {
    return Line;
  }
  if (Line != nullptr) {
    FreePool(Line);
  }
  return nullptr;
}
