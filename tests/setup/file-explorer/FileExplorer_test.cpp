// The file explorer over FAT disks that sgdisk, mkfs.fat and mtools make: the volume list with
// the labels, each directory as mdir lists it (directories first, the filter applied), choices,
// new files and folders read back by mtools, and the page's ids over many rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Protocol/DevicePath.h"
#include "Protocol/SimpleFileSystem.h"
#include "host/storage/PlatformStorage.h"
#include "host/text/DevicePathToText.h"
#include "setup/file-explorer/FileExplorer.h"
#include "setup/file-explorer/FileExplorerPrivate.h"
#include "support/base/list/List.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/host/hii/BrowserSession.h"
#include "tests/host/storage/FatFixture.h"

namespace {

using kest::hii::test::BrowserSession;
using kest::hii::test::Shows;
using kest::storage::test::TemporaryDirectory;
using kest::storage::test::Tool;
using kest::storage::test::WriteHostFile;
using Screen = BrowserSession::Screen;

constexpr char kDown[] = "\x1b[B";
constexpr char kPageUp[] = "\x1b[5~";
constexpr char kEscape[] = "\x1b";
constexpr EFI_GUID kTestImageGuid = {
    0x5E1F0A33, 0x7C2D, 0x4B8E, {0x9F, 0x10, 0x62, 0xA4, 0x3B, 0xD7, 0x0E, 0x91}};

// In a directory the first entry follows the two "new" entries and the blank line.
constexpr int kFirstEntry = 3;

std::string Repeat(const char *Key, int Count) {
  std::string Keys;
  for (int Index = 0; Index < Count; Index++) Keys += Key;
  return Keys;
}
std::string Downs(int Count) { return Repeat(kDown, Count); }
// Chooses the Index-th selectable statement of the page: the highlight first goes to the top,
// as the browser keeps it at its place in the form when the page is rebuilt.
std::string Choose(int Index) { return std::string(kPageUp) + Downs(Index) + "\r"; }

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}

std::u16string Wide(const std::string &Text) { return {Text.begin(), Text.end()}; }
std::string Narrow(const std::u16string &Text) { return {Text.begin(), Text.end()}; }

// One platform for the whole program: the explorer's library keeps the protocols it found for
// the image's lifetime, as an image does.
class ExplorerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(Session.Open(), EFI_SUCCESS);
    static int Marker;
    ASSERT_EQ(Session.Host().Handles.InstallMultipleProtocolInterfaces(
                  &Image, {{&kTestImageGuid, &Marker}}),
              EFI_SUCCESS);
    UefiImageInitialize(Image, Session.Host().SystemTable());
    FileExplorerInit(&kTestImageGuid);
    ASSERT_NE(gFileExplorerPrivate.DriverHandle, nullptr);
  }
  void TearDown() override { FileExplorerTeardown(); }

  BrowserSession Session;
  EFI_HANDLE Image = nullptr;
};
ExplorerEnvironment *gEnvironment =
    static_cast<ExplorerEnvironment *>(testing::AddGlobalTestEnvironment(new ExplorerEnvironment));

// The text of a device path as the platform writes it.
std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, TRUE);
  std::string Result = Text != nullptr ? Narrow(Text) : "(none)";
  if (Text != nullptr) FreePool(Text);
  return Result;
}

// A disk with two FAT partitions: the first labelled KESTBOOT, the second without a label.
class Explorer : public testing::Test {
 protected:
  void SetUp() override {
    Image_ = Dir_ / "disk.img";
    std::ofstream(Image_, std::ios::binary).close();
    std::filesystem::resize_file(Image_, 16 << 20);
    Tool("sgdisk -o -n 1:2048:+8M -t 1:ef00 -n 2:0:+4M -t 2:0700 " + Image_.string());
    Tool("mkfs.fat -F 16 -s 1 --offset 2048 -n KESTBOOT " + Image_.string() + " 8192");
    Tool("mkfs.fat -F 12 --offset " + std::to_string(kSecond / 512) + " " + Image_.string() +
         " 4096");
    WriteHostFile(Dir_ / "file", "explorer test file\n");
    Mmd("EFI");
    Mmd("EFI/BOOT");
    Mcopy("EFI/BOOT/BOOTX64.EFI");
    // A name with brackets and one that differs only in case from a directory's.
    Mcopy("EFI/BOOT/Loader [old].efi");
    Mcopy("EFI/boot.efi");
    Mmd("Notes");
    Mcopy("README");
    Mcopy("A long name.txt");
    Mcopy("tool.Efi");
    Mcopy("Notes/plan.txt");
  }

