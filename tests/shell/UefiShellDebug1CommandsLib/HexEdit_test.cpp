// hexedit as a person runs it on the scripted console: its command line, edits saved to files
// (against python on a copy), to disk blocks (against dd and cmp) and to memory, a full volume
// during a save, the pointer and its selection, and keys that carry shift.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Protocol/SimplePointer.h"
#include "host/storage/HostVolume.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexBufferImage.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/HexEditFixture.h"
#include "tests/system/CommandRun.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

constexpr CHAR16 kCtrlD = 0x04;
constexpr CHAR16 kCtrlG = 0x07;
constexpr CHAR16 kCtrlQ = 0x11;
constexpr CHAR16 kCtrlS = 0x13;
constexpr CHAR16 kCtrlV = 0x16;
constexpr CHAR16 kCtrlX = 0x18;
constexpr CHAR16 kEnter = 0x0D;
constexpr UINT16 kScanDelete = 0x08;
constexpr UINT16 kScanEnd = 0x06;
constexpr UINT16 kScanF2 = 0x0C;

std::string Quoted(const fs::path &Path) { return "'" + Path.string() + "'"; }

class HexSessionTest : public HexEditTest {
 protected:
  HexSessionTest() {
    // The editor draws on the console; what the command prints at its end is read there too.
    EXPECT_EQ(BufferImageCleanup(), EFI_SUCCESS);
    Parameters.StdOut = &FileInterfaceStdOut;
    EXPECT_EQ(ShellLibraryInit(), EFI_SUCCESS);
  }

  void Keys(std::u16string_view Text) { Console.QueueText(Text); }
  void Key(UINT16 Scan, CHAR16 Char = 0, UINT32 Shift = 0) { Console.QueueKey(Scan, Char, Shift); }

  // Runs the line with the keys queued so far; the input ends after them.
  SHELL_STATUS Session(const std::u16string &Line) {
    Console.Input().EndOfInput();
    return Run(Line);
  }
  std::u16string Screen() {
    std::u16string Text;
    for (UINTN Row = 0; Row < 25; Row++) {
      std::u16string Line = Console.Row(Row);
      Line.erase(Line.find_last_not_of(u' ') + 1);
      Text += Line + u"\n";
    }
    Text.erase(Text.find_last_not_of(u'\n') + 1);
    return Text;
  }
  // What python makes of the same bytes.
  std::string Python(const std::string &Script, const fs::path &File) {
    ::kest::test::CommandRun Peer = ::kest::test::RunCommand(
        "python3 -c 'import sys; b=bytearray(open(sys.argv[1],\"rb\").read()); " + Script +
        "; sys.stdout.buffer.write(b)' " + Quoted(File));
    EXPECT_EQ(Peer.ExitCode, 0) << Peer.Output;
    return Peer.Output;
  }
};

