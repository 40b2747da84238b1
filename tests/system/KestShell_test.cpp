// `kest shell` through pipes, as a script or a newcomer drives it: the banner byte for byte,
// commands, redirection into the volume's files, scripts with arguments and -exit, a nested
// shell through Execute, the scratch FS0:, the end of input, and the errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/runtime/VariableFile.h"
#include "host/runtime/VariableStore.h"
#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::CommandRun;
using kest::test::RunCommand;

const std::string kKest = KEST_PROGRAM;

constexpr char kBanner[] =
    "UEFI Interactive Shell v2.2\n"
    "QUEND II\n"
    "UEFI v2.100 (Kest, 0x00010000)\n";

bool HasSanitizerReport(const std::string &Output) {
  return Output.find("runtime error:") != std::string::npos ||
         Output.find("Sanitizer") != std::string::npos;
}

std::string Quote(const std::string &Text) {
  std::string Out = "'";
  for (char C : Text) {
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Out + "'";
}

std::string ReadFile(const fs::path &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(Stream), {});
}

std::string Ucs2(const std::string &Text) {
  std::string Bytes = "\xFF\xFE";
  for (char C : Text) {
    Bytes += C;
    Bytes += '\0';
  }
  return Bytes;
}

class KestShell : public testing::Test {
 protected:
  void SetUp() override {
    Root_ = fs::temp_directory_path() / ("kest-shell-test-" + std::to_string(getpid()));
    fs::create_directories(Root_ / "volume");
    fs::create_directories(Root_ / "tmp");
  }
  void TearDown() override { fs::remove_all(Root_); }

  // The keys through a pipe, standard output and error kept apart.
  CommandRun Shell(const std::string &Keys, const std::string &Arguments) {
    CommandRun Run = RunCommand("printf '%s' " + Quote(Keys) +
                                " | TMPDIR=" + Quote((Root_ / "tmp").string()) + " " + kKest +
                                " shell " + Arguments + " 2>" + Quote((Root_ / "stderr").string()));
    Errors_ = ReadFile(Root_ / "stderr");
    return Run;
  }
  std::string Volume() { return "--volume " + Quote((Root_ / "volume").string()); }

  fs::path Root_;
  std::string Errors_;
};

TEST_F(KestShell, APipeOfCommandsRunsAndEndsWithItsInput) {
  CommandRun Run = Shell("echo hi there\necho \"a  b\" c\n", "-- -nomap");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  EXPECT_EQ(Run.Output, std::string(kBanner) +
                            "\n"
                            "Shell> echo hi there\n"
                            "hi there\n"
                            "Shell> echo \"a  b\" c\n"
                            "a  b c\n"
                            "Shell>\n");
  EXPECT_FALSE(HasSanitizerReport(Errors_)) << Errors_;
  // The scratch FS0: is gone with the shell.
  EXPECT_TRUE(fs::is_empty(Root_ / "tmp"));
}

// A Ctrl-S from a pipe is typed when the shell waits at its prompt for the key after it: the
// shell's output then holds until the next key, which the halt takes (the "e" typed after "x").
TEST_F(KestShell, ACtrlSFromAPipeHoldsTheOutputUntilTheNextKey) {
  CommandRun Run = Shell("echo a\n\x13xecho b\n", "-- -nomap -noversion");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  EXPECT_NE(Run.Output.find("Shell> echo a\na\nShell> xcho b\n'xcho' is not recognized"),
            std::string::npos)
      << Run.Output;
}