  // The platform sees the disk from here on.
  void Attach() {
    Storage_.emplace(gEnvironment->Session.Host());
    std::string Error;
    ASSERT_NE(Storage_->AddDisk(Image_, &Error), nullptr) << Error;
  }
  void TearDown() override { Storage_.reset(); }

  std::string Volume(uint64_t Offset = kFirst) {
    return Image_.string() + "@@" + std::to_string(Offset);
  }
  void Mmd(const std::string &Name) { Tool("mmd -i " + Volume() + " \"::" + Name + "\""); }
  void Mcopy(const std::string &Name) {
    Tool("mcopy -i " + Volume() + " " + (Dir_ / "file").string() + " \"::" + Name + "\"");
  }
  // mdir's bare listing of a directory: names, directories with a trailing "/".
  std::vector<std::string> Mdir(const std::string &Directory) {
    std::istringstream Lines(Tool("mdir -b -i " + Volume() + " \"::" + Directory + "\""));
    std::string Prefix = "::" + Directory + (Directory == "/" ? "" : "/");
    std::vector<std::string> Names;
    for (std::string Line; std::getline(Lines, Line);) {
      if (Line.rfind(Prefix, 0) == 0) Names.push_back(Line.substr(Prefix.size()));
    }
    return Names;
  }

  // The volume entries' texts, from the file systems the platform has.
  std::vector<std::u16string> VolumeTexts() {
    std::vector<std::u16string> Texts;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid,
                                      nullptr, &Count, &Handles),
              EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Interface = nullptr;
      EXPECT_EQ(
          gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Interface),
          EFI_SUCCESS);
      Texts.push_back(Wide(PathText((EFI_DEVICE_PATH_PROTOCOL *)Interface)));
    }
    FreePool(Handles);
    return Texts;
  }

  // Runs the explorer with the steps; its status, the chosen path's text in *Chosen.
  [[nodiscard]] EFI_STATUS Pick(std::vector<BrowserSession::Step> Steps, const CHAR16 *FileType,
                                FILE_EXPLORER_CHOOSE_HANDLER Handler, std::string *Chosen) {
    EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
    EFI_STATUS Status = gEnvironment->Session.Drive(
        std::move(Steps), [&] { return FileExplorerPickFile(nullptr, FileType, Handler, &File); });
    *Chosen = File != nullptr ? PathText(File) : "(none)";
    if (File != nullptr) FreePool(File);
    return Status;
  }

  static constexpr uint64_t kFirst = 2048 * 512;
  static constexpr uint64_t kSecond = (2048 + 16384) * 512;
  TemporaryDirectory Dir_;
  std::filesystem::path Image_;
  std::optional<kest::storage::PlatformStorage> Storage_;
};

// The screen's text, or Text, without blanks: the page wraps long entries at its own places.
std::u16string Squeezed(std::u16string Text) {
  std::erase(Text, u' ');
  return Text;
}
std::u16string Squeezed(const Screen &S) {
  std::u16string All;
  for (UINTN Row = 0; Row < S.Rows(); Row++) All += S.RowText(Row);
  return Squeezed(All);
}

