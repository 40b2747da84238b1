// The configuration database across both phases as kest runs them: `kest pei` saves the HOB
// list that reaches the DXE loader, and kest starts ConfigDatabaseDriver over it before an image
// that reads tokens.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

using kest::test::RunCommand;

std::string Kest() { return std::string(KEST_PROGRAM); }

TEST(KestPcd, AnImageReadsTokensOfBothPhasesOverThePeiHobList) {
  std::string Hobs = testing::TempDir() + "kest-pcd-hobs";
  auto Pei = RunCommand(Kest() + " pei --hob-list " + Hobs + " > /dev/null 2>&1");
  ASSERT_EQ(Pei.ExitCode, 0);
  auto Run = RunCommand(Kest() + " --hob-list " + Hobs + " " + KEST_PCD_TEST_IMAGE + " 2>&1");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  std::erase(Run.Output, '\r');
  for (const char *Line : {"PcdTestImage: token 10 = 64, token 18 = 0x800000000\n",
                           "PcdTestImage: token 29 = 800, token 30 = 600\n",
                           "PcdTestImage: token 26 = en-US (6 bytes)\n",
                           "PcdTestImage: token 36 = 5\n",
                           "PcdTestImage: set token 34: Success, now 1024\n"}) {
    EXPECT_NE(Run.Output.find(Line), std::string::npos) << Line << Run.Output;
  }
  std::remove(Hobs.c_str());
}

TEST(KestPcd, ABadHobListIsOneLineWithItsReason) {
  std::string Short = testing::TempDir() + "kest-pcd-short";
  ASSERT_EQ(std::system(("printf 'abc' > " + Short).c_str()), 0);
  struct {
    std::string File;
    std::string Reason;
  } Cases[] = {{"/", "kest: cannot read the HOB list /: "},
               {Short, "kest: " + Short + ": the HOB list has no end\n"},
               {"/nonexistent-hobs", "kest: cannot read the HOB list /nonexistent-hobs"}};
  for (const auto &One : Cases) {
    auto Run = RunCommand(Kest() + " --hob-list " + One.File + " " + KEST_PCD_TEST_IMAGE + " 2>&1");
    EXPECT_EQ(Run.ExitCode, 125) << One.File;
    EXPECT_EQ(Run.Output.rfind(One.Reason, 0), 0u) << Run.Output;
    EXPECT_EQ(std::count(Run.Output.begin(), Run.Output.end(), '\n'), 1) << Run.Output;
  }
  std::remove(Short.c_str());
}

}  // namespace