TEST_F(HexSessionTest, CommandLinesThatAreRefused) {
  fs::create_directory(Harness.HostPath("dir"));
  struct Case {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Said;
  };
  const Case kCases[] = {
      {u"hexedit -x", SHELL_INVALID_PARAMETER, u"hexedit: Unknown flag - '-x'"},
      {u"hexedit -d blk0 0", SHELL_INVALID_PARAMETER, u"hexedit: Too few arguments."},
      {u"hexedit -d blk0 0 1 2", SHELL_INVALID_PARAMETER, u"hexedit: Too many arguments."},
      {u"hexedit -d blk0 zz 1", SHELL_INVALID_PARAMETER,
       u"hexedit: Missing argument for flag - '-d'"},
      {u"hexedit -f", SHELL_INVALID_PARAMETER, u"hexedit: Too few arguments."},
      {u"hexedit -f a b", SHELL_INVALID_PARAMETER, u"hexedit: Too many arguments."},
      {u"hexedit -f a*b", SHELL_INVALID_PARAMETER, u"hexedit: Invalid argument - 'a*b'"},
      {u"hexedit a b", SHELL_INVALID_PARAMETER, u"hexedit: Too many arguments."},
      {u"hexedit -m 0", SHELL_INVALID_PARAMETER, u"hexedit: Too few arguments."},
      {u"hexedit -m FFFFFFFFFFFFFFF0 20", SHELL_INVALID_PARAMETER,
       u"hexedit: Invalid argument - '20'"},
      // Loads that fail end the editor with the load's message.
      {u"hexedit dir", SHELL_UNSUPPORTED, u"Read error on file dir: Invalid Parameter"},
      {u"hexedit -d nomap 0 1", SHELL_UNSUPPORTED, u"Cannot Find Device"},
      {u"hexedit -d blk0 0 1", SHELL_UNSUPPORTED, u"Cannot Find Device"},
      {u"hexedit -m 0 16", SHELL_UNSUPPORTED, u"Memory Specified Not Accessible"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Narrow(Row.Line));
    EXPECT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
    EXPECT_EQ(Run(Row.Line), Row.Status);
    EXPECT_EQ(Screen(), Row.Said);
  }
}

TEST_F(HexSessionTest, EditsOfAFileAreSavedAsPythonMakesThem) {
  fs::path File = Harness.HostPath("f.bin");
  fs::path Copy = Harness.HostPath("copy.bin");
  WriteHostFile(File, Pattern(40));
  fs::copy_file(File, Copy);
  // Two bytes typed over the first two, a byte deleted at 0x21, 0xEE typed after the last
  // byte, capitals typed with shift held; saved under its own name, then left.
  Keys(u"4142");
  Key(0, kCtrlG);
  Keys(u"21\r");
  Key(kScanDelete);
  Key(kScanEnd);
  Key(0, u'E', 0x02);
  Key(0, u'E', 0x02);
  Key(0, kCtrlS);
  Key(0, kEnter);
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit f.bin"), SHELL_SUCCESS) << Narrow(Screen());
  EXPECT_EQ(Screen(), u"");
  EXPECT_EQ(ReadHostFile(File), Python("b[0]=0x41; b[1]=0x42; del b[0x21]; b.append(0xEE)", Copy));
}

TEST_F(HexSessionTest, CutAndPasteMoveBytes) {
  fs::path File = Harness.HostPath("f.bin");
  WriteHostFile(File, Pattern(40));
  fs::path Copy = Harness.HostPath("copy.bin");
  fs::copy_file(File, Copy);
  // Bytes 3 to 6 selected with Ctrl-T and Ctrl-D, cut, and pasted twice at offset 0x10.
  Key(0x03);
  Key(0x03);
  Key(0, 0x14);
  Key(0x03);
  Key(0x03);
  Key(0x03);
  Key(0, kCtrlD);
  Key(0, kCtrlX);
  Key(0, kCtrlG);
  Keys(u"10\r");
  Key(0, kCtrlV);
  Key(0, kCtrlV);
  Key(0, kCtrlS);
  Key(0, kEnter);
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit -f f.bin"), SHELL_SUCCESS) << Narrow(Screen());
  EXPECT_EQ(ReadHostFile(File), Python("c=b[2:6]; del b[2:6]; b[0x10:0x10]=c+c", Copy));
}