// The entries' column of the page, row by row: the marker of a goto and the frame dropped,
// the help column to the right cut off.
std::vector<std::string> Entries(const Screen &S) {
  std::vector<std::string> Rows;
  for (UINTN Row = 0; Row < S.Rows(); Row++) {
    std::string Text;
    for (char16_t Char : S.RowText(Row).substr(0, 56)) {
      Text += Char < 0x80 ? char(Char) : ' ';
    }
    size_t First = Text.find_first_not_of(' ');
    if (First == std::string::npos) continue;
    Rows.push_back(Text.substr(First, Text.find_last_not_of(' ') - First + 1));
  }
  return Rows;
}

// The entries shown after the "new" entries, up to the key help at the bottom.
std::vector<std::string> Listed(const Screen &S) {
  std::vector<std::string> Found;
  bool In = false;
  for (const std::string &Row : Entries(S)) {
    if (Row == "***NEW FOLDER***") {
      In = true;
    } else if (Row.find("F9=") != std::string::npos) {
      break;
    } else if (In) {
      Found.push_back(Row);
    }
  }
  return Found;
}

// Ready once Text shows; the entries then listed go to *Rows.
auto Capture(std::vector<std::string> *Rows, std::u16string Text) {
  return [Rows, Text](const Screen &S) {
    if (!Shows(S, Text)) return false;
    *Rows = Listed(S);
    return true;
  };
}

// mdir's names as the explorer shows them: directories first, in <>, then the files the filter
// takes.
std::vector<std::string> AsExplorerShows(const std::vector<std::string> &Names,
                                         const std::set<std::string> &Hidden = {}) {
  std::vector<std::string> Shown;
  for (const std::string &Name : Names) {
    if (Name.back() == '/') Shown.push_back("<" + Name.substr(0, Name.size() - 1) + ">");
  }
  for (const std::string &Name : Names) {
    if (Name.back() != '/' && !Hidden.count(Name)) Shown.push_back(Name);
  }
  return Shown;
}

TEST(FileExplorerAppendPath, JoinsAndFoldsDotsNeverAboveTheRoot) {
  struct {
    const char16_t *First, *Second, *Joined;
  } const Cases[] = {
      {u"\\", u"EFI", u"\\EFI"},
      {u"\\EFI\\BOOT", u"..", u"\\EFI\\BOOT\\.."},
      {u"\\EFI\\BOOT\\..", u"X.EFI", u"\\EFI\\X.EFI"},
      {u"\\EFI\\.", u"BOOT", u"\\EFI\\BOOT"},
      {u"\\A\\B\\..\\..", u"C", u"\\C"},
      // ".." of the root stays at the root.
      {u"\\..", u"X", u"\\X"},
      {u"\\A\\..\\..", u"B", u"\\B"},
      {u"\\...", u"B", u"\\...\\B"},
  };
  for (const auto &Case : Cases) {
    CHAR16 *Joined = FileExplorerAppendPath(Case.First, Case.Second);
    ASSERT_NE(Joined, nullptr);
    EXPECT_EQ(std::u16string(Joined), Case.Joined)
        << Narrow(Case.First) << " + " << Narrow(Case.Second);
    FreePool(Joined);
  }
}

