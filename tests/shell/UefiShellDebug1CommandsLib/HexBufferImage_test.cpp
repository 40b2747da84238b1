// The hex editor's buffer image: lines from bytes, byte operations and the cursor, loads and
// saves of files, disk blocks and memory (disk bytes against dd and xxd), and the drawing of
// a selection.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/devices/CpuIo2.h"
#include "host/storage/HostVolume.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexDraw.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexEditor.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexMainEditor.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"
#include "tests/shell/UefiShellDebug1CommandsLib/HexEditFixture.h"
#include "tests/system/CommandRun.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

// Calls the buffer-image, source and key functions directly, without running the hexedit command,
// and checks the global state they leave in BufferImage, FileImage, DiskImage and the status bar.
// A test fills the image through LoadBytes or a file, disk or memory load, changes it by byte
// operations or single keys, and reads it back as one flat string through ImageText. The globals
// outlive a table row, so the editing tables reload before each row, while the tables of refused
// loads depend on the earlier image staying. The disk tests add a 64-block image first and compare
// with what dd reads or writes.
std::string Quoted(const fs::path &Path) { return "'" + Path.string() + "'"; }

class HexBufferTest : public HexEditTest {};

TEST_F(HexBufferTest, AFileBecomesLinesOfSixteenBytes) {
  struct Case {
    size_t Size;
    size_t Lines;
    size_t LastUsed;
  };
  // A buffer has Size / 16 + 1 lines, so there is a place after the last byte for the cursor. 16
  // bytes give one full line and an empty one; 40 bytes give two full lines and one with 8 bytes;
  // an empty file still has one line.
  constexpr Case kCases[] = {{0, 1, 0}, {1, 1, 1}, {15, 1, 15}, {16, 2, 0}, {17, 2, 1}, {40, 3, 8}};
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Size);
    std::string Bytes = Pattern(Row.Size);
    WriteHostFile(Harness.HostPath("f.bin"), Bytes);
    ASSERT_EQ(FileImageLoad(u"f.bin", FALSE), EFI_SUCCESS) << Narrow(StatusText());
    EXPECT_EQ(BufferImage.LineCount, Row.Lines);
    // The list is circular around its head, so the head's BackLink is the last line.
    EXPECT_EQ(HexLineFromLink(BufferImage.LineList->BackLink)->Used, Row.LastUsed);
    EXPECT_EQ(ImageText(), Bytes);
    // The message counts the empty last line too: 16 bytes are reported as 2 lines.
    EXPECT_EQ(StatusText(), Wide(std::to_string(Row.Lines) + " Lines Read"));
    EXPECT_EQ(BufferImage.SourceType, HexSourceFile);
    EXPECT_FALSE(BufferImage.Modified);
  }
}

