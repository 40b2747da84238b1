// The start every network1 handler shares.
#include "shell/UefiShellNetwork1CommandsLib/Network1Command.h"

#include "shell/lib/ShellLib.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"

SHELL_STATUS Network1Start(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                           PARSED_OPTION_LIST **Package) {
  *Package = nullptr;
  EFI_STATUS Status = ShellLibraryInit();
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return SHELL_NOT_FOUND;
  }
  CHAR16 *Problem = nullptr;
  Status = ShellOptionParse(Options, Package, &Problem, TRUE);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  *Package = nullptr;
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    Network1Say(STR_GEN_PARAM_INV, CommandName, Problem);
  }
  if (Problem != nullptr) {
    FreePool(Problem);
  }
  // A parse that failed for any reason never ends the command with success.
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
}
