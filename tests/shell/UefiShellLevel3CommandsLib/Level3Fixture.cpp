// The level-3 library registered on the test shell.
#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

// Gives a test a shell with a console, the level-3 commands registered and standard output going
// to a memory file. Run splits a line into words for RunWords, which publishes them in Parameters
// and calls the handler registered under the first word; TakeOutput then empties the file the
// handlers wrote to. The destructor takes down the command library first, then the shell library,
// and closes Output last.
Level3Test::Level3Test() {
  EXPECT_EQ(
      console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(), &ConsoleHandle),
      EFI_SUCCESS);
  Output = MemoryFileCreate(TRUE);
  Parameters.StdIn = &FileInterfaceNulFile;
  Parameters.StdOut = Output;
  Parameters.StdErr = &FileInterfaceStdErr;
  EFI_HANDLE Image = Harness.Image();
  EXPECT_EQ(Harness.Host().Handles.InstallProtocolInterface(
                &Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parameters),
            EFI_SUCCESS);
  ShellLibConstructor();
  // Bound as the shell is before its first map; each command binds again at its start.
  gEfiShellProtocol = Harness.Shell();
  EXPECT_EQ(ShellLevel3CommandsLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
}

Level3Test::~Level3Test() {
  ShellLevel3CommandsLibDestructor(Harness.Image(), gST);
  (VOID) ShellLibraryRelease(Harness.Image());
  (VOID) Output->Close(Output);
}

SHELL_STATUS Level3Test::Run(const std::u16string &Line) {
  std::vector<std::u16string> Words;
  for (size_t Start = 0; Start < Line.size();) {
    size_t End = Line.find(u' ', Start);
    if (End == std::u16string::npos) {
      End = Line.size();
    }
    // Neighbouring blanks make an empty stretch, which is no word: in "type  t.txt" the second
    // search starts at 5 and finds the blank at 5, so nothing is added.
    if (End > Start) {
      Words.push_back(Line.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return RunWords(std::move(Words));
}

SHELL_STATUS Level3Test::RunWords(std::vector<std::u16string> Words) {
  std::vector<CHAR16 *> Argv;
  for (auto &Word : Words) {
    // Argv borrows the buffers of Words, so Words must not change until the handler has returned.
    Argv.push_back(Word.data());
  }
  Parameters.Argv = Argv.data();
  Parameters.Argc = Argv.size();
  for (LIST_LINK *Node = gShellCommandList.ForwardLink; Node != &gShellCommandList;
       Node = Node->ForwardLink) {
    auto *Command = (COMMAND_REGISTRATION *)Node;
    if (std::u16string(Command->CommandString) == Words.at(0)) {
      SHELL_STATUS Status = Command->CommandHandler(nullptr, gST);
      // The array is a local of this call; left in Parameters, it would dangle after the return.
      Parameters.Argv = nullptr;
      Parameters.Argc = 0;
      Harness.EndCommandLine();
      return Status;
    }
  }
  ADD_FAILURE() << "no command " << Narrow(Words.at(0));
  return SHELL_NOT_FOUND;
}

std::u16string Level3Test::TakeOutput() {
  auto *File = (MEMORY_FILE *)Output;
  // FileSize counts bytes, so half of it is the number of UCS-2 characters.
  std::u16string Text((const char16_t *)File->Buffer, (size_t)File->FileSize / 2);
  if (!Text.empty() && Text[0] == u'\uFEFF') {
    Text.erase(0, 1);
  }
  EXPECT_EQ(Output->SetPosition(Output, 0), EFI_SUCCESS);
  // With position and size both back at 0, the next command's text starts the file afresh.
  File->FileSize = 0;
  return Text;
}

}  // namespace kest::shell::test