// A cursor behind a deleted range moves back by Count (20 - 5 = 15), one inside the range falls to
// its start (12 becomes 10), and one before it stays. An insert pushes the cursor along with the
// byte it stood on: 14 + 5 = 19, which is on the next line.
TEST_F(HexBufferTest, DeletesAndInsertsKeepTheCursorOnItsByte) {
  struct Case {
    const char *Name;
    size_t Cursor;  // 0-based offset before
    bool Insert;
    size_t Offset;  // delete: where; insert: at the cursor
    size_t Count;
    size_t CursorAfter;
  };
  constexpr Case kCases[] = {
      {"delete before the cursor", 20, false, 3, 5, 15},
      {"delete after the cursor", 2, false, 10, 5, 2},
      {"delete around the cursor", 12, false, 10, 5, 10},
      {"delete the first byte at the start", 0, false, 0, 1, 0},
      {"delete to the end", 39, false, 30, 10, 30},
      {"insert at the start", 0, true, 0, 3, 3},
      {"insert across a line end", 14, true, 14, 5, 19},
      {"insert after the last byte", 40, true, 40, 2, 42},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    std::string Bytes = Pattern(40);
    LoadBytes(Bytes);
    MoveTo(Row.Cursor);
    std::string Expected = Bytes;
    if (Row.Insert) {
      std::string Inserted(Row.Count, '\xAA');
      ASSERT_EQ(BufferImageInsertBytes((const UINT8 *)Inserted.data(), Row.Count), EFI_SUCCESS);
      Expected.insert(Row.Offset, Inserted);
      EXPECT_TRUE(BufferImage.Modified);
    } else {
      std::vector<UINT8> Out(Row.Count);
      ASSERT_EQ(BufferImageDeleteBytes(Row.Offset, Row.Count, Out.data()), EFI_SUCCESS);
      // The deleted bytes are handed back through the last argument, which may be null when the
      // caller does not want them.
      EXPECT_EQ(std::string(Out.begin(), Out.end()), Bytes.substr(Row.Offset, Row.Count));
      Expected.erase(Row.Offset, Row.Count);
    }
    EXPECT_EQ(ImageText(), Expected);
    EXPECT_EQ(BufferImageCursorOffset(), Row.CursorAfter);
    // MoveTo put the cursor on a high digit, and neither operation may leave it in the middle of a
    // byte.
    EXPECT_TRUE(BufferImage.HighNibble);
    // The current line is the cursor's, and each line but the last is full.
    UINTN Row1 = 1;
    for (LIST_LINK *Link = BufferImage.LineList->ForwardLink; Link != BufferImage.LineList;
         Link = Link->ForwardLink, Row1++) {
      HEX_LINE *Line = HexLineFromLink(Link);
      // CurrentLine is a pointer kept beside the row number. Bytes that move between lines can put
      // the cursor on another line, so both have to be updated together.
      if (Row1 == BufferImage.Cursor.Row) {
        EXPECT_EQ(Line, BufferImage.CurrentLine);
      }
      if (Link->ForwardLink != BufferImage.LineList) {
        EXPECT_EQ(Line->Used, 16u);
      }
    }
    // Row1 starts at 1 and is stepped once more after the last line, so it ends one above the
    // count.
    EXPECT_EQ(Row1 - 1, BufferImage.LineCount);
  }
  // Removing more than there is changes nothing.
  LoadBytes(Pattern(4));
  // The request for 5 of 4 bytes is neither cut down to what is there nor reported as an error.
  EXPECT_EQ(BufferImageDeleteBytes(0, 5, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ImageText(), Pattern(4));
}

TEST_F(HexBufferTest, TheCursorScrollsTheWindow) {
  LoadBytes(Pattern(16 * 60));
  // 23 rows of bytes on a 25-row screen: row 24 of the buffer scrolls by one.
  BufferImageMoveCursor(23, 1, TRUE);
  // The bytes start on screen row 2, so the screen row is the buffer row - TopRow + 2. Row 23
  // gives 23 - 1 + 2 = 24, the last row for bytes, and row 24 needs TopRow 2 to stay there.
  EXPECT_EQ(BufferImage.TopRow, 1u);
  EXPECT_EQ(BufferImage.ScreenCursor.Row, 24u);
  BufferImageMoveCursor(24, 16, FALSE);
  EXPECT_EQ(BufferImage.TopRow, 2u);
  EXPECT_EQ(BufferImage.ScreenCursor.Row, 24u);
  // Byte n starts at column 3 * n + 7, plus one from byte 9 on for the extra blank in the middle;
  // the low digit is one further. Byte 16 starts at 56, and its low digit is at 57.
  EXPECT_EQ(BufferImage.ScreenCursor.Column, 3u * 16 + 8 + 1);
  BufferImageMoveCursor(1, 9, TRUE);
  EXPECT_EQ(BufferImage.TopRow, 1u);
  EXPECT_EQ(BufferImage.ScreenCursor.Row, 2u);
  EXPECT_EQ(BufferImage.ScreenCursor.Column, 35u);
  EXPECT_EQ(BufferImage.CurrentLine, BufferImage.FirstLine);
}

TEST_F(HexBufferTest, KeysMoveAndEditAsTheirTableSays) {
  struct Case {
    const char *Name;
    size_t Size;
    HEX_POSITION From;
    BOOLEAN FromHigh;
    // A key carries either a scan code or a character; the other one is 0.
    UINT16 Scan;
    CHAR16 Char;
    HEX_POSITION To;
    BOOLEAN ToHigh;
    size_t SizeAfter;
  };
  // 100 bytes: six full lines and four bytes on line 7. 23 rows of bytes on the screen.
  constexpr Case kCases[] = {
      {"up on the first line", 100, {1, 5}, TRUE, 0x01, 0, {1, 5}, TRUE, 100},
      {"up", 100, {3, 5}, FALSE, 0x01, 0, {2, 5}, FALSE, 100},
      {"down onto a shorter line", 100, {6, 10}, TRUE, 0x02, 0, {7, 5}, TRUE, 100},
      {"down on the last line", 100, {7, 2}, TRUE, 0x02, 0, {7, 2}, TRUE, 100},
      {"right at a line's end", 100, {1, 16}, TRUE, 0x03, 0, {2, 1}, TRUE, 100},
      {"right after the last byte", 100, {7, 5}, TRUE, 0x03, 0, {7, 5}, TRUE, 100},
      {"right from a low digit", 100, {1, 3}, FALSE, 0x03, 0, {1, 4}, TRUE, 100},
      {"left at a line's start", 100, {2, 1}, TRUE, 0x04, 0, {1, 16}, TRUE, 100},
      {"left at the start", 100, {1, 1}, TRUE, 0x04, 0, {1, 1}, TRUE, 100},
      {"home", 100, {3, 9}, FALSE, 0x05, 0, {3, 1}, TRUE, 100},
      {"end of a full line", 100, {3, 2}, TRUE, 0x06, 0, {3, 16}, FALSE, 100},
      {"end of the last line", 100, {7, 1}, TRUE, 0x06, 0, {7, 5}, TRUE, 100},
      {"page up near the top", 100, {5, 3}, TRUE, 0x09, 0, {1, 3}, TRUE, 100},
      {"page down to the last line", 100, {1, 3}, TRUE, 0x0A, 0, {7, 3}, TRUE, 100},
      {"page down past the last byte", 100, {1, 9}, FALSE, 0x0A, 0, {7, 5}, TRUE, 100},
      {"page down a screen", 1600, {1, 3}, TRUE, 0x0A, 0, {24, 3}, TRUE, 1600},
      {"delete after the last byte", 100, {7, 5}, TRUE, 0x08, 0, {7, 5}, TRUE, 100},
      {"delete", 100, {2, 3}, TRUE, 0x08, 0, {2, 3}, TRUE, 99},
      {"backspace at the start", 100, {1, 1}, TRUE, 0, 0x08, {1, 1}, TRUE, 100},
      {"backspace at a line's start", 100, {2, 1}, TRUE, 0, 0x08, {1, 16}, TRUE, 99},
      {"a digit after the last byte", 100, {7, 5}, TRUE, 0, u'7', {7, 5}, FALSE, 101},
      {"a low digit ends its line", 100, {6, 16}, FALSE, 0, u'a', {7, 1}, TRUE, 100},
      {"a letter that is no digit", 100, {1, 1}, TRUE, 0, u'g', {1, 1}, TRUE, 100},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    LoadBytes(Pattern(Row.Size));
    BufferImageMoveCursor(Row.From.Row, Row.From.Column, Row.FromHigh);
    EFI_KEY_DATA Key = {};
    Key.Key.ScanCode = Row.Scan;
    Key.Key.UnicodeChar = Row.Char;
    // Keys that can do nothing, such as up on the first line or a letter that is no digit, still
    // return success.
    EXPECT_EQ(HexHandleKey(&Key), EFI_SUCCESS);
    EXPECT_EQ(BufferImage.Cursor.Row, Row.To.Row);
    EXPECT_EQ(BufferImage.Cursor.Column, Row.To.Column);
    EXPECT_EQ(BufferImage.HighNibble, Row.ToHigh);
    EXPECT_EQ(BufferImageTotalSize(), Row.SizeAfter);
    // FirstLine has to stay the head of the list, also after a key that removed or added a byte.
    EXPECT_EQ(HexLineFromLink(BufferImage.LineList->ForwardLink), BufferImage.FirstLine);
  }
  // Two digits typed after the last byte of a line of 15 fill it, and a new line starts below.
  LoadBytes(Pattern(31));
  BufferImageMoveCursor(2, 16, TRUE);
  EFI_KEY_DATA One = {{0, u'1'}, {}};
  EFI_KEY_DATA Two = {{0, u'2'}, {}};
  EXPECT_EQ(HexHandleKey(&One), EFI_SUCCESS);
  EXPECT_EQ(BufferImage.LineCount, 2u);
  EXPECT_EQ(HexHandleKey(&Two), EFI_SUCCESS);
  EXPECT_EQ(BufferImage.LineCount, 3u);
  EXPECT_EQ(BufferImage.Cursor.Row, 3u);
  EXPECT_EQ(ImageText(), Pattern(31) + "\x12");
  // '7' on the high digit of 0x12 gives 0x27 with the cursor on its low digit; 'A' then 'B'
  // after the last byte append 0xAB.
  LoadBytes("\x12");
  EFI_KEY_DATA Seven = {{0, u'7'}, {}};
  EFI_KEY_DATA A = {{0, u'A'}, {}};
  EFI_KEY_DATA B = {{0, u'B'}, {}};
  EXPECT_EQ(HexHandleKey(&Seven), EFI_SUCCESS);
  // The old low digit moves up and the typed digit comes in below it: 0x12 and 7 make 0x127, cut
  // to 0x27. The old high digit is lost with the first key.
  EXPECT_EQ(ImageText(), "\x27");
  EXPECT_FALSE(BufferImage.HighNibble);
  // Column 2 is the place after the only byte, so the next digit appends instead of overwriting.
  BufferImageMoveCursor(1, 2, TRUE);
  EXPECT_EQ(HexHandleKey(&A), EFI_SUCCESS);
  EXPECT_EQ(HexHandleKey(&B), EFI_SUCCESS);
  EXPECT_EQ(ImageText(), "\x27\xAB");
  // An unknown key says so.
  LoadBytes(Pattern(4));
  EFI_KEY_DATA Insert = {{0x07, 0}, {}};
  EXPECT_EQ(HexHandleKey(&Insert), EFI_SUCCESS);
  EXPECT_EQ(StatusText(), u"Unknown Command");
}

// The reverse of the cursor's column formula. Blanks, such as 12 after byte 1 and 33 and 34
// between bytes 8 and 9, give byte 0 and FALSE, so a caller has to check the byte before it uses
// the digit.
TEST_F(HexBufferTest, ScreenColumnsNameBytesAndNibbles) {
  struct Case {
    UINTN Column;
    UINTN Byte;
    BOOLEAN High;
  };
  constexpr Case kCases[] = {{10, 1, TRUE},  {11, 1, FALSE}, {12, 0, FALSE}, {31, 8, TRUE},
                             {33, 0, FALSE}, {34, 0, FALSE}, {35, 9, TRUE},  {57, 16, FALSE}};
  for (const Case &Row : kCases) {
    // 99 is no byte number, so a 0 read afterwards must have been written by the call.
    UINTN Byte = 99;
    EXPECT_EQ(BufferImageScreenToByte(Row.Column, &Byte), Row.High) << Row.Column;
    EXPECT_EQ(Byte, Row.Byte) << Row.Column;
  }
}

TEST_F(HexBufferTest, FilesThatCannotBeLoadedLeaveTheBuffer) {
  LoadBytes("keep");
  fs::create_directory(Harness.HostPath("dir"));
  // The load has to find out that the name is a directory before it gives up the lines it holds,
  // or "keep" would be gone.
  EXPECT_EQ(FileImageLoad(u"dir", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StatusText(), u"Read error on file dir: Invalid Parameter");
  EXPECT_EQ(ImageText(), "keep");
  // A file that is not there yet is an empty buffer, and nothing is left on the volume.
  ASSERT_EQ(FileImageLoad(u"new.bin", FALSE), EFI_SUCCESS) << Narrow(StatusText());
  EXPECT_EQ(ImageText(), "");
  EXPECT_EQ(BufferImage.LineCount, 1u);
  EXPECT_FALSE(fs::exists(Harness.HostPath("new.bin")));
  EXPECT_EQ(Text(FileImage.FileName), u"new.bin");
}

TEST_F(HexBufferTest, AFailedFileSaveKeepsTheOldFile) {
  WriteHostFile(Harness.HostPath("data.bin"), "old content");
  ASSERT_EQ(FileImageLoad(u"data.bin", FALSE), EFI_SUCCESS);
  MoveTo(0);
  ASSERT_EQ(BufferImageInsertBytes((const UINT8 *)"new ", 4), EFI_SUCCESS);
  // The new content is 15 bytes, so 5 free bytes are too few.
  Harness.Storage().Volume(0)->Faults().SetFreeSpace(5);
  EXPECT_EQ(FileImageSave(u"data.bin"), EFI_LOAD_ERROR);
  Harness.Storage().Volume(0)->Faults().Clear();
  EXPECT_EQ(StatusText(), u"Write File Failed");
  // The flag must outlast the failure, as the change exists only in the buffer.
  EXPECT_TRUE(BufferImage.Modified);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("data.bin")), "old content");
  // One entry in the directory means that the failed save left no partial or temporary file beside
  // the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(Harness.Directory()), fs::directory_iterator()),
            1);
  // With room the same save goes through, and a save under a new name takes that name.
  EXPECT_EQ(FileImageSave(u"data.bin"), EFI_SUCCESS);
  // 15 bytes fit on one line with a place left over, so a single line is counted.
  EXPECT_EQ(StatusText(), u"1 Lines Written");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("data.bin")), "new old content");
  EXPECT_FALSE(BufferImage.Modified);
  EXPECT_EQ(FileImageSave(u"copy.bin"), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("copy.bin")), "new old content");
  EXPECT_EQ(Text(FileImage.FileName), u"copy.bin");
  // A directory is never written over.
  fs::create_directory(Harness.HostPath("dir"));
  BufferImage.Modified = TRUE;
  EXPECT_EQ(FileImageSave(u"dir"), EFI_LOAD_ERROR);
  EXPECT_EQ(StatusText(), u"Directory Can Not Be Saved");
}

