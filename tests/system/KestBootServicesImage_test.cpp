// kest as a person runs it: on the boot services test image, with and without a variable file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

using KestRun = kest::test::CommandRun;

// Standard output and standard error together.
KestRun Kest(const std::string &Arguments) {
  return kest::test::RunCommand(std::string(KEST_PROGRAM) + " " + Arguments + " 2>&1");
}

TEST(Kest, HelpSaysWhatItDoes) {
  KestRun Help = Kest("--help");
  EXPECT_EQ(Help.ExitCode, 0);
  EXPECT_NE(Help.Output.find(
                "Usage: kest [--variables FILE] [--virtual-clock] [--time WHEN] [--volume DIR]... "
                "[--disk FILE]... [--net tap:NAME|user]... [--driver FILE]... [--pci host] "
                "[--smbios FILE] [--hob-list FILE] IMAGE\n"),
            std::string::npos);
  EXPECT_NE(Help.Output.find("Runs one UEFI image on the host platform"), std::string::npos);
}

TEST(Kest, RunsTheImageAndEndsWithItsStatus) {
  // Each clock word carries its own trailing space because the image path is appended directly;
  // the empty one runs the image with no option.
  for (const char *Clock : {"", "--virtual-clock "}) {
    KestRun Image = Kest(std::string(Clock) + KEST_BOOT_SERVICES_TEST_IMAGE);
    EXPECT_EQ(Image.ExitCode, 0) << Clock << Image.Output;
    // An exact match on both streams, so one extra line on standard error fails the test too; the
    // image ends its line with \r\n.
    EXPECT_EQ(Image.Output, "KestBootServicesTestImage: run 1, start 1, status Success\r\n")
        << Clock;
  }
}

TEST(Kest, KeepsNonVolatileVariablesInTheFileItIsGiven) {
  auto File = std::filesystem::temp_directory_path() /
              ("kest-system-variables-" + std::to_string(getpid()));
  // A pid can come round again, and a file left under the same name would start the count above 1.
  std::filesystem::remove(File);
  // The file is kept from the first pass to the second: "run 2" needs the count stored in it,
  // while start stays 1 in both.
  for (int Expected = 1; Expected <= 2; Expected++) {
    KestRun Image = Kest("--variables " + File.string() + " " + KEST_BOOT_SERVICES_TEST_IMAGE);
    EXPECT_EQ(Image.ExitCode, 0) << Image.Output;
    EXPECT_NE(Image.Output.find("run " + std::to_string(Expected) + ", start 1, status Success"),
              std::string::npos)
        << Image.Output;
  }
  std::filesystem::remove(File);
}

}  // namespace
