// goto: the script goes on at the line ":LABEL", searched forward and then from the top; a goto
// may leave a loop but never enter one.
#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/UefiShellLevel1CommandsLib/Level1Command.h"
#include "shell/UefiShellLevel1CommandsLib/TagSearch.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Turns the one word after goto into a label and sends the running script to the line that carries
// it. CmdGoto binds the library, insists on a running script and parses the words, then hands the
// list to Goto, which builds the label and asks for the move. A label that is not found is
// reported and gives SHELL_NOT_FOUND.
constexpr OPTION_TABLE_ENTRY kNoOptions[] = {{nullptr, OptionEnd}};

SHELL_STATUS Goto(const PARSED_OPTION_LIST *Package) {
  if (ShellOptionPositional(Package, 2) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"goto");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Word = ShellOptionPositional(Package, 1);
  if (Word == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"goto");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Length = StrLen(Word);
  // Two characters more than the word, for the colon and the terminator: END needs five to become
  // :END.
  auto *Label = static_cast<CHAR16 *>(AllocatePool((Length + 2) * sizeof(CHAR16)));
  if (Label == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Label[0] = u':';
  CopyMem(Label + 1, Word, (Length + 1) * sizeof(CHAR16));
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ScriptMoveToTag(ScriptNextLines, u"endfor", u"for", Label, ShellCommandCurrentScript(),
                       FALSE, FALSE, TRUE)) {
    Level1ReportNoMatch(Label, u"Goto");
    Result = SHELL_NOT_FOUND;
  }
  // Freed only here, as the report above still prints it.
  FreePool(Label);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdGoto(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  if (!Level1InScript()) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level1ParseWords(u"goto", kNoOptions, &Package);
  if (Result != SHELL_SUCCESS) {
    // There is nothing to free on this path, since a failed parse leaves Package NULL.
    return Result;
  }
  Result = Goto(Package);
  ShellOptionListFree(Package);
  return Result;
}