class HexDiskTest : public HexBufferTest {
 protected:
  void SetUp() override {
    Image = Harness.HostPath("disk.img");
    std::string Bytes(64 * 512, '\0');
    for (size_t Index = 0; Index < Bytes.size(); Index++) {
      // 512 * 7 is a multiple of 256, so Index * 7 alone would make every block the same. Adding
      // the block number tells the 64 blocks apart, and a read or write of the wrong block shows
      // up.
      Bytes[Index] = char(Index * 7 + Index / 512);
    }
    WriteHostFile(Image, Bytes);
    std::string Error;
    ASSERT_NE(Harness.Storage().AddDisk(Image, &Error), nullptr) << Error;
    // The mappings are rebuilt after the disk is added, so that the tests can name it blk0.
    ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  }
  // Block Lba of the image as dd reads it, in xxd's plain hexadecimal.
  std::string DdBlocks(const fs::path &File, size_t Lba, size_t Count) {
    ::kest::test::CommandRun Peer =
        ::kest::test::RunCommand("dd if=" + Quoted(File) + " bs=512 skip=" + std::to_string(Lba) +
                                 " count=" + std::to_string(Count) + " status=none | xxd -p -c 0");
    EXPECT_EQ(Peer.ExitCode, 0);
    return Peer.Output;
  }
  std::string ImageHex() {
    std::string Hex;
    char Two[3];
    for (char Byte : ImageText()) {
      // The cast stops sign extension. A negative char such as 0xE9 would otherwise print as
      // ffffffe9, which the three-byte buffer cuts to ff.
      std::snprintf(Two, sizeof(Two), "%02x", (unsigned char)Byte);
      Hex += Two;
    }
    // xxd ends its single line with a newline, so one is added here for a direct comparison.
    return Hex + "\n";
  }
  fs::path Image;
};

