// The console and NUL files: static first-revision file handles over the system console.
#include "shell/core/FileObjects.h"

#include "shell/core/LineEditor.h"
#include "shell/core/ShellInfo.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Presents the console and a data sink as EFI_FILE_PROTOCOL objects, so that code written for
// files can read and write them. ConsoleFile builds each table from one read and one write
// function, and the operations that mean nothing for a stream share the small stubs. Text for
// standard output and standard error passes through WriteToConsole to gST->ConOut or gST->StdErr,
// looked up at each write, so a console put there later is used at once.
[[nodiscard]] EFI_STATUS EFIAPI OpenNotFound(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *,
                                             UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
// Serves Close, Delete and Flush alike: the objects are static, so there is nothing to free and a
// closed one stays usable.
[[nodiscard]] EFI_STATUS EFIAPI DoNothing(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
[[nodiscard]] EFI_STATUS EFIAPI ReadUnsupported(EFI_FILE_PROTOCOL *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI WriteUnsupported(EFI_FILE_PROTOCOL *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI GetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64 *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI SetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI GetInfoUnsupported(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *,
                                                   VOID *) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI SetInfoUnsupported(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}

// The text is cut at the byte count as well as at its NUL, so a buffer without a NUL is never
// read past its end.
[[nodiscard]] EFI_STATUS WriteToConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console,
                                        const UINTN *BufferSize, const CHAR16 *Text,
                                        BOOLEAN SkipMark) {
  // An odd last byte is dropped. Ten bytes holding 0xFEFF, a, b, NUL, c give Length 5, then 4
  // after the mark, Used 2, and the console gets "ab".
  UINTN Length = *BufferSize / sizeof(CHAR16);
  if (SkipMark && Length > 0 && Text[0] == 0xFEFF) {
    Text++;
    Length--;
  }
  UINTN Used = 0;
  while (Used < Length && Text[Used] != u'\0') {
    Used++;
  }
  // OutputString takes no length, so the text needs a terminator that the caller's buffer may
  // lack.
  auto *Copy = static_cast<CHAR16 *>(AllocatePool((Used + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Used; Index++) {
    Copy[Index] = Text[Index];
  }
  Copy[Used] = u'\0';
  EFI_STATUS Status = Console->OutputString(Console, Copy);
  FreePool(Copy);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI StdOutWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if ((ShellInfoObject.ShellInitSettings.Bits & SHELL_INIT_NO_CONSOLE_OUT) != 0) {
    return EFI_UNSUPPORTED;
  }
  return WriteToConsole(gST->ConOut, BufferSize, static_cast<const CHAR16 *>(Buffer), TRUE);
}

[[nodiscard]] EFI_STATUS EFIAPI StdErrWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  return WriteToConsole(gST->StdErr, BufferSize, static_cast<const CHAR16 *>(Buffer), FALSE);
}

// Zero bytes with EFI_SUCCESS is how a file reports its end, so a reader stops at once.
[[nodiscard]] EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  *BufferSize = 0;
  return EFI_SUCCESS;
}

// The byte count stays as it came, so the caller sees everything as written.
[[nodiscard]] EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) {
  return EFI_SUCCESS;
}

// The values are positional and must follow the member order of EFI_FILE_PROTOCOL. The four null
// entries are the second revision's calls, which the revision given here does not offer.
constexpr EFI_FILE_PROTOCOL ConsoleFile(EFI_FILE_READ Read, EFI_FILE_WRITE Write) {
  return {EFI_FILE_PROTOCOL_REVISION,
          OpenNotFound,
          DoNothing,
          DoNothing,
          Read,
          Write,
          GetPositionUnsupported,
          SetPositionUnsupported,
          GetInfoUnsupported,
          SetInfoUnsupported,
          DoNothing,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

}  // namespace

constinit EFI_FILE_PROTOCOL FileInterfaceStdIn = ConsoleFile(StdInFileRead, WriteUnsupported);
constinit EFI_FILE_PROTOCOL FileInterfaceStdOut = ConsoleFile(ReadUnsupported, StdOutWrite);
constinit EFI_FILE_PROTOCOL FileInterfaceStdErr = ConsoleFile(ReadUnsupported, StdErrWrite);
constinit EFI_FILE_PROTOCOL FileInterfaceNulFile = ConsoleFile(NulRead, NulWrite);