TEST_F(Explorer, ListsTheVolumesWithTheirLabelsAndEachDirectoryAsMdirDoes) {
  Attach();
  std::vector<std::u16string> Volumes = VolumeTexts();
  ASSERT_EQ(Volumes.size(), 2u);
  std::u16string First = u"KESTBOOT, [" + Volumes[0] + u"]";
  std::u16string Second = u"NO VOLUME LABEL, [" + Volumes[1] + u"]";
  std::vector<std::string> Root, Efi, Boot;
  std::string Chosen;
  EXPECT_EQ(Pick({{"the volume list",
                   [&](const Screen &S) {
                     std::u16string All = Squeezed(S);
                     return All.find(Squeezed(First)) != std::u16string::npos &&
                            All.find(Squeezed(Second)) != std::u16string::npos;
                   },
                   "\r"},
                  {"the first volume's root", Capture(&Root, u"<Notes>"), Choose(kFirstEntry)},
                  {"EFI", Capture(&Efi, u"<BOOT>"), Choose(kFirstEntry + 2)},
                  {"BOOT", Capture(&Boot, u"BOOTX64.EFI"), Choose(kFirstEntry + 2)}},
                 u".EFI", nullptr, &Chosen),
            EFI_SUCCESS);
  // The volume rows are cut to the page's width; their start shows the label and the path.
  EXPECT_EQ(AsExplorerShows(Mdir("/"), {"A long name.txt"}), Root);
  std::vector<std::string> Dots = {"<.>", "<..>"};
  std::vector<std::string> EfiWant = Dots, BootWant = Dots;
  for (auto &Name : AsExplorerShows(Mdir("/EFI"))) EfiWant.push_back(Name);
  for (auto &Name : AsExplorerShows(Mdir("/EFI/BOOT"))) BootWant.push_back(Name);
  EXPECT_EQ(Efi, EfiWant);
  EXPECT_EQ(Boot, BootWant);
  EXPECT_EQ(Chosen, Narrow(Volumes[0]) + "/\\EFI\\BOOT\\BOOTX64.EFI");
}

// Leaving the explorer, from the volume list or after entering a directory, chooses nothing.
TEST_F(Explorer, LeavingWithoutAChoiceGivesNoFile) {
  Attach();
  struct {
    const char *What;
    std::vector<BrowserSession::Step> Steps;
  } const Cases[] = {
      {"from the volume list", {{"the volume list", Showing(u"KESTBOOT"), kEscape}}},
      {"from a directory",
       {{"the volume list", Showing(u"KESTBOOT"), "\r"},
        {"the root", Showing(u"<Notes>"), Choose(kFirstEntry + 1)},
        {"Notes", Showing(u"plan.txt"), kEscape}}},
  };
  for (const auto &Case : Cases) {
    std::string Chosen;
    EXPECT_EQ(Pick(Case.Steps, nullptr, nullptr, &Chosen), EFI_SUCCESS) << Case.What;
    EXPECT_EQ(Chosen, "(none)") << Case.What;
  }
}

std::vector<std::string> gOffered;
BOOLEAN RefuseReadme(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  gOffered.push_back(PathText(FilePath));
  return gOffered.back().find("README") == std::string::npos;
}

// The boot maintenance pages' use: a handler that refuses a file keeps the explorer open, and a
// new file then goes into the directory shown, not under the refused file.
TEST_F(Explorer, ARefusedChoiceKeepsTheExplorerOpenAndANewFileGoesIntoTheDirectoryShown) {
  Attach();
  gOffered.clear();
  std::string Root = Narrow(VolumeTexts()[0]);
  const std::string Name = "Twenty chars name.ab";
  ASSERT_EQ(Name.size(), 20u);
  std::string Chosen;
  EXPECT_EQ(Pick({{"the volume list", Showing(u"KESTBOOT"), "\r"},
                  {"the root", Showing(u"<Notes>"), Choose(kFirstEntry + 2)},
                  {"the root, README refused",
                   [](const Screen &S) { return gOffered.size() == 1 && Shows(S, u"<Notes>"); },
                   Choose(0)},
                  {"the new file's form", Showing(u"Create a new file"), "\r"},
                  {"the name", Showing(u"Please type in your data"), Name + "\r"},
                  {"the name taken", Showing(Wide(Name)), Choose(1)}},
                 u".efi", RefuseReadme, &Chosen),
            EFI_SUCCESS);
  EXPECT_EQ(gOffered, std::vector<std::string>{Root + "/\\README"});
  EXPECT_EQ(Chosen, Root + "/\\" + Name);
  std::vector<std::string> Names = Mdir("/");
  EXPECT_NE(std::find(Names.begin(), Names.end(), Name), Names.end());
}

