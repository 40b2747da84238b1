// The debug1 library registered on the test shell.
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

// Registers the library once the base's Harness exists and removes it while Harness is still
// alive; Output discards text left from earlier, so what it returns comes from the given line
// alone.
Debug1Test::Debug1Test() {
  EXPECT_EQ(ShellDebug1CommandsLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
}

Debug1Test::~Debug1Test() { ShellDebug1CommandsLibDestructor(Harness.Image(), gST); }

std::u16string Debug1Test::Output(const std::u16string &Line, SHELL_STATUS *Status) {
  TakeOutput();
  SHELL_STATUS Result = Run(Line);
  if (Status != nullptr) {
    *Status = Result;
  }
  return TakeOutput();
}

}  // namespace kest::shell::test
