// The compressor's stream decoded by lhasa as -lh5- and by the platform's decompress protocol,
// its size contract, and eficompress/efidecompress on files: round trips, empty and
// multi-block inputs, and what is left on the volume when they fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/devices/Decompress.h"
#include "shell/UefiShellDebug1CommandsLib/Compress.h"
#include "tests/shell/UefiShellDebug1CommandsLib/CompressionData.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"
#include "tests/system/CommandRun.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

// Runs CompressBuffer on vectors and files and checks the result by turning it back into the
// source bytes. Compress makes two calls: the first passes a null destination and a size of 0 to
// learn the length, the second fills a buffer of just that length and must report the same size.
// Decode takes the two lengths from the first eight bytes and hands the rest to the platform's
// decoder. The Compressor tests use these helpers directly, while the CompressCommandsTest ones
// send command lines through Output and compare text, status and files on the harness's volume.
std::vector<uint8_t> Compress(const std::vector<uint8_t> &Source) {
  UINT32 Size = 0;
  EXPECT_EQ(CompressBuffer(Source.data(), (UINT32)Source.size(), nullptr, &Size),
            EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Out(Size);
  EXPECT_EQ(CompressBuffer(Source.data(), (UINT32)Source.size(), Out.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, Out.size());
  return Out;
}

// Compressed must hold at least the eight header bytes, as they are copied out unchecked. The
// output is sized from the header alone and is returned even when decoding fails, so its bytes
// mean something only once Status is known to be EFI_SUCCESS.
std::vector<uint8_t> Decode(const std::vector<uint8_t> &Compressed, EFI_STATUS *Status) {
  uint32_t Packed = 0, Original = 0;
  std::memcpy(&Packed, Compressed.data(), 4);
  std::memcpy(&Original, Compressed.data() + 4, 4);
  std::vector<uint8_t> Out(Original);
  *Status = devices::DecodeUefiCompressed(Compressed.data() + 8, Packed, Out.data(), Out.size());
  return Out;
}

// The compressor takes its memory from the platform's pool.
class Compressor : public testing::Test {
 protected:
  ShellHarness Harness{0};
};

TEST_F(Compressor, EmptyInputIsSixteenBytes) {
  std::vector<uint8_t> Out = Compress({});
  // The header gives a packed size of 8 and an original size of 0, both little-endian. Eight zero
  // bytes of stream follow, which makes 8 + 8 = 16.
  EXPECT_EQ(Out, (std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EFI_STATUS Status;
  EXPECT_TRUE(Decode(Out, &Status).empty());
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(Compressor, ADestinationOneByteShortIsTooSmallWithTheSameNeed) {
  std::vector<uint8_t> Source = Mixed(20000, 1);
  std::vector<uint8_t> Whole = Compress(Source);
  // The buffer is 16 bytes longer than the full result although the call is told one byte less, so
  // a write past the stated end lands in owned memory and shows up as a changed 0xEE.
  std::vector<uint8_t> Short(Whole.size() + 16, 0xEE);
  UINT32 Size = (UINT32)Whole.size() - 1;
  EXPECT_EQ(CompressBuffer(Source.data(), (UINT32)Source.size(), Short.data(), &Size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Whole.size());
  // Nothing is written at or past the end given, and what fits is the start of the result.
  for (size_t Index = Whole.size() - 1; Index < Short.size(); Index++) {
    EXPECT_EQ(Short[Index], 0xEE) << Index;
  }
  // The comparison starts after the eight header bytes, so it asks nothing of the sizes that a
  // failed call leaves there.
  EXPECT_TRUE(std::equal(Whole.begin() + 8, Whole.end() - 1, Short.begin() + 8));
}

TEST_F(Compressor, RoundTripsThroughTheDecoder) {
  const struct {
    const char *Name;
    std::vector<uint8_t> Data;
  } Cases[] = {
      {"one byte", {0x42}},
      {"two bytes", {1, 2}},
      {"a run of one byte", std::vector<uint8_t>(5000, 0x7A)},
      {"just past the window", Mixed(8192 + 300, 2)},
      {"several blocks", Mixed(300000, 3)},
      {"noise",
       [] {
         std::mt19937 Random(4);
         std::vector<uint8_t> Noise(70000);
         for (auto &Byte : Noise) Byte = uint8_t(Random());
         return Noise;
       }()},
  };
  for (const auto &Case : Cases) {
    std::vector<uint8_t> Out = Compress(Case.Data);
    EFI_STATUS Status;
    EXPECT_EQ(Decode(Out, &Status), Case.Data) << Case.Name;
    EXPECT_EQ(Status, EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(Out.back(), 0) << Case.Name;
  }
}

TEST_F(Compressor, DecoderRefusesDamagedStreams) {
  std::vector<uint8_t> Good = Compress(Mixed(30000, 5));
  std::mt19937 Random(6);
  int Refused = 0;
  for (int Round = 0; Round < 200; Round++) {
    std::vector<uint8_t> Bad = Good;
    // The index runs from 8 to the last byte but one, so the header's sizes stay true and Decode
    // still allocates and reads the right lengths. The XOR value is 1 to 255, never 0, so the byte
    // really changes.
    Bad[8 + Random() % (Bad.size() - 9)] ^= uint8_t(1 + Random() % 255);
    EFI_STATUS Status;
    Decode(Bad, &Status);  // under the sanitizers: no read or write out of bounds
    Refused += Status == EFI_INVALID_PARAMETER;
  }
  // A changed byte can still give a valid stream with other contents, so not every round has to be
  // refused.
  EXPECT_GT(Refused, 0);
  // A stream cut short ends with an error, not with made-up bytes past its end.
  std::vector<uint8_t> Cut(Good.begin(), Good.begin() + Good.size() / 2);
  // The packed size has to shrink with the vector, or the decoder would be told to read beyond it.
  // A stream of 10000 bytes is cut to 5000 and its header then says 4992.
  uint32_t Packed = (uint32_t)Cut.size() - 8;
  std::memcpy(Cut.data(), &Packed, 4);
  EFI_STATUS Status;
  Decode(Cut, &Status);
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

// The blocks are -lh5- blocks: lhasa decodes the stream inside an LHA header.
TEST_F(Compressor, LhasaDecodesTheStream) {
  ASSERT_EQ(::kest::test::RunCommand("command -v lha >/dev/null 2>&1").ExitCode, 0)
      << "lhasa is missing (scripts/setup installs it)";
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  fs::path Folder = fs::temp_directory_path() / ("kest-lh5-" + std::to_string(getpid()));
  fs::create_directories(Folder);
  for (unsigned Seed : {7u, 8u}) {
    std::vector<uint8_t> Data = Mixed(Seed == 7 ? 150000 : 9000, Seed);
    // LhaArchive drops the eight-byte header and stores the CRC of the plain data, so the archive
    // carries its own check on what lhasa decodes.
    std::vector<uint8_t> Archive = LhaArchive(Compress(Data), Data);
    fs::path File = Folder / "data.lzh";
    WriteHostFile(File, std::string(Archive.begin(), Archive.end()));
    ::kest::test::CommandRun Result =
        ::kest::test::RunCommand("lha pq '" + File.string() + "' 2>&1");
    EXPECT_EQ(Result.ExitCode, 0) << Result.Output.substr(0, 200);
    EXPECT_TRUE(Result.Output == std::string(Data.begin(), Data.end())) << "seed " << Seed;
  }
  fs::remove_all(Folder);
}

class CompressCommandsTest : public Debug1Test {
 protected:
  // The base class is built first, so Harness exists when its host is taken here. Members are
  // destroyed before the base, so the protocol's device also goes before the harness does.
  CompressCommandsTest() : Decompress(Harness.Host()) {
    EXPECT_EQ(Decompress.Install(), EFI_SUCCESS);
  }
  devices::Decompress Decompress;
};

TEST_F(CompressCommandsTest, FilesRoundTripByteForByte) {
  std::vector<uint8_t> Data = Mixed(200000, 9);
  const struct {
    const char *Name;
    std::string Bytes;
  } Cases[] = {
      {"mixed.bin", std::string(Data.begin(), Data.end())},
      {"empty.bin", ""},
      {"short.txt", "hello"},
  };
  for (const auto &Case : Cases) {
    WriteHostFile(Harness.HostPath(Case.Name), Case.Bytes);
    std::u16string Name = Wide(Case.Name);
    SHELL_STATUS Status;
    // Each case writes to the same packed.z, so the small results of the later cases replace the
    // longer one left by mixed.bin.
    EXPECT_EQ(Output(u"eficompress " + Name + u" packed.z", &Status), u"") << Case.Name;
    EXPECT_EQ(Status, SHELL_SUCCESS) << Case.Name;
    // A longer old output keeps none of its tail.
    WriteHostFile(Harness.HostPath("back.bin"), std::string(300000, 'x'));
    EXPECT_EQ(Output(u"efidecompress packed.z back.bin", &Status), u"") << Case.Name;
    EXPECT_EQ(Status, SHELL_SUCCESS) << Case.Name;
    EXPECT_TRUE(ReadHostFile(Harness.HostPath("back.bin")) == Case.Bytes) << Case.Name;
  }
}

TEST_F(CompressCommandsTest, FailuresSayWhyAndLeaveNoOutput) {
  fs::create_directory(Harness.HostPath("folder"));
  WriteHostFile(Harness.HostPath("plain.txt"), "not compressed at all");
  const struct {
    const char16_t *Line;
    const char16_t *Says;
    SHELL_STATUS Status;
  } Cases[] = {
      {u"eficompress missing.bin out.z", u"eficompress: File not found - 'missing.bin'\r\n",
       SHELL_NOT_FOUND},
      {u"eficompress folder out.z", u"eficompress: Directories are not permitted - 'folder'\r\n",
       SHELL_INVALID_PARAMETER},
      {u"eficompress plain.txt folder",
       u"eficompress: Directories are not permitted - 'folder'\r\n", SHELL_INVALID_PARAMETER},
      {u"eficompress plain.txt", u"eficompress: Too few arguments.\r\n", SHELL_INVALID_PARAMETER},
      {u"efidecompress a b c", u"efidecompress: Too many arguments.\r\n", SHELL_INVALID_PARAMETER},
      {u"efidecompress plain.txt out.bin",
       u"The file does not appear to be a compressed file.  Cannot continue. \"plain.txt\"\r\n",
       SHELL_NOT_FOUND},
      {u"efidecompress missing.z out.bin", u"efidecompress: File not found - 'missing.z'\r\n",
       SHELL_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    SHELL_STATUS Status;
    EXPECT_EQ(Output(Case.Line, &Status), Case.Says) << Narrow(Case.Line);
    EXPECT_EQ(Status, Case.Status) << Narrow(Case.Line);
    // Both names are checked after each line, whichever command ran, since no case may create
    // either file.
    EXPECT_FALSE(fs::exists(Harness.HostPath("out.z"))) << Narrow(Case.Line);
    EXPECT_FALSE(fs::exists(Harness.HostPath("out.bin"))) << Narrow(Case.Line);
  }
  // A damaged stream is reported and leaves the old output as it was.
  std::vector<uint8_t> Good = Compress(Mixed(40000, 10));
  Good[Good.size() / 2] ^= 0xFF;
  Good[Good.size() / 3] ^= 0xFF;
  WriteHostFile(Harness.HostPath("bad.z"), std::string(Good.begin(), Good.end()));
  WriteHostFile(Harness.HostPath("keep.bin"), "keep");
  SHELL_STATUS Status;
  std::u16string Said = Output(u"efidecompress bad.z keep.bin", &Status);
  // Two flipped bytes do not guarantee a stream that fails to decode, so the message, the status
  // and the untouched file are required only when the command reports failure.
  if (Status != SHELL_SUCCESS) {
    EXPECT_EQ(Said, u"Unable to decompress: Invalid Parameter.\r\n");
    EXPECT_EQ(Status, SHELL_DEVICE_ERROR);
    EXPECT_EQ(ReadHostFile(Harness.HostPath("keep.bin")), "keep");
  }
}

}  // namespace
}  // namespace kest::shell::test
