// echo: prints its words, or switches the echoing of script lines.
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr OPTION_TABLE_ENTRY kEchoOptions[] = {
    {u"-on", OptionFlag}, {u"-off", OptionFlag}, {nullptr, OptionEnd}};

// The words from the second on, joined by single spaces, in one pool string.
CHAR16 *JoinWords(const PARSED_OPTION_LIST *Package) {
  UINTN Count = 0;
  UINTN Size = sizeof(CHAR16);  // the NUL, then each word with a space after it
  for (const CHAR16 *Word = ShellOptionPositional(Package, 1); Word != nullptr;
       Word = ShellOptionPositional(Package, ++Count + 1)) {
    Size += StrSize(Word);
  }
  auto *Line = static_cast<CHAR16 *>(AllocatePool(Size));
  if (Line == nullptr) {
    return nullptr;
  }
  CHAR16 *End = Line;
  for (UINTN Position = 1; Position <= Count; Position++) {
    if (Position > 1) {
      *End++ = u' ';
    }
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    UINTN Length = StrLen(Word);
    CopyMem(End, Word, Length * sizeof(CHAR16));
    End += Length;
  }
  *End = u'\0';
  return Line;
}

SHELL_STATUS Echo(const PARSED_OPTION_LIST *Package) {
  if (ShellOptionIsPresent(Package, u"-on")) {
    ShellCommandSetEchoState(TRUE);
  } else if (ShellOptionIsPresent(Package, u"-off")) {
    ShellCommandSetEchoState(FALSE);
  } else if (ShellOptionPositional(Package, 1) != nullptr) {
    CHAR16 *Line = JoinWords(Package);
    // Written as they are: colour codes typed in the words print as text, and a long line is
    // not cut at the print routine's buffer.
    if (Line != nullptr && !EFI_ERROR(ShellWriteStdOut(Line))) {
      (VOID) ShellWriteStdOut(u"\r\n");
    }
    if (Line != nullptr) {
      FreePool(Line);
    }
  } else {
    (VOID)
        ShellPrintStringId(-1, -1, nullptr, ShellCommandGetEchoState() ? STR_ECHO_ON : STR_ECHO_OFF,
                           gShellLevel3HiiHandle);
  }
  // Always a success: the shell does not keep echo's result anyway.
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdEcho(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Numbers are words here, so "echo -5" prints -5.
  return Level3CommandRun(u"echo", kEchoOptions, TRUE, Echo);
}
