// The shell's own file objects: console and NUL files, memory files, variable files, the 8-bit
// wrapper and the text input over a file.
#include <gtest/gtest.h>

#include <cstring>

#include "Guid/FileInfo.h"
#include "Guid/ShellVariable.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Drives the shell's file objects through their EFI_FILE_PROTOCOL function pointers and compares
// the bytes, counts and positions they report. Console output ends in this global string, because
// the protocol's callback is a plain function that can carry no state of its own. Memory, variable
// and wrapped files are written and then read back through the fixture's Write and Read, or
// checked in variable storage or on the host. Sizes are in bytes of UCS-2 text, so a character
// counts two and the leading mark another two. Reading back after a write needs a SetPosition to
// the start first.
std::u16string gScreen;

// Takes the place of the console's OutputString. It gets no length and appends up to the NUL, so a
// console file given a counted buffer has to end the text itself before calling it.
[[nodiscard]] EFI_STATUS EFIAPI CaptureString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *,
                                              const CHAR16 *String) {
  gScreen += String;
  return EFI_SUCCESS;
}

class FileObjectsTest : public testing::Test {
 protected:
  // The captured text outlives a test and is cleared first. Normal and error output share one
  // console, so both land in the same string. Only OutputString is filled in; the other members
  // stay null, and a test that needs Mode sets it itself.
  FileObjectsTest() {
    gScreen.clear();
    Console.OutputString = CaptureString;
    gST->ConOut = &Console;
    gST->StdErr = &Console;
  }

  // Size is in bytes, also for files that store 8-bit text. After receives the count as the file
  // left it, which shows how much it claims to have taken.
  [[nodiscard]] static EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const void *Data, UINTN Size,
                                        UINTN *After = nullptr) {
    UINTN Count = Size;
    EFI_STATUS Status = File->Write(File, &Count, const_cast<void *>(Data));
    if (After != nullptr) {
      *After = Count;
    }
    return Status;
  }
  static std::string Read(EFI_FILE_PROTOCOL *File, UINTN Size, EFI_STATUS *Status = nullptr) {
    std::string Buffer(Size, '\0');
    UINTN Count = Size;
    EFI_STATUS Result = File->Read(File, &Count, Buffer.data());
    if (Status != nullptr) {
      *Status = Result;
    }
    // The count that comes back is the number of bytes read, or the size needed when the buffer
    // was too small. Capping it keeps the second case from padding the result with zeros.
    Buffer.resize(Count <= Size ? Count : Size);
    return Buffer;
  }
  // The characters' bytes as they lie in memory, without the closing NUL.
  static std::string Bytes(const std::u16string &Text) {
    return std::string(reinterpret_cast<const char *>(Text.data()), Text.size() * 2);
  }

  ShellHarness Harness;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Console = {};
};

TEST_F(FileObjectsTest, UnicodeMemoryFileStartsWithTheMark) {
  EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Revision, EFI_FILE_PROTOCOL_REVISION);
  ASSERT_EQ(Write(File, u"abc", 6), EFI_SUCCESS);
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  // The creation wrote the mark, so there are 2 + 6 = 8 bytes. Asking for 100 gives those and no
  // error.
  EXPECT_EQ(Read(File, 100), Bytes(u"\xFEFF"
                                   u"abc"));

  // One past the end is refused; the end itself reads nothing.
  EXPECT_EQ(File->SetPosition(File, 9), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->SetPosition(File, 8), EFI_SUCCESS);
  EXPECT_EQ(Read(File, 10), "");

  // Writing before the end cuts the data there.
  ASSERT_EQ(File->SetPosition(File, 4), EFI_SUCCESS);
  // Position 4 lies behind the mark and "a". The write replaces "b" and drops "c", leaving 6
  // bytes.
  ASSERT_EQ(Write(File, u"Z", 2), EFI_SUCCESS);
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(Read(File, 100), Bytes(u"\xFEFF"
                                   u"aZ"));
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, AsciiMemoryFileStoresBytesAndHonoursTheCount) {
  EFI_FILE_PROTOCOL *File = MemoryFileCreate(FALSE);
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, u"abc", 6), EFI_SUCCESS);
  UINT64 Position = 0;
  ASSERT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  // The six bytes given were three characters, stored as one byte each, and the position counts
  // stored bytes.
  EXPECT_EQ(Position, 3u);
  // The next write overwrites the NUL left behind.
  ASSERT_EQ(Write(File, u"de", 4), EFI_SUCCESS);
  // Only the counted characters are taken, from a buffer without a NUL.
  const CHAR16 NoNul[4] = {u'f', u'g', u'h', u'i'};
  ASSERT_EQ(Write(File, NoNul, 2), EFI_SUCCESS);
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  // Two bytes of the last buffer are one character, so only "f" is added to "abc" and "de". An
  // 8-bit file has no mark.
  EXPECT_EQ(Read(File, 100), "abcdef");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// A pipe's file grows many times over: what was written stays, the mark of a first write that