TEST_F(HexSessionTest, SavingUnderAnotherNameAsksBeforeOverwriting) {
  WriteHostFile(Harness.HostPath("f.bin"), "first");
  WriteHostFile(Harness.HostPath("g.bin"), "second");
  WriteHostFile(Harness.HostPath("r.bin"), "read-only");
  fs::permissions(Harness.HostPath("r.bin"), fs::perms::owner_read);
  // g.bin is overwritten after Y, h.bin is made without a question, r.bin is refused, and
  // k.bin is left alone after N.
  WriteHostFile(Harness.HostPath("k.bin"), "kept");
  for (const char16_t *Answer : {u"g.bin\ry", u"h.bin\r", u"r.bin\r", u"k.bin\rn"}) {
    Key(kScanF2);
    Keys(Answer);
  }
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit f.bin"), SHELL_SUCCESS) << Narrow(Screen());
  EXPECT_EQ(ReadHostFile(Harness.HostPath("g.bin")), "first");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("h.bin")), "first");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("r.bin")), "read-only");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("k.bin")), "kept");
  fs::permissions(Harness.HostPath("r.bin"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(HexSessionTest, LeavingWithASaveThatCannotBeDoneStays) {
  WriteHostFile(Harness.HostPath("r.bin"), "read-only");
  fs::permissions(Harness.HostPath("r.bin"), fs::perms::owner_read);
  // Y to the question on leaving cannot save a read-only file: the editor stays, and N leaves.
  Keys(u"00");
  Key(0, kCtrlQ);
  Keys(u"y");
  Key(0, kCtrlQ);
  Keys(u"n");
  EXPECT_EQ(Session(u"hexedit r.bin"), SHELL_SUCCESS);
  EXPECT_EQ(Console.Input().Queued(), 0u);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("r.bin")), "read-only");
  fs::permissions(Harness.HostPath("r.bin"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(HexSessionTest, ANameInAnotherCaseSavesTheFileUnderItsOwnName) {
  WriteHostFile(Harness.HostPath("data.bin"), "abc");
  Keys(u"41");
  Key(kScanF2);
  Key(0, kEnter);
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit DATA.BIN"), SHELL_SUCCESS) << Narrow(Screen());
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Harness.Directory())) {
    Names.push_back(Entry.path().filename().string());
  }
  EXPECT_EQ(Names, std::vector<std::string>{"data.bin"});
  EXPECT_EQ(ReadHostFile(Harness.HostPath("data.bin")), "Abc");
}

TEST_F(HexSessionTest, ANewFileIsMadeOnlyWhenSaved) {
  // Left at once: nothing is made; typed and saved: the invented name holds the byte.
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit"), SHELL_SUCCESS);
  EXPECT_FALSE(fs::exists(Harness.HostPath("NewFile0.bin")));
}

TEST_F(HexSessionTest, ANewFileHoldsWhatWasTyped) {
  Keys(u"ab");
  Key(kScanF2);
  Key(0, kEnter);
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit"), SHELL_SUCCESS) << Narrow(Screen());
  EXPECT_EQ(ReadHostFile(Harness.HostPath("NewFile0.bin")), "\xAB");
}

TEST_F(HexSessionTest, AFullVolumeDuringSaveKeepsTheOldFile) {
  WriteHostFile(Harness.HostPath("f.bin"), "old content");
  Keys(u"00");
  Key(0, kCtrlS);
  Key(0, kEnter);
  // Leaving after the failed save asks again; N leaves without saving.
  Key(0, kCtrlQ);
  Keys(u"n");
  Harness.Storage().Volume(0)->Faults().SetFreeSpace(4);
  EXPECT_EQ(Session(u"hexedit f.bin"), SHELL_SUCCESS);
  Harness.Storage().Volume(0)->Faults().Clear();
  EXPECT_EQ(ReadHostFile(Harness.HostPath("f.bin")), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(Harness.Directory()), fs::directory_iterator()),
            1);
}

class HexDiskSessionTest : public HexSessionTest {
 protected:
  void SetUp() override {
    Image = Harness.HostPath("disk.img");
    std::string Bytes(64 * 512, '\0');
    for (size_t Index = 0; Index < Bytes.size(); Index++) {
      Bytes[Index] = char(Index * 7 + Index / 512);
    }
    WriteHostFile(Image, Bytes);
    std::string Error;
    ASSERT_NE(Harness.Storage().AddDisk(Image, &Error), nullptr) << Error;
    ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  }
  fs::path Image;
};

