// `kest pei` as a person runs it: the boot volume that kest-fvbuild made of the foundation and
// the host stage's test PEIMs, dispatched to the DXE-loader stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/CommandRun.h"

namespace {

using KestRun = kest::test::CommandRun;

// Standard output only: the log and the HOB list.
KestRun KestPei(const std::string &Arguments) {
  return kest::test::RunCommand(std::string(KEST_PROGRAM) + " pei " + Arguments + " 2>/dev/null");
}

std::string Arguments() { return std::string("--core ") + KEST_PEI_CORE + " " + KEST_PEI_VOLUME; }

// The lines in the order they must come, each found after the one before.
void ExpectInOrder(const std::string &Output, const std::vector<std::string> &Lines) {
  size_t At = 0;
  for (const std::string &Line : Lines) {
    size_t Found = Output.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "missing, or out of order: " << Line << "\n" << Output;
    At = Found + Line.size();
  }
}

TEST(KestPei, DispatchesTheVolumeToTheDxeLoader) {
  KestRun Run = KestPei(Arguments());
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  ExpectInOrder(
      Run.Output,
      {
          "--- debug log ---",
          "The 0th FV start address is",
          "DiscoverPeimsAndOrderWithApriori(): Found 0x7 PEI FFS files in the 0th FV",
          // The a-priori file puts the notify PEIM first; the consumer waits for the producer.
          "Loading PEIM 7E5A0001-4B1D-4C6E-8F10-2A6B9C315D01",
          "TestNotifyPeim: registering for permanent memory",
          "Loading PEIM 7E5A0003-4B1D-4C6E-8F10-2A6B9C315D03",
          "TestMemoryPeim: installing 0x4000000 bytes at",
          "Old Stack size 65536, New stack size 131072",
          // The copy of the foundation in permanent memory takes over.
          "Loading PEIM 52C05B14-0B98-496C-BC3B-04B50211D680",
          "Reinstall PPI: 8C8CE578-8A3D-4F1C-9935-896185C32DD3",
          "Install PPI: F894643D-C449-42D1-8EA8-85BDD8C65BDE",
          "TestNotifyPeim: permanent memory installed",
          "TestMemoryPeim: second run, from permanent memory",
          "TestProducerPeim: installing its PPI",
          "TestConsumerPeim: the producer's PPI is there",
          "DXE IPL Entry",
          "--- DXE loader reached ---",
          "HOB list at",
          "end of list",
      });
  EXPECT_EQ(Run.Output.find("ASSERT"), std::string::npos) << Run.Output;
}

TEST(KestPei, HandsOverHobsThatDescribePermanentMemory) {
  KestRun Run = KestPei(Arguments());
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  std::smatch HandOff, Stack;
  ASSERT_TRUE(std::regex_search(
      Run.Output, HandOff,
      std::regex(R"(0x0001 len 0x0038 hand-off: boot mode 0, memory (0x[0-9a-f]+)-(0x[0-9a-f]+))")))
      << Run.Output;
  // The stack HOB names the bottom of permanent memory: 128 KB of it.
  ASSERT_TRUE(std::regex_search(
      Run.Output, Stack,
      std::regex(
          R"(memory allocation: 4ED4BF27-4092-42E9-807D-527B1D00C9BD (0x[0-9a-f]+) length 0x20000 type 4)")))
      << Run.Output;
  EXPECT_EQ(Stack[1], HandOff[1]);
  EXPECT_EQ(std::stoull(HandOff[2], nullptr, 16) - std::stoull(HandOff[1], nullptr, 16),
            0x4000000u);
  // The notify PEIM's HOB, built after memory arrived, is in the list.
  EXPECT_NE(Run.Output.find("GUID extension: 6B1E2A4D-3C8F-4E21-9A07-55D12B8E4013, 8 data bytes"),
            std::string::npos);
  // Each PEIM loaded after memory, and the copy of the foundation, has its code pages.
  const std::regex CodeAllocation(
      R"(memory allocation: 0{8}-0{4}-0{4}-0{4}-0{12} 0x[0-9a-f]+ length 0x[0-9a-f]+ type 3)");
  auto CodePages =
      std::distance(std::sregex_iterator(Run.Output.begin(), Run.Output.end(), CodeAllocation),
                    std::sregex_iterator());
  EXPECT_GE(CodePages, 4);
}

TEST(KestPei, StatusCodeModulesLeaveTheirHobs) {
  KestRun Run = KestPei(Arguments());
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  ExpectInOrder(Run.Output,
                {
                    "Loading PEIM 4E3C1A60-2F8B-4D7E-9A51-6C0D3B82E417",  // the router
                    "Install PPI: 0065D394-9951-4144-82A3-0AFC8579C251",
                    "Loading PEIM 4E3C1A62-2F8B-4D7E-9A51-6C0D3B82E417",  // the sink, once the
                                                                          // router is there
                    "--- DXE loader reached ---",
                    "GUID extension: E701458C-4900-4CA5-B772-3D37949F7927, 520 data bytes",
                    "GUID extension: 060CC026-4C0D-4DDA-8F41-595FEF00A502, 1032 data bytes",
                });
}

// A volume file cut short: the foundation refuses it by the size the stage handed over,
// rather than walk past the end of the mapped file.
TEST(KestPei, ATruncatedVolumeIsRefusedByItsHandedOverSize) {
  // A name of this process's own: other builds' tests run beside this one.
  std::string Truncated =
      testing::TempDir() + "kest-pei-truncated-" + std::to_string(getpid()) + ".fv";
  ASSERT_EQ(
      std::system(("head -c 40000 " + std::string(KEST_PEI_VOLUME) + " > " + Truncated).c_str()),
      0);
  KestRun Run = KestPei(std::string("--core ") + KEST_PEI_CORE + " " + Truncated);
  EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
  ExpectInOrder(Run.Output, {"is not a valid volume within the 0x9C40 bytes handed over",
                             "--- the PEI phase stopped in a failed assertion ---"});
  std::remove(Truncated.c_str());
}

TEST(KestPei, TheConfigurationDatabaseReachesTheDxeLoaderTwice) {
  KestRun Run = KestPei(Arguments());
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  // The live database first, the callback rows, then the all-SKU copy made at the end of PEI.
  std::regex Live(R"(GUID extension: EA296D92-0B69-423C-8C28-33B4E0A91268, (\d+) data bytes)");
  auto First = std::sregex_iterator(Run.Output.begin(), Run.Output.end(), Live);
  ASSERT_EQ(std::distance(First, std::sregex_iterator()), 2) << Run.Output;
  ExpectInOrder(
      Run.Output,
      {
          "Loading PEIM 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50",
          "Install PPI: 06E81C58-4AD7-44BC-8390-F10265F72480",
          "Install PPI: 01F34D25-4DE2-23AD-3FF3-36353FF323F1",
          "Install PPI: 4D8B155B-C059-4C8F-8926-06FD4331DB8A",
          "Install PPI: A60C6B59-E459-425D-9C69-0BCC9CB27D81",
          "--- DXE loader reached ---",
          "GUID extension: EA296D92-0B69-423C-8C28-33B4E0A91268",
          "GUID extension: 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50, 1344 data bytes",  // 21 rows of 8
          "GUID extension: EA296D92-0B69-423C-8C28-33B4E0A91268",
      });
  EXPECT_EQ(Run.Output.find("ASSERT"), std::string::npos);
}

// A PEIM that kest has no native module for: its loaded PE32+ code cannot run inside kest, so
// the run ends there with the log so far and the one line that says why.
TEST(KestPei, APeimWithoutANativeModuleEndsTheRun) {
  std::string Folder = testing::TempDir() + "kest-pei-unknown-peim-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p " + Folder).c_str()), 0);
  std::FILE *Manifest = std::fopen((Folder + "/volume.manifest").c_str(), "w");
  ASSERT_NE(Manifest, nullptr);
  std::fprintf(Manifest,
               "volume format=ffs2 polarity=1 base=0x820000\n"
               "file type=peim name=0BADF00D-1111-4222-8333-944455556666 te=%s xip\n",
               KEST_STUB_PEIM);
  std::fclose(Manifest);
  ASSERT_EQ(std::system((std::string(KEST_FVBUILD) + " " + Folder + "/volume.manifest " + Folder +
                         "/volume.fv")
                            .c_str()),
            0);
  KestRun Run = kest::test::RunCommand(std::string(KEST_PROGRAM) + " pei --core " + KEST_PEI_CORE +
                                       " " + Folder + "/volume.fv 2>&1");
  EXPECT_EQ(Run.ExitCode, 125) << Run.Output;
  ExpectInOrder(Run.Output, {"Loading PEIM 0BADF00D-1111-4222-8333-944455556666",
                             "--- the PEI phase stopped at a PEIM kest cannot run ---"});
  EXPECT_NE(Run.Output.find("kest pei: no native module for file GUID "
                            "0BADF00D-1111-4222-8333-944455556666\n"),
            std::string::npos);
  EXPECT_EQ(Run.Output.find("AddressSanitizer"), std::string::npos) << Run.Output;
  std::system(("rm -rf " + Folder).c_str());
}

TEST(KestPei, AMissingVolumeIsAStageFailure) {
  KestRun Run = KestPei(std::string("--core ") + KEST_PEI_CORE + " /nonexistent.fv");
  EXPECT_EQ(Run.ExitCode, 125);
}

}  // namespace
