// comp against cmp -l, setsize, mode on the scripted console, sermode against stty on the
// pseudo-terminal of a serial port, dblk against the bytes of a disk image, and loadpcirom on
// ROM files whose images cannot run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "host/devices/PtySerial.h"
#include "host/storage/HostVolume.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"
#include "tests/shell/UefiShellDebug1CommandsLib/RomImage.h"
#include "tests/system/CommandRun.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

// The suite adds nothing to Debug1Test but its own name. Its tests put files on the volume through
// Harness.HostPath, run one shell line with Output, and compare the printed text and the
// SHELL_STATUS. Where a host tool can answer the same question (cmp, stty, xxd), its output on the
// same bytes or port gives the expected result.
class SmallCommandsTest : public Debug1Test {};

// Single quotes keep spaces and shell signs in the path literal on the host command line. A path
// with a single quote in it would end the quoting early, as nothing is escaped here.
std::string Quoted(const fs::path &Path) { return "'" + Path.string() + "'"; }

// cmp -l is the oracle: its exit code says whether the files differ and its first row where. Both
// programs count bytes from 1, so for "abc" against "Xbc" the position is 1 on both sides and no
// offset has to be added.
TEST_F(SmallCommandsTest, CompAgreesWithCmp) {
  std::string Long(3000, 'q');
  std::string Changed = Long;
  // Two changes far apart. Index 1500 is byte 1501 for cmp, so comp's first difference has to
  // start at 000005DD. The second change is the very last byte of the file.
  Changed[1500] = 'Q';
  Changed[2999] = '!';
  const struct {
    const char *Name;
    // These are std::string because one case has NUL bytes in it: the explicit length 5 keeps the
    // two zeros after "abc", which a plain C string would lose.
    std::string First, Second;
  } Cases[] = {
      {"equal", "same bytes", "same bytes"},
      {"the first byte", "abc", "Xbc"},
      {"in the middle of a long file", Long, Changed},
      {"a longer file going on with zeros", "abc", std::string("abc\0\0", 5)},
      {"a longer file going on with text", "abc", "abcdef"},
      {"an empty file", "", "x"},
  };
  for (const auto &Case : Cases) {
    WriteHostFile(Harness.HostPath("one"), Case.First);
    WriteHostFile(Harness.HostPath("two"), Case.Second);
    ::kest::test::CommandRun Peer =
        ::kest::test::RunCommand("cmp -l " + Quoted(Harness.HostPath("one")) + " " +
                                 Quoted(Harness.HostPath("two")) + " 2>&1");
    SHELL_STATUS Status;
    std::string Ours = Narrow(Output(u"comp one two", &Status));
    // Equal files leave no position to look for, so this case is settled by the status and the
    // whole text, and the rest of the loop body is skipped.
    if (Peer.ExitCode == 0) {
      EXPECT_EQ(Status, SHELL_SUCCESS) << Case.Name;
      EXPECT_EQ(Ours, "[no differences encountered]\r\n") << Case.Name;
      continue;
    }
    EXPECT_EQ(Status, SHELL_NOT_EQUAL) << Case.Name << "\n" << Ours;
    EXPECT_NE(Ours.find("[difference(s) encountered] \r\n"), std::string::npos) << Case.Name;
    // The first difference starts where cmp saw the first differing byte, or just past the
    // end of the shorter file.
    std::smatch Match;
    unsigned long First = 0;
    // A row of cmp -l starts with the padded decimal position, which group 1 captures. Match holds
    // iterators into Peer.Output, so that string has to stay alive and unchanged while Match is
    // read.
    if (std::regex_search(Peer.Output, Match, std::regex("^\\s*(\\d+) "))) {
      First = std::stoul(Match[1].str());
    } else {
      // With no differing byte before the end, cmp prints just its EOF message. The searches
      // inside the assertion also fill Match for the line below, and the second one runs only if
      // the first finds nothing.
      ASSERT_TRUE(
          std::regex_search(Peer.Output, Match, std::regex("EOF on \\S+ after byte (\\d+)")) ||
          std::regex_search(Peer.Output, Match, std::regex("EOF on \\S+ which is (empty)")))
          << Peer.Output;
      // "after byte 3" means the files part at byte 4, hence the + 1. An empty file has no last
      // byte to name, so the difference starts at 1.
      First = Match[1].str() == "empty" ? 1 : std::stoul(Match[1].str()) + 1;
    }
    char Start[16];
    // comp prints the position as eight upper-case hexadecimal digits after two spaces: 4 becomes
    // "  00000004:". With the colon and the final NUL that takes 12 of the 16 bytes.
    std::snprintf(Start, sizeof(Start), "  %08lX:", First);
    // The header, the file name and the position are searched as one string, so a right position
    // under a later difference does not pass.
    EXPECT_NE(Ours.find(std::string("Difference # 1:\r\nFile1: one\r\n") + Start),
              std::string::npos)
        << Case.Name << "\n"
        << Ours << "\ncmp: " << Peer.Output;
  }
}

