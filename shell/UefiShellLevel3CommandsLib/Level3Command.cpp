// The start, the file walk and the break test every level-3 handler shares.
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"

#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellCommandStart.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Gives the level-3 handlers a common frame. Level3CommandRun parses the command line through
// Start, runs the handler's work on the parsed options and frees them. Level3ForEachFile lets a
// handler apply one action to each file its words name, and Level3BreakSeen keeps the abort flag
// that both the walk and the action can set.
SHELL_STATUS Start(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                   BOOLEAN AlwaysAllowNumbers, PARSED_OPTION_LIST **Package) {
  return ShellCommandStart(CommandName, Options, TRUE, AlwaysAllowNumbers, gShellLevel3HiiHandle,
                           STR_GEN_PROBLEM, Package);
}

}  // namespace

// Work runs only after a successful start, and must neither free Package nor keep pointers into
// it, since it is freed right after. Otherwise the status of Start is returned as it is.
SHELL_STATUS Level3CommandRun(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                              BOOLEAN AlwaysAllowNumbers, LEVEL3_COMMAND_WORK Work) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Start(CommandName, Options, AlwaysAllowNumbers, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = Work(Package);
  ShellOptionListFree(Package);
  return Result;
}

// Once set, the flag stays set and the break state is no longer asked for.
BOOLEAN Level3BreakSeen(BOOLEAN *Aborted) {
  if (!*Aborted && ShellBreakRequested()) {
    *Aborted = TRUE;
  }
  return *Aborted;
}

SHELL_STATUS Level3ForEachFile(const PARSED_OPTION_LIST *Package, const CHAR16 *CommandName,
                               UINT64 OpenMode, EFI_STRING_ID OpenFailure,
                               LEVEL3_FILE_ACTION Action, VOID *Context, BOOLEAN *Aborted) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The caller sets *Aborted to FALSE beforehand and tests it afterwards, because a break alone
  // leaves Result at SHELL_SUCCESS. No word at all is a success too.
  for (UINTN Position = 1; Result == SHELL_SUCCESS && !*Aborted; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(ShellFileListOpen(Word, OpenMode, &List))) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, OpenFailure, gShellLevel3HiiHandle, CommandName,
                                Word);
      Result = SHELL_NOT_FOUND;
      break;
    }
    // A word without files is reported but is no failure, so the next word is still handled.
    if (List == nullptr || IsListEmpty(&List->Link)) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_NF, gShellLevel3HiiHandle,
                                CommandName, Word);
    } else {
      for (LIST_LINK *Node = GetFirstNode(&List->Link);
           !IsListHeadNode(&List->Link, Node) && !Level3BreakSeen(Aborted);
           Node = GetNodeAfter(&List->Link, Node)) {
        SHELL_STATUS EntryResult = Action((EFI_SHELL_FILE_INFO *)Node, Context, Aborted);
        if (EntryResult != SHELL_SUCCESS) {
          // The remaining files of this word are still handled and the last failure is kept. If
          // the second of three files fails, the third still runs, but the next word does not.
          Result = EntryResult;
        }
      }
    }
    if (List != nullptr) {
      // The walk owns the list, so an action must leave its entry linked and allocated.
      EFI_STATUS Status = ShellFileListFree(&List);
      ASSERT_EFI_ERROR(Status);
    }
  }
  return Result;
}
