// The command library's end at image exit. Kept apart because it also frees the shell core's
// map list: programs that never end the library need not link the core.
#include "shell/lib/MapList.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellCommandLibState.h"
#include "support/uefi/MemoryAllocation.h"

VOID ShellCommandLibDestructor() {
  while (!IsListEmpty(&gShellCommandList)) {
    auto *Registration = (COMMAND_REGISTRATION *)GetFirstNode(&gShellCommandList);
    RemoveListNode(&Registration->Link);
    FreePool(Registration->CommandString);
    FreePool(Registration);
  }
  ShellCommandFreeAliasList(&gShellAliasList);
  while (ShellCommandCurrentScript() != nullptr) {
    (VOID) ShellCommandSwitchScript(nullptr);
  }
  ShellCommandFreeMapList();
  ShellCommandFreeFileHandleList();
  if (mProfileList != nullptr) {
    FreePool(mProfileList);
    mProfileList = nullptr;
    mProfileListSize = 0;
  }
  gUnicodeCollation = nullptr;
  gShellCurMap = nullptr;
}
