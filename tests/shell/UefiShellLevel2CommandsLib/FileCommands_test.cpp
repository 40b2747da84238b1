// mkdir, cd, rm and attrib on FS0: over a host directory, with the results checked on the host
// side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

class FileCommandsTest : public Level2Test {
 protected:
  bool IsDirectory(const std::string &Name) { return fs::is_directory(Harness.HostPath(Name)); }
  bool Exists(const std::string &Name) { return fs::exists(Harness.HostPath(Name)); }
  std::u16string CurDir() { return Text(Harness.Shell()->GetCurDir(nullptr)); }
};

TEST_F(FileCommandsTest, MkdirMakesEveryMissingLevel) {
  EXPECT_EQ(Run(u"mkdir a\\b\\c"), SHELL_SUCCESS);
  EXPECT_TRUE(IsDirectory("a/b/c"));
  EXPECT_EQ(Run(u"mkdir a\\x\\y fs0:\\top"), SHELL_SUCCESS);
  EXPECT_TRUE(IsDirectory("a/x/y"));
  EXPECT_TRUE(IsDirectory("top"));
  EXPECT_EQ(TakeOutput(), u"");

  // An existing directory or file is reported, and the next name is still made.
  MakeFile("file", "data", 0);
  EXPECT_EQ(Run(u"mkdir a file next"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(),
            u"Directory 'a' already exists.\r\n"
            u"mkdir: The destination is an existing file 'file'.\r\n");
  EXPECT_TRUE(IsDirectory("next"));
  EXPECT_EQ(ReadHostFile(Harness.HostPath("file")), "data");

  EXPECT_EQ(Run(u"mkdir file\\below"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(TakeOutput(), u"Directory 'file\\below' unable to create.\r\n");
  EXPECT_EQ(Run(u"mkdir"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"mkdir: Too few arguments.\r\n");
}

TEST_F(FileCommandsTest, CdShowsAndChanges) {
  MakeDirectory("one/two", 0);
  MakeFile("one/file.txt", "x", 0);
  EXPECT_EQ(Run(u"cd"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), CurDir() + u"\r\n");
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
    const char16_t *After;
  } Cases[] = {
      {u"cd one", SHELL_SUCCESS, u"", u"FS0:\\one"},
      {u"cd two", SHELL_SUCCESS, u"", u"FS0:\\one\\two"},
      {u"cd ..", SHELL_SUCCESS, u"", u"FS0:\\one"},
      // The shell keeps a map's root as the bare map name.
      {u"cd \\", SHELL_SUCCESS, u"", u"FS0:"},
      {u"cd ..", SHELL_SUCCESS, u"", u"FS0:"},
      {u"cd fs0:\\one\\two", SHELL_SUCCESS, u"", u"FS0:\\one\\two"},
      {u"cd \\one", SHELL_SUCCESS, u"", u"FS0:\\one"},
      {u"cd file.txt", SHELL_NOT_FOUND, u"cd: 'FS0:\\one\\file.txt' is not a directory.\r\n",
       u"FS0:\\one"},
      {u"cd none", SHELL_NOT_FOUND, u"cd: 'FS0:\\one\\none' is not a directory.\r\n", u"FS0:\\one"},
      // Another map is neither changed to nor reported as a success.
      {u"cd fs1:\\x", SHELL_NOT_FOUND, u"cd: No mapping found.\r\n", u"FS0:\\one"},
      {u"cd a b", SHELL_INVALID_PARAMETER, u"cd: Too many arguments.\r\n", u"FS0:\\one"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
    EXPECT_EQ(CurDir(), Case.After) << Narrow(Case.Line);
  }
}

TEST_F(FileCommandsTest, RmDeletesFilesAndTrees) {
  MakeFile("a.txt", "a", 0);
  MakeFile("b.txt", "b", 0);
  MakeDirectory("tree/inner", 0);
  MakeFile("tree/inner/deep.txt", "d", 0);
  MakeDirectory("empty", 0);
  EXPECT_EQ(Run(u"rm -q *.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_FALSE(Exists("b.txt"));
  EXPECT_EQ(Run(u"rm empty"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Deleting 'FS0:\\empty'\r\nDelete successful.\r\n");
  EXPECT_FALSE(Exists("empty"));
  EXPECT_EQ(Run(u"rm -q tree"), SHELL_SUCCESS);
  EXPECT_FALSE(Exists("tree"));

  MakeFile("ro.txt", "r", 0);
  SetAttributes(u"fs0:\\ro.txt", EFI_FILE_READ_ONLY);
  // The volume refuses to open a read-only file for writing.
  EXPECT_EQ(Run(u"rm ro.txt"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(TakeOutput(), u"Delete error.  Couldn't open file: Access Denied\r\n");
  EXPECT_TRUE(Exists("ro.txt"));
  EXPECT_EQ(Run(u"rm none.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"rm: File not found - 'none.txt'\r\n");
  EXPECT_EQ(Run(u"rm fs0:\\"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"Delete error.  Invalid target 'fs0:\\'\r\n");
}

// Names that are patterns to a wildcard matcher ('*' and '?' are no file-name characters, '['
// is) are plain text to the guard: the current directory and its ancestors are refused.
TEST_F(FileCommandsTest, RmRefusesTheCurrentDirectoryAndItsAncestorsLiterally) {
  for (const char *Name : {"[ab]", "[!q]", "[a-z]"}) {
    std::string Dir = std::string("p") + Name;
    MakeDirectory(Dir + "/child", 0);
    MakeDirectory(Dir + "x", 0);  // a sibling whose name the ancestor's name begins
    ASSERT_EQ(Harness.Shell()->SetCurDir(u"FS0:", Wide(Dir + "\\child").c_str()), EFI_SUCCESS)
        << Dir;
    // The search names the bracketed directory through '?', which matches '[' itself.
    std::string Named = Dir;
    std::replace(Named.begin(), Named.end(), '[', '?');
    for (const std::string &Suffix : {std::string(), std::string("\\child")}) {
      EXPECT_EQ(RunWords({u"rm", u"-q", Wide("fs0:\\" + Named + Suffix)}), SHELL_INVALID_PARAMETER)
          << Dir << Suffix;
      std::string Said = Narrow(TakeOutput());
      std::transform(Said.begin(), Said.end(), Said.begin(), ::tolower);
      EXPECT_EQ(Said, "delete error.  invalid target 'fs0:\\" + Dir + Suffix + "'\r\n")
          << Dir << Suffix;
    }
    EXPECT_TRUE(IsDirectory(Dir + "/child")) << Dir;
    // The sibling is no ancestor: the comparison stops at a path boundary.
    EXPECT_EQ(RunWords({u"rm", u"-q", Wide("fs0:\\" + Named + "x")}), SHELL_SUCCESS) << Dir;
    EXPECT_FALSE(Exists(Dir + "x")) << Dir;
    ASSERT_EQ(Harness.Shell()->SetCurDir(u"FS0:", u""), EFI_SUCCESS);
  }
}

// A deep tree goes whole, each level opened from the one above it; the messages name each entry
// by its full name.
TEST_F(FileCommandsTest, RmDeletesADeepTree) {
  std::string Chain = "deep";
  for (int Level = 0; Level < 120; Level++) {
    Chain += "/d" + std::to_string(Level);
  }
  MakeDirectory(Chain, 0);
  MakeFile(Chain + "/leaf.txt", "x", 0);
  MakeFile("deep/d0/top.txt", "t", 0);
  MakeFile("keep.txt", "k", 0);
  Console.QueueText(u"n");
  EXPECT_EQ(Run(u"rm deep\\d0\\d1\\d2"), SHELL_ABORTED);
  TakeOutput();
  EXPECT_TRUE(Exists(Chain + "/leaf.txt"));
  EXPECT_EQ(Run(u"rm -q deep"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  EXPECT_FALSE(Exists("deep"));
  EXPECT_TRUE(Exists("keep.txt"));
  MakeDirectory("two/inner", 0);
  MakeFile("two/inner/f.txt", "f", 0);
  Console.QueueText(u"yy");  // two and two\inner each hold something
  EXPECT_EQ(Run(u"rm two"), SHELL_SUCCESS);
  std::u16string Said = TakeOutput();
  EXPECT_NE(Said.find(u"Deleting 'FS0:\\two\\inner\\f.txt'"), std::u16string::npos) << Narrow(Said);
  EXPECT_FALSE(Exists("two"));
}

// The guard compares the volume behind the names: a current directory entered through another
// map name of the volume is still refused.
TEST_F(FileCommandsTest, RmRefusesTheCurrentDirectoryEnteredThroughAnotherName) {
  MakeDirectory("tree/child", 0);
  EXPECT_EQ(Run(u"map keep fs0:"), SHELL_SUCCESS);
  ASSERT_EQ(Harness.Shell()->SetCurDir(u"keep:", u"tree\\child"), EFI_SUCCESS);
  ASSERT_EQ(Harness.Shell()->SetCurDir(nullptr, u"keep:"), EFI_SUCCESS);
  TakeOutput();
  for (const char16_t *Line : {u"rm -q fs0:\\tree", u"rm -q fs0:\\tree\\child"}) {
    EXPECT_EQ(Run(Line), SHELL_INVALID_PARAMETER) << Narrow(Line) << Narrow(CurDir());
    EXPECT_EQ(Narrow(TakeOutput()).rfind("Delete error.  Invalid target", 0), 0u) << Narrow(Line);
  }
  EXPECT_TRUE(IsDirectory("tree/child"));
}

// Inside a directory whose name holds '[ ]', a wildcard acts on that directory's entries and
// never on a sibling that the name matches as a pattern.
TEST_F(FileCommandsTest, WildcardsInsideADirectoryNamedLikeAPatternStayThere) {
  MakeDirectory("p[ab]", 0);
  MakeFile("p[ab]/inside.txt", "inside", 0);
  MakeDirectory("pa", 0);
  MakeFile("pa/other.txt", "other", 0);
  ASSERT_EQ(Harness.Shell()->SetCurDir(u"FS0:", u"p[ab]"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"type *.txt"), SHELL_SUCCESS);
  std::u16string Typed = TakeOutput();
  EXPECT_NE(Typed.find(u"inside"), std::u16string::npos) << Narrow(Typed);
  EXPECT_EQ(Typed.find(u"other"), std::u16string::npos) << Narrow(Typed);
  EXPECT_EQ(Run(u"attrib +r *"), SHELL_SUCCESS);
  EXPECT_EQ(::access(Harness.HostPath("pa/other.txt").c_str(), W_OK), 0);
  EXPECT_EQ(Run(u"attrib -r *"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"cp -q * fs0:\\"), SHELL_SUCCESS);
  EXPECT_TRUE(Exists("inside.txt"));
  EXPECT_FALSE(Exists("other.txt"));
  // Named by its own name, the folder is that folder, not a pattern over its siblings.
  EXPECT_EQ(Run(u"cp -r -q fs0:\\p[ab] fs0:\\copy"), SHELL_SUCCESS);
  EXPECT_TRUE(Exists("copy/inside.txt"));
  EXPECT_FALSE(Exists("copy/other.txt"));
  EXPECT_EQ(Run(u"rm -q *"), SHELL_SUCCESS);
  EXPECT_FALSE(Exists("p[ab]/inside.txt"));
  EXPECT_EQ(ReadHostFile(Harness.HostPath("pa/other.txt")), "other");
  TakeOutput();
}

// Host names may differ only in case: the file named exactly is the one a command acts on.
TEST_F(FileCommandsTest, TheExactNameWinsOverOneDifferingInCase) {
  const struct {
    const char16_t *Line;
    const char *Result;  // the host file that must hold "lower" afterwards, or "" for none
  } Cases[] = {
      {u"cp -q a.txt copy.txt", "copy.txt"},
      {u"mv a.txt moved.txt", "moved.txt"},
      {u"rm -q a.txt", ""},
  };
  for (const auto &Case : Cases) {
    MakeFile("a.txt", "lower", 0);
    MakeFile("A.txt", "upper", 0);
    EXPECT_EQ(Run(Case.Line), SHELL_SUCCESS) << Narrow(Case.Line);
    TakeOutput();
    EXPECT_EQ(ReadHostFile(Harness.HostPath("A.txt")), "upper") << Narrow(Case.Line);
    if (*Case.Result != '\0') {
      EXPECT_EQ(ReadHostFile(Harness.HostPath(Case.Result)), "lower") << Narrow(Case.Line);
    }
    fs::remove(Harness.HostPath("a.txt"));
  }
}

// A pattern matching a.txt and A.txt acts on both.
TEST_F(FileCommandsTest, APatternTakesEveryNameDifferingInCase) {
  MakeFile("a.txt", "lower", 0);
  MakeFile("A.txt", "upper", 0);
  EXPECT_EQ(Run(u"rm -q ?.txt"), SHELL_SUCCESS);
  TakeOutput();
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_FALSE(Exists("A.txt"));
}

TEST_F(FileCommandsTest, AttribShowsAndChanges) {
  MakeFile("a.txt", "a", 0);
  MakeFile("b.txt", "b", 0);
  MakeDirectory("dir", 0);
  EXPECT_EQ(Run(u"attrib +h +s a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"attrib +r b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  EXPECT_EQ(Run(u"attrib"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            u"Attrib:  ASH  a.txt\r\n"
            u"Attrib:  A  R b.txt\r\n"
            u"Attrib: D     dir\r\n");
  // Read-only goes first, so the other change is accepted.
  EXPECT_EQ(Run(u"attrib -r +h b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"attrib -a b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"attrib *.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Attrib:  ASH  a.txt\r\nAttrib:    H  b.txt\r\n");
  EXPECT_EQ(::access(Harness.HostPath("b.txt").c_str(), W_OK), 0);

  EXPECT_EQ(Run(u"attrib +r -r a.txt"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"attrib: Parameters conflict.\r\n");
  EXPECT_EQ(Run(u"attrib +r"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"attrib: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"attrib none.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"attrib: Cannot open file - 'none.txt'\r\n");
}

}  // namespace
}  // namespace kest::shell::test