TEST_F(HexDiskTest, BlocksAreWhatDdReads) {
  ASSERT_EQ(DiskImageLoad(u"blk0", 2, 3, FALSE), EFI_SUCCESS) << Narrow(StatusText());
  EXPECT_EQ(ImageHex(), DdBlocks(Image, 2, 3));
  // 3 * 512 bytes are 96 full lines, and the empty line after them makes 97.
  EXPECT_EQ(StatusText(), u"97 Lines Read");
  EXPECT_EQ(DiskImage.BlockSize, 512u);
  // The range may end on the last block, not past it.
  ASSERT_EQ(DiskImageLoad(u"blk0", 62, 2, FALSE), EFI_SUCCESS);
  EXPECT_EQ(ImageHex(), DdBlocks(Image, 62, 2));
  struct Case {
    const char16_t *Device;
    UINTN First;
    UINTN Count;
    EFI_STATUS Status;
    const char16_t *Message;
  };
  const Case kCases[] = {
      {u"blk0", 63, 2, EFI_LOAD_ERROR, u"Invalid Offset + Size"},
      {u"blk0", 64, 1, EFI_LOAD_ERROR, u"Invalid Offset + Size"},
      {u"blk0", 1, 0, EFI_LOAD_ERROR, u"Invalid Offset + Size"},
      {u"blk0", 1, (UINTN)-1, EFI_LOAD_ERROR, u"Invalid Offset + Size"},
      {u"nomap", 0, 1, EFI_INVALID_PARAMETER, u"Cannot Find Device"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Narrow(Row.Message));
    // With a count of (UINTN)-1 the sum 1 + Count wraps to 0, so the range check must hold without
    // trusting that sum.
    EXPECT_EQ(DiskImageLoad((const CHAR16 *)Row.Device, Row.First, Row.Count, FALSE), Row.Status);
    EXPECT_EQ(StatusText(), Row.Message);
    // After each refused load the image still holds blocks 62 and 63 from the last good one.
    EXPECT_EQ(ImageHex(), DdBlocks(Image, 62, 2));
  }
}

