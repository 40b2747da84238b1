// mv on host volumes: renames, moves into directories, the overwrite question, the refusals,
// and moves between two volumes, with every result checked on the host side.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "host/storage/PlatformStorage.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

class MvTest : public Level2Test {
 protected:
  bool Exists(const std::string &Name, size_t Volume = 0) {
    return fs::exists(Harness.HostPath(Name, Volume));
  }
  std::string Read(const std::string &Name, size_t Volume = 0) {
    return ReadHostFile(Harness.HostPath(Name, Volume));
  }
  // The names in a host directory, to show that nothing was left beside a target.
  std::set<std::string> Names(const std::string &Directory, size_t Volume = 0) {
    std::set<std::string> Found;
    for (const auto &Entry : fs::directory_iterator(Harness.HostPath(Directory, Volume))) {
      Found.insert(Entry.path().filename().string());
    }
    return Found;
  }
  void SetCurDir(const std::u16string &Path) {
    ASSERT_EQ(Harness.Shell()->SetCurDir(u"FS0:", Path.c_str()), EFI_SUCCESS);
  }
};

TEST_F(MvTest, RenamesInPlaceAndMovesIntoDirectories) {
  MakeFile("a.txt", "A", 0);
  MakeDirectory("dir", 0);
  EXPECT_EQ(Run(u"mv a.txt b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\a.txt -> FS0:\\b.txt\r\n- [ok]\r\n");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_EQ(Read("b.txt"), "A");

  EXPECT_EQ(Run(u"mv b.txt dir"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\b.txt -> FS0:\\dir\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("dir/b.txt"), "A");

  // A directory named from the root, without a trailing '\', receives the file under its own
  // name; so does the current directory when it is the only argument.
  MakeDirectory("sub", 0);
  MakeFile("sub/c.txt", "C", 0);
  SetCurDir(u"\\sub");
  EXPECT_EQ(Run(u"mv c.txt \\dir"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\sub\\c.txt -> FS0:\\dir\\c.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("dir/c.txt"), "C");
  EXPECT_EQ(Run(u"mv fs0:\\dir\\b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving fs0:\\dir\\b.txt -> FS0:\\sub\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("sub/b.txt"), "A");
  SetCurDir(u"");

  // A directory is renamed with everything below it; a rename may also change the directory.
  MakeFile("tree/inner/deep.txt", "D", 0);
  EXPECT_EQ(Run(u"mv tree dir\\moved"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\tree -> FS0:\\dir\\moved\r\n- [ok]\r\n");
  EXPECT_FALSE(Exists("tree"));
  EXPECT_EQ(Read("dir/moved/inner/deep.txt"), "D");
}

TEST_F(MvTest, MovesSeveralSourcesAndPatterns) {
  MakeDirectory("dir", 0);
  for (const char *Name : {"x.log", "y.log", "one.txt", "two.txt"}) {
    MakeFile(Name, Name, 0);
  }
  EXPECT_EQ(Run(u"mv *.log one.txt two.txt dir"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            u"Moving FS0:\\x.log -> FS0:\\dir\\x.log\r\n- [ok]\r\n"
            u"Moving FS0:\\y.log -> FS0:\\dir\\y.log\r\n- [ok]\r\n"
            u"Moving FS0:\\one.txt -> FS0:\\dir\\one.txt\r\n- [ok]\r\n"
            u"Moving FS0:\\two.txt -> FS0:\\dir\\two.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Names("dir"), (std::set<std::string>{"x.log", "y.log", "one.txt", "two.txt"}));
  EXPECT_EQ(Read("dir/y.log"), "y.log");

  // A missing source is reported and the others still move.
  MakeFile("three.txt", "3", 0);
  EXPECT_EQ(Run(u"mv none.txt three.txt dir"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(),
            u"mv: File not found - 'none.txt'\r\n"
            u"Moving FS0:\\three.txt -> FS0:\\dir\\three.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("dir/three.txt"), "3");

  // A pattern that matches the destination too moves everything else into it.
  MakeFile("four.txt", "4", 0);
  MakeDirectory("other", 0);
  EXPECT_EQ(Run(u"mv * dir"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(),
            u"Cannot move a directory into itself or its subdirectory.\r\n"
            u"Moving FS0:\\four.txt -> FS0:\\dir\\four.txt\r\n- [ok]\r\n"
            u"Moving FS0:\\other -> FS0:\\dir\\other\r\n- [ok]\r\n");
  EXPECT_EQ(Names(""), (std::set<std::string>{"dir"}));
  EXPECT_EQ(Read("dir/four.txt"), "4");
}

// Answers to the overwrite question: the old target goes only after Yes or All, and only once
// the moved file holds its name.
// A target whose name is as long as the host allows is replaced too: the name the old file is
// set aside under is short.
TEST_F(MvTest, ReplacesATargetWithTheLongestName) {
  for (size_t Length : {size_t(250), size_t(255)}) {
    std::string Long = std::string(Length - 4, 'm') + ".txt";
    MakeDirectory("in", 0);
    MakeFile("in/" + Long, "old", 0);
    MakeFile("src.txt", "new", 0);
    Console.QueueText(u"y");
    EXPECT_EQ(RunWords({u"mv", u"src.txt", Wide("in\\" + Long)}), SHELL_SUCCESS) << Length;
    TakeOutput();
    EXPECT_EQ(Read("in/" + Long), "new") << Length;
    EXPECT_EQ(Names("in"), (std::set<std::string>{Long})) << Length;
    EXPECT_FALSE(Exists("src.txt")) << Length;
    fs::remove_all(Harness.HostPath("in"));
  }
}

TEST_F(MvTest, AsksBeforeReplacingAnExistingFile) {
  const std::u16string Question =
      u"Destination file already exists.  Overwrite? Yes, No, All, Cancel ";
  const struct {
    const char16_t *Keys;
    SHELL_STATUS Status;
    bool Moved;
    const char16_t *After;  // what follows the question and the echoed key
  } Cases[] = {
      {u"y", SHELL_SUCCESS, true, u"- [ok]\r\n"},
      {u"Y", SHELL_SUCCESS, true, u"- [ok]\r\n"},
      {u"a", SHELL_SUCCESS, true, u"- [ok]\r\n"},
      {u"n", SHELL_SUCCESS, false, u""},
      {u"c", SHELL_ABORTED, false, u""},
      // Other keys are not answers: the question waits for one.
      {u"xn", SHELL_SUCCESS, false, u""},
  };
  for (const auto &Case : Cases) {
    MakeFile("new.txt", "new", 0);
    MakeFile("old.txt", "old", 0);
    Console.QueueText(Case.Keys);
    EXPECT_EQ(Run(u"mv new.txt old.txt"), Case.Status) << Narrow(Case.Keys);
    std::u16string Keys = Case.Keys;
    EXPECT_EQ(TakeOutput(),
              u"Moving FS0:\\new.txt -> FS0:\\old.txt\r\n" + Question + Keys + u"\r\n" + Case.After)
        << Narrow(Case.Keys);
    EXPECT_EQ(Read("old.txt"), Case.Moved ? "new" : "old") << Narrow(Case.Keys);
    EXPECT_EQ(Exists("new.txt"), !Case.Moved) << Narrow(Case.Keys);
    EXPECT_EQ(Names(""), (std::set<std::string>{Case.Moved ? "old.txt" : "new.txt", "old.txt"}))
        << Narrow(Case.Keys);
    fs::remove(Harness.HostPath("new.txt"));
  }
}

TEST_F(MvTest, AllAnswersOnceAndCancelEndsTheCommand) {
  MakeDirectory("dir", 0);
  for (const char *Name : {"a.txt", "b.txt", "c.txt"}) {
    MakeFile(Name, std::string("new ") + Name, 0);
    MakeFile(std::string("dir/") + Name, "old", 0);
  }
  Console.QueueText(u"a");
  EXPECT_EQ(Run(u"mv a.txt b.txt dir"), SHELL_SUCCESS);
  std::u16string Said = TakeOutput();
  EXPECT_EQ(Said.find(u"Overwrite?"), Said.rfind(u"Overwrite?")) << Narrow(Said);
  EXPECT_EQ(Read("dir/a.txt"), "new a.txt");
  EXPECT_EQ(Read("dir/b.txt"), "new b.txt");

  // Cancel at the first question: nothing more is moved, and no old file is lost.
  MakeFile("a.txt", "newer a.txt", 0);
  MakeFile("d.txt", "new d.txt", 0);
  Console.QueueText(u"c");
  EXPECT_EQ(Run(u"mv a.txt c.txt d.txt dir"), SHELL_ABORTED);
  EXPECT_EQ(Read("dir/a.txt"), "new a.txt");
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_TRUE(Exists("c.txt"));
  EXPECT_TRUE(Exists("d.txt"));
  EXPECT_EQ(Read("dir/c.txt"), "old");
  EXPECT_FALSE(Exists("dir/d.txt"));
}

TEST_F(MvTest, RefusesWhatCannotMove) {
  MakeFile("a.txt", "A", 0);
  MakeFile("b.txt", "B", 0);
  MakeFile("tree/inner/deep.txt", "D", 0);
  MakeDirectory("d1", 0);
  MakeDirectory("d2", 0);
  MakeFile("exists.txt", "E", 0);
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"mv", SHELL_INVALID_PARAMETER, u"mv: Too few arguments.\r\n"},
      {u"mv -q a.txt b.txt", SHELL_INVALID_PARAMETER, u"mv: Unknown flag - '-q'\r\n"},
      {u"mv none.txt d1", SHELL_NOT_FOUND, u"mv: File not found - 'none.txt'\r\n"},
      {u"mv none.txt", SHELL_NOT_FOUND, u"mv: File not found - 'none.txt'\r\n"},
      {u"mv a.txt d?", SHELL_INVALID_PARAMETER, u"mv: The destination 'd?' is ambiguous.\r\n"},
      {u"mv ?.txt exists.txt", SHELL_INVALID_PARAMETER,
       u"mv: The destination is an existing file 'exists.txt'.\r\n"},
      {u"mv a.txt fs7:\\a.txt", SHELL_NOT_FOUND, u"mv: Cannot find mapped device - 'fs7:'\r\n"},
      {u"mv tree tree\\inner", SHELL_INVALID_PARAMETER,
       u"Cannot move a directory into itself or its subdirectory.\r\n"},
      {u"mv tree tree\\inner\\new", SHELL_INVALID_PARAMETER,
       u"Cannot move a directory into itself or its subdirectory.\r\n"},
      {u"mv a.txt A.TXT", SHELL_INVALID_PARAMETER,
       u"Cannot move a directory into itself or its subdirectory.\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
  }
  EXPECT_EQ(Read("a.txt"), "A");
  EXPECT_EQ(Read("b.txt"), "B");
  EXPECT_EQ(Read("exists.txt"), "E");
  EXPECT_EQ(Read("tree/inner/deep.txt"), "D");
}

TEST_F(MvTest, NeverMovesTheCurrentDirectoryOrAnAncestor) {
  MakeFile("top/mid/low/f.txt", "F", 0);
  MakeDirectory("midway", 0);  // its name begins with the current directory's parent's name
  SetCurDir(u"\\top\\mid");
  for (const char16_t *Line : {u"mv fs0:\\top\\mid fs0:\\moved", u"mv fs0:\\TOP fs0:\\moved",
                               u"mv \\top\\mid\\ \\moved"}) {
    EXPECT_EQ(Run(Line), SHELL_INVALID_PARAMETER) << Narrow(Line);
    EXPECT_EQ(TakeOutput(), u"Cannot move current working directory or its subdirectory.\r\n")
        << Narrow(Line);
  }
  // The current directory named through another name of its volume.
  EXPECT_EQ(Run(u"map keep fs0:"), SHELL_SUCCESS);
  TakeOutput();
  ASSERT_EQ(Harness.Shell()->SetCurDir(nullptr, u"keep:\\top\\mid"), EFI_SUCCESS);
  EXPECT_EQ(Text(Harness.Shell()->GetCurDir(nullptr)), u"keep:\\top\\mid");
  EXPECT_EQ(Run(u"mv fs0:\\top fs0:\\moved"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"Cannot move current working directory or its subdirectory.\r\n");
  SetCurDir(u"\\top\\mid");
  EXPECT_EQ(Read("top/mid/low/f.txt"), "F");
  // Below the current directory, or beside it, moves.
  EXPECT_EQ(Run(u"mv low fs0:\\low"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"mv fs0:\\midway fs0:\\low"), SHELL_SUCCESS);
  EXPECT_EQ(Read("low/f.txt"), "F");
  EXPECT_TRUE(fs::is_directory(Harness.HostPath("low/midway")));
}

TEST_F(MvTest, ReadOnlyEntriesStayAndTheOthersMove) {
  MakeDirectory("dir", 0);
  MakeDirectory("locked", 0);
  MakeFile("a.txt", "A", 0);
  MakeFile("ro.txt", "R", 0);
  MakeFile("z.txt", "Z", 0);
  SetAttributes(u"fs0:\\ro.txt", EFI_FILE_READ_ONLY);
  EXPECT_EQ(Run(u"mv *.txt dir"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(),
            u"Moving FS0:\\a.txt -> FS0:\\dir\\a.txt\r\n- [ok]\r\n"
            u"Cannot move to or from a read-only file or directory 'FS0:\\ro.txt'\r\n"
            u"Moving FS0:\\z.txt -> FS0:\\dir\\z.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("ro.txt"), "R");
  EXPECT_EQ(Names("dir"), (std::set<std::string>{"a.txt", "z.txt"}));

  // A read-only destination refuses every entry.
  SetAttributes(u"fs0:\\locked", EFI_FILE_READ_ONLY);
  EXPECT_EQ(Run(u"mv dir\\a.txt locked"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(),
            u"Cannot move to or from a read-only file or directory 'FS0:\\dir\\a.txt'\r\n");
  EXPECT_EQ(Read("dir/a.txt"), "A");
}

// A replace whose last step fails (the old target, a directory that holds a file, cannot be
// deleted) puts the moved file and the old target back under their own names.
TEST_F(MvTest, AFailedReplaceLeavesSourceAndTargetAsTheyWere) {
  MakeFile("a.txt", "A", 0);
  MakeFile("dir/a.txt/keep.txt", "K", 0);
  Console.QueueText(u"y");
  EXPECT_EQ(Run(u"mv a.txt dir"), SHELL_ACCESS_DENIED);
  std::u16string Said = TakeOutput();
  EXPECT_NE(Said.find(u"mv: Status: Access Denied\r\n"), std::u16string::npos) << Narrow(Said);
  EXPECT_EQ(Said.find(u"[ok]"), std::u16string::npos) << Narrow(Said);
  EXPECT_EQ(Read("a.txt"), "A");
  EXPECT_EQ(Read("dir/a.txt/keep.txt"), "K");
  EXPECT_EQ(Names("dir"), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(Names(""), (std::set<std::string>{"a.txt", "dir"}));
}

// The shell's SetFileInfo refusing to give the named file the name Refused, as a volume may.
class RefusedRename {
 public:
  RefusedRename(EFI_SHELL_PROTOCOL *Shell, std::u16string Mover, std::u16string Refused)
      : Shell_(Shell), Saved_(Shell->SetFileInfo) {
    gMover = std::move(Mover);
    gRefused = std::move(Refused);
    gSaved = Saved_;
    gShell = Shell;
    Shell->SetFileInfo = Refuse;
  }
  ~RefusedRename() { Shell_->SetFileInfo = Saved_; }

 private:
  [[nodiscard]] static EFI_STATUS EFIAPI Refuse(SHELL_FILE_HANDLE Handle,
                                                const EFI_FILE_INFO *Info) {
    EFI_FILE_INFO *Now = gShell->GetFileInfo(Handle);
    bool Mover = Now != nullptr && std::u16string(Now->FileName) == gMover;
    if (Now != nullptr) {
      (VOID) gBS->FreePool(Now);
    }
    return Mover && std::u16string(Info->FileName) == gRefused ? EFI_DEVICE_ERROR
                                                               : gSaved(Handle, Info);
  }
  static inline std::u16string gMover, gRefused;
  static inline EFI_SHELL_SET_FILE_INFO gSaved = nullptr;
  static inline EFI_SHELL_PROTOCOL *gShell = nullptr;

  EFI_SHELL_PROTOCOL *Shell_;
  [[nodiscard]] EFI_SHELL_SET_FILE_INFO Saved_;
};

// Yes to the question, then the rename itself fails: the old target is still there, whole.
TEST_F(MvTest, AFailedRenameKeepsTheOldTarget) {
  MakeFile("new.txt", "new", 0);
  MakeFile("old.txt", "old", 0);
  {
    RefusedRename Refused(Harness.Shell(), u"new.txt", u"\\old.txt");
    Console.QueueText(u"y");
    EXPECT_EQ(Run(u"mv new.txt old.txt"), SHELL_DEVICE_ERROR);
  }
  std::u16string Said = TakeOutput();
  EXPECT_NE(Said.find(u"mv: Status: Device Error\r\n"), std::u16string::npos) << Narrow(Said);
  EXPECT_EQ(Read("new.txt"), "new");
  EXPECT_EQ(Read("old.txt"), "old");
  EXPECT_EQ(Names(""), (std::set<std::string>{"new.txt", "old.txt"}));
}

// Two names of one volume are one file system: moving a file onto itself through an alias is
// refused, not answered by deleting it.
TEST_F(MvTest, AnAliasOfTheSameVolumeIsOneFileSystem) {
  MakeFile("a.txt", "A", 0);
  MakeDirectory("dir", 0);
  EXPECT_EQ(Run(u"map keep fs0:"), SHELL_SUCCESS);
  TakeOutput();
  EXPECT_EQ(Run(u"mv fs0:\\a.txt keep:\\a.txt"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"Cannot move a directory into itself or its subdirectory.\r\n");
  // A new name below the directory itself, written through the alias, is inside it too.
  MakeFile("tree/f.txt", "F", 0);
  EXPECT_EQ(Run(u"mv fs0:\\tree keep:\\tree\\new"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"Cannot move a directory into itself or its subdirectory.\r\n");
  EXPECT_EQ(Read("tree/f.txt"), "F");
  EXPECT_EQ(Read("a.txt"), "A");
  // Through the alias the move is a rename.
  EXPECT_EQ(Run(u"mv fs0:\\a.txt keep:\\dir"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\a.txt -> FS0:\\dir\\a.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("dir/a.txt"), "A");
}

// FS1: a second host volume beside FS0:.
class MvBetweenVolumesTest : public MvTest {
 protected:
  MvBetweenVolumesTest() {
    fs::create_directories(Second);
    std::string Error;
    EXPECT_NE(Harness.Storage().AddVolume(Second, &Error), nullptr) << Error;
    EXPECT_EQ(Harness.Remap(), EFI_SUCCESS);
  }
  ~MvBetweenVolumesTest() override { fs::remove_all(Second); }

  std::string ReadSecond(const std::string &Name) { return ReadHostFile(Second / Name); }
  void MakeSecond(const std::string &Name, const std::string &Bytes) {
    WriteHostFile(Second / Name, Bytes);
  }
  std::set<std::string> NamesSecond(const std::string &Directory) {
    std::set<std::string> Found;
    for (const auto &Entry : fs::directory_iterator(Second / Directory)) {
      Found.insert(Entry.path().filename().string());
    }
    return Found;
  }
  // Every file below a host directory with its bytes, directories as "/".
  static std::map<std::string, std::string> Tree(const fs::path &Root) {
    std::map<std::string, std::string> Found;
    for (const auto &Entry : fs::recursive_directory_iterator(Root)) {
      std::string Name = fs::relative(Entry.path(), Root).string();
      Found[Name] = Entry.is_directory() ? "/" : ReadHostFile(Entry.path());
    }
    return Found;
  }
  storage::VolumeFaults &Faults(size_t Index) { return Harness.Storage().Volume(Index)->Faults(); }

  fs::path Second =
      Harness.Directory().parent_path() / (Harness.Directory().filename().string() + "-fs1");
};

TEST_F(MvBetweenVolumesTest, CopiesThenDeletesFilesAndTrees) {
  MakeFile("a.txt", "A", 0);
  MakeFile("b.txt", "B", 0);
  MakeFile("tree/top.txt", "T", 0);
  MakeFile("tree/inner/deep.txt", "D", 0);
  EXPECT_EQ(Run(u"mv a.txt fs1:\\"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\a.txt -> fs1:\\a.txt\r\n- [ok]\r\n");
  EXPECT_EQ(ReadSecond("a.txt"), "A");
  EXPECT_FALSE(Exists("a.txt"));

  // A new name on the other volume, and a whole tree without any question.
  EXPECT_EQ(Run(u"mv b.txt fs1:\\c.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\b.txt -> fs1:\\c.txt\r\n- [ok]\r\n");
  EXPECT_EQ(ReadSecond("c.txt"), "B");
  EXPECT_EQ(Run(u"mv tree fs1:\\"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS0:\\tree -> fs1:\\tree\r\n- [ok]\r\n");
  EXPECT_EQ(ReadSecond("tree/top.txt"), "T");
  EXPECT_EQ(ReadSecond("tree/inner/deep.txt"), "D");
  EXPECT_EQ(Names(""), (std::set<std::string>{}));

  // An existing target is asked about; No keeps both, Yes replaces it.
  MakeFile("old.txt", "new", 0);
  MakeSecond("old.txt", "old");
  Console.QueueText(u"n");
  EXPECT_EQ(Run(u"mv old.txt fs1:\\"), SHELL_SUCCESS);
  EXPECT_EQ(Read("old.txt"), "new");
  EXPECT_EQ(ReadSecond("old.txt"), "old");
  Console.QueueText(u"y");
  EXPECT_EQ(Run(u"mv old.txt fs1:\\"), SHELL_SUCCESS);
  EXPECT_EQ(ReadSecond("old.txt"), "new");
  EXPECT_FALSE(Exists("old.txt"));
  EXPECT_EQ(NamesSecond(""), (std::set<std::string>{"a.txt", "c.txt", "old.txt", "tree"}));
}

// A copy that fails (the target volume full, a read error in the source) leaves the source and
// the old target byte for byte, and nothing new on the target volume.
TEST_F(MvBetweenVolumesTest, AFailedCopyLeavesSourceAndTargetAsTheyWere) {
  const std::string Bytes(300000, 'x');
  const struct {
    const char *Name;
    bool Full;       // else a read error
    bool OldTarget;  // an old file of the same name on FS1:
  } Cases[] = {
      {"full", true, false},
      {"full over an old file", true, true},
      {"read error", false, false},
      {"read error over an old file", false, true},
  };
  for (const auto &Case : Cases) {
    MakeFile("big.bin", Bytes, 0);
    if (Case.OldTarget) {
      MakeSecond("big.bin", "old");
      Console.QueueText(u"y");
    }
    if (Case.Full) {
      Faults(1).SetFreeSpace(200000);
    } else {
      Faults(0).FailReadAt("big.bin", 150000);
    }
    EXPECT_EQ(Run(u"mv big.bin fs1:\\"), SHELL_INVALID_PARAMETER) << Case.Name;
    std::u16string Said = TakeOutput();
    EXPECT_EQ(Said.find(u"[ok]"), std::u16string::npos) << Case.Name << Narrow(Said);
    EXPECT_EQ(Read("big.bin"), Bytes) << Case.Name;
    if (Case.OldTarget) {
      EXPECT_EQ(ReadSecond("big.bin"), "old") << Case.Name;
    }
    EXPECT_EQ(NamesSecond(""),
              Case.OldTarget ? std::set<std::string>{"big.bin"} : std::set<std::string>{})
        << Case.Name;
    Faults(0).Clear();
    Faults(1).Clear();
    fs::remove(Second / "big.bin");
  }

  // A tree whose copy fails part-way is taken away from the target volume again.
  MakeFile("tree/a.txt", "A", 0);
  MakeFile("tree/inner/big.bin", Bytes, 0);
  MakeFile("tree/z.txt", "Z", 0);
  Faults(0).FailReadAt("tree/inner/big.bin", 1000);
  EXPECT_EQ(Run(u"mv tree fs1:\\"), SHELL_INVALID_PARAMETER);
  TakeOutput();
  EXPECT_EQ(NamesSecond(""), (std::set<std::string>{}));
  EXPECT_EQ(Read("tree/inner/big.bin"), Bytes);
  EXPECT_EQ(Names("tree"), (std::set<std::string>{"a.txt", "inner", "z.txt"}));
}

// The copy is whole but the source cannot all be deleted (it holds a read-only file): that is
// said, the result is no success, and the copy stays.
TEST_F(MvBetweenVolumesTest, AFailedDeleteOfTheSourceIsReported) {
  MakeFile("tree/ro.txt", "R", 0);
  SetAttributes(u"fs0:\\tree\\ro.txt", EFI_FILE_READ_ONLY);
  EXPECT_EQ(Run(u"mv tree fs1:\\"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(TakeOutput(),
            u"Moving FS0:\\tree -> fs1:\\tree\r\n"
            u"mv: File 'FS0:\\tree' error - Access Denied\r\n");
  EXPECT_EQ(ReadSecond("tree/ro.txt"), "R");
  EXPECT_EQ(Read("tree/ro.txt"), "R");
}

// A directory moved onto an existing one of the other volume is merged with it, its own entries
// winning; when the copy fails, the old tree stays as it was, entry for entry.
TEST_F(MvBetweenVolumesTest, ATreeOverAnExistingTreeMergesOrLeavesItWhole) {
  const std::string Big(200000, 'b');
  for (bool Fail : {true, false}) {
    MakeFile("tree/both.txt", "new", 0);
    MakeFile("tree/new.txt", "N", 0);
    MakeFile("tree/sub/big.bin", Big, 0);
    MakeSecond("tree/both.txt", "old");
    MakeSecond("tree/old.txt", "O");
    MakeSecond("tree/sub/keep.txt", "K");
    // An old read-only file that the copy does not replace is left alone.
    MakeSecond("tree/ro.txt", "R");
    fs::permissions(Second / "tree/ro.txt", fs::perms::owner_read | fs::perms::group_read);
    const auto Source = Tree(Harness.Directory());
    const auto Before = Tree(Second);
    if (Fail) {
      Faults(0).FailReadAt("tree/sub/big.bin", 100000);
    }
    Console.QueueText(u"y");
    EXPECT_EQ(Run(u"mv tree fs1:\\"), Fail ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS) << Fail;
    std::u16string Said = TakeOutput();
    EXPECT_EQ(Said.find(u"[ok]") == std::u16string::npos, Fail) << Narrow(Said);
    if (Fail) {
      EXPECT_EQ(Tree(Second), Before);
      EXPECT_EQ(Tree(Harness.Directory()), Source);
      Faults(0).Clear();
      continue;
    }
    EXPECT_EQ(Tree(Second), (std::map<std::string, std::string>{{"tree", "/"},
                                                                {"tree/both.txt", "new"},
                                                                {"tree/new.txt", "N"},
                                                                {"tree/old.txt", "O"},
                                                                {"tree/ro.txt", "R"},
                                                                {"tree/sub", "/"},
                                                                {"tree/sub/big.bin", Big},
                                                                {"tree/sub/keep.txt", "K"}}));
    EXPECT_EQ(Names(""), (std::set<std::string>{}));
  }

  // Over a file of its name, the directory takes the file's place.
  MakeFile("dir/a.txt", "A", 0);
  MakeSecond("dir", "a file");
  Console.QueueText(u"y");
  EXPECT_EQ(Run(u"mv dir fs1:\\"), SHELL_SUCCESS);
  EXPECT_EQ(ReadSecond("dir/a.txt"), "A");
  EXPECT_EQ(NamesSecond(""), (std::set<std::string>{"dir", "tree"}));
}

// A step of a merge fails (a new file cannot take its name in the old tree): every rename made
// so far is undone, and the copy is taken away.
TEST_F(MvBetweenVolumesTest, AMergeThatCannotFinishIsUndone) {
  MakeFile("tree/both.txt", "new", 0);
  MakeFile("tree/a.txt", "A", 0);
  MakeFile("tree/sub/z.txt", "Z", 0);
  MakeSecond("tree/both.txt", "old");
  MakeSecond("tree/old.txt", "O");
  MakeSecond("tree/sub/keep.txt", "K");
  const auto Source = Tree(Harness.Directory());
  const auto Before = Tree(Second);
  {
    RefusedRename Refused(Harness.Shell(), u"both.txt", u"\\tree\\both.txt");
    Console.QueueText(u"y");
    EXPECT_EQ(Run(u"mv tree fs1:\\"), SHELL_DEVICE_ERROR);
  }
  std::u16string Said = TakeOutput();
  EXPECT_NE(Said.find(u"\r\nmv: Status: Device Error\r\n"), std::u16string::npos) << Narrow(Said);
  EXPECT_EQ(Tree(Second), Before);
  EXPECT_EQ(Tree(Harness.Directory()), Source);
}

// Every path gives back the pool it took: moves, refusals, questions, replaces and merges.
TEST_F(MvBetweenVolumesTest, GivesBackItsPool) {
  const struct {
    const char16_t *Line;
    const char16_t *Keys;
  } Lines[] = {
      {u"mv a.txt b.txt", u""},    {u"mv b.txt dir", u""},    {u"mv none.txt dir", u""},
      {u"mv dir dir\\inner", u""}, {u"mv c.txt dir", u"y"},   {u"mv d.txt dir", u"n"},
      {u"mv e.txt fs1:\\", u""},   {u"mv tree fs1:\\", u"y"}, {u"mv f.txt fs1:\\f.txt", u"y"},
      {u"mv *.txt fs7:\\", u""},
  };
  for (int Round = 0; Round < 2; Round++) {
    fs::remove_all(Harness.Directory() / "dir");
    fs::remove_all(Second / "tree");
    fs::remove(Second / "e.txt");
    MakeDirectory("dir/inner", 0);
    for (const char *Name : {"a.txt", "c.txt", "d.txt", "e.txt", "f.txt", "dir/c.txt", "dir/d.txt",
                             "tree/x.txt", "tree/sub/y.txt"}) {
      MakeFile(Name, Name, 0);
    }
    MakeSecond("f.txt", "old");
    MakeSecond("tree/x.txt", "old");
    MakeSecond("tree/old.txt", "old");
    for (const auto &Case : Lines) {
      Console.QueueText(Case.Keys);
      UINTN Before = Harness.Host().Memory.PoolBytesInUse();
      (VOID) Run(Case.Line);
      TakeOutput();
      // The first round warms what the shell keeps for good.
      if (Round == 1) {
        EXPECT_EQ(Harness.Host().Memory.PoolBytesInUse(), Before) << Narrow(Case.Line);
      }
    }
  }
}

// A break (Ctrl-C) that comes while the shell writes, as a key would arrive during a copy.
class BreakOnWrite {
 public:
  explicit BreakOnWrite(EFI_SHELL_PROTOCOL *Shell) : Shell_(Shell), Saved_(Shell->WriteFile) {
    gSaved = Saved_;
    gShell = Shell;
    Shell->WriteFile = Write;
  }
  ~BreakOnWrite() { Shell_->WriteFile = Saved_; }

 private:
  [[nodiscard]] static EFI_STATUS EFIAPI Write(SHELL_FILE_HANDLE Handle, UINTN *Size,
                                               VOID *Buffer) {
    (VOID) gBS->SignalEvent(gShell->ExecutionBreak);
    return gSaved(Handle, Size, Buffer);
  }
  static inline EFI_SHELL_WRITE_FILE gSaved = nullptr;
  static inline EFI_SHELL_PROTOCOL *gShell = nullptr;

  EFI_SHELL_PROTOCOL *Shell_;
  [[nodiscard]] EFI_SHELL_WRITE_FILE Saved_;
};

// A tree whose copy a break cuts short is no move: the source stays whole, what was copied goes
// again, and the command ends there.
TEST_F(MvBetweenVolumesTest, ABreakDuringTheCopyKeepsTheSource) {
  for (const char *Name : {"tree/a.txt", "tree/b.txt", "tree/c.txt", "z.txt"}) {
    MakeFile(Name, Name, 0);
  }
  const auto Source = Tree(Harness.Directory());
  {
    BreakOnWrite Break(Harness.Shell());
    EXPECT_EQ(Run(u"mv tree z.txt fs1:\\"), SHELL_ABORTED);
  }
  EXPECT_EQ(Tree(Harness.Directory()), Source);
  EXPECT_EQ(NamesSecond(""), (std::set<std::string>{}));
}

// A tree on a volume other than the current one is deleted there: the names of its entries are
// not looked for on the current volume, where a tree of the same names lies.
TEST_F(MvBetweenVolumesTest, TreesAreDeletedOnTheirOwnVolume) {
  for (const char *Name : {"tree/a.txt", "tree/inner/b.txt"}) {
    MakeFile(Name, "on fs0", 0);
    MakeSecond(Name, "on fs1");
  }
  EXPECT_EQ(Run(u"rm -q fs1:\\tree"), SHELL_SUCCESS);
  EXPECT_EQ(NamesSecond(""), (std::set<std::string>{}));
  EXPECT_EQ(Read("tree/a.txt"), "on fs0");
  EXPECT_EQ(Read("tree/inner/b.txt"), "on fs0");

  // Moved from FS1: to the current volume, the source goes and the copy stays.
  MakeSecond("from/a.txt", "A");
  MakeSecond("from/inner/b.txt", "B");
  EXPECT_EQ(Run(u"mv fs1:\\from fs0:\\"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Moving FS1:\\from -> fs0:\\from\r\n- [ok]\r\n");
  EXPECT_EQ(Read("from/a.txt"), "A");
  EXPECT_EQ(Read("from/inner/b.txt"), "B");
  EXPECT_EQ(NamesSecond(""), (std::set<std::string>{}));
}

}  // namespace
}  // namespace kest::shell::test
