// One shell for a whole test program, with test commands that record what they were given.
#include "tests/shell/core/ShellRunFixture.h"

#include <memory>

#include "Guid/ShellCorePackage.h"
#include "ShellCoreStrings.h"
#include "host/hii/HiiServices.h"
#include "shell/core/Environment.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

namespace {

// The image keeps the HII and text protocols it found first, so one platform serves every test.
struct SharedShell {
  // Comes first because Hii and Console are built from its host; being first, it is also destroyed
  // last.
  ShellHarness Harness;
  hii::HiiServices Hii{Harness.Host()};
  console::ScriptedConsole Console{Harness.Host()};
  // The memory file that stands in for standard output while a test runs; null between tests.
  EFI_FILE_PROTOCOL *Collected = nullptr;

  SharedShell() {
    EXPECT_EQ(hii::InstallHii(Harness.Host(), Hii, nullptr), EFI_SUCCESS);
    EFI_HANDLE ConsoleHandle = nullptr;
    EXPECT_EQ(
        console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(), &ConsoleHandle),
        EFI_SUCCESS);
    // Needs the HII services installed above, since the package list is added to them. Commands
    // print their strings through this handle.
    ShellInfoObject.HiiHandle =
        HiiAddPackageList(&gShellCorePackageGuid, Harness.Image(), ShellCoreStrings, nullptr);
    EXPECT_NE(ShellInfoObject.HiiHandle, nullptr);
    // The install call takes the handle by address, so it gets a local copy. As the handle is not
    // null, the protocol is added to the existing image.
    EFI_HANDLE Image = Harness.Image();
    EFI_GUID Guid = gEfiShellParametersProtocolGuid;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Image, &Guid, EFI_NATIVE_INTERFACE,
                                            ShellInfoObject.NewShellParametersProtocol),
              EFI_SUCCESS);
    // Comes last, when the protocols it binds are in place on the image.
    EXPECT_EQ(ShellLibraryInit(), EFI_SUCCESS);
  }
};

SharedShell &Shared() {
  // Built on first use, which is the first SetUp, and kept until the program ends. A failed
  // expectation in the constructor is therefore reported in the first test.
  static std::unique_ptr<SharedShell> Instance = std::make_unique<SharedShell>();
  return *Instance;
}

// Inside a command this record holds that command's own words and streams.
EFI_SHELL_PARAMETERS_PROTOCOL *Parameters() { return ShellInfoObject.NewShellParametersProtocol; }

std::vector<std::u16string> Words() {
  // Copies, so the log stays good after the shell has let go of Argv. Word 0 is the command's
  // name.
  std::vector<std::u16string> Result;
  for (UINTN Index = 0; Index < Parameters()->Argc; Index++) {
    Result.push_back(Parameters()->Argv[Index]);
  }
  return Result;
}

void WriteTo(SHELL_FILE_HANDLE Handle, const std::u16string &Text) {
  UINTN Size = Text.size() * sizeof(CHAR16);
  EXPECT_EQ(gEfiShellProtocol->WriteFile(Handle, &Size, const_cast<char16_t *>(Text.data())),
            EFI_SUCCESS);
}

// Joins the words from index From on with single spaces: for "probe a b", Joined(1) is "a b". With
// no words left it is empty, and the callers then write a bare line end.
std::u16string Joined(size_t From) {
  std::u16string Text;
  std::vector<std::u16string> All = Words();
  for (size_t Index = From; Index < All.size(); Index++) {
    Text += (Index > From ? u" " : u"") + All[Index];
  }
  return Text;
}

// probe WORDS: records its words and writes them to standard output, one line.
SHELL_STATUS EFIAPI Probe(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Log().Words.push_back(Words());
  WriteTo(Parameters()->StdOut, Joined(1) + u"\r\n");
  return SHELL_SUCCESS;
}

// fail N: returns N.
SHELL_STATUS EFIAPI Fail(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Log().Words.push_back(Words());
  // Without a number the command succeeds. The word has to start with a decimal number, as
  // std::stoul throws otherwise.
  return Parameters()->Argc > 1
             ? static_cast<SHELL_STATUS>(std::stoul(Narrow(Parameters()->Argv[1])))
             : SHELL_SUCCESS;
}

