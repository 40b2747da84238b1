// Scripts with every flow form through `kest shell` in a pipe, read from .nsh files on a volume
// of host files: loops over words, files and ranges, nested if/else, goto both ways, shift,
// exit /b into lasterror, and exit at the prompt ending the shell with its code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::CommandRun;
using kest::test::RunCommand;

// Lays out a host directory as the shell's volume, plays typed lines into kest and searches the
// screen text it returns. Write puts scripts and data on the volume and has to come before Shell,
// which runs the program to its end. The tests depend on the screen repeating each typed line
// after its prompt, which ties an output to its command.
class KestShellLevel1 : public testing::Test {
 protected:
  void SetUp() override {
    Root_ = fs::temp_directory_path() / ("kest-level1-test-" + std::to_string(getpid()));
    // Creates the root and the volume on the way. Write opens files but makes no directories, so
    // logs has to exist before the first log is written.
    fs::create_directories(Root_ / "volume" / "logs");
  }
  void TearDown() override { fs::remove_all(Root_); }

  CommandRun Shell(const std::string &Keys) {
    std::ofstream(Root_ / "keys", std::ios::binary) << Keys;
    return RunCommand(std::string(KEST_PROGRAM) + " shell --volume '" +
                      (Root_ / "volume").string() + "' -- -noversion -nomap < '" +
                      (Root_ / "keys").string() + "' 2>/dev/null");
  }
  void Write(const std::string &Name, const std::string &Text) {
    std::ofstream(Root_ / "volume" / Name, std::ios::binary) << Text;
  }

  fs::path Root_;
};

TEST_F(KestShellLevel1, ScriptsRunEveryFlowForm) {
  Write("logs/one two.log", "x");
  Write("logs/b.log", "x");
  Write("flow.nsh",
        "@echo -off\r\n"
        "for %n run (6 1 -2)\r\n"
        "  if %n gt 3 then\r\n"
        "    echo big %n\r\n"
        "  else\r\n"
        "    if %n == 3 then\r\n"
        "      echo three\r\n"
        "    else\r\n"
        "      echo small %n\r\n"
        "    endif\r\n"
        "  endif\r\n"
        "endfor\r\n"
        "for %f in logs\\*.log\r\n"
        "  if exist %f then\r\n"
        "    echo file %f\r\n"
        "  endif\r\n"
        "endfor\r\n"
        "goto args\r\n"
        "echo never\r\n"
        ":back\r\n"
        "exit /b 0x12\r\n"
        ":args\r\n"
        "if %1 == \"\" then\r\n"
        "  goto back\r\n"
        "endif\r\n"
        "echo arg %1\r\n"
        "shift\r\n"
        "goto args\r\n");
  // The quotes make "b c" one argument. The script prints a, shifts, prints b c, shifts again,
  // finds %1 empty and jumps back to the label above, where exit /b sets 0x12.
  CommandRun Run = Shell("fs0:\nflow.nsh a \"b c\"\necho %lasterror%\nexit 4\necho never\n");
  EXPECT_EQ(Run.ExitCode, 4) << Run.Output;
  // The range counts 6, 4, 2: the first two are above 3, and 2 reaches the inner else.
  const std::string Expected =
      "big 6\n"
      "big 4\n"
      "small 2\n";
  // Matches only if nothing stands between the typed line and the loop's output, so echo -off must
  // hide the script's own lines.
  EXPECT_NE(Run.Output.find("FS0:> flow.nsh a \"b c\"\n" + Expected), std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("file FS0:\\logs\\one two.log\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("file FS0:\\logs\\b.log\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("arg a\narg b c\nFS0:> echo %lasterror%\n0x12\n"), std::string::npos)
      << Run.Output;
  // Equal positions mean the word occurs at most once. Had the last typed line run, it would show
  // twice, as typed and as printed.
  EXPECT_EQ(Run.Output.find("never"), Run.Output.rfind("never")) << Run.Output;
  EXPECT_EQ(Run.Output.find("Script Error"), std::string::npos) << Run.Output;
}

TEST_F(KestShellLevel1, AFlowErrorNamesItsLineAndEndsTheScript) {
  Write("bad.nsh",
        "# counted\r\necho -off\r\nfor %a run (1 5x)\r\necho %a\r\nendfor\r\necho never\r\n");
  // The last line opens an if at the prompt, where no script is running. The exit code stays 0
  // although both lines fail.
  CommandRun Run = Shell("fs0:\nbad.nsh\nif a == a then\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // 5x is no number, so the for is refused. It is the third line because the comment and the echo
  // count too.
  EXPECT_NE(Run.Output.find("The argument '(1 5x)' is incorrect. Line: 3\n"
                            "Script Error Status: Aborted (line number 3)\n"),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("The command 'if' is incorrect outside of a script\n"),
            std::string::npos)
      << Run.Output;
  EXPECT_EQ(Run.Output.find("never"), std::string::npos) << Run.Output;
}

}  // namespace