TEST_F(HexDiskTest, ASaveWritesTheBlocksTheBytesCameFrom) {
  fs::path Expected = Harness.HostPath("expected.img");
  fs::copy_file(Image, Expected);
  // A first range, then another range of the same device, which is the one saved.
  ASSERT_EQ(DiskImageLoad(u"blk0", 0, 2, FALSE), EFI_SUCCESS);
  ASSERT_EQ(DiskImageLoad(u"blk0", 5, 1, FALSE), EFI_SUCCESS);
  // This writes into the line itself, past the byte operations, so Modified has to be set by hand.
  BufferImage.FirstLine->Bytes[3] = 0x5A;
  BufferImage.Modified = TRUE;
  // The range is taken from DiskImage to show that the second load replaced the first: a stale
  // range would name block 0 and not block 5.
  EXPECT_EQ(DiskImageSave(u"blk0", DiskImage.FirstBlock, DiskImage.BlockCount), EFI_SUCCESS);
  EXPECT_FALSE(BufferImage.Modified);
  ::kest::test::CommandRun Peer = ::kest::test::RunCommand(
      "printf 'Z' | dd of=" + Quoted(Expected) + " bs=1 seek=" + std::to_string(5 * 512 + 3) +
      " conv=notrunc status=none && cmp " + Quoted(Image) + " " + Quoted(Expected));
  // dd puts the same 0x5A at byte 5 * 512 + 3 = 2563 of the copy, and notrunc keeps what follows.
  // cmp then reads both images whole, so a stray write to another block fails as well.
  EXPECT_EQ(Peer.ExitCode, 0) << Peer.Output;
}