TEST_F(HexDiskSessionTest, ABlockIsWrittenWhereDdFindsIt) {
  fs::path Expected = Harness.HostPath("expected.img");
  fs::copy_file(Image, Expected);
  Keys(u"5a");
  Key(0, kCtrlS);
  Keys(u"y");
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit -d blk0 2 1"), SHELL_SUCCESS) << Narrow(Screen());
  ::kest::test::CommandRun Peer = ::kest::test::RunCommand(
      "printf 'Z' | dd of=" + Quoted(Expected) +
      " bs=1 seek=1024 conv=notrunc status=none && cmp " + Quoted(Image) + " " + Quoted(Expected));
  EXPECT_EQ(Peer.ExitCode, 0) << Peer.Output;
}

TEST_F(HexDiskSessionTest, OpenCommandsSwitchTheSource) {
  WriteHostFile(Harness.HostPath("f.bin"), "first");
  WriteHostFile(Harness.HostPath("g.bin"), "second");
  fs::path Expected = Harness.HostPath("expected.img");
  fs::copy_file(Image, Expected);
  // A changed f.bin left unsaved for g.bin, whose first byte is typed and saved; a name that
  // is no file name keeps g.bin; Tab opens block 3 of the disk, whose first byte is saved.
  Keys(u"00");
  Key(0, 0x0F);
  Keys(u"n");
  Keys(u"g.bin\r");
  Keys(u"53");
  Key(kScanF2);
  Key(0, kEnter);
  Key(0, 0x0F);
  Keys(u"a*b\r");
  Keys(u"\t");
  Keys(u"blk0\r3\r1\r");
  Keys(u"41");
  Key(kScanF2);
  Keys(u"y");
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit f.bin"), SHELL_SUCCESS) << Narrow(Screen());
  EXPECT_EQ(ReadHostFile(Harness.HostPath("f.bin")), "first");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("g.bin")), "Second");
  ::kest::test::CommandRun Peer = ::kest::test::RunCommand(
      "printf 'A' | dd of=" + Quoted(Expected) +
      " bs=1 seek=1536 conv=notrunc status=none && cmp " + Quoted(Image) + " " + Quoted(Expected));
  EXPECT_EQ(Peer.ExitCode, 0) << Peer.Output;
}

TEST_F(HexDiskSessionTest, AChangedSizeIsNotWrittenToTheDisk) {
  std::string Before = ReadHostFile(Image);
  Key(kScanDelete);
  Key(0, kCtrlS);
  Keys(u"y");
  Key(0, kCtrlQ);
  Keys(u"y");
  // The refused save keeps the editor open: the input ends it.
  EXPECT_EQ(Session(u"hexedit -d blk0 2 1"), SHELL_UNSUPPORTED);
  EXPECT_EQ(Screen(), u"Disk/Mem Buffer Length should not be changed");
  EXPECT_EQ(ReadHostFile(Image), Before);
}

TEST_F(HexSessionTest, MemoryIsEditedAtItsWholeAddress) {
  std::vector<UINT8> Memory(32, 0x11);
  char Word[32];
  std::snprintf(Word, sizeof(Word), "0x%llx", (unsigned long long)(UINTN)Memory.data());
  ASSERT_GT((UINTN)Memory.data(), 0xFFFFFFFFull) << "the test wants an address above 4 GiB";
  Key(0x02);
  Keys(u"ab");
  Key(0, kCtrlS);
  Keys(u"y");
  Key(0, kCtrlQ);
  EXPECT_EQ(Session(u"hexedit -m " + Wide(Word) + u" 32"), SHELL_SUCCESS) << Narrow(Screen());
  std::vector<UINT8> Expected(32, 0x11);
  Expected[16] = 0xAB;
  EXPECT_EQ(Memory, Expected);
}