std::string ReadAll(SHELL_FILE_HANDLE Handle) {
  std::string Bytes;
  char Buffer[64];
  // At most 1000 reads of 64 bytes, so a stream that never reports its end cannot hang the test.
  for (int Guard = 0; Guard < 1000; Guard++) {
    UINTN Size = sizeof(Buffer);
    // An error ends the loop just as the end of the file does, and what was read before it is
    // kept.
    if (EFI_ERROR(gEfiShellProtocol->ReadFile(Handle, &Size, Buffer)) || Size == 0) {
      break;
    }
    Bytes.append(Buffer, Size);
  }
  return Bytes;
}

// slurp: reads standard input to its end.
SHELL_STATUS EFIAPI Slurp(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Log().Input = ReadAll(Parameters()->StdIn);
  return SHELL_SUCCESS;
}

// relay: standard input to standard output, the mark left out.
SHELL_STATUS EFIAPI Relay(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  std::string Bytes = ReadAll(Parameters()->StdIn);
  // FF FE is the UTF-16LE byte-order mark. Passed on, it would land in the middle of whatever
  // standard output already holds.
  if (Bytes.size() >= 2 && Bytes[0] == '\xFF' && Bytes[1] == '\xFE') {
    Bytes.erase(0, 2);
  }
  UINTN Size = Bytes.size();
  EXPECT_EQ(gEfiShellProtocol->WriteFile(Parameters()->StdOut, &Size, Bytes.data()), EFI_SUCCESS);
  return SHELL_SUCCESS;
}

// errout WORDS: its words to standard error.
SHELL_STATUS EFIAPI ErrOut(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  WriteTo(Parameters()->StdErr, Joined(1) + u"\r\n");
  return SHELL_SUCCESS;
}

// conout WORDS: its words through the system table's console output.
SHELL_STATUS EFIAPI ConOut(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  std::u16string Text = Joined(1) + u"\r\n";
  (VOID) SystemTable->ConOut->OutputString(SystemTable->ConOut, Text.c_str());
  return SHELL_SUCCESS;
}

// leave [script] CODE: an exit request, of the script only with "script".
SHELL_STATUS EFIAPI Leave(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  std::vector<std::u16string> All = Words();
  // The word "script" counts only with a code after it: "leave script 3" has three words, "leave
  // 3" has two.
  bool ScriptOnly = All.size() > 2 && All[1] == u"script";
  // Only a request, which is why the command still returns success; the code is always the last
  // word.
  ShellCommandRequestExit(ScriptOnly, std::stoull(Narrow(All.back())));
  return SHELL_SUCCESS;
}

// echo -on / -off: the echo state, as the real echo sets it; otherwise as probe.
SHELL_STATUS EFIAPI Echo(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  std::vector<std::u16string> All = Words();
  if (All.size() == 2 && (All[1] == u"-on" || All[1] == u"-off")) {
    ShellCommandSetEchoState(All[1] == u"-on");
    return SHELL_SUCCESS;
  }
  // Probe takes its words from the parameters record and ignores its arguments, so nulls will do.
  return Probe(nullptr, nullptr);
}

// scriptargs: records the running script's words.
SHELL_STATUS EFIAPI ScriptArgs(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  std::vector<std::u16string> All;
  // With no script running the loop does not start, and an empty list is logged.
  for (UINTN Index = 0; Script != nullptr && Index < Script->Argc; Index++) {
    All.push_back(Script->Argv[Index]);
  }
  Log().Words.push_back(All);
  return SHELL_SUCCESS;
}

// brk: a break request, as Ctrl-C gives one.
SHELL_STATUS EFIAPI Break(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EXPECT_EQ(gBS->SignalEvent(gEfiShellProtocol->ExecutionBreak), EFI_SUCCESS);
  return SHELL_SUCCESS;
}

// A script-only command ("if") that fails with its first word as the status.
SHELL_STATUS EFIAPI ScriptOnly(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return Fail(nullptr, nullptr); }

const CHAR16 *EFIAPI ManFile() { return u"Tests"; }