TEST_F(HexDiskTest, ASizeChangeRefusesTheSave) {
  std::string Before = ReadHostFile(Image);
  ASSERT_EQ(DiskImageLoad(u"blk0", 4, 1, FALSE), EFI_SUCCESS);
  // This leaves 511 bytes for a block of 512.
  ASSERT_EQ(BufferImageDeleteBytes(0, 1, nullptr), EFI_SUCCESS);
  BufferImage.Modified = TRUE;
  EXPECT_EQ(DiskImageSave(u"blk0", 4, 1), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(StatusText(), u"Disk/Mem Buffer Length should not be changed");
  EXPECT_TRUE(BufferImage.Modified);
  EXPECT_EQ(ReadHostFile(Image), Before);

  // Memory the same way: a grown buffer is not written, one of its own size is.
  std::vector<UINT8> Memory(32, 0x11);
  UINTN Address = (UINTN)Memory.data();
  ASSERT_EQ(MemImageLoad(Address, Memory.size(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(StatusText(), u"3 Lines Read");
  MoveTo(0);
  ASSERT_EQ(BufferImageInsertBytes((const UINT8 *)"\x22", 1), EFI_SUCCESS);
  // The buffer has 33 bytes now; writing them would run past the 32 bytes of the vector.
  EXPECT_EQ(MemImageSave(Address, Memory.size()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Memory, std::vector<UINT8>(32, 0x11));
  // Offset 1 holds the old first byte, so deleting it brings the size back to 32 with 0x22 in
  // front.
  ASSERT_EQ(BufferImageDeleteBytes(1, 1, nullptr), EFI_SUCCESS);
  EXPECT_EQ(MemImageSave(Address, Memory.size()), EFI_SUCCESS);
  std::vector<UINT8> Expected(32, 0x11);
  Expected[0] = 0x22;
  EXPECT_EQ(Memory, Expected);
}

TEST_F(HexBufferTest, ASelectionIsHighlightedUpToItsLastDigit) {
  std::string Bytes = Pattern(20);
  Bytes[0] = '\x1F';
  Bytes[1] = '\x7F';
  Bytes[2] = 'A';
  Bytes[3] = '\xE9';
  LoadBytes(Bytes);
  // The selection is given in 1-based byte numbers, both ends included: bytes 3 to 10 cross the
  // gap after byte 8.
  MainHexEditor.SelectStart = 3;
  MainHexEditor.SelectEnd = 10;
  HexDrawFlags.FirstDraw = TRUE;
  BufferImageDraw();
  std::u16string Row = Console.Row(1);
  // The line's offset is right-aligned in 8 columns and followed by a blank. It is hexadecimal, so
  // the second line shows 10 for byte 16.
  EXPECT_EQ(Row.substr(0, 9), u"       0 ");
  EXPECT_EQ(Row.substr(9, 6), u"1f 7f ");
  // DEL has no glyph on the console: it shows as '.', and the characters after keep their
  // columns; 0xE9 shows as itself.
  EXPECT_EQ(Row.substr(59, 4), u"..A\u00E9");
  EXPECT_EQ(Console.Row(2).substr(0, 9), u"      10 ");
  UINT8 Normal = 0x07;
  UINT8 Highlight = 0x70;
  // Columns 1-based: byte 3 starts at 16, byte 8 ends at 32, the blanks 33 and 34 follow,
  // byte 10 ends at 39 and its blank 40 is not highlighted.
  for (UINTN Column = 10; Column <= 58; Column++) {
    bool Selected = Column >= 16 && Column <= 39;
    // Column counts from 1, but At counts columns and rows from 0, so row 1 here is screen row 2.
    EXPECT_EQ(Console.Output().At(Column - 1, 1).Attribute, Selected ? Highlight : Normal)
        << Column;
  }
  // Here the row and column are 1-based screen positions. The blank at 33 lies between selected
  // bytes and belongs to the selection, while 40 lies after its last digit.
  EXPECT_TRUE(BufferImageIsSelected(2, 33));
  EXPECT_FALSE(BufferImageIsSelected(2, 40));
}

}  // namespace
}  // namespace kest::shell::test