// The first file has no byte at position 4, so its row is <EOF> with empty text between the stars.
// The second shows its three extra bytes and then its own <EOF>. The whole output is compared,
// spaces and line ends included.
TEST_F(SmallCommandsTest, CompShowsAChunkAndItsEnd) {
  WriteHostFile(Harness.HostPath("one"), "abc");
  WriteHostFile(Harness.HostPath("two"), "abcdef");
  EXPECT_EQ(Output(u"comp one two"),
            u"Difference # 1:\r\n"
            u"File1: one\r\n  00000004: <EOF>    **\r\n"
            u"File2: two\r\n  00000004: 64 65 66 <EOF>    *def*\r\n"
            u"[difference(s) encountered] \r\n");
  // Four differences apart: -n 1 shows one, -n all every one.
  WriteHostFile(Harness.HostPath("one"), "a_b_c_d_e_f_g_h_i_j_k_l_");
  // The texts differ in 12 single bytes, at positions 2, 4 and so on up to 24, with an equal
  // letter between them. With -s 1 each of them is a difference of its own, so the counts below
  // show the limit alone: 1 as asked, 10 by default, 12 without a limit.
  WriteHostFile(Harness.HostPath("two"), "a.b.c.d.e.f.g.h.i.j.k.l.");
  auto Count = [&](const std::u16string &Line) {
    std::u16string Text = Output(Line);
    size_t Found = 0;
    // At moves one past the start of each hit, otherwise the next search would find the same
    // header again. The loop ends when find returns npos.
    for (size_t At = 0; (At = Text.find(u"Difference #", At)) != std::u16string::npos; At++) {
      Found++;
    }
    return Found;
  };
  EXPECT_EQ(Count(u"comp one two -n 1 -s 1"), 1u);
  EXPECT_EQ(Count(u"comp one two -s 1"), 10u);
  EXPECT_EQ(Count(u"comp one two -n ALL -s 1"), 12u);
  SHELL_STATUS Status;
  // A chunk of 0 bytes is refused by value, with the flag named, while a flag without its argument
  // gets a different message below.
  EXPECT_EQ(Output(u"comp one two -s 0", &Status), u"comp: Bad value - '0' for flag - '-s'\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Output(u"comp one two -n", &Status), u"comp: Missing argument for flag - '-n'\r\n");
  EXPECT_EQ(Output(u"comp one nothere", &Status), u"comp: File not found - 'nothere'\r\n");
  EXPECT_EQ(Status, SHELL_NOT_FOUND);
}

TEST_F(SmallCommandsTest, SetsizeSetsAndReports) {
  WriteHostFile(Harness.HostPath("f"), "0123456789");
  SHELL_STATUS Status;
  // Size 0 empties the file but does not delete it, as the file_size check after it shows.
  EXPECT_EQ(Output(u"setsize 0 f", &Status), u"Size changed on 'f'.\r\n");
  EXPECT_EQ(Status, SHELL_SUCCESS);
  EXPECT_EQ(fs::file_size(Harness.HostPath("f")), 0u);
  // One size goes to both files named. "made" does not exist yet, so this also covers creating a
  // file, and the check below expects the 16 new bytes (0x10) to be zeros.
  EXPECT_EQ(Output(u"setsize 0x10 f made"), u"Size changed on 'f'.\r\nSize changed on 'made'.\r\n");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("made")), std::string(16, '\0'));
  EXPECT_EQ(Output(u"setsize xyz f", &Status), u"setsize: A valid size must be specified\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Output(u"setsize 5", &Status), u"setsize: Too few arguments.\r\n");
  // A directory has no size to set, so the command names it in the error and returns the same
  // status as for a bad number.
  fs::create_directory(Harness.HostPath("folder"));
  EXPECT_EQ(Output(u"setsize 5 folder", &Status),
            u"setsize: Unable to change size on 'folder'\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
}

TEST_F(SmallCommandsTest, ModeListsAndSetsConsoleModes) {
  std::u16string Listed = Output(u"mode");
  // Finding the heading at 0 means that nothing is printed before it. In the rows below, the star
  // marks the current mode and other modes have a space in its place, so 80 by 25 is the mode the
  // test starts in.
  EXPECT_EQ(Listed.find(u"Available modes for console output device.\r\n"), 0u);
  EXPECT_NE(Listed.find(u"  Col    80 Row    25  *\r\n"), std::u16string::npos) << Narrow(Listed);
  EXPECT_NE(Listed.find(u"  Col   100 Row    31   \r\n"), std::u16string::npos);
  SHELL_STATUS Status;
  EXPECT_EQ(Output(u"mode 80", &Status), u"mode: Too few arguments.\r\n");
  // 80 columns exist but not with 26 rows: both numbers have to match one mode. The bad word "zz"
  // in the next command gives two messages, the invalid argument and then the failed match.
  EXPECT_EQ(Output(u"mode 80 26", &Status), u"mode: No matching mode found to set\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Output(u"mode 80 zz"),
            u"mode: Invalid argument - 'zz'\r\nmode: No matching mode found to set\r\n");
  EXPECT_EQ(Output(u"mode 100 31", &Status), u"");
  EXPECT_EQ(Status, SHELL_SUCCESS);
  // The command's effect is also read from the console protocol itself. 2 is the index of the 100
  // by 31 mode in the console's list, so a change to that list can move it.
  EXPECT_EQ(gST->ConOut->Mode->Mode, 2);
  std::u16string Again = Output(u"mode");
  // Counting the stars in the whole text proves that the mark moved: a row for 80 by 25 that kept
  // its star would make two.
  size_t Stars = 0;
  for (char16_t Char : Again) Stars += Char == u'*';
  EXPECT_EQ(Stars, 1u);
  EXPECT_NE(Again.find(u"  Col   100 Row    31  *\r\n"), std::u16string::npos);
}

TEST_F(SmallCommandsTest, SermodeSetsWhatSttySees) {
  devices::PtySerial Port(Harness.Host());
  std::string Error;
  ASSERT_TRUE(Port.Open(0, &Error)) << Error;
  // sermode takes the shell's index of a handle, not the handle. The port is opened first, so that
  // its handle exists when HandleToIndex looks up the number below.
  ASSERT_EQ(HandleIndexListInit(), EFI_SUCCESS);
  char Number[16];
  // The index is written in hexadecimal without padding, as it is typed on the command line.
  // sermode prints it with at least two digits, which is why the expected text below puts a 0
  // before a one-digit index: A is shown as 0A.
  std::snprintf(Number, sizeof(Number), "%X", (unsigned)HandleToIndex(Port.Handle()));
  std::u16string Handle = Wide(Number);
  // stty is run anew at each call and asks the terminal side of the pair, so it reports what
  // reached the line and not what the port object remembers.
  auto Stty = [&] {
    return ::kest::test::RunCommand("stty -F " + Port.SlavePath() + " -a").Output;
  };
  const struct {
    const char16_t *Settings;
    // The leading space in " cstopb" matters: "-cstopb", the flag switched off, contains "cstopb"
    // too, and without the space both states would match.
    std::vector<std::string> Seen;
    const char *Shown;
  } Cases[] = {
      // A pseudo-terminal holds the speed and the stop bits; it carries its bytes as 8 bits
      // without parity, so those two are the port's mode alone.
      {u"9600 n 8 1", {"speed 9600 baud", " -cstopb"}, "9600, N, 8, 1"},
      {u"19200 e 7 2", {"speed 19200 baud", " cstopb"}, "19200, E, 7, 2"},
      {u"2400 O 6 1", {"speed 2400 baud", " -cstopb"}, "2400, O, 6, 1"},
      {u"4800 m 5 15", {"speed 4800 baud", " cstopb"}, "4800, M, 5, 1.5"},
  };
  for (const auto &Case : Cases) {
    SHELL_STATUS Status;
    EXPECT_EQ(Output(u"sermode " + Handle + u" " + Case.Settings, &Status),
              u"Mode set on handle " + std::u16string(Handle.size() < 2 ? u"0" : u"") + Handle +
                  u" successfully.\r\n")
        << Narrow(Case.Settings);
    EXPECT_EQ(Status, SHELL_SUCCESS);
    std::string Line = Stty();
    for (const std::string &Part : Case.Seen) {
      EXPECT_NE(Line.find(Part), std::string::npos) << Part << " in " << Line;
    }
    // With just the handle, sermode reads the mode back. Here 15 has become 1.5 and the parity
    // letter is upper case, whichever way it was typed.
    std::u16string Shown = Output(u"sermode " + Handle);
    EXPECT_NE(Shown.find(Wide(std::string("(") + Case.Shown + ")\r\n")), std::u16string::npos)
        << Narrow(Shown);
  }
  const struct {
    const char16_t *Settings;
    // The one argument that is wrong in its line, which the error has to quote. The other three
    // are valid, so a refusal can come from no other field.
    const char16_t *Word;
  } Refused[] = {{u"9600 x 8 1", u"x"},
                 {u"9600 n 4 1", u"4"},
                 {u"9600 n 9 1", u"9"},
                 {u"9600 n 8 3", u"3"},
                 {u"9600 nn 8 1", u"nn"}};
  // The port still has the last accepted mode, 4800 baud. The refused lines ask for 9600, so a
  // command that applied the speed before it checked the other fields would change this text.
  std::string Before = Stty();
  for (const auto &Case : Refused) {
    SHELL_STATUS Status;
    EXPECT_EQ(Output(u"sermode " + Handle + u" " + Case.Settings, &Status),
              u"sermode: Invalid argument - '" + std::u16string(Case.Word) + u"'\r\n");
    EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  }
  EXPECT_EQ(Stty(), Before);
  // A rate the line cannot take is the device's refusal.
  SHELL_STATUS Status;
  // 12345 is a well-formed number, so it passes the argument check and the status comes from the
  // attempt to set it.
  Output(u"sermode " + Handle + u" 12345 n 8 1", &Status);
  EXPECT_EQ(Status, SHELL_UNSUPPORTED);
  EXPECT_EQ(Output(u"sermode 1 9600 n", &Status), u"sermode: Too few arguments.\r\n");
}

TEST_F(SmallCommandsTest, DblkDumpsTheBlocksOfTheImage) {
  fs::path Image = Harness.HostPath("disk.img");
  std::string Bytes(64 * 512, '\0');
  // Multiplying by 7 alone repeats after 256 bytes, so all blocks would look alike. Adding the
  // block number makes them differ at each offset: block 2 starts with 02, block 3 with 03. A dump
  // of the wrong block therefore cannot pass.
  for (size_t Index = 0; Index < Bytes.size(); Index++)
    Bytes[Index] = char(Index * 7 + Index / 512);
  WriteHostFile(Image, Bytes);
  std::string Error;
  ASSERT_NE(Harness.Storage().AddDisk(Image, &Error), nullptr) << Error;
  // The command names the disk by a mapping, and blk0: has to be made for the new disk before dblk
  // can find it.
  ASSERT_EQ(Harness.Remap(), EFI_SUCCESS);
  ::kest::test::CommandRun Peer =
      ::kest::test::RunCommand("xxd -s 1024 -l 1024 -u -g 1 -c 16 " + Quoted(Image));
  ASSERT_EQ(Peer.ExitCode, 0);
  SHELL_STATUS Status;
  // The arguments are the first block and the count, both read as hexadecimal. Blocks 2 and 3 are
  // bytes 1024 to 2047 of the image, the range xxd was given, and 2 * 512 is the 0x400 in the
  // heading.
  std::string Ours = Narrow(Output(u"dblk blk0: 2 2", &Status));
  EXPECT_EQ(Status, SHELL_SUCCESS) << Ours;
  EXPECT_NE(Ours.find("LBA 0000000000000002 Size 00000400 bytes BlkIo "), std::string::npos)
      << Ours;
  // Each xxd row's bytes are our row's, offsets counted from the dump's start.
  std::istringstream Rows(Peer.Output);
  std::string Row;
  size_t Offset = 0;
  while (std::getline(Rows, Row)) {
    // An xxd row starts with eight offset digits, a colon and a space, so the bytes begin at
    // column 10. Sixteen of them take 16 * 3 - 1 = 47 characters, and the text column after them
    // is left out.
    std::string Hex = Row.substr(10, 16 * 3 - 1);
    // dblk puts a dash between the eighth and ninth byte where xxd has a space. Eight bytes take
    // 23 characters, so the space to replace is at index 23.
    std::string Ours8 = Hex.substr(0, 23) + "-" + Hex.substr(24);
    char Start[16];
    std::snprintf(Start, sizeof(Start), "  %08zX: ", Offset);
    EXPECT_NE(Ours.find(Start + Ours8), std::string::npos) << Start << Ours8;
    Offset += 16;
  }
  // 64 rows of 16 bytes were compared. Without this check, empty output from xxd would let the
  // loop pass without comparing anything.
  EXPECT_EQ(Offset, 1024u);
  // More than 0x10 blocks are cut to 0x10; none is refused.
  EXPECT_NE(Narrow(Output(u"dblk blk0: 0 20")).find("Size 00002000 bytes"), std::string::npos);
  EXPECT_EQ(Output(u"dblk blk0: 0 0", &Status), u"dblk: Invalid argument - '0'\r\n");
  EXPECT_EQ(Status, SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Output(u"dblk nomap: 0 1", &Status), u"dblk: Invalid argument - 'nomap:'\r\n");
  EXPECT_EQ(Output(u"dblk", &Status), u"dblk: Too few arguments.\r\n");
  // Past the last block the read fails.
  EXPECT_EQ(Output(u"dblk blk0: 40 1", &Status), u"dblk: Read file error - 'BlockIo'\r\n");
  // Block 0x40 is 64, one past the last block 63. The arguments are well formed, so the status is
  // that of the failed read and not the invalid parameter of the cases above.
  EXPECT_EQ(Status, SHELL_DEVICE_ERROR);
}

TEST_F(SmallCommandsTest, LoadpciromWalksTheImagesOfAFile) {
  const struct {
    const char *Name;
    // RomImage with length 1 gives exactly 512 bytes, so what is appended starts at 0x200, where
    // the walk looks for the next header. There the 'z' bytes have no ROM signature, which makes
    // Image 1 corrupt. Images are numbered from 0.
    std::string Rom;
    const char16_t *Says;
  } Cases[] = {
      // A length of 0 would find the same image forever.
      {"zero length", RomImage(0, 0, false, ""), u"Image 'rom.bin' load result: Not Found\r\n"},
      {"no EFI image", RomImage(0, 1, true, ""), u"Image 'rom.bin' load result: Not Found\r\n"},
      {"corrupt second image", RomImage(0, 1, false, "") + std::string(600, 'z'),
       u"loadpcirom: File 'rom.bin' Image 1 is corrupt.\r\n"
       u"Image 'rom.bin' load result: Not Found\r\n"},
      // The second image is an EFI driver that is no loadable image.
      {"an EFI image after another", RomImage(0, 1, false, "") + RomImage(3, 2, true, "MZ junk"),
       u"loadpcirom: File 'rom.bin' Image 1 unable to load.\r\n"
       u"Image 'rom.bin' load result: Not Found\r\n"},
  };
  for (const auto &Case : Cases) {
    WriteHostFile(Harness.HostPath("rom.bin"), Case.Rom);
    SHELL_STATUS Status;
    EXPECT_EQ(Output(u"loadpcirom -nc rom.bin", &Status), Case.Says) << Case.Name;
    // The command succeeds although no image was loaded: the outcome of the load is only in the
    // text.
    EXPECT_EQ(Status, SHELL_SUCCESS) << Case.Name;
  }
  SHELL_STATUS Status;
  // A pattern that matches no file is reported as a file that cannot be opened, with a status of
  // its own.
  EXPECT_EQ(Output(u"loadpcirom -nc none*.rom", &Status),
            u"loadpcirom: Cannot open file - 'none*.rom'\r\n");
  EXPECT_EQ(Status, SHELL_ACCESS_DENIED);
  EXPECT_EQ(Output(u"loadpcirom", &Status), u"loadpcirom: Too few arguments.\r\n");
}

}  // namespace
}  // namespace kest::shell::test
