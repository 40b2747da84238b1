// libFuzzer target: a Boot#### variable of arbitrary bytes, as an operating system could leave
// it, that bcfg lists with its data, gives new optional data, renames and moves, through the
// command's own entry on the test shell.
#include <cstdlib>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "host/console/Consoles.h"
#include "shell/UefiShellBcfgCommandLib/UefiShellBcfgCommandLib.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace {

using kest::shell::test::ShellHarness;

struct Fixture {
  ShellHarness Harness;
  kest::console::ScriptedConsole Console{Harness.Host()};
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_FILE_PROTOCOL *Output = nullptr;

  Fixture() {
    if (kest::console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(),
                                      &ConsoleHandle) != EFI_SUCCESS) {
      std::abort();
    }
    Output = MemoryFileCreate(TRUE);
    Parameters.StdIn = &FileInterfaceNulFile;
    Parameters.StdOut = Output;
    Parameters.StdErr = Output;
    EFI_HANDLE Image = Harness.Image();
    if (Harness.Host().Handles.InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid,
                                                        EFI_NATIVE_INTERFACE,
                                                        &Parameters) != EFI_SUCCESS) {
      std::abort();
    }
    ShellLibConstructor();
    if (BcfgCommandLibConstructor(Harness.Image(), gST) != EFI_SUCCESS) {
      std::abort();
    }
  }

  void Run(std::vector<std::u16string> Words) {
    std::vector<CHAR16 *> Argv;
    for (auto &Word : Words) {
      Argv.push_back(Word.data());
    }
    Parameters.Argv = Argv.data();
    Parameters.Argc = Argv.size();
    (void)CmdBcfg(nullptr, gST);
    Parameters.Argv = nullptr;
    Parameters.Argc = 0;
    Harness.EndCommandLine();
    (void)Output->SetPosition(Output, 0);
    ((MEMORY_FILE *)Output)->FileSize = 0;
  }
};

Fixture *gFixture = nullptr;

void Set(const CHAR16 *Name, const void *Data, size_t Size) {
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  (void)gRT->SetVariable(Name, &Guid, 7, Size, const_cast<void *>(Data));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gFixture = new Fixture;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0 || Size > 0x4000) {
    return 0;
  }
  const uint16_t Order[] = {0, 1};
  Set(u"BootOrder", Order, sizeof(Order));
  Set(u"Boot0000", Data, Size);
  // The second option: the same bytes cut one short, so that every length runs past its end.
  Set(u"Boot0001", Data, Size - 1);
  gFixture->Run({u"bcfg", u"boot", u"dump", u"-v"});
  gFixture->Run({u"bcfg", u"boot", u"-opt", u"1", u"\"data\""});
  gFixture->Run({u"bcfg", u"boot", u"mod", u"0", u"renamed"});
  gFixture->Run({u"bcfg", u"boot", u"-opt", u"0", u"0x40000000", u"0", u"0x41"});
  gFixture->Run({u"bcfg", u"boot", u"dump"});
  // Each input starts from an empty store again.
  Set(u"Boot0000", nullptr, 0);
  Set(u"Boot0001", nullptr, 0);
  Set(u"Key0000", nullptr, 0);
  return 0;
}
