// `kest pei --machine --wake-from-s3`: the platform module takes the S3 path and the DXE loader
// resumes through SleepResumeModule, which stops at the lock boxes no previous boot saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/CommandRun.h"

namespace {

kest::test::CommandRun KestPei(const std::string &Arguments) {
  return kest::test::RunCommand(std::string(KEST_PROGRAM) + " pei " + Arguments + " 2>&1");
}

void ExpectInOrder(const std::string &Output, const std::vector<std::string> &Lines) {
  size_t At = 0;
  for (const std::string &Line : Lines) {
    size_t Found = Output.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "missing, or out of order: " << Line << "\n" << Output;
    At = Found + Line.size();
  }
}

TEST(KestPeiS3, AWakeFromS3ResumesThroughTheModule) {
  kest::test::CommandRun Run = KestPei("--machine q35 --memory 512M --wake-from-s3");
  EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
  // The PEI memory is the S3 reserve below the top of RAM: 0x80000 and 0x8000 per processor.
  ExpectInOrder(Run.Output, {"S3 support was detected on QEMU",
                             "PeiInstallPeiMemory MemoryBegin 0x1FF78000, MemoryLength 0x88000",
                             "Loading PEIM 3A7F5C21-9D4E-4B8A-A6C3-52E1D07B9F14",
                             "Install PPI: 6D582DBC-DB85-4514-8FCC-5ADF6227B147", "DXE IPL Entry",
                             "Enter S3 PEIM", "ASSERT_EFI_ERROR (Status = Not Found)",
                             "s3-resume/SleepResume.cpp(", "): !EFI_ERROR (Status)",
                             "--- the PEI phase stopped in a failed assertion ---"});
  EXPECT_EQ(Run.Output.find("--- DXE loader reached ---"), std::string::npos);
}

// The S3 reserve lies at the top of RAM below 4 GB, where a sanitizer build cannot back it: the
// run ends in one line, or (backed) at the missing lock box, and never in a crash report.
TEST(KestPeiS3, RamThisProcessCannotBackIsAMachineFault) {
  kest::test::CommandRun Run = KestPei("--machine pc --memory 2G --wake-from-s3");
  if (Run.ExitCode == 125) {
    EXPECT_NE(Run.Output.find("machine fault: the firmware touched RAM at 0x7"), std::string::npos)
        << Run.Output;
  } else {
    EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
    EXPECT_NE(Run.Output.find("Enter S3 PEIM"), std::string::npos) << Run.Output;
  }
  EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
}

TEST(KestPeiS3, ANormalBootOnlyInstallsThePpi) {
  kest::test::CommandRun Run = KestPei("--machine q35 --memory 512M");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  ExpectInOrder(Run.Output, {"Loading PEIM 3A7F5C21-9D4E-4B8A-A6C3-52E1D07B9F14",
                             "Install PPI: 6D582DBC-DB85-4514-8FCC-5ADF6227B147",
                             "--- DXE loader reached ---"});
  EXPECT_EQ(Run.Output.find("Enter S3 PEIM"), std::string::npos);
}

}  // namespace
