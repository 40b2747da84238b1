// kest as a new user meets it: its own errors, every image the build makes run the way the
// README says, a crashed image's log, and `kest pei` found through PATH and symbolic links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::CommandRun;
using kest::test::RunCommand;

const std::string kKest = KEST_PROGRAM;
const fs::path kImages = KEST_IMAGES_DIRECTORY;

// Standard error only, standard output dropped. The time bound only ends a kest that hangs
// (a FIFO opened for reading blocks until a writer comes): nothing waits for it.
CommandRun KestErrors(const std::string &Arguments) {
  return RunCommand("timeout -k 5 60 " + kKest + " " + Arguments + " 2>&1 >/dev/null </dev/null");
}

bool HasSanitizerReport(const std::string &Output) {
  return Output.find("runtime error:") != std::string::npos ||
         Output.find("Sanitizer") != std::string::npos;
}

class KestCommands : public testing::Test {
 protected:
  void SetUp() override {
    Scratch_ = fs::temp_directory_path() / ("kest-commands-" + std::to_string(getpid()));
    fs::create_directories(Scratch_);
  }
  void TearDown() override { fs::remove_all(Scratch_); }
  fs::path Scratch_;
};

TEST_F(KestCommands, EveryOwnErrorIsOneLineWithItsReason) {
  const std::string Image = (kImages / "KestTestImage.so").string();
  const std::string Core = (kImages / "EarlyPhaseCore.so").string();
  const std::string Directory = Scratch_.string();
  const std::string ReadOnly = (Scratch_ / "read-only-variables").string();
  { std::ofstream Create(ReadOnly); }
  fs::permissions(ReadOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A FIFO where a file belongs, which no one writes to.
  const std::string Fifo = (Scratch_ / "fifo").string();
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  struct Case {
    std::string Arguments;
    std::string Message;
  };
  const Case Cases[] = {
      {"/nonexistent/Image.so",
       "kest: cannot read /nonexistent/Image.so: No such file or directory"},
      {Directory, "kest: cannot read " + Directory + ": Is a directory"},
      {"--variables " + Directory + " " + Image,
       "kest: variable store " + Directory + ": Is a directory"},
      {"--variables " + ReadOnly + " " + Image,
       "kest: variable store " + ReadOnly + ": the store is read-only"},
      {"pei " + Directory, "kest: cannot read the volume " + Directory + ": Is a directory"},
      {"pei --core " + Directory + " " + KEST_PEI_VOLUME,
       "kest: cannot read the core " + Directory + ": Is a directory"},
      {"pei --core " + Image + " " + KEST_PEI_VOLUME, "is a UEFI image, not the PEI foundation"},
      {"pei a.fv b.fv", "kest: pei: one VOLUME at a time: 'b.fv' follows a.fv"},
      {"pei --frobnicate", "kest: pei: unknown option '--frobnicate'"},
      {Core,
       "is the PEI foundation, not a UEFI image: boot it with `kest pei --core " + Core + "`"},
      {kKest, "not a Kest image (no image marker)"},
      {KEST_NOT_AN_IMAGE, "not a Kest image (no image marker)"},
      {"--frobnicate x", "kest: unknown option '--frobnicate'"},
      {"", "kest: no IMAGE to run"},
      {Image + " " + Image, "kest: one IMAGE at a time"},
      {"--variables", "kest: --variables needs a FILE"},
      {"--volume", "kest: --volume needs a DIR"},
      {Fifo, "kest: cannot read " + Fifo + ": not a regular file"},
      {"--driver " + Fifo + " " + Image, Fifo + ": not a regular file"},
      {"--hob-list " + Fifo + " " + Image, Fifo + ": not a regular file"},
      {"pei " + Fifo, "kest: cannot read the volume " + Fifo + ": not a regular file"},
      {"--disk " + Fifo + " " + Image, "the disk image " + Fifo + " is not a file"},
      // The setup pages wait for keys that an empty input never brings.
      {"setup", "kest: the input ended while the firmware waited for a key"},
  };
  for (const Case &Row : Cases) {
    CommandRun Run = KestErrors(Row.Arguments);
    EXPECT_EQ(Run.ExitCode, 125) << Row.Arguments << "\n" << Run.Output;
    EXPECT_NE(Run.Output.find(Row.Message), std::string::npos) << Row.Arguments << "\n"
                                                               << Run.Output;
    EXPECT_EQ(Run.Output.rfind("kest: ", 0), 0u) << Row.Arguments << "\n" << Run.Output;
    EXPECT_EQ(Run.Output.find('\n'), Run.Output.size() - 1) << "one line: " << Row.Arguments << "\n"
                                                            << Run.Output;
  }
}

// Each image in the build's list, run as the README says: applications and drivers with
// `kest IMAGE.so`, the foundation with `kest pei --core`; PEI modules are refused by kest.
TEST_F(KestCommands, EveryImageTheBuildMakesRunsAsTheReadmeSays) {
  std::ifstream List(kImages / "images.kinds");
  std::vector<std::string> Listed;
  std::string Name, Kind;
  while (List >> Name >> Kind) {
    Listed.push_back(Name);
    const std::string Path = (kImages / Name).string();
    CommandRun Direct = RunCommand(kKest + " " + Path + " 2>&1 </dev/null");
    EXPECT_FALSE(HasSanitizerReport(Direct.Output)) << Name << "\n" << Direct.Output;
    if (Kind == "application" || Kind == "driver") {
      EXPECT_NE(Direct.ExitCode, 125) << Name << "\n" << Direct.Output;
    } else {
      EXPECT_EQ(Direct.ExitCode, 125) << Name << "\n" << Direct.Output;
      EXPECT_NE(Direct.Output.find("not a UEFI image"), std::string::npos) << Name << "\n"
                                                                           << Direct.Output;
    }
    if (Kind == "pei-core") {
      CommandRun Pei = RunCommand(kKest + " pei --core " + Path + " 2>&1");
      EXPECT_EQ(Pei.ExitCode, 0) << Name << "\n" << Pei.Output;
      EXPECT_NE(Pei.Output.find("--- DXE loader reached ---"), std::string::npos) << Name;
      EXPECT_FALSE(HasSanitizerReport(Pei.Output)) << Name << "\n" << Pei.Output;
    }
  }
  EXPECT_FALSE(Listed.empty());
  // Nothing in the images folder escapes the list.
  for (const fs::directory_entry &Entry : fs::directory_iterator(kImages)) {
    if (Entry.path().extension() == ".so") {
      EXPECT_NE(std::find(Listed.begin(), Listed.end(), Entry.path().filename().string()),
                Listed.end())
          << Entry.path() << " is not in images.kinds";
    }
  }
}

// The log reaches standard error as it is written, so a crash keeps it; the sanitizer's report
// names the function inside the image where it faulted.
TEST_F(KestCommands, ACrashedImageKeepsItsLogAndItsFunctionNames) {
  CommandRun Run = RunCommand(kKest + " " + KEST_CRASH_TEST_IMAGE + " 2>&1 </dev/null");
  EXPECT_NE(Run.ExitCode, 0);
  EXPECT_NE(Run.Output.find("CrashTestImage: about to fault"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("SEGV"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("in CrashTestImageMain"), std::string::npos) << Run.Output;
}

TEST_F(KestCommands, PeiFindsItsVolumeFromWhereTheProgramReallyIs) {
  fs::create_symlink(kKest, Scratch_ / "kest");
  const std::string Elsewhere = "cd / && ";
  for (const std::string &Command : {Elsewhere + (Scratch_ / "kest").string() + " pei",
                                     Elsewhere + "PATH=" + Scratch_.string() + ":$PATH kest pei"}) {
    CommandRun Run = RunCommand(Command + " 2>&1");
    EXPECT_EQ(Run.ExitCode, 0) << Command << "\n" << Run.Output;
    EXPECT_NE(Run.Output.find("--- DXE loader reached ---"), std::string::npos) << Command;
  }
  CommandRun Help = RunCommand(kKest + " pei --help");
  EXPECT_EQ(Help.ExitCode, 0);
  EXPECT_EQ(
      Help.Output.rfind(
          "Usage: kest pei [--machine pc|q35] [MACHINE OPTIONS] [--core EarlyPhaseCore.so] [--hob-list FILE] [VOLUME]\n",
          0),
      0u)
      << Help.Output;
  EXPECT_NE(Help.Output.find("debug log, line by\nline as it is written"), std::string::npos)
      << Help.Output;
  CommandRun MainHelp = RunCommand(kKest + " --help");
  EXPECT_NE(
      MainHelp.Output.find(
          "       kest pei [--machine pc|q35] [MACHINE OPTIONS] [--core EarlyPhaseCore.so] [--hob-list FILE] [VOLUME]\n"),
      std::string::npos);
  EXPECT_NE(MainHelp.Output.find("goes to standard error line by line as it is written"),
            std::string::npos);
}

// The options a help text lists under "Options:" (the words that begin its lines).
std::vector<std::string> ListedOptions(const std::string &Help) {
  std::vector<std::string> Options;
  std::istringstream Lines(Help.substr(Help.find("\nOptions")));
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("  --", 0) == 0) {
      std::string Option = Line.substr(2, Line.find(' ', 2) - 2);
      if (Option != "--help") {
        Options.push_back(Option);
      }
    }
  }
  return Options;
}

// A new user learns kest from `kest --help` and the README's page on kest: the usage lines name
// every option the help lists, and the page shows the same usage lines.
TEST_F(KestCommands, UsageLinesNameEveryOptionAndTheReadmeShowsThem) {
  std::ifstream ReadmeFile(KEST_README);
  std::string Readme((std::istreambuf_iterator<char>(ReadmeFile)),
                     std::istreambuf_iterator<char>());
  ASSERT_FALSE(Readme.empty());
  for (const std::string &Command :
       {std::string(""), std::string("shell "), std::string("setup ")}) {
    CommandRun Help = RunCommand(kKest + " " + Command + "--help");
    ASSERT_EQ(Help.ExitCode, 0) << Command;
    std::string Usage = Help.Output.substr(0, Help.Output.find('\n'));
    ASSERT_EQ(Usage.rfind("Usage: kest ", 0), 0u) << Help.Output;
    std::vector<std::string> Options = ListedOptions(Help.Output);
    EXPECT_GE(Options.size(), 10u) << Help.Output;
    for (const std::string &Option : Options) {
      EXPECT_TRUE(Usage.find("[" + Option + " ") != std::string::npos ||
                  Usage.find("[" + Option + "]") != std::string::npos)
          << Option << " is not in the usage line: " << Usage;
    }
    EXPECT_NE(Readme.find("    " + Usage.substr(7) + "\n"), std::string::npos)
        << KEST_README << " does not show " << Usage;
  }
}

}  // namespace
