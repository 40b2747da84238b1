// The start a command handler shares with the others of its library.
#include "shell/lib/ShellCommandStart.h"

#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"

// Takes a command from its raw words to a parsed option list. ShellLibraryInit must come first,
// since it binds the shell protocols for this invocation; the collation follows if asked for, and
// ShellOptionParse runs last. Each failing step ends the start with its own shell status and no
// package.
SHELL_STATUS ShellCommandStart(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                               BOOLEAN LocateCollation, BOOLEAN AllowNumbers,
                               EFI_HII_HANDLE HiiHandle, EFI_STRING_ID ProblemString,
                               PARSED_OPTION_LIST **Package) {
  *Package = nullptr;
  EFI_STATUS Status = ShellLibraryInit();
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return SHELL_NOT_FOUND;
  }
  if (LocateCollation) {
    Status = ShellCommandLocateCollation();
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return SHELL_UNSUPPORTED;
    }
  }
  CHAR16 *Problem = nullptr;
  Status = ShellOptionParse(Options, Package, &Problem, AllowNumbers);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  *Package = nullptr;
  // This status together with a Problem text means a word the parser rejected; the text is pool
  // memory and is freed on both failure paths.
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, ProblemString, HiiHandle, CommandName, Problem);
    FreePool(Problem);
    return SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    FreePool(Problem);
  }
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
}
