// A FAT partition of a --disk image through `kest shell`: mapped as a file system, written by
// mkdir, cp (a file grown past its cluster chain too) and rm, then checked by fsck.fat and read
// back by mtools byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::RunCommand;

constexpr int kStart = 2048;     // the partition's first sector
constexpr int kSectors = 32768;  // 16 MiB

class KestShellFat : public testing::Test {
 protected:
  KestShellFat() { fs::create_directories(Host); }
  ~KestShellFat() override { fs::remove_all(Directory); }

  void Put(const fs::path &Path, const std::string &Bytes) {
    std::ofstream(Path, std::ios::binary) << Bytes;
  }
  std::string Read(const fs::path &Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
  }
  // Runs a tool; a failure shows its output.
  std::string Tool(const std::string &Command) {
    auto Run =
        RunCommand("PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1");
    EXPECT_EQ(Run.ExitCode, 0) << Command << "\n" << Run.Output;
    return Run.Output;
  }
  std::string Partition() { return Image.string() + "@@" + std::to_string(kStart * 512); }
  std::string Mtype(const std::string &Name) {
    fs::path Out = Directory / "out.bin";
    fs::remove(Out);
    Tool("mcopy -n -i " + Partition() + " \"::" + Name + "\" " + Out.string());
    return Read(Out);
  }
  static std::string Pattern(size_t Size, unsigned Seed) {
    std::string Bytes(Size, '\0');
    for (char &Byte : Bytes) {
      Seed = Seed * 1103515245u + 12345u;
      Byte = static_cast<char>(Seed >> 16);
    }
    return Bytes;
  }

  fs::path Directory = fs::temp_directory_path() / ("kest-fat-system-" + std::to_string(getpid()));
  fs::path Host = Directory / "host";
  fs::path Image = Directory / "disk.img";
};

TEST_F(KestShellFat, ShellWritesAFatPartitionThatFsckAndMtoolsAccept) {
  std::ofstream(Image, std::ios::binary).close();
  fs::resize_file(Image, (kStart + kSectors + 2048) * 512LL);
  Tool("sgdisk -o -n 1:" + std::to_string(kStart) + ":+" + std::to_string(kSectors / 2048) +
       "M -t 1:ef00 " + Image.string());
  Tool("mkfs.fat -F 16 -s 1 --offset " + std::to_string(kStart) + " -n KESTDISK " + Image.string() +
       " " + std::to_string(kSectors / 2));  // in KiB
  Put(Directory / "small.txt", "small\n");
  Tool("mcopy -i " + Partition() + " " + (Directory / "small.txt").string() + " ::small.txt");
  Tool("mcopy -i " + Partition() + " " + (Directory / "small.txt").string() + " ::OLD.TXT");
  const std::string Copied = Pattern(300000, 1);
  const std::string Grown = Pattern(100000, 2);
  Put(Host / "copied.bin", Copied);
  Put(Host / "grown.bin", Grown);
  Put(Directory / "keys",
      "map -r\n"
      "fs1:\n"
      "mkdir \"Made Here\"\n"
      "cp fs0:\\copied.bin \"Made Here\\A copied file.bin\"\n"
      "cp fs0:\\grown.bin small.txt\n"
      "y\n"
      "rm OLD.TXT\n"
      "ls\n");
  auto Run =
      RunCommand(std::string(KEST_PROGRAM) + " shell --volume " + Host.string() + " --disk " +
                 Image.string() + " -- -nostartup < " + (Directory / "keys").string() + " 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("FS1:"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("HD(1,GPT,"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("Made Here"), std::string::npos) << Run.Output;

  // fsck.fat reads a volume from a file's start: the partition is cut out for it.
  fs::path Cut = Directory / "partition.img";
  Tool("dd status=none if=" + Image.string() + " of=" + Cut.string() +
       " bs=512 skip=" + std::to_string(kStart) + " count=" + std::to_string(kSectors));
  Tool("fsck.fat -n " + Cut.string());
  std::string Listing = Tool("mdir -/ -b -i " + Partition() + " ::");
  EXPECT_NE(Listing.find("::/Made Here/A copied file.bin"), std::string::npos) << Listing;
  EXPECT_EQ(Listing.find("OLD.TXT"), std::string::npos) << Listing;
  // Compared without printing: a difference in 300000 bytes would bury the screen.
  EXPECT_TRUE(Mtype("Made Here/A copied file.bin") == Copied) << Run.Output;
  EXPECT_TRUE(Mtype("small.txt") == Grown) << Run.Output;
}

}  // namespace