// A new folder is made where the user stands; a name the volume refuses ends the run with the
// volume's error and no file, and nothing is made.
TEST_F(Explorer, NewFoldersAreMadeWhereTheUserStandsAndRefusedNamesAreReported) {
  Attach();
  std::string Root = Narrow(VolumeTexts()[0]);
  struct {
    const char *What;
    std::vector<BrowserSession::Step> Steps;
    bool Fails;
    std::string Chosen, Directory, Made;
  } const Cases[] = {
      {"a folder in Notes",
       {{"the volume list", Showing(u"KESTBOOT"), "\r"},
        {"the root", Showing(u"<Notes>"), Choose(kFirstEntry + 1)},
        {"Notes", Showing(u"plan.txt"), Choose(1)},
        {"the new folder's form", Showing(u"Create a new folder"), "\r"},
        {"the name", Showing(u"Please type in your data"), "New folder\r"},
        {"the name taken", Showing(u"New folder"), Choose(1)}},
       false,
       Root + "/\\Notes\\New folder",
       "/Notes",
       "New folder/"},
      {"a file name FAT refuses",
       {{"the volume list", Showing(u"KESTBOOT"), "\r"},
        {"the root", Showing(u"<Notes>"), Choose(0)},
        {"the new file's form", Showing(u"Create a new file"), "\r"},
        {"the name", Showing(u"Please type in your data"), "bad*name\r"},
        {"the name taken", Showing(u"bad*name"), Choose(1)}},
       true,
       "(none)",
       "/",
       ""},
  };
  for (const auto &Case : Cases) {
    std::vector<std::string> Before = Mdir(Case.Directory);
    std::string Chosen;
    EFI_STATUS Status = Pick(Case.Steps, nullptr, nullptr, &Chosen);
    EXPECT_EQ(EFI_ERROR(Status), Case.Fails) << Case.What << ": " << Status;
    EXPECT_NE(Status, EFI_ABORTED) << Case.What;
    EXPECT_EQ(Chosen, Case.Chosen) << Case.What;
    std::vector<std::string> After = Mdir(Case.Directory);
    if (!Case.Made.empty()) {
      Before.push_back(Case.Made);
    }
    std::sort(Before.begin(), Before.end());
    std::sort(After.begin(), After.end());
    EXPECT_EQ(After, Before) << Case.What;
  }
}

// A directory the volume cannot read (its first cluster lies outside the volume) leaves the view
// as it was: the files beside it can still be chosen.
TEST_F(Explorer, ADirectoryThatCannotBeReadLeavesTheViewAsItWas) {
  Mmd("Broken");
  {
    std::fstream Disk(Image_, std::ios::in | std::ios::out | std::ios::binary);
    std::string Bytes((std::istreambuf_iterator<char>(Disk)), {});
    const std::string Entry = std::string("BROKEN     ") + char(0x10);
    size_t At = Bytes.find(Entry, kFirst);
    ASSERT_NE(At, std::string::npos);
    Disk.seekp(std::streamoff(At + 26));
    Disk.write("\xF0\xFF", 2);
  }
  Attach();
  std::string Root = Narrow(VolumeTexts()[0]);
  std::string Chosen;
  // <EFI>, <Notes>, <Broken>, README.
  EXPECT_EQ(Pick({{"the volume list", Showing(u"KESTBOOT"), "\r"},
                  {"the root", Showing(u"<Broken>"), Choose(kFirstEntry + 2)},
                  {"the root still", Showing(u"<Broken>"), Choose(kFirstEntry + 3)}},
                 nullptr, nullptr, &Chosen),
            EFI_SUCCESS);
  EXPECT_EQ(Chosen, Root + "/\\README");
}

