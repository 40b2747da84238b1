// How `kest shell` runs what it is given: the exit code its caller learns (a script's exit, a
// failure when the script or line it ran stopped on an error), a startup script whose error
// leaves the shell running, and piped lines too long to run whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::RunCommand;

class KestShellRuns : public testing::Test {
 protected:
  KestShellRuns() { fs::create_directories(Volume); }
  ~KestShellRuns() override { fs::remove_all(Directory); }

  void Put(const std::string &Name, const std::string &Text) {
    std::ofstream(Volume / Name, std::ios::binary) << Text;
  }
  kest::test::CommandRun Kest(const std::string &ShellArguments, const std::string &Keys = "") {
    std::ofstream(Directory / "keys") << Keys;
    return RunCommand(std::string(KEST_PROGRAM) + " shell --volume " + Volume.string() + " -- " +
                      ShellArguments + " < " + (Directory / "keys").string() + " 2>&1");
  }

  fs::path Directory = fs::temp_directory_path() / ("kest-runs-system-" + std::to_string(getpid()));
  fs::path Volume = Directory / "volume";
};

TEST_F(KestShellRuns, TheCallerSeesTheScriptsOutcome) {
  Put("four.nsh", "echo four\r\nexit 4\r\n");
  Put("stops.nsh", "echo before\r\ngoto nowhere\r\necho never\r\n");
  Put("redirect.nsh", "echo hi > fs0:\\no\\where.txt\r\necho never\r\n");
  Put("fine.nsh", "echo fine\r\n");
  const struct {
    const char *Arguments;
    int ExitCode;  // -1: any failure
  } Cases[] = {
      {"-nostartup -exit 'fs0:\\four.nsh'", 4},
      {"-nostartup -exit 'fs0:\\stops.nsh'", -1},
      {"-nostartup -exit 'fs0:\\redirect.nsh'", -1},
      {"-nostartup -exit echo hi '>' 'fs0:\\no\\where.txt'", -1},
      {"-nostartup -exit 'fs0:\\fine.nsh'", 0},
  };
  for (const auto &Case : Cases) {
    auto Run = Kest(Case.Arguments);
    if (Case.ExitCode < 0) {
      EXPECT_NE(Run.ExitCode, 0) << Case.Arguments << "\n" << Run.Output;
    } else {
      EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Case.Arguments << "\n" << Run.Output;
    }
    EXPECT_EQ(Run.Output.find("never"), std::string::npos) << Case.Arguments << Run.Output;
    EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
  }
}

TEST_F(KestShellRuns, AStartupScriptThatStopsLeavesTheShellRunning) {
  Put("startup.nsh", "echo started\r\ngoto nowhere\r\necho never\r\n");
  auto Run = Kest("-startup 'fs0:\\startup.nsh'", "echo still-here\nexit 6\n");
  EXPECT_EQ(Run.ExitCode, 6) << Run.Output;
  EXPECT_NE(Run.Output.find("Script Error Status: Aborted (line number 2)"), std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("\nstill-here\n"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("never"), std::string::npos) << Run.Output;
}

// A piped line longer than the line editor holds is refused with a message, never run cut.
TEST_F(KestShellRuns, APipedLineTooLongIsRefusedNotCut) {
  std::string Long = "echo " + std::string(3000, 'x') + "END\n";
  auto Run = Kest("-nostartup", Long + "echo next\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("characters: it is not run."), std::string::npos) << Run.Output;
  // The echo of what was typed is there, but no output of echo: a line of x alone.
  EXPECT_EQ(Run.Output.find("\nxxxxxxxx"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("\nnext\n"), std::string::npos) << Run.Output;
}

// Q at the pager's prompt is a break: the command ends aborted, not failed.
TEST_F(KestShellRuns, QAtThePagerAbortsTheCommand) {
  std::string Lines;
  for (int Line = 0; Line < 200; Line++) {
    Lines += std::to_string(Line) + "\n";
  }
  Put("long.txt", Lines);
  auto Run = Kest("-nostartup", "fs0:\ntype -b long.txt\nq\necho status %lasterror%\n");
  EXPECT_NE(Run.Output.find("\nstatus 0x15\n"), std::string::npos) << Run.Output;
}

// A shell that starts itself over and over ends at the platform's nesting limit with a line that
// says so, and every level returns, instead of running until the stack overflows. The time-out
// marks a run that never ends.
TEST_F(KestShellRuns, ShellsNestedWithoutEndStopAtTheLimit) {
  Put("Shell.efi", "");  // the name the platform finds the Shell image by
  Put("again.nsh", "echo level\r\nShell -nomap -noversion -exit fs0:\\again.nsh\r\necho back\r\n");
  auto Run =
      RunCommand("timeout 60 " + std::string(KEST_PROGRAM) + " shell --volume " + Volume.string() +
                 " -- -nomap -noversion -nostartup -exit 'fs0:\\again.nsh' </dev/null 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output.substr(0, 2000);
  EXPECT_NE(Run.Output.find("images run inside each other 32 deep"), std::string::npos)
      << Run.Output.substr(0, 2000);
  EXPECT_NE(Run.Output.rfind("\nback\n"), std::string::npos);
}

// kest ended by SIGINT or SIGTERM while its shell waits for input still removes its scratch
// FS0:. The signal is sent once the prompt shows, so the shell is surely running.
TEST_F(KestShellRuns, ASignalRemovesTheScratchVolume) {
  for (int Signal : {SIGINT, SIGTERM}) {
    fs::path Temporary = Directory / ("tmp" + std::to_string(Signal));
    fs::create_directories(Temporary);
    int Input[2];
    int Output[2];
    ASSERT_EQ(pipe(Input), 0);
    ASSERT_EQ(pipe(Output), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      dup2(Input[0], STDIN_FILENO);
      dup2(Output[1], STDOUT_FILENO);
      dup2(Output[1], STDERR_FILENO);
      for (int Fd : {Input[0], Input[1], Output[0], Output[1]}) close(Fd);
      setenv("TMPDIR", Temporary.c_str(), 1);
      execl(KEST_PROGRAM, KEST_PROGRAM, "shell", "--", "-nostartup", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(Input[0]);
    close(Output[1]);
    ASSERT_EQ(write(Input[1], "echo ready\n", 11), 11);
    std::string Seen;
    char Buffer[512];
    for (ssize_t Got; Seen.find("\nready\n") == std::string::npos &&
                      (Got = read(Output[0], Buffer, sizeof(Buffer))) > 0;) {
      Seen.append(Buffer, static_cast<size_t>(Got));
    }
    EXPECT_NE(Seen.find("\nready\n"), std::string::npos) << Seen;
    EXPECT_EQ(std::distance(fs::directory_iterator(Temporary), fs::directory_iterator()), 1);
    ASSERT_EQ(kill(Child, Signal), 0);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << Status;
    EXPECT_TRUE(fs::is_empty(Temporary)) << Signal;
    close(Input[1]);
    close(Output[0]);
  }
}

}  // namespace
