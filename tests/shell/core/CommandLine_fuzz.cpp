// Command lines as the prompt hands them over: the input's bytes as UCS-2 text, run through the
// shell's runner (expansion, pipes, redirection into a scratch FS0: and variables, dispatch)
// and split both ways, on a shell set up once for the run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Guid/ShellCorePackage.h"
#include "ShellCoreStrings.h"
#include "host/console/Consoles.h"
#include "host/hii/HiiServices.h"
#include "shell/core/CommandLineExpand.h"
#include "shell/core/Environment.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace {

using kest::shell::test::ShellHarness;

// Writes its words to standard output, as a command does.
SHELL_STATUS EFIAPI Probe(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  for (UINTN Index = 0; Index < Parameters->Argc; Index++) {
    UINTN Size = StrSize(Parameters->Argv[Index]) - sizeof(CHAR16);
    (VOID) gEfiShellProtocol->WriteFile(Parameters->StdOut, &Size, Parameters->Argv[Index]);
  }
  return static_cast<SHELL_STATUS>(Parameters->Argc % 3);
}

const CHAR16 *EFIAPI ManFile() { return u"Fuzz"; }

struct Shell {
  ShellHarness Harness;
  kest::hii::HiiServices Hii{Harness.Host()};
  kest::console::ScriptedConsole Console{Harness.Host()};

  Shell() {
    (VOID) kest::hii::InstallHii(Harness.Host(), Hii, nullptr);
    EFI_HANDLE ConsoleHandle = nullptr;
    (VOID) kest::console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(),
                                         &ConsoleHandle);
    ShellInfoObject.HiiHandle =
        HiiAddPackageList(&gShellCorePackageGuid, Harness.Image(), ShellCoreStrings, nullptr);
    EFI_HANDLE Image = Harness.Image();
    EFI_GUID Guid = gEfiShellParametersProtocolGuid;
    (VOID) gBS->InstallProtocolInterface(&Image, &Guid, EFI_NATIVE_INTERFACE,
                                         ShellInfoObject.NewShellParametersProtocol);
    (VOID) ShellLibraryInit();
    for (const CHAR16 *Name : {u"probe", u"if", u"echo"}) {
      (VOID) ShellCommandRegister(Name, Probe, ManFile, 0, u"", TRUE, nullptr, 0);
    }
    (VOID) ShellEnvSetInternal(u"a", u"%b%^|x", TRUE);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static std::unique_ptr<Shell> Instance = std::make_unique<Shell>();
  std::u16string Line;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    char16_t Char = static_cast<char16_t>(Data[Index] | (Data[Index + 1] << 8));
    if (Char == u'\0') {
      break;
    }
    Line.push_back(Char);
  }
  for (BOOLEAN Strip : {TRUE, FALSE}) {
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    (VOID) ShellSplitArguments(Line.c_str(), Strip, &Argv, &Argc);
    ShellFreeArguments(Argv, Argc);
  }
  // The output goes nowhere; the shell's own handles must be back after every line.
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  Parameters->StdOut = &FileInterfaceNulFile;
  EFI_STATUS CommandStatus = EFI_SUCCESS;
  (VOID) ShellRunCommandLine(Line.c_str(), &CommandStatus);
  if (Parameters->StdOut != &FileInterfaceNulFile || Parameters->Argc != 0 ||
      !IsListEmpty(&ShellInfoObject.SplitList) || ShellCommandCurrentScript() != nullptr) {
    __builtin_trap();
  }
  ShellCommandCancelExit();
  Instance->Harness.EndCommandLine();
  return 0;
}
