// pause: waits in a script for a key; 'q' ends the script.
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Holds a running script until the user answers, and turns a quit answer into the end of the
// script. CmdPause passes the option table and the handler to Level3CommandRun, which parses the
// words and calls the handler. The handler refuses to run outside a script or with extra words,
// then prompts, frees the answer and, on quit, requests the exit before returning SHELL_ABORTED.
constexpr OPTION_TABLE_ENTRY kPauseOptions[] = {{u"-q", OptionFlag}, {nullptr, OptionEnd}};

SHELL_STATUS Pause(const PARSED_OPTION_LIST *Package) {
  if (!gEfiShellProtocol->BatchIsActive()) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel3HiiHandle, u"pause");
    return SHELL_UNSUPPORTED;
  }
  if (ShellOptionPositional(Package, 1) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"pause");
    return SHELL_INVALID_PARAMETER;
  }
  VOID *Response = nullptr;
  // With -q no prompt text is passed; otherwise the text comes from the string package. Either
  // call hands its answer back through Response.
  EFI_STATUS Status = ShellOptionIsPresent(Package, u"-q")
                          ? ShellPromptUser(PromptQuitContinue, nullptr, &Response)
                          : ShellPromptUserStringId(PromptQuitContinue, STR_PAUSE_PROMPT,
                                                    gShellLevel3HiiHandle, &Response);
  // A break or a lost console ends the script as 'q' does: going on unattended is not safe.
  BOOLEAN Quit = EFI_ERROR(Status) || Response == nullptr ||
                 *static_cast<PROMPT_ANSWER *>(Response) == AnswerQuit;
  // Quit already holds what the answer meant, so the buffer can be freed before acting on it.
  if (Response != nullptr) {
    FreePool(Response);
  }
  if (Quit) {
    ShellCommandRequestExit(TRUE, 0);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdPause(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"pause", kPauseOptions, FALSE, Pause);
}