// already needs room included, and a cut before the end still cuts there after the growth.
TEST_F(FileObjectsTest, MemoryFileKeepsItsBytesAsItGrows) {
  for (BOOLEAN Unicode : {TRUE, FALSE}) {
    SCOPED_TRACE(Unicode ? "UCS-2" : "8-bit");
    EFI_FILE_PROTOCOL *File = MemoryFileCreate(Unicode);
    ASSERT_NE(File, nullptr);
    std::u16string Expected;
    // The first round writes 3000 characters at once, and the others write 1 to 50 with a changing
    // letter, so that misplaced bytes would show. Together they make 10649 characters, which puts
    // the later cut at 5000 well inside the data.
    for (int Round = 0; Round < 300; Round++) {
      std::u16string Text(Round == 0 ? 3000 : Round % 50 + 1,
                          static_cast<char16_t>(u'a' + Round % 26));
      ASSERT_EQ(Write(File, Text.c_str(), Text.size() * sizeof(CHAR16)), EFI_SUCCESS);
      Expected += Text;
    }
    // Positions are in bytes: character 5000 is at 2 + 10000 = 10002 in a UCS-2 file and at 5000
    // in an 8-bit one.
    UINT64 Mark = Unicode ? sizeof(CHAR16) : 0;
    UINT64 Unit = Unicode ? sizeof(CHAR16) : 1;
    ASSERT_EQ(File->SetPosition(File, Mark + 5000 * Unit), EFI_SUCCESS);
    ASSERT_EQ(Write(File, u"Z", 2), EFI_SUCCESS);
    Expected = Expected.substr(0, 5000) + u"Z";
    // The text is plain ASCII, so taking each character down to one byte loses nothing.
    std::string Narrow(Expected.begin(), Expected.end());
    ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    EXPECT_EQ(Read(File, 1 << 20), Unicode ? Bytes(u"\xFEFF" + Expected) : Narrow);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

TEST_F(FileObjectsTest, MemoryFileInfo) {
  EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
  ASSERT_EQ(Write(File, u"abc", 6), EFI_SUCCESS);
  EFI_GUID Info = gEfiFileInfoGuid;
  UINT8 Buffer[100];
  UINTN Size = 10;
  EXPECT_EQ(File->GetInfo(File, &Info, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  // The refused call reports the size it needs: 80 bytes of fixed fields and a two-byte name,
  // rounded up to 88 by the structure's alignment.
  EXPECT_EQ(Size, 88u);
  Size = sizeof(Buffer);
  EXPECT_EQ(File->GetInfo(File, &Info, &Size, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(File->GetInfo(File, &Info, &Size, Buffer), EFI_SUCCESS);
  auto *Record = reinterpret_cast<EFI_FILE_INFO *>(Buffer);
  EXPECT_EQ(Record->Size, 88u);
  // Three characters and the mark make 8 bytes.
  EXPECT_EQ(Record->FileSize, 8u);
  EXPECT_EQ(Record->PhysicalSize, 8u);
  EFI_GUID Other = gShellVariableGuid;
  EXPECT_EQ(File->GetInfo(File, &Other, &Size, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, ConsoleFilesSkipTheMarkAndHonourTheCount) {
  EFI_FILE_PROTOCOL *Out = &FileInterfaceStdOut;
  UINTN After = 0;
  ASSERT_EQ(Write(Out,
                  u"\xFEFF"
                  u"hello",
                  12, &After),
            EFI_SUCCESS);
  // The mark is counted as written although it is not shown. A smaller count would look like a
  // short write to the caller.
  EXPECT_EQ(After, 12u);
  EXPECT_EQ(gScreen, u"hello");
  gScreen.clear();
  const CHAR16 NoNul[3] = {u'x', u'y', u'z'};
  // Four bytes are two characters. The "z" behind them must not appear, although no NUL stands
  // before it.
  ASSERT_EQ(Write(Out, NoNul, 4), EFI_SUCCESS);
  EXPECT_EQ(gScreen, u"xy");

  gScreen.clear();
  ASSERT_EQ(Write(&FileInterfaceStdErr,
                  u"\xFEFF"
                  u"e",
                  4),
            EFI_SUCCESS);
  // Error output passes the mark on, unlike normal output.
  EXPECT_EQ(gScreen,
            u"\xFEFF"
            u"e");

  // The setting silences normal output alone; error output must still reach the screen.
  ShellInfoObject.ShellInitSettings.Bits = SHELL_INIT_NO_CONSOLE_OUT;
  gScreen.clear();
  EXPECT_EQ(Write(Out, u"no", 4), EFI_UNSUPPORTED);
  EXPECT_EQ(Write(&FileInterfaceStdErr, u"yes", 6), EFI_SUCCESS);
  EXPECT_EQ(gScreen, u"yes");
  EFI_STATUS Status = EFI_SUCCESS;
  Read(Out, 4, &Status);
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  UINT64 Position = 0;
  EXPECT_EQ(Out->GetPosition(Out, &Position), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Close(Out), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, NulReadsNothingAndSwallowsWrites) {
  EFI_FILE_PROTOCOL *Nul = &FileInterfaceNulFile;
  // Starting from an error shows that the success below was set by the read itself.
  EFI_STATUS Status = EFI_ABORTED;
  EXPECT_EQ(Read(Nul, 10, &Status), "");
  // Success with a count of zero is how an EFI file reports its end.
  EXPECT_EQ(Status, EFI_SUCCESS);
  UINTN After = 0;
  EXPECT_EQ(Write(Nul, u"x", 2, &After), EFI_SUCCESS);
  EXPECT_EQ(After, 2u);
  EFI_FILE_PROTOCOL *Child = nullptr;
  EXPECT_EQ(Nul->Open(Nul, &Child, const_cast<CHAR16 *>(u"a"), EFI_FILE_MODE_READ, 0),
            EFI_NOT_FOUND);
  EXPECT_EQ(Nul->Delete(Nul), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, VariableFileReadsTheMarkThenTheValueToAnEnd) {
  ASSERT_EQ(Harness.Shell()->SetEnv(u"v", u"abcd", TRUE), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = EnvVarFileCreate(u"v");
  ASSERT_NE(File, nullptr);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Count = 1;
  CHAR16 Probe = 0;
  EXPECT_EQ(File->Read(File, &Count, &Probe), EFI_BUFFER_TOO_SMALL);
  // The whole content is 2 bytes of mark and 8 of text. The refused read reports that size, leaves
  // the buffer alone and does not move the position, as the next read still begins with the mark.
  EXPECT_EQ(Count, 10u);
  EXPECT_EQ(Probe, 0);
  EXPECT_EQ(Read(File, 4), Bytes(u"\xFEFF"
                                 u"a"));
  EXPECT_EQ(Read(File, 100, &Status), Bytes(u"bcd"));
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The file ends, so a reader that loops until nothing comes stops.
  EXPECT_EQ(Read(File, 100, &Status), "");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, VariableFileWritesAppendAndCloseCutsTheLineEnd) {
  // The variable does not exist yet. Creating the file object does not make it; the first write
  // does.
  EFI_FILE_PROTOCOL *File = EnvVarFileCreate(u"out");
  ASSERT_NE(File, nullptr);
  UINTN After = 0;
  ASSERT_EQ(Write(File, u"one ", 8, &After), EFI_SUCCESS);
  EXPECT_EQ(After, 8u);
  ASSERT_EQ(Write(File, u"two\r\n", 10), EFI_SUCCESS);
  std::u16string Value;
  UINT32 Attributes = 0;
  ASSERT_TRUE(Harness.ReadVariable(u"out", gShellVariableGuid, &Value, &Attributes));
  // Writes go to storage at once, so the line end is still there until the file is closed.
  EXPECT_EQ(Value, u"one two\r\n");
  // The attribute bits are those of UEFI variables: 2 is boot-service access, and the 3 further
  // down adds the non-volatile bit, 1.
  EXPECT_EQ(Attributes, 2u);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  ASSERT_TRUE(Harness.ReadVariable(u"out", gShellVariableGuid, &Value));
  EXPECT_EQ(Value, u"one two");
  // Storage and the shell's cached value must agree after the cut, so both are checked.
  EXPECT_EQ(Text(Harness.Shell()->GetEnv(u"out")), u"one two");

  // A non-volatile variable keeps its volatility; Delete removes it.
  ASSERT_EQ(Harness.Shell()->SetEnv(u"nv", u"a", FALSE), EFI_SUCCESS);
  File = EnvVarFileCreate(u"nv");
  ASSERT_EQ(Write(File, u"b", 2), EFI_SUCCESS);
  ASSERT_TRUE(Harness.ReadVariable(u"nv", gShellVariableGuid, &Value, &Attributes));
  EXPECT_EQ(Value, u"ab");
  EXPECT_EQ(Attributes, 3u);
  // Delete takes the place of Close, and the file object is not used again.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_FALSE(Harness.ReadVariable(u"nv", gShellVariableGuid, &Value));
  EXPECT_EQ(Harness.Shell()->GetEnv(u"nv"), nullptr);

  // Closing the file of a variable that never came to be reports it.
  File = EnvVarFileCreate(u"never");
  EXPECT_EQ(File->Close(File), EFI_NOT_FOUND);
  EXPECT_EQ(EnvVarFileCreate(nullptr), nullptr);
}

TEST_F(FileObjectsTest, AsciiWrapperGivesTheMarkOnceThenOneCharacterPerByte) {
  WriteHostFile(Harness.HostPath("a.txt"), "hi!");
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(Harness.Shell()->OpenFileByName(u"FS0:\\a.txt", &Handle,
                                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE),
            EFI_SUCCESS);
  // The wrapper takes the handle over: closing the wrapper is enough, and the test does not close
  // the handle as well.
  EFI_FILE_PROTOCOL *File = AsciiFileWrap(static_cast<EFI_FILE_PROTOCOL *>(Handle));
  ASSERT_NE(File, nullptr);
  // Two bytes at a time, as the line reader and the text input read.
  std::u16string Seen;
  // The mark and three characters take four steps and the empty read a fifth. The bound keeps a
  // file without an end from looping on.
  for (int Step = 0; Step < 6; Step++) {
    std::string Part = Read(File, 2);
    if (Part.empty()) {
      break;
    }
    Seen += std::u16string(reinterpret_cast<const CHAR16 *>(Part.data()), Part.size() / 2);
  }
  EXPECT_EQ(Seen,
            u"\xFEFF"
            u"hi!");

  // A read from the start gives the mark again and counts it.
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(Read(File, 100), Bytes(u"\xFEFF"
                                   u"hi!"));
  // The position counts bytes of the file below, where the mark does not exist, so 3 is the end of
  // "hi!".
  ASSERT_EQ(File->SetPosition(File, 3), EFI_SUCCESS);
  const CHAR16 Tail[3] = {u'?', u'x', u'y'};
  // Two bytes are one character, which the wrapper stores as the single byte "?".
  ASSERT_EQ(Write(File, Tail, 2), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("a.txt")), "hi!?");
}

// At its end the input answers as an ended console does: no key is ever to come.
TEST_F(FileObjectsTest, TextInputOverAFileGivesItsCharactersThenItsEnd) {
  EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
  ASSERT_EQ(Write(File, u"k", 2), EFI_SUCCESS);
  // The write left the position at the end, and the input reads from wherever the file stands.
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  FILE_TEXT_IN *Input = FileTextInCreate(File, &Handle);
  ASSERT_NE(Input, nullptr);
  EFI_INPUT_KEY Key = {};
  ASSERT_EQ(Input->TextIn.ReadKeyStroke(&Input->TextIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, 0xFEFF);
  ASSERT_EQ(Input->TextIn.ReadKeyStroke(&Input->TextIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'k');
  EXPECT_EQ(Key.ScanCode, 0);
  EXPECT_EQ(Input->TextIn.ReadKeyStroke(&Input->TextIn, &Key), EFI_DEVICE_ERROR);
  // The end is lasting: asking again gives the same answer.
  EXPECT_EQ(Input->TextIn.ReadKeyStroke(&Input->TextIn, &Key), EFI_DEVICE_ERROR);
  EXPECT_EQ(Input->TextIn.ReadKeyStroke(&Input->TextIn, nullptr), EFI_INVALID_PARAMETER);
  UINTN Index = 0;
  // The event is ready even at the end of the file, so a caller that waits before reading does not
  // hang there.
  EXPECT_EQ(gBS->WaitForEvent(1, &Input->TextIn.WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(FileTextInClose(Input), EFI_SUCCESS);
  EXPECT_EQ(FileTextInClose(nullptr), EFI_INVALID_PARAMETER);
  // Closing the input leaves the file to its owner, who closes it separately.
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// Collects characters until a read fails and hands that status back through End. The bound of 40
// turns an input without an end into a failed comparison instead of a hang.
std::u16string Keys(FILE_TEXT_IN *Input, EFI_STATUS *End) {
  std::u16string Seen;
  EFI_INPUT_KEY Key = {};
  for (int Guard = 0; Guard < 40; Guard++) {
    *End = Input->TextIn.ReadKeyStroke(&Input->TextIn, &Key);
    if (*End != EFI_SUCCESS) {
      break;
    }
    Seen += Key.UnicodeChar;
  }
  return Seen;
}

// "<v": the variable's text is read as a file is, by the text input, the line reader and the
// 8-bit wrapper; a missing variable is refused by each.
TEST_F(FileObjectsTest, VariablesServeAsInputAndMissingOnesAreRefused) {
  ASSERT_EQ(Harness.Shell()->SetEnv(u"in", u"ab\r\ncd", TRUE), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = EnvVarFileCreate(u"in");
  ASSERT_NE(File, nullptr);
  UINT64 Size = 0;
  UINT64 Position = 9;
  ASSERT_EQ(Harness.Shell()->GetFileSize(File, &Size), EFI_SUCCESS);
  // Six characters, CR and LF included, are 12 bytes, and the mark makes 14.
  EXPECT_EQ(Size, 14u);
  ASSERT_EQ(Harness.Shell()->GetFilePosition(File, &Position), EFI_SUCCESS);
  // Asking for the size must not move the position. The starting 9 shows that the zero was really
  // written.
  EXPECT_EQ(Position, 0u);

  EFI_HANDLE Handle = nullptr;
  FILE_TEXT_IN *Input = FileTextInCreate(File, &Handle);
  ASSERT_NE(Input, nullptr);
  EFI_STATUS End = EFI_SUCCESS;
  EXPECT_EQ(Keys(Input, &End),
            u"\xFEFF"
            u"ab\r\ncd");
  EXPECT_EQ(End, EFI_DEVICE_ERROR);
  EXPECT_EQ(FileTextInClose(Input), EFI_SUCCESS);

  // The text input shared this file and read it to the end, so the line reader needs it rewound.
  // The refused move to 15, one past the end, leaves it at the start.
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(File->SetPosition(File, 15), EFI_INVALID_PARAMETER);
  // The line reader works through the global protocol pointer, which is set just for this loop.
  gEfiShellProtocol = Harness.Shell();
  BOOLEAN Ascii = TRUE;
  std::vector<std::u16string> Lines;
  // Each line is the caller's to free. The loop does so in its step, after the text has been
  // copied, and ends on the null returned at the end of the file.
  for (CHAR16 *Line; (Line = ShellFileReadLineAlloc(File, &Ascii)) != nullptr; FreePool(Line)) {
    Lines.push_back(Line);
  }
  gEfiShellProtocol = nullptr;
  EXPECT_EQ(Lines, (std::vector<std::u16string>{u"ab", u"cd"}));
  // The flag went in as TRUE, so the reader itself changed it on finding the mark.
  EXPECT_FALSE(Ascii);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  // The probe that redirection makes through the 8-bit wrapper reaches the variable.
  EFI_FILE_PROTOCOL *Wrapped = AsciiFileWrap(EnvVarFileCreate(u"in"));
  ASSERT_NE(Wrapped, nullptr);
  UINTN Count = 0;
  EXPECT_EQ(Wrapped->Read(Wrapped, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  // The size reported is the variable file's own, mark included, and not one converted by the
  // wrapper.
  EXPECT_EQ(Count, 14u);
  ASSERT_EQ(Wrapped->GetPosition(Wrapped, &Position), EFI_SUCCESS);
  EXPECT_EQ(Wrapped->Close(Wrapped), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *Missing = EnvVarFileCreate(u"missing");
  // A missing variable still gets a file object. It is the use of it that fails, whether by a
  // probe, a read with room to spare, an information request or a text input.
  ASSERT_NE(Missing, nullptr);
  Count = 0;
  EXPECT_EQ(Missing->Read(Missing, &Count, nullptr), EFI_NOT_FOUND);
  Count = 100;
  CHAR16 Buffer[50] = {};
  EXPECT_EQ(Missing->Read(Missing, &Count, Buffer), EFI_NOT_FOUND);
  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  Count = sizeof(Buffer);
  EXPECT_EQ(Missing->GetInfo(Missing, &InfoGuid, &Count, Buffer), EFI_NOT_FOUND);
  EXPECT_TRUE(EFI_ERROR(Harness.Shell()->GetFileSize(Missing, &Size)));
  EXPECT_EQ(FileTextInCreate(Missing, &Handle), nullptr);
  EXPECT_EQ(Missing->Close(Missing), EFI_NOT_FOUND);
}

// The mark an 8-bit file is read with is a key, but not a byte of the file: the last
// character is not lost to it.
TEST_F(FileObjectsTest, TextInputOverAnEightBitFileGivesEveryCharacter) {
  WriteHostFile(Harness.HostPath("a.txt"), "ab");
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(Harness.Shell()->OpenFileByName(u"FS0:\\a.txt", &Handle, EFI_FILE_MODE_READ),
            EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = AsciiFileWrap(static_cast<EFI_FILE_PROTOCOL *>(Handle));
  ASSERT_NE(File, nullptr);
  EFI_HANDLE InputHandle = nullptr;
  // The last argument tells the input that the file holds 8-bit text.
  FILE_TEXT_IN *Input = FileTextInCreate(File, &InputHandle, TRUE);
  ASSERT_NE(Input, nullptr);
  EFI_STATUS End = EFI_SUCCESS;
  // Three keys come from a file of two bytes. Counting the mark against the file's size would end
  // the input before "b".
  EXPECT_EQ(Keys(Input, &End),
            u"\xFEFF"
            u"ab");
  EXPECT_EQ(End, EFI_DEVICE_ERROR);
  EXPECT_EQ(FileTextInClose(Input), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, TextOutputOverAFileWritesEveryString) {
  EFI_FILE_PROTOCOL *File = MemoryFileCreate(TRUE);
  SIMPLE_TEXT_OUTPUT_MODE Mode = {1, 0, 7, 0, 0, TRUE};
  Console.Mode = &Mode;
  EFI_HANDLE Handle = nullptr;
  FILE_TEXT_OUT *Output = FileTextOutCreate(File, &Handle, &Console);
  ASSERT_NE(Output, nullptr);
  EXPECT_NE(Handle, nullptr);
  EXPECT_EQ(Output->TextOut.Mode->Attribute, 7);
  // The output has a mode record of its own that starts with the console's values, so the two can
  // change independently.
  EXPECT_NE(Output->TextOut.Mode, &Mode);
  ASSERT_EQ(Output->TextOut.OutputString(&Output->TextOut, u"to file"), EFI_SUCCESS);
  EXPECT_EQ(Output->TextOut.SetMode(&Output->TextOut, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Output->TextOut.ClearScreen(&Output->TextOut), EFI_SUCCESS);
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  // Clearing the screen succeeded but wrote nothing: the file holds just the mark and the string.
  EXPECT_EQ(Read(File, 100), Bytes(u"\xFEFF"
                                   u"to file"));
  // The console lent its mode and must receive none of the text.
  EXPECT_EQ(gScreen, u"");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

}  // namespace
}  // namespace kest::shell::test