// A pointer device whose states are handed out one per read; when they run out the keys queued
// for after them arrive.
struct ScriptedPointer {
  EFI_SIMPLE_POINTER_PROTOCOL Protocol;
  EFI_SIMPLE_POINTER_MODE Mode;
  std::deque<EFI_SIMPLE_POINTER_STATE> States;
  std::function<void()> AfterStates;
  ScriptedPointer *Self;
};

ScriptedPointer *gPointer = nullptr;

[[nodiscard]] EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI PointerState(EFI_SIMPLE_POINTER_PROTOCOL *,
                                             EFI_SIMPLE_POINTER_STATE *State) {
  if (gPointer->States.empty()) {
    if (gPointer->AfterStates) {
      auto Then = std::move(gPointer->AfterStates);
      gPointer->AfterStates = nullptr;
      Then();
    }
    return EFI_NOT_READY;
  }
  *State = gPointer->States.front();
  gPointer->States.pop_front();
  return EFI_SUCCESS;
}

class HexPointerTest : public HexSessionTest {
 protected:
  HexPointerTest() {
    Pointer.Protocol = {PointerReset, PointerState, nullptr, &Pointer.Mode};
    gPointer = &Pointer;
    EXPECT_EQ(Harness.Host().Handles.InstallProtocolInterface(
                  &ConsoleHandle, &gEfiSimplePointerProtocolGuid, EFI_NATIVE_INTERFACE,
                  &Pointer.Protocol),
              EFI_SUCCESS);
  }
  ~HexPointerTest() override { gPointer = nullptr; }
  ScriptedPointer Pointer{};
};

TEST_F(HexPointerTest, AnAxisWithoutResolutionIsSkipped) {
  fs::path File = Harness.HostPath("f.bin");
  WriteHostFile(File, Pattern(40));
  fs::path Copy = Harness.HostPath("copy.bin");
  fs::copy_file(File, Copy);
  // The device has no X axis: its movement moves nothing. 50 counts down at one count per
  // millimetre are 25 rows: the pointer stops on the last row, the cursor on the last line.
  Pointer.Mode = {0, 1, 0, TRUE, FALSE};
  Pointer.States = {{7, 50, 0, TRUE, FALSE}, {0, 0, 0, FALSE, FALSE}};
  Pointer.AfterStates = [this] {
    Keys(u"ff");
    Key(0, kCtrlS);
    Key(0, kEnter);
    Key(0, kCtrlQ);
    Console.Input().EndOfInput();
  };
  EXPECT_EQ(Run(u"hexedit f.bin"), SHELL_SUCCESS) << Narrow(Screen());
  EXPECT_EQ(ReadHostFile(File), Python("b[32]=0xff", Copy));
}

TEST_F(HexPointerTest, ADragSelectsTheBytesToCut) {
  fs::path File = Harness.HostPath("f.bin");
  WriteHostFile(File, Pattern(40));
  fs::path Copy = Harness.HostPath("copy.bin");
  fs::copy_file(File, Copy);
  // Pressed on byte 1, dragged 8 columns right (onto the blank after byte 3, which takes byte
  // 4), held, released: bytes 1 to 4 are selected and cut.
  Pointer.Mode = {1, 1, 0, TRUE, FALSE};
  Pointer.States = {{0, 0, 0, TRUE, FALSE},
                    {5, 0, 0, TRUE, FALSE},
                    {0, 0, 0, TRUE, FALSE},
                    {0, 0, 0, FALSE, FALSE}};
  Pointer.AfterStates = [this] {
    Key(0, kCtrlX);
    Key(0, kCtrlS);
    Key(0, kEnter);
    Key(0, kCtrlQ);
    Console.Input().EndOfInput();
  };
  EXPECT_EQ(Run(u"hexedit f.bin"), SHELL_SUCCESS) << Narrow(Screen());
  EXPECT_EQ(ReadHostFile(File), Python("del b[0:4]", Copy));
}

}  // namespace
}  // namespace kest::shell::test
