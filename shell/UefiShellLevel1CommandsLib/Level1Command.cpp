// The start the level-1 handlers share.
#include "shell/UefiShellLevel1CommandsLib/Level1Command.h"

#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/UefiShellLevel1CommandsLib/TagSearch.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"

// Gives the command handlers their common steps: binding to the shell, testing for a running
// script, parsing words and reporting a statement without its partner. Level1Bind must come first,
// as the later steps rely on the shell pointers and library it prepares. It initialises the
// library, then locates collation, and returns FALSE at the first failure where asserts do not
// stop the run.
BOOLEAN Level1Bind() {
  EFI_STATUS Status = ShellLibraryInit();
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  Status = ShellCommandLocateCollation();
  ASSERT_EFI_ERROR(Status);
  return !EFI_ERROR(Status);
}

BOOLEAN Level1InScript() {
  return gEfiShellProtocol != nullptr && gEfiShellProtocol->BatchIsActive();
}

SHELL_STATUS Level1ParseWords(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                              PARSED_OPTION_LIST **Package) {
  *Package = nullptr;
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ShellOptionParse(Options, Package, &Problem, FALSE);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  *Package = nullptr;
  // Also what the caller gets for an unexpected status when asserts are compiled out.
  SHELL_STATUS Result = SHELL_INVALID_PARAMETER;
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PROBLEM, gShellLevel1HiiHandle, CommandName,
                              Problem);
  } else if (Status == EFI_OUT_OF_RESOURCES) {
    Result = SHELL_OUT_OF_RESOURCES;
  } else {
    // The tables here have no value options, so nothing else can go wrong.
    ASSERT(FALSE);
  }
  // Problem may be set whatever the status was, so it is released after all the branches, once the
  // message has used it.
  if (Problem != nullptr) {
    FreePool(Problem);
  }
  return Result;
}

VOID Level1ReportNoMatch(const CHAR16 *Wanted, const CHAR16 *Statement) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, Wanted,
                            Statement, ScriptCurrentLineNumber());
}