void RegisterTestCommands() {
  struct Command {
    const CHAR16 *Name;
    SHELL_RUN_COMMAND Handler;
    // Handed on at registration. "fail" and "quiet" share one handler and differ only in this
    // flag, so a test can see its effect by itself.
    BOOLEAN LastError;
  };
  static constexpr Command kCommands[] = {
      {u"probe", Probe, TRUE},           {u"fail", Fail, TRUE},
      {u"quiet", Fail, FALSE},           {u"slurp", Slurp, TRUE},
      {u"relay", Relay, TRUE},           {u"errout", ErrOut, TRUE},
      {u"conout", ConOut, TRUE},         {u"leave", Leave, TRUE},
      {u"if", ScriptOnly, FALSE},        {u"echo", Echo, FALSE},
      {u"scriptargs", ScriptArgs, TRUE}, {u"brk", Break, TRUE},
  };
  for (const Command &C : kCommands) {
    // Commands stay registered for the whole program while SetUp runs before each test, so only
    // the first round registers them.
    if (!ShellCommandIsKnown(C.Name)) {
      EXPECT_EQ(ShellCommandRegister(C.Name, C.Handler, ManFile, 0, u"", C.LastError, nullptr, 0),
                EFI_SUCCESS);
    }
  }
}

}  // namespace

CommandLog &Log() {
  static CommandLog Instance;
  return Instance;
}

std::string Ucs2File(const std::u16string &Text) {
  // The mark U+FEFF, low byte first like the characters after it: "h" becomes FF FE 68 00.
  std::string Bytes = "\xFF\xFE";
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<char>(C & 0xFF));
    Bytes.push_back(static_cast<char>(C >> 8));
  }
  return Bytes;
}

void ShellRun::SetUp() {
  Shared();
  RegisterTestCommands();
  // The log is static, so what an earlier test left has to be dropped.
  Log() = {};
  Shared().Collected = MemoryFileCreate(TRUE);
  Parameters()->StdOut = Shared().Collected;
  Parameters()->StdIn = &FileInterfaceNulFile;
  Parameters()->StdErr = &FileInterfaceStdErr;
}

void ShellRun::TearDown() {
  // Standard output is turned away from the memory file before that is closed, so the record never
  // points at a closed file.
  Parameters()->StdOut = &FileInterfaceStdOut;
  (VOID) Shared().Collected->Close(Shared().Collected);
  Shared().Collected = nullptr;
  // The exit request and the echo state are global and would otherwise carry over into the next
  // test.
  ShellCommandCancelExit();
  ShellCommandSetEchoState(TRUE);
  Harness().EndCommandLine();
}

ShellHarness &ShellRun::Harness() { return Shared().Harness; }
console::ScriptedConsole &ShellRun::Console() { return Shared().Console; }

EFI_STATUS ShellRun::Run(const std::u16string &Line, EFI_STATUS *CommandStatus) {
  EFI_STATUS Status = ShellRunCommandLine(Line.c_str(), CommandStatus);
  // Done whether the line succeeded or failed; the status was saved first.
  Harness().EndCommandLine();
  return Status;
}

std::u16string ShellRun::Output() {
  EFI_FILE_PROTOCOL *File = Shared().Collected;
  UINT64 End = 0;
  (VOID) File->GetPosition(File, &End);
  std::u16string All(End / sizeof(CHAR16), u'\0');
  (VOID) File->SetPosition(File, 0);
  UINTN Size = End;
  (VOID) File->Read(File, &Size, All.data());
  All.resize(Size / sizeof(CHAR16));
  // Start again with only the mark.
  (VOID) File->SetPosition(File, sizeof(CHAR16));
  UINTN Zero = 0;
  (VOID) File->Write(File, &Zero, nullptr);
  return !All.empty() && All[0] == 0xFEFF ? All.substr(1) : All;
}

std::u16string ShellRun::Variable(const std::u16string &Name) {
  std::u16string Value;
  // Sets an unset variable apart from one with an empty value.
  return Harness().ReadVariable(Name, gShellVariableGuid, &Value) ? Value : u"(none)";
}

}  // namespace kest::shell::test
