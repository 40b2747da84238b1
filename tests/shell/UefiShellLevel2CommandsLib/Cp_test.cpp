// cp on two host volumes (FS0: and FS1:), with what it wrote checked on the host side, the
// overwrite question answered from the console, and failures injected by the volumes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "host/storage/HostVolume.h"
#include "shell/UefiShellLevel2CommandsLib/Cp.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t Size, unsigned Seed) {
  std::mt19937 Generator(Seed);
  std::string Bytes(Size, '\0');
  for (char &Byte : Bytes) {
    Byte = static_cast<char>(Generator());
  }
  return Bytes;
}

class CpTest : public Level2Test {
 protected:
  CpTest() : Second(AddVolume()) {}

  fs::path First(const std::string &Name) { return Harness.HostPath(Name); }
  fs::path OnSecond(const std::string &Name) { return Second / Name; }
  void Put(const fs::path &Path, const std::string &Bytes) {
    fs::create_directories(Path.parent_path());
    WriteHostFile(Path, Bytes);
  }
  // Every name below Directory, '/'-separated, directories with a trailing '/'.
  std::set<std::string> Tree(const fs::path &Directory) {
    std::set<std::string> Names;
    for (const auto &Entry : fs::recursive_directory_iterator(Directory)) {
      std::string Name = fs::relative(Entry.path(), Directory).string();
      Names.insert(Entry.is_directory() ? Name + "/" : Name);
    }
    return Names;
  }
  storage::VolumeFaults &Faults(size_t Index) { return Harness.Storage().Volume(Index)->Faults(); }

  const fs::path Second;
};

