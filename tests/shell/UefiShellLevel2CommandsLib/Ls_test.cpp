// ls on FS0: over a host directory: its columns and totals, the attribute filter, patterns,
// recursion, standard-format records and the time-zone shift of time stamps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Guid/FileInfo.h"
#include "shell/UefiShellLevel2CommandsLib/Ls.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

// 2020-01-02 03:04:05 UTC and 2021-12-31 23:59:00 UTC.
constexpr int64_t kJan2020 = 1577934245;
constexpr int64_t kDec2021 = 1640995140;

std::vector<std::u16string> Lines(const std::u16string &Text) {
  std::vector<std::u16string> Result;
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find(u"\r\n", Start);
    if (End == std::u16string::npos) {
      Result.push_back(Text.substr(Start));
      break;
    }
    Result.push_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Result;
}

// The names of the entry lines, in their order.
std::vector<std::string> EntryNames(const std::u16string &Text) {
  std::vector<std::string> Names;
  for (const auto &Line : Lines(Text)) {
    if (Line.size() > 39 && Line[2] == u'/' && Line[5] == u'/') {
      Names.push_back(Narrow(Line.substr(39)));
    }
  }
  return Names;
}

class LsTest : public Level2Test {
 protected:
  // Files of every attribute, size and date.
  void MakeTree() {
    MakeFile("a.txt", "twelve bytes", kJan2020);
    MakeFile("Run.EFI", std::string(1234567, 'x'), kDec2021);
    MakeFile("ro.txt", "r", kJan2020);
    MakeFile("hidden.txt", "hh", kJan2020);
    MakeFile("sys.txt", "sss", kJan2020);
    MakeDirectory("sub", kDec2021);
    MakeFile("sub/deep.txt", "deep", kJan2020);
    MakeFile("sub/x.log", "", kJan2020);
    SetAttributes(u"fs0:\\hidden.txt", EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE);
    SetAttributes(u"fs0:\\sys.txt", EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE);
    SetAttributes(u"fs0:\\ro.txt", EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
    // Last, since its files changed its time.
    MakeDirectory("sub", kDec2021);
  }
};

TEST_F(LsTest, TextColumnsHeaderAndTotals) {
  MakeTree();
  EXPECT_EQ(Run(u"ls"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            u"Directory of: FS0:\\\r\n"
            u"01/02/2020  03:04                  12  a.txt\r\n"
            u"01/02/2020  03:04       r           1  ro.txt\r\n"
            u"12/31/2021  23:59           1,234,567  Run.EFI\r\n"
            u"12/31/2021  23:59 <DIR>             0  sub\r\n"
            u"          3 File(s)   1,234,580 bytes\r\n"
            u"          1 Dir(s)\r\n");

  // A sub-directory lists its "." and "..".
  EXPECT_EQ(Run(u"ls sub"), SHELL_SUCCESS);
  std::u16string Sub = TakeOutput();
  EXPECT_EQ(Lines(Sub).at(0), u"Directory of: FS0:\\sub\\");
  EXPECT_EQ(EntryNames(Sub), (std::vector<std::string>{".", "..", "deep.txt", "x.log"}));
  EXPECT_NE(Sub.find(u"          2 File(s)           4 bytes\r\n          2 Dir(s)\r\n"),
            std::u16string::npos)
      << Narrow(Sub);
}

TEST_F(LsTest, AttributeFilter) {
  MakeTree();
  MakeDirectory("all", kJan2020);
  SetAttributes(u"fs0:\\all",
                EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  const struct {
    const char16_t *Line;
    std::set<std::string> Names;
  } Cases[] = {
      {u"ls", {"a.txt", "ro.txt", "Run.EFI", "sub"}},
      {u"ls -a", {"a.txt", "all", "hidden.txt", "ro.txt", "Run.EFI", "sub", "sys.txt"}},
      {u"ls -ad", {"all", "sub"}},
      {u"ls -aH", {"all", "hidden.txt"}},
      {u"ls -asr", {"all"}},
      {u"ls -ar", {"all", "ro.txt"}},
      {u"ls -aadhrs", {"all"}},
      // Five letters make the full mask a filter too; a repeated letter counts.
      {u"ls -aaaaaa", {"a.txt", "all", "hidden.txt", "ro.txt", "Run.EFI", "sys.txt"}},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), SHELL_SUCCESS) << Narrow(Case.Line);
    std::vector<std::string> Names = EntryNames(TakeOutput());
    EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()), Case.Names) << Narrow(Case.Line);
  }
  EXPECT_EQ(Run(u"ls -adq"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"ls: Invalid argument - '-adq'\r\n");
}