// The typed name goes into a 21-character buffer: a longer one than the form allows (another
// browser may not hold the limit) is refused, not copied past the buffer.
TEST(FileExplorerCallback, ATypedNameLongerThanTwentyCharactersIsRefused) {
  struct {
    const char16_t *Typed;
    EFI_STATUS Status;
    const char16_t *Pending;
  } const Cases[] = {
      {u"exactly twenty chars", EFI_SUCCESS, u"exactly twenty chars"},
      {u"a name of forty characters, twice twenty", EFI_INVALID_PARAMETER, u""},
  };
  for (const auto &Case : Cases) {
    for (EFI_QUESTION_ID Question : {KEY_VALUE_INPUT_FILE_NAME, KEY_VALUE_INPUT_FOLDER_NAME}) {
      EFI_IFR_TYPE_VALUE Value{};
      Value.string = HiiSetStringById(gFileExplorerPrivate.FeHiiHandle, 0, Case.Typed);
      ASSERT_NE(Value.string, 0);
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      EXPECT_EQ(gFileExplorerPrivate.ConfigAccess.Callback(&gFileExplorerPrivate.ConfigAccess,
                                                           EFI_BROWSER_ACTION_CHANGED, Question,
                                                           EFI_IFR_TYPE_STRING, &Value, &Request),
                Case.Status)
          << Narrow(Case.Typed);
      const CHAR16 *Pending =
          Question == KEY_VALUE_INPUT_FILE_NAME ? PendingFileName : PendingFolderName;
      EXPECT_EQ(std::u16string(Pending), Case.Pending) << Narrow(Case.Typed);
      EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
    }
    PendingFileName[0] = PendingFolderName[0] = 0;
  }
}

// Question ids over many rebuilds of one run: each page's ids keep bit 15 and never meet the
// ids of the page before (which then name nothing), also for a directory of more than 200
// entries; the two "new" gotos stay in their own ranges.
TEST(FileExplorerPage, QuestionIdsNeverWrapOrMeetThePageBefore) {
  struct {
    UINTN Entries;
    int Rebuilds;
  } const Cases[] = {{3, 4200}, {300, 240}};
  for (const auto &Case : Cases) {
    InitListHead(&mFsOptionMenu.Head);
    mFsOptionMenu.MenuNumber = 0;
    for (UINTN Index = 0; Index < Case.Entries; Index++) {
      FE_MENU_ENTRY *Entry = FileExplorerCreateMenuEntry();
      ASSERT_NE(Entry, nullptr);
      Entry->DisplayString = FileExplorerStrDup(u"entry");
      Entry->DisplayStringToken = 2;
      InsertNodeAtTail(&mFsOptionMenu.Head, &Entry->Link);
      mFsOptionMenu.MenuNumber++;
    }
    gFileExplorerPrivate.CurrentMenu = &mFsOptionMenu;
    FileExplorerStartPage();
    UINTN PreviousBase = 0;
    bool HavePrevious = false;
    for (int Rebuild = 0; Rebuild < Case.Rebuilds; Rebuild++) {
      FileExplorerUpdatePage();
      UINTN Base = FileQuestionBase;
      ASSERT_LE(Base + Case.Entries, 0x8000u) << Case.Entries << " entries, rebuild " << Rebuild;
      if (HavePrevious) {
        bool Disjoint = Base >= PreviousBase + Case.Entries || PreviousBase >= Base + Case.Entries;
        ASSERT_TRUE(Disjoint) << Case.Entries << " entries, rebuild " << Rebuild;
        for (UINTN Index : {UINTN(0), Case.Entries - 1}) {
          ASSERT_EQ(FileExplorerEntryOfQuestion(EFI_QUESTION_ID(0x8000 + PreviousBase + Index)),
                    nullptr);
        }
      }
      ASSERT_NE(FileExplorerEntryOfQuestion(EFI_QUESTION_ID(0x8000 + Base + Case.Entries - 1)),
                nullptr);
      ASSERT_GE(NewFileGotoId, 0x5000);
      ASSERT_LT(NewFileGotoId, 0x6000) << "rebuild " << Rebuild;
      ASSERT_GE(NewFolderGotoId, 0x6000);
      ASSERT_LT(NewFolderGotoId, 0x7000) << "rebuild " << Rebuild;
      PreviousBase = Base;
      HavePrevious = true;
    }
    FileExplorerFreeMenu(&mFsOptionMenu);
  }
}

}  // namespace