TEST_F(CpTest, CopiesFilesToNamesAndIntoDirectories) {
  const std::string Big = RandomBytes(0x400000 + 17, 1);  // more than one transfer
  const std::string Exact = RandomBytes(0x20000, 2);
  Put(First("a.txt"), "alpha");
  Put(First("b.txt"), "beta");
  Put(First("empty.bin"), "");
  Put(First("big.bin"), Big);
  Put(First("exact.bin"), Exact);
  fs::create_directories(First("dir"));
  fs::create_directories(First("sub/inner"));
  const struct {
    const char16_t *Line;
    const char16_t *Output;
    const char *Written;  // on FS0:
    const char *From;
  } Cases[] = {
      {u"cp a.txt new.txt", u"Copying FS0:\\a.txt -> FS0:\\new.txt\r\n- [ok]\r\n", "new.txt",
       "a.txt"},
      {u"cp a.txt dir", u"Copying FS0:\\a.txt -> FS0:\\dir\\a.txt\r\n- [ok]\r\n", "dir/a.txt",
       "a.txt"},
      {u"copy b.txt fs0:\\dir\\", u"Copying FS0:\\b.txt -> FS0:\\dir\\b.txt\r\n- [ok]\r\n",
       "dir/b.txt", "b.txt"},
      {u"cp -q big.bin exact.bin empty.bin dir", nullptr, "dir/big.bin", "big.bin"},
      {u"cp -q big.bin exact.bin empty.bin dir", nullptr, "dir/exact.bin", "exact.bin"},
      {u"cp -q big.bin exact.bin empty.bin dir", nullptr, "dir/empty.bin", "empty.bin"},
  };
  for (const auto &Case : Cases) {
    std::u16string Line = Case.Line;
    if (Line.rfind(u"copy", 0) == 0) {
      Line.replace(0, 4, u"cp");  // the alias is the dispatcher's; the handler is cp's
    }
    EXPECT_EQ(Run(Line), SHELL_SUCCESS) << Narrow(Case.Line);
    std::u16string Said = TakeOutput();
    if (Case.Output != nullptr) {
      EXPECT_EQ(Said, Case.Output) << Narrow(Case.Line);
    }
    EXPECT_EQ(ReadHostFile(First(Case.Written)), ReadHostFile(First(Case.From)))
        << Narrow(Case.Line);
  }

  // Patterns for sources; a leading backslash names the map's root from a sub-directory, also
  // for a new name.
  ASSERT_EQ(Harness.Shell()->SetCurDir(u"FS0:", u"sub\\inner"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"cp -q fs0:\\?.txt \\sub"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"- [ok]\r\n");
  EXPECT_EQ(ReadHostFile(First("sub/a.txt")), "alpha");
  EXPECT_EQ(ReadHostFile(First("sub/b.txt")), "beta");
  EXPECT_EQ(Run(u"cp fs0:\\a.txt \\top.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Copying FS0:\\a.txt -> FS0:\\top.txt\r\n- [ok]\r\n");
  EXPECT_EQ(ReadHostFile(First("top.txt")), "alpha");
  EXPECT_FALSE(fs::exists(First("sub/inner/top.txt")));
  // One argument copies into the current directory.
  EXPECT_EQ(Run(u"cp fs0:\\b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Copying FS0:\\b.txt -> FS0:\\sub\\inner\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ(ReadHostFile(First("sub/inner/b.txt")), "beta");
}

TEST_F(CpTest, CopiesTreesWithR) {
  Put(First("tree/one.txt"), "1");
  Put(First("tree/deep/two.txt"), "2");
  Put(First("tree/.hidden"), "h");
  fs::create_directories(First("tree/empty"));
  // A name that is a pattern to the matcher is read from its directory as it is.
  Put(First("tree/[ab]/x.txt"), "x");
  Put(First("tree/a/decoy.txt"), "decoy");
  const std::set<std::string> Copied = {"one.txt",    "deep/",  "deep/two.txt",
                                        ".hidden",    "empty/", "[ab]/",
                                        "[ab]/x.txt", "a/",     "a/decoy.txt"};

  EXPECT_EQ(Run(u"cp tree fs1:\\"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"cp: Copying a directory requires -r.\r\n");
  Put(First("loose.txt"), "l");
  EXPECT_EQ(Run(u"cp loose.txt tree fs1:\\"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"cp: Copying a directory requires -r.\r\n");
  EXPECT_EQ(Tree(Second), std::set<std::string>{});

  // Into an existing directory, across volumes.
  EXPECT_EQ(Run(u"cp -r tree fs1:\\"), SHELL_SUCCESS);
  EXPECT_EQ(Tree(Second / "tree"), Copied);
  EXPECT_EQ(ReadHostFile(OnSecond("tree/deep/two.txt")), "2");
  EXPECT_EQ(ReadHostFile(OnSecond("tree/[ab]/x.txt")), "x");
  std::u16string Said = TakeOutput();
  EXPECT_EQ(Said.substr(0, Said.find(u"\r\n") + 2), u"Copying FS0:\\tree -> fs1:\\tree\r\n");
  EXPECT_NE(Said.find(u"Copying FS0:\\tree\\deep\\two.txt -> fs1:\\tree\\deep\\two.txt\r\n"),
            std::u16string::npos);
  EXPECT_EQ(Said.substr(Said.size() - 8), u"- [ok]\r\n");
  EXPECT_EQ(Said.find(u"- [ok]"), Said.size() - 8);  // once, at the top level

  // To a new name on the same volume.
  EXPECT_EQ(Run(u"cp -r -q tree copy"), SHELL_SUCCESS);
  EXPECT_EQ(Tree(First("copy")), Copied);
  // A directory whose name begins another's is not its parent.
  fs::create_directories(First("ab2"));
  Put(First("ab2x/ab2/in.txt"), "in");
  EXPECT_EQ(Run(u"cp -r -q fs0:\\ab2x\\ab2 fs0:\\"), SHELL_SUCCESS);
  EXPECT_EQ(ReadHostFile(First("ab2/in.txt")), "in");
}

TEST_F(CpTest, RefusesWhatCannotBeCopied) {
  Put(First("a.txt"), "alpha");
  Put(First("b.txt"), "beta");
  Put(First("tree/sub/f.txt"), "f");
  Put(First("dup1.txt"), "1");
  Put(First("dup2.txt"), "2");
  Put(First("ro/x"), "");
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"cp", SHELL_INVALID_PARAMETER, u"cp: Too few arguments.\r\n"},
      {u"cp -x a.txt b.txt", SHELL_INVALID_PARAMETER, u"cp: Unknown flag - '-x'\r\n"},
      {u"cp none.txt b.txt", SHELL_NOT_FOUND, u"cp: File not found - 'none.txt'\r\n"},
      {u"cp a.txt none.txt dir", SHELL_NOT_FOUND, u"cp: File not found - 'none.txt'\r\n"},
      {u"cp none.txt", SHELL_NOT_FOUND, u"cp: File not found - 'none.txt'\r\n"},
      {u"cp a.txt b.txt c.txt", SHELL_INVALID_PARAMETER, u"cp: 'c.txt' is not a directory.\r\n"},
      {u"cp a.txt tree\\sub\\f.txt b.txt", SHELL_INVALID_PARAMETER,
       u"cp: 'FS0:\\b.txt' is not a directory.\r\n"},
      {u"cp -r tree a.txt", SHELL_INVALID_PARAMETER, u"cp: 'FS0:\\a.txt' is not a directory.\r\n"},
      {u"cp a.txt dup?.txt", SHELL_INVALID_PARAMETER,
       u"cp: The destination 'dup?.txt' is ambiguous.\r\n"},
      {u"cp a.txt ro", SHELL_ACCESS_DENIED, u"cp: The destination is read-only.\r\n"},
      {u"cp a.txt fs0:\\no\\where\\a.txt", SHELL_DEVICE_ERROR,
       u"cp: The specified path does not exist - 'fs0:\\no\\where\\a.txt'\r\n"},
      // The match in the current directory is its own target.
      {u"cp a.txt", SHELL_INVALID_PARAMETER, u"cp: The source and destination are the same.\r\n"},
      {u"cp a.txt A.TXT", SHELL_INVALID_PARAMETER,
       u"cp: The source and destination are the same.\r\n"},
      {u"cp a.txt tree\\..\\a.txt", SHELL_INVALID_PARAMETER,
       u"cp: The source and destination are the same.\r\n"},
      {u"cp -r tree tree\\sub", SHELL_INVALID_PARAMETER,
       u"cp: The source and destination are the same.\r\n"},
      {u"cp -r tree fs0:\\", SHELL_INVALID_PARAMETER,
       u"cp: The destination is a parent of the source.\r\n"},
  };
  SetAttributes(u"fs0:\\ro", EFI_FILE_READ_ONLY);
  const std::set<std::string> Before = Tree(Harness.Directory());
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
    EXPECT_EQ(Tree(Harness.Directory()), Before) << Narrow(Case.Line);
  }
  EXPECT_EQ(ReadHostFile(First("b.txt")), "beta");
}

TEST_F(CpTest, AsksBeforeOverwriting) {
  const struct {
    const char *Path;
    const char *Word;
  } Files[] = {{"one.txt", "one"}, {"two.txt", "two"}, {"deep/three.txt", "three"}};
  for (const auto &File : Files) {
    Put(First(std::string("src/") + File.Path), std::string("new ") + File.Word);
  }
  const std::string Question = "Destination file already exists.  Overwrite? Yes, No, All, Cancel ";
  const struct {
    const char16_t *Line;
    const char16_t *Keys;
    SHELL_STATUS Status;
    bool Replaced[3];  // one, two, three
    size_t Questions;
  } Cases[] = {
      // Two files: No skips only its own file.
      {u"cp src\\one.txt src\\two.txt fs1:\\src", u"yn", SHELL_SUCCESS, {true, false, false}, 2},
      {u"cp src\\one.txt src\\two.txt fs1:\\src", u"ny", SHELL_SUCCESS, {false, true, false}, 2},
      // A tree (entries in name order: deep, deep\three.txt, one.txt, two.txt): the existing
      // directories are asked about too, and All holds inside them.
      {u"cp -r src fs1:\\", u"a", SHELL_SUCCESS, {true, true, true}, 1},
      {u"cp -r src fs1:\\", u"ya", SHELL_SUCCESS, {true, true, true}, 2},
      {u"cp -r src fs1:\\", u"ynyy", SHELL_SUCCESS, {true, true, false}, 4},
      {u"cp -r src fs1:\\", u"yyyc", SHELL_ABORTED, {false, false, true}, 4},
      {u"cp -r src fs1:\\", u"c", SHELL_ABORTED, {false, false, false}, 1},
      {u"cp -r -q src fs1:\\", u"", SHELL_SUCCESS, {true, true, true}, 0},
  };
  for (const auto &Case : Cases) {
    std::string Name = Narrow(Case.Line) + " <" + Narrow(Case.Keys) + ">";
    for (const auto &File : Files) {
      Put(OnSecond(std::string("src/") + File.Path), std::string("old ") + File.Word);
    }
    Console.QueueText(Case.Keys);
    EXPECT_EQ(Run(Case.Line), Case.Status) << Name;
    std::string Said = Narrow(TakeOutput());
    size_t Asked = 0;
    for (size_t At = Said.find(Question); At != std::string::npos;
         At = Said.find(Question, At + 1)) {
      Asked++;
    }
    EXPECT_EQ(Asked, Case.Questions) << Name << "\n" << Said;
    for (size_t Index = 0; Index < 3; Index++) {
      EXPECT_EQ(ReadHostFile(OnSecond(std::string("src/") + Files[Index].Path)),
                std::string(Case.Replaced[Index] ? "new " : "old ") + Files[Index].Word)
          << Name << " " << Files[Index].Path;
    }
    EXPECT_EQ(Tree(Second / "src"),
              (std::set<std::string>{"one.txt", "two.txt", "deep/", "deep/three.txt"}))
        << Name;
  }
}

// Each failure leaves the old target as it was, byte for byte, and nothing else behind.
TEST_F(CpTest, AFailedCopyKeepsTheOldTarget) {
  const std::string Source = RandomBytes(0x400000 + 0x30000, 3);
  const std::string Old = RandomBytes(1000, 4);
  Put(First("src.bin"), Source);
  Put(First("dir/src.bin"), Source);
  enum class Fault { Full, FullMidway, ReadError, ReadOnlyTarget };
  const struct {
    Fault Kind;
    bool Tree;
    bool Fresh;  // no old target: none may be left behind either
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {Fault::Full, false, false, u"cp -q src.bin fs1:\\dst.bin", SHELL_VOLUME_FULL,
       u"cp: Copy failure: insufficient capacity on destination media.\r\n"},
      {Fault::FullMidway, false, false, u"cp -q src.bin fs1:\\dst.bin", SHELL_VOLUME_FULL,
       u"cp: writing 'FS1:\\dst.bin': IO Error \r\n"},
      {Fault::ReadError, false, false, u"cp -q src.bin fs1:\\dst.bin", SHELL_DEVICE_ERROR,
       u"cp: reading 'FS0:\\src.bin': IO Error \r\n"},
      {Fault::ReadError, true, false, u"cp -r -q dir fs1:\\", SHELL_DEVICE_ERROR,
       u"cp: reading 'FS0:\\dir\\src.bin': IO Error \r\n"},
      {Fault::FullMidway, false, true, u"cp -q src.bin fs1:\\dst.bin", SHELL_VOLUME_FULL,
       u"cp: writing 'fs1:\\dst.bin': IO Error \r\n"},
      {Fault::ReadError, true, true, u"cp -r -q dir fs1:\\", SHELL_DEVICE_ERROR,
       u"cp: reading 'FS0:\\dir\\src.bin': IO Error \r\n"},
      // A read-only file named as the destination is refused before anything; inside a tree
      // it is refused when its turn comes.
      {Fault::ReadOnlyTarget, false, false, u"cp -q src.bin fs1:\\dst.bin", SHELL_ACCESS_DENIED,
       u"cp: The destination is read-only.\r\n"},
      {Fault::ReadOnlyTarget, true, false, u"cp -r -q dir fs1:\\", SHELL_ACCESS_DENIED,
       u"cp: The destination file 'fs1:\\dir\\src.bin' failed to open with create.\r\n"},
  };
  for (const auto &Case : Cases) {
    Faults(0).Clear();
    Faults(1).Clear();
    std::error_code Ignored;
    fs::remove_all(OnSecond("dir"), Ignored);
    fs::remove(OnSecond("dst.bin"), Ignored);
    std::string Target = Case.Tree ? "dir/src.bin" : "dst.bin";
    switch (Case.Kind) {
      case Fault::Full:
        Faults(1).SetFreeSpace(Source.size() - 1);
        break;
      case Fault::FullMidway:
        // The volume promises more than it has.
        Faults(1).SetFreeSpace(Source.size() / 2);
        Faults(1).ReportFreeSpace(Source.size() * 2);
        break;
      case Fault::ReadError:
        Faults(0).FailReadAt(Case.Tree ? "dir/src.bin" : "src.bin", Source.size() - 100);
        break;
      case Fault::ReadOnlyTarget:
        break;
    }
    if (Case.Fresh) {
      fs::create_directories(OnSecond(Target).parent_path());
    } else {
      Put(OnSecond(Target), Old);
    }
    if (Case.Kind == Fault::ReadOnlyTarget) {
      fs::permissions(OnSecond(Target), fs::perms::owner_write, fs::perm_options::remove);
    }
    const std::set<std::string> Before = Tree(Second);
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
    if (Case.Fresh) {
      EXPECT_FALSE(fs::exists(OnSecond(Target))) << Narrow(Case.Line);
    } else {
      EXPECT_EQ(ReadHostFile(OnSecond(Target)), Old) << Narrow(Case.Line);
    }
    EXPECT_EQ(Tree(Second), Before) << Narrow(Case.Line);
  }

  // Without the faults the same copy replaces the old file whole.
  Faults(0).Clear();
  Faults(1).Clear();
  fs::remove_all(OnSecond("dir"));
  Put(OnSecond("dst.bin"), Old);
  EXPECT_EQ(Run(u"cp -q src.bin fs1:\\dst.bin"), SHELL_SUCCESS);
  EXPECT_EQ(ReadHostFile(OnSecond("dst.bin")), Source);
  EXPECT_EQ(Tree(Second), (std::set<std::string>{"dst.bin"}));
}

// Names that differ only in case are one name on the volume: in a directory the copy has just
// made, the second is refused rather than written over the first.
TEST_F(CpTest, ANameTakenInANewDirectoryIsNotWrittenInto) {
  Put(First("pair/A.txt"), "upper case, the longer one");
  Put(First("pair/a.txt"), "lower");
  EXPECT_EQ(Run(u"cp -r -q pair fs1:\\"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(TakeOutput(),
            u"cp: The destination file 'fs1:\\pair\\a.txt' failed to open with create.\r\n");
  EXPECT_EQ(Tree(Second), (std::set<std::string>{"pair/", "pair/A.txt"}));
  EXPECT_EQ(ReadHostFile(OnSecond("pair/A.txt")), "upper case, the longer one");
}

// A target whose name is as long as the host allows is replaced too: the temporary names beside
// it are short.
TEST_F(CpTest, ReplacesATargetWithTheLongestName) {
  for (size_t Length : {size_t(250), size_t(251), size_t(255)}) {
    std::string Long(Length - 4, 'n');
    Long += ".txt";
    Put(First(Long), "old");
    Put(First("src.txt"), "new contents");
    EXPECT_EQ(RunWords({u"cp", u"-q", u"src.txt", Wide(Long)}), SHELL_SUCCESS) << Length;
    EXPECT_EQ(TakeOutput(), u"- [ok]\r\n") << Length;
    EXPECT_EQ(ReadHostFile(First(Long)), "new contents") << Length;
    EXPECT_EQ(Tree(Harness.Directory()), (std::set<std::string>{Long, "src.txt"})) << Length;
    fs::remove(First(Long));
  }
}

// Another name of the same volume is the same volume: nothing is copied into itself through it.
TEST_F(CpTest, AnAliasOfTheVolumeIsNoOtherPlace) {
  Put(First("tree/sub/f.txt"), "f");
  EXPECT_EQ(Run(u"map keep fs0:"), SHELL_SUCCESS);
  TakeOutput();
  const std::set<std::string> Before = Tree(Harness.Directory());
  const struct {
    const char16_t *Line;
    const char16_t *Output;
  } Cases[] = {
      {u"cp -r -q tree keep:\\tree\\sub", u"cp: The source and destination are the same.\r\n"},
      {u"cp -r -q fs0:\\tree keep:\\tree\\new",
       u"cp: The source and destination are the same.\r\n"},
      {u"cp -r -q tree keep:\\", u"cp: The destination is a parent of the source.\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), SHELL_INVALID_PARAMETER) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
    EXPECT_EQ(Tree(Harness.Directory()), Before) << Narrow(Case.Line);
  }
}

// Two source names that differ only in case cannot both land in one directory, whatever their
// sizes: the second is refused, the first is kept.
TEST_F(CpTest, NamesDifferingInCaseNeverLandOnEachOther) {
  for (const char *Upper : {"", "upper"}) {
    fs::remove_all(OnSecond("pair"));
    Put(First("pair/X.TXT"), Upper);
    Put(First("pair/x.txt"), "lower");
    EXPECT_EQ(Run(u"cp -r -q pair fs1:\\"), SHELL_ACCESS_DENIED) << Upper;
    TakeOutput();
    std::set<std::string> Copied = Tree(Second);
    EXPECT_EQ(Copied.size(), 2u) << Upper;
    for (const char *Name : {"pair/X.TXT", "pair/x.txt"}) {
      if (Copied.count(Name) != 0) {
        EXPECT_EQ(ReadHostFile(OnSecond(Name)), Name[5] == 'X' ? Upper : "lower") << Name;
      }
    }
  }
}

// mv's road between volumes: the copier alone, quiet, with its answer shared by the caller.
TEST_F(CpTest, CopySingleFileKeepsTheSharedAnswer) {
  Put(First("a.txt"), "new a");
  Put(First("b.txt"), "new b");
  Put(OnSecond("a.txt"), "old a");
  Put(OnSecond("b.txt"), "old b");
  EXPECT_EQ(ShellLibraryInit(), EFI_SUCCESS);
  COPY_ANSWER Answer = nullptr;
  Console.QueueText(u"a");
  EXPECT_EQ(CopySingleFile(u"FS0:\\a.txt", u"FS1:\\a.txt", &Answer, FALSE, u"mv"), SHELL_SUCCESS);
  ASSERT_NE(Answer, nullptr);
  EXPECT_EQ(*Answer, AnswerAll);
  // No second question: the kept answer stands.
  EXPECT_EQ(CopySingleFile(u"FS0:\\b.txt", u"FS1:\\b.txt", &Answer, FALSE, u"mv"), SHELL_SUCCESS);
  EXPECT_EQ(ReadHostFile(OnSecond("a.txt")), "new a");
  EXPECT_EQ(ReadHostFile(OnSecond("b.txt")), "new b");
  FreePool(Answer);
  // The command name leads its messages.
  EXPECT_EQ(CopySingleFile(u"FS0:\\none", u"FS1:\\none", nullptr, TRUE, u"mv"),
            SHELL_ACCESS_DENIED);
  std::u16string Said = TakeOutput();
  EXPECT_TRUE(Said.ends_with(u"mv: The source file 'FS0:\\none' failed to open with read.\r\n"))
      << Narrow(Said);
}

}  // namespace
}  // namespace kest::shell::test