TEST_F(LsTest, PatternsFilesAndRecursion) {
  MakeTree();
  EXPECT_EQ(Run(u"ls *.txt"), SHELL_SUCCESS);
  EXPECT_EQ(EntryNames(TakeOutput()), (std::vector<std::string>{"a.txt", "ro.txt"}));

  // A file is listed alone under the header of its directory.
  EXPECT_EQ(Run(u"ls sub\\deep.txt"), SHELL_SUCCESS);
  std::u16string One = TakeOutput();
  EXPECT_EQ(Lines(One).at(0), u"Directory of: FS0:\\sub\\");
  EXPECT_EQ(EntryNames(One), (std::vector<std::string>{"deep.txt"}));

  EXPECT_EQ(Run(u"ls *.xyz"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"ls: File Not Found - 'FS0:\\*.xyz'\r\n");

  // With -r a pattern needs a match somewhere in the tree, not at the top.
  EXPECT_EQ(Run(u"ls -r *.log"), SHELL_SUCCESS);
  std::u16string Deep = TakeOutput();
  EXPECT_EQ(Lines(Deep).at(0), u"Directory of: FS0:\\sub\\");
  EXPECT_EQ(EntryNames(Deep), (std::vector<std::string>{"x.log"}));
  EXPECT_EQ(Run(u"ls -r *.xyz"), SHELL_NOT_FOUND);
  TakeOutput();

  // The whole tree, depth first, a header and footer per directory.
  EXPECT_EQ(Run(u"ls -r fs0:\\"), SHELL_SUCCESS);
  std::u16string Tree = TakeOutput();
  EXPECT_EQ(EntryNames(Tree), (std::vector<std::string>{"a.txt", "ro.txt", "Run.EFI", "sub", ".",
                                                        "..", "deep.txt", "x.log"}));
  EXPECT_NE(Tree.find(u"Directory of: FS0:\\sub\\"), std::u16string::npos);
}

TEST_F(LsTest, EmptyDirectoriesAndErrors) {
  // The root of an empty volume has no entry at all.
  EXPECT_EQ(Run(u"ls"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            u"Directory of: FS0:\\\r\n"
            u"          0 File(s)           0 bytes\r\n"
            u"          0 Dir(s)\r\n");
  EXPECT_EQ(Run(u"ls -sfo"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");

  EXPECT_EQ(Run(u"ls a b"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"ls: Too many arguments.\r\n");
  EXPECT_EQ(Run(u"ls -x"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"ls: Unknown flag - '-x'\r\n");
  EXPECT_EQ(Run(u"ls nowhere\\*"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"ls: File Not Found - 'FS0:\\nowhere\\*'\r\n");
}

TEST_F(LsTest, StandardFormatRecordsInFoundOrder) {
  MakeTree();
  EXPECT_EQ(Run(u"ls -sfo"), SHELL_SUCCESS);
  std::vector<std::u16string> Records = Lines(TakeOutput());
  ASSERT_GE(Records.size(), 6u);
  EXPECT_EQ(Records[0], u"ShellCommand,\"ls\"");
  EXPECT_EQ(Records[1].substr(0, 12), u"VolumeInfo,\"");
  EXPECT_NE(Records[1].find(u"\",\"FALSE\",\""), std::u16string::npos) << Narrow(Records[1]);
  std::vector<std::string> Names;
  for (size_t Index = 2; Index < Records.size() && !Records[Index].empty(); Index++) {
    const std::u16string &Record = Records[Index];
    ASSERT_EQ(Record.substr(0, 10), u"FileInfo,\"") << Narrow(Record);
    Names.push_back(Narrow(Record.substr(10, Record.find(u'"', 10) - 10)));
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"FS0:\\a.txt", "FS0:\\ro.txt", "FS0:\\Run.EFI",
                                             "FS0:\\sub"}));
  EXPECT_NE(Records[3].find(u"\"FS0:\\ro.txt\",\"1\","), std::u16string::npos)
      << Narrow(Records[3]);
  EXPECT_NE(Records[3].find(u",\"ar\","), std::u16string::npos) << Narrow(Records[3]);
  EXPECT_EQ(Records[3].substr(Records[3].size() - 23), u"\"03:04:05\",\"02.01.2020\"");
  EXPECT_NE(Records[5].find(u",\"d\","), std::u16string::npos) << Narrow(Records[5]);
}

TEST_F(LsTest, RecursiveRecordsFoundBelowTheTopStillLead) {
  MakeTree();
  EXPECT_EQ(Run(u"ls -r -sfo *.log"), SHELL_SUCCESS);
  std::vector<std::u16string> Records = Lines(TakeOutput());
  ASSERT_GE(Records.size(), 3u);
  EXPECT_EQ(Records[0], u"ShellCommand,\"ls\"");
  EXPECT_EQ(Records[1].substr(0, 12), u"VolumeInfo,\"");
  EXPECT_EQ(Records[2].substr(0, 25), u"FileInfo,\"FS0:\\sub\\x.log\"");
  // Once only, however many directories hold a match.
  MakeFile("top.log", "", kJan2020);
  EXPECT_EQ(Run(u"ls -r -sfo *.log"), SHELL_SUCCESS);
  std::u16string Twice = TakeOutput();
  EXPECT_EQ(Twice.find(u"ShellCommand"), Twice.rfind(u"ShellCommand")) << Narrow(Twice);
}

// A directory whose name holds wildcard characters is the directory of that name, never a
// pattern over its siblings: as the current directory, as ls's root and in -r.
TEST_F(LsTest, DirectoriesNamedLikePatternsAreThemselves) {
  MakeDirectory("p[ab]", kJan2020);
  MakeFile("p[ab]/inside.txt", "in", kJan2020);
  MakeDirectory("pa", kJan2020);
  MakeFile("pa/other.txt", "other", kJan2020);
  for (const char16_t *Line : {u"ls p[ab]", u"ls -r p[ab]", u"ls p[ab]\\*.txt", u"ls -sfo p[ab]"}) {
    EXPECT_EQ(Run(Line), SHELL_SUCCESS) << Narrow(Line);
    std::u16string Out = TakeOutput();
    EXPECT_NE(Out.find(u"inside.txt"), std::u16string::npos) << Narrow(Line) << Narrow(Out);
    EXPECT_EQ(Out.find(u"other.txt"), std::u16string::npos) << Narrow(Line) << Narrow(Out);
  }
  EXPECT_EQ(Run(u"cd p[ab]"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"ls"), SHELL_SUCCESS);
  std::u16string Inside = TakeOutput();
  EXPECT_EQ(Lines(Inside).at(0), u"Directory of: FS0:\\p[ab]\\");
  EXPECT_EQ(EntryNames(Inside), (std::vector<std::string>{".", "..", "inside.txt"}));
  // A directory part that names nothing is still a pattern.
  EXPECT_EQ(Run(u"ls fs0:\\p?\\*.txt"), SHELL_SUCCESS);
  EXPECT_NE(TakeOutput().find(u"other.txt"), std::u16string::npos);
  // Each directory of the tree is listed once, under its own name only, also where it holds no
  // match of its own.
  MakeFile("pa/only.log", "log", kJan2020);
  EXPECT_EQ(Run(u"ls -r -sfo fs0:\\*.log"), SHELL_SUCCESS);
  std::u16string Tree = TakeOutput();
  EXPECT_EQ(Tree.find(u"only.log"), Tree.rfind(u"only.log")) << Narrow(Tree);
}

TEST(LsTimeToLocal, CarriesAcrossDaysMonthsAndYears) {
  const struct {
    EFI_TIME Stamp;
    INT16 Local;
    UINT16 Year;
    UINT8 Month, Day, Hour, Minute;
  } Cases[] = {
      // 00:30 on 1 March in zone -60 (UTC+1) seen from UTC: leap and non-leap years.
      {{2024, 3, 1, 0, 30, 15, 0, 0, -60, 0, 0}, 0, 2024, 2, 29, 23, 30},
      {{2023, 3, 1, 0, 30, 15, 0, 0, -60, 0, 0}, 0, 2023, 2, 28, 23, 30},
      {{1900, 3, 1, 0, 30, 15, 0, 0, -60, 0, 0}, 0, 1900, 2, 28, 23, 30},
      {{2000, 3, 1, 0, 30, 15, 0, 0, -60, 0, 0}, 0, 2000, 2, 29, 23, 30},
      // A shift of -60 minutes at midnight ends at 23:00, never minute 60 or hour 24.
      {{2022, 6, 15, 0, 0, 0, 0, 0, 0, 0, 0}, 60, 2022, 6, 14, 23, 0},
      {{2022, 1, 1, 0, 10, 0, 0, 0, 0, 0, 0}, 60, 2021, 12, 31, 23, 10},
      {{2022, 12, 31, 23, 50, 0, 0, 0, 60, 0, 0}, 0, 2023, 1, 1, 0, 50},
      {{2022, 4, 30, 20, 0, 0, 0, 0, 1440, 0, 0}, -1440, 2022, 5, 2, 20, 0},
      {{2022, 4, 30, 20, 0, 0, 0, 0, 300, 0, 0}, 300, 2022, 4, 30, 20, 0},
  };
  for (const auto &Case : Cases) {
    EFI_TIME Time = Case.Stamp;
    LsTimeToLocal(&Time, Case.Local);
    std::ostringstream Name;
    Name << Case.Stamp.Year << "-" << int(Case.Stamp.Month) << "-" << int(Case.Stamp.Day)
         << " zone " << Case.Stamp.TimeZone << " to " << Case.Local;
    EXPECT_EQ(Time.Year, Case.Year) << Name.str();
    EXPECT_EQ(Time.Month, Case.Month) << Name.str();
    EXPECT_EQ(Time.Day, Case.Day) << Name.str();
    EXPECT_EQ(Time.Hour, Case.Hour) << Name.str();
    EXPECT_EQ(Time.Minute, Case.Minute) << Name.str();
    EXPECT_EQ(Time.Second, Case.Stamp.Second) << Name.str();
    EXPECT_EQ(Time.TimeZone, Case.Stamp.TimeZone) << Name.str();
  }
}

}  // namespace
}  // namespace kest::shell::test