// The build's drivers start as a boot starts them: one whose entry fails (here the iSCSI
// driver, which cannot write its attempt order into a full store) is left out with one line,
// and the shell runs.
TEST_F(KestShell, ABuildDriverWhoseEntryFailsIsLeftOut) {
  using kest::runtime::Variable;
  using kest::runtime::VariableStore;
  const kest::runtime::VariableLimits Limits;
  const EFI_GUID Vendor = {
      0x6b1e3a57, 0x1f0c, 0x4c3e, {0x9a, 0x55, 0x21, 0x7e, 0x0b, 0x6d, 0x4f, 0x11}};
  std::vector<Variable> Fill;
  UINT64 Left = Limits.NonVolatileStorage;
  for (int Index = 0; Left > VariableStore::kRecordOverhead + 64; Index++) {
    std::u16string Name = u"Fill" + std::u16string(1, char16_t(u'A' + Index));
    UINT64 Room = Left - VariableStore::kRecordOverhead - (Name.size() + 1) * 2;
    UINT64 Size = std::min<UINT64>(Room, Limits.MaximumVariableSize - (Name.size() + 1) * 2);
    Fill.push_back({Name, Vendor, 0x7, std::vector<UINT8>(Size, 0x5A)});
    Left -= VariableStore::kRecordOverhead + (Name.size() + 1) * 2 + Size;
  }
  std::vector<UINT8> Bytes = kest::runtime::EncodeVariables(Fill);
  std::ofstream(Root_ / "full", std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
  CommandRun Run =
      Shell("echo still here\n", "--variables " + Quote((Root_ / "full").string()) + " -- -nomap");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  EXPECT_NE(Run.Output.find("still here\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Errors_.find("kest: IscsiInitiatorDriver.so: its entry failed with status 0x"),
            std::string::npos)
      << Errors_;
  EXPECT_FALSE(HasSanitizerReport(Errors_)) << Errors_;
}

TEST_F(KestShell, OptionsQuietTheBannerAndAnUnknownOneIsRefused) {
  CommandRun Quiet = Shell("echo x\n", "-- -noversion -nomap");
  EXPECT_EQ(Quiet.Output, "\nShell> echo x\nx\nShell>\n");
  CommandRun Bad = Shell("", "-- -nomap -bogus");
  EXPECT_EQ(Bad.ExitCode, 2) << Bad.Output;
  EXPECT_NE(Bad.Output.find("The argument '-bogus' is incorrect.\n"), std::string::npos)
      << Bad.Output;
  EXPECT_EQ(Bad.Output.find("Shell>"), std::string::npos) << Bad.Output;
}

TEST_F(KestShell, RedirectionWritesTheVolumesFiles) {
  CommandRun Run = Shell(
      "fs0:\necho wide > w.txt\necho narrow >a n.txt\necho more >>a n.txt\nver >v v\necho %v%\n",
      Volume() + " -- -noversion -nomap");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  EXPECT_EQ(ReadFile(Root_ / "volume" / "w.txt"), Ucs2("wide\r\n"));
  EXPECT_EQ(ReadFile(Root_ / "volume" / "n.txt"), "narrow\r\nmore\r\n");
  EXPECT_NE(
      Run.Output.find("UEFI Interactive Shell v2.2\nQUEND II\nUEFI v2.100 (Kest, 0x00010000)\n"),
      std::string::npos)
      << Run.Output;
}

TEST_F(KestShell, StartupNshRunsUnlessToldNotToAndTheOptionsShowInTheVariables) {
  std::ofstream(Root_ / "volume" / "startup.nsh") << "echo from startup\r\n";
  CommandRun Run = Shell("echo %nonesting%\n", Volume() + " -- -noversion -nomap -nonest");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  // The script's lines are echoed with the prompt, as a script's are.
  size_t Startup = Run.Output.find("Shell> echo from startup\nfrom startup\n");
  EXPECT_NE(Startup, std::string::npos) << Run.Output;
  EXPECT_LT(Startup, Run.Output.find("Shell> echo %nonesting%")) << Run.Output;
  EXPECT_NE(Run.Output.find("Shell> echo %nonesting%\nTrue\n"), std::string::npos) << Run.Output;

  CommandRun Skipped = Shell("echo %nonesting%\n", Volume() + " -- -noversion -nomap -nostartup");
  EXPECT_EQ(Skipped.Output.find("from startup"), std::string::npos) << Skipped.Output;
  EXPECT_NE(Skipped.Output.find("False\n"), std::string::npos) << Skipped.Output;

  // Without console input there is no prompt: the shell ends after start-up.
  CommandRun NoInput = Shell("echo never\n", Volume() + " -- -noversion -nomap -noconsolein");
  EXPECT_EQ(NoInput.ExitCode, 0) << NoInput.Output << Errors_;
  EXPECT_EQ(NoInput.Output, "\nShell> echo from startup\nfrom startup\n") << NoInput.Output;
}

TEST_F(KestShell, TheCountdownShowsAndNoInterruptTurnsItOff) {
  CommandRun Counted = Shell("", "-- -noversion -nomap -delay 1");
  EXPECT_NE(Counted.Output.find(
                "Press ESC in 1 seconds to skip startup.nsh or any other key to continue."),
            std::string::npos)
      << Counted.Output;
  CommandRun Off = Shell("", "-- -noversion -nomap -nointerrupt -delay 9");
  EXPECT_EQ(Off.ExitCode, 0) << Off.Output << Errors_;
  EXPECT_EQ(Off.Output.find("Press ESC"), std::string::npos) << Off.Output;
}

TEST_F(KestShell, AScriptRunsWithItsArgumentsAndExitLeavesWithoutAPrompt) {
  std::ofstream(Root_ / "volume" / "args.nsh")
      << "@echo -off\r\necho [%1] [%2] [%3]\r\necho %0\r\n";
  CommandRun Run =
      Shell("echo never\n", Volume() + " -- -noversion -nomap -exit args.nsh one \"two three\"");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  EXPECT_EQ(Run.Output, "[one] [two three] []\nFS0:\\args.nsh\n");
}

TEST_F(KestShell, ExitGivesTheCommandsStatusAndStartupWinsOverTheFile) {
  CommandRun Failed = Shell("", "-- -nomap -noversion -exit ver -bogus");
  EXPECT_EQ(Failed.ExitCode, 2) << Failed.Output << Errors_;
  EXPECT_EQ(Failed.Output.find("Shell>"), std::string::npos) << Failed.Output;
  std::ofstream(Root_ / "volume" / "startup.nsh") << "@echo startup ran\r\n";
  std::ofstream(Root_ / "volume" / "named.nsh") << "@echo named ran\r\n";
  CommandRun Startup = Shell("", Volume() + " -- -nomap -noversion -startup -exit named.nsh");
  EXPECT_NE(Startup.Output.find("startup ran"), std::string::npos) << Startup.Output;
  EXPECT_EQ(Startup.Output.find("named ran"), std::string::npos) << Startup.Output;
}

TEST_F(KestShell, ANestedShellThroughExecuteRunsTheLineAsTheShellWould) {
  std::ofstream(Root_ / "volume" / "KestShellExecuteTestImage.efi") << "";
  CommandRun Run =
      Shell("KestShellExecuteTestImage echo \"a | b\" ^| x^^y \"#\" \"-?\"\necho %lasterror%\n",
            Volume() + " -- -noversion -nomap");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  // The nested shell prints its banner and its mapping table, then the words as the shell
  // reads them in place: the quoted bar, the escaped bar and caret and the quoted "#" stay text,
  // and the quoted "-?" is no help request but echo's own flag.
  size_t Banner = Run.Output.find(std::string(kBanner) + "Mapping table\n");
  ASSERT_NE(Banner, std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("\na | b | x^y #\n", Banner), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("Shell> echo %lasterror%\n0x0\n"), std::string::npos) << Run.Output;
  EXPECT_FALSE(HasSanitizerReport(Errors_)) << Errors_;
}

TEST_F(KestShell, ALineThatBeginsWithADashIsNoOptionOfTheNestedShell) {
  std::ofstream(Root_ / "volume" / "KestShellExecuteTestImage.efi") << "";
  CommandRun Run = Shell("KestShellExecuteTestImage -nomap\n", Volume() + " -- -noversion -nomap");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  // As at the prompt: the word is no command, and the nested shell took no option from it.
  size_t Banner = Run.Output.find(std::string(kBanner) + "Mapping table\n");
  ASSERT_NE(Banner, std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("\n'-nomap' is not recognized", Banner), std::string::npos)
      << Run.Output;
}

// Without console input nothing that waits for a key waits for ever: pause ends its script as
// a lost console does, and a nested shell's prompt ends at once, so the script goes on. Each
// run has a time limit, so a wait that spins fails the test rather than hanging it.
TEST_F(KestShell, WithoutConsoleInputWhatWaitsForAKeyEnds) {
  std::ofstream(Root_ / "volume" / "Shell.efi") << "";
  std::ofstream(Root_ / "volume" / "pause.nsh") << "echo before\r\npause\r\necho after\r\n";
  std::ofstream(Root_ / "volume" / "nested.nsh")
      << "echo before\r\nShell -nomap -noversion -nostartup\r\necho after\r\n";
  struct Row {
    const char *Script;
    bool GoesOn;
  };
  for (const Row &Row : {Row{"pause.nsh", false}, Row{"nested.nsh", true}}) {
    SCOPED_TRACE(Row.Script);
    CommandRun Run =
        RunCommand("TMPDIR=" + Quote((Root_ / "tmp").string()) + " timeout 60 " + kKest +
                   " shell " + Volume() + " -- -nomap -noversion -noconsolein -exit " + Row.Script +
                   " </dev/null 2>" + Quote((Root_ / "stderr").string()));
    Errors_ = ReadFile(Root_ / "stderr");
    ASSERT_NE(Run.ExitCode, 124) << "still waiting for a key\n" << Run.Output;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
    EXPECT_NE(Run.Output.find("\nbefore\n"), std::string::npos) << Run.Output;
    EXPECT_EQ(Run.Output.find("\nafter\n") != std::string::npos, Row.GoesOn) << Run.Output;
    EXPECT_FALSE(HasSanitizerReport(Errors_)) << Errors_;
  }
}

TEST_F(KestShell, ApplicationsOfTheBuildRunFromTheVolume) {
  std::ofstream(Root_ / "volume" / "KestTestImage.efi") << "";
  CommandRun Run = Shell("KestTestImage a b\necho %lasterror%\nnosuch\necho %lasterror%\n",
                         Volume() + " -- -noversion -nomap");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  EXPECT_NE(Run.Output.find("Shell> echo %lasterror%\n0x0\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("'nosuch' is not recognized"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("Shell> echo %lasterror%\n0xE\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Errors_.find("KestTestImage: started"), std::string::npos) << Errors_;
}

TEST_F(KestShell, ADriverIsRefusedAndNotAsASuccess) {
  std::ofstream(Root_ / "volume" / "ConfigDatabaseDriver.efi") << "";
  CommandRun Run =
      Shell("ConfigDatabaseDriver\necho %lasterror%\n", Volume() + " -- -noversion -nomap");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output << Errors_;
  EXPECT_NE(
      Run.Output.find("The image is not an application.\nCommand Error Status: Unsupported\n"),
      std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("Shell> echo %lasterror%\n0x3\n"), std::string::npos) << Run.Output;
}

TEST_F(KestShell, ItsOwnErrorsAreOneLineAndTheLauncherWorksFromAnywhere) {
  CommandRun Bad = RunCommand(kKest + " shell --frobnicate 2>&1 </dev/null");
  EXPECT_EQ(Bad.ExitCode, 125);
  EXPECT_EQ(
      Bad.Output,
      "kest: shell: unknown argument '--frobnicate' (kest shell --help lists the options; shell "
      "arguments go after --)\n");
  CommandRun Help = RunCommand(kKest + " shell --help");
  EXPECT_EQ(Help.ExitCode, 0);
  EXPECT_NE(Help.Output.find("printf 'echo hi\\nexit\\n' | kest shell"), std::string::npos)
      << Help.Output;
  CommandRun Launched = RunCommand("cd / && printf 'echo launched\\n' | " + Quote(KEST_LAUNCHER) +
                                   " shell -- -nomap 2>&1");
  EXPECT_EQ(Launched.ExitCode, 0) << Launched.Output;
  EXPECT_NE(Launched.Output.find("Shell> echo launched\nlaunched\n"), std::string::npos)
      << Launched.Output;
  // A volume that is a file is refused before the shell starts.
  std::ofstream(Root_ / "plain") << "x";
  CommandRun File = RunCommand(kKest + " shell --volume " + Quote((Root_ / "plain").string()) +
                               " 2>&1 </dev/null");
  EXPECT_EQ(File.ExitCode, 125) << File.Output;
  EXPECT_EQ(File.Output.find('\n'), File.Output.size() - 1) << File.Output;
}

}  // namespace
