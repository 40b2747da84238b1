// The configuration database across both phases as kest runs them: `kest pei` saves the HOB
// list that reaches the DXE loader, and kest starts ConfigDatabaseDriver over it before an image
// that reads tokens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Guid/StatusCodeHobs.h"

#include "tests/system/CommandRun.h"

namespace {

using kest::test::RunCommand;

std::string Kest() { return std::string(KEST_PROGRAM); }

TEST(KestPcd, AnImageReadsTokensOfBothPhasesOverThePeiHobList) {
  std::string Hobs = testing::TempDir() + "kest-pcd-hobs-" + std::to_string(getpid());
  auto Pei = RunCommand(Kest() + " pei --hob-list " + Hobs + " > /dev/null 2>&1");
  ASSERT_EQ(Pei.ExitCode, 0);
  auto Run = RunCommand(Kest() + " --hob-list " + Hobs + " " + KEST_PCD_TEST_IMAGE + " 2>&1");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  std::erase(Run.Output, '\r');
  for (const char *Line :
       {"PcdTestImage: token 10 = 64, token 18 = 0x800000000\n",
        "PcdTestImage: token 29 = 800, token 30 = 600\n",
        "PcdTestImage: token 26 = en-US (6 bytes)\n", "PcdTestImage: token 36 = 5\n",
        "PcdTestImage: set token 34: Success, now 1024\n"}) {
    EXPECT_NE(Run.Output.find(Line), std::string::npos) << Line << Run.Output;
  }
  std::remove(Hobs.c_str());
}

// The preference the shell's setvar stores reaches the real configuration database through
// VmSettingsDriver, started before the image; what is malformed leaves the build's 800 x 600.
TEST(KestPcd, TheStoredResolutionIsInTheTokensBeforeTheImageRuns) {
  struct {
    const char *Bytes;
    const char *Tokens;
  } Cases[] = {
      {"0005000000040000", "PcdTestImage: token 34 = 1280, token 35 = 1024\n"},
      {"00050000000400", "PcdTestImage: token 34 = 800, token 35 = 600\n"},
      {"0000000000040000", "PcdTestImage: token 34 = 800, token 35 = 600\n"},
  };
  std::string Variables = testing::TempDir() + "kest-vm-settings-" + std::to_string(getpid());
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Bytes);
    std::remove(Variables.c_str());
    auto Set = RunCommand(
        "printf 'setvar PlatformConfig -guid 7235C51C-0C80-4CAB-87AC-3B084A6304B1 "
        "-nv -bs -rt =" +
        std::string(Case.Bytes) + "\\rexit\\r' | " + Kest() + " shell --variables " + Variables +
        " 2>&1");
    ASSERT_EQ(Set.ExitCode, 0) << Set.Output;
    auto Run = RunCommand(Kest() + " --variables " + Variables + " --driver " +
                          KEST_VM_SETTINGS_DRIVER + " " + KEST_PCD_TEST_IMAGE + " 2>&1");
    ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
    std::erase(Run.Output, '\r');
    EXPECT_NE(Run.Output.find(Case.Tokens), std::string::npos) << Run.Output;
  }
  std::remove(Variables.c_str());
}

// The ring of status codes in the HOB list that reached the DXE loader: the first is the end of
// the sink's own dispatch, then the beginning and end of each PEIM dispatched after it.
TEST(KestPcd, StatusCodesOfThePeiPhaseReachTheRing) {
  std::string Hobs = testing::TempDir() + "kest-status-hobs-" + std::to_string(getpid());
  ASSERT_EQ(RunCommand(Kest() + " pei --hob-list " + Hobs + " > /dev/null 2>&1").ExitCode, 0);
  std::ifstream In(Hobs, std::ios::binary);
  std::vector<uint8_t> List((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::remove(Hobs.c_str());
  const MEMORY_STATUSCODE_HOB *Ring = nullptr;
  for (size_t At = 0; At + sizeof(EFI_HOB_GENERIC_HEADER) <= List.size();) {
    auto *Hob = (const EFI_HOB_GENERIC_HEADER *)(List.data() + At);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength == 0) {
      break;
    }
    auto *Guid = (const EFI_HOB_GUID_TYPE *)Hob;
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(&Guid->Name, &gMemoryStatusCodeRecordGuid, sizeof(EFI_GUID)) == 0) {
      Ring = (const MEMORY_STATUSCODE_HOB *)Hob;
    }
    At += Hob->HobLength;
  }
  ASSERT_NE(Ring, nullptr);
  EXPECT_EQ(Ring->Packet.MaxRecordsNumber, 85u);
  EXPECT_EQ(Ring->Packet.PacketIndex, 0);
  ASSERT_GE(Ring->Packet.RecordIndex, 1);
  EXPECT_EQ(Ring->Record[0].CodeType, EFI_PROGRESS_CODE);
  EXPECT_EQ(Ring->Record[0].Value, 0x03020003u);  // a PEIM's end
  ASSERT_GE(Ring->Packet.RecordIndex, 3);
  for (UINT16 Index = 1; Index < Ring->Packet.RecordIndex; Index++) {
    EXPECT_EQ(Ring->Record[Index].Value, Index % 2 == 1 ? 0x03020002u : 0x03020003u) << Index;
  }
}

TEST(KestPcd, ABadHobListIsOneLineWithItsReason) {
  std::string Short = testing::TempDir() + "kest-pcd-short-" + std::to_string(getpid());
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

// An image copied away from the build's images reads its first token without the driver: one
// line names the driver and where kest looked, instead of a failed assertion.
TEST(KestPcd, AnImageWithoutTheDriverBesideItIsToldWhichOneIsMissing) {
  std::filesystem::path Alone =
      std::filesystem::path(testing::TempDir()) / ("kest-pcd-alone-" + std::to_string(getpid()));
  std::filesystem::create_directories(Alone);
  std::filesystem::path Image = Alone / std::filesystem::path(KEST_PCD_TEST_IMAGE).filename();
  std::filesystem::copy_file(KEST_PCD_TEST_IMAGE, Image);
  auto Run = RunCommand(Kest() + " " + Image.string() + " 2>&1 </dev/null");
  std::filesystem::remove_all(Alone);
  EXPECT_EQ(Run.ExitCode, 125) << Run.Output;
  const std::string Line = "kest: " + Image.filename().string() +
                           " reads the configuration database, but there is no "
                           "ConfigDatabaseDriver.so beside it in " +
                           Alone.string() + "\n";
  EXPECT_EQ(Run.Output.size() >= Line.size() &&
                Run.Output.compare(Run.Output.size() - Line.size(), Line.size(), Line) == 0,
            true)
      << Run.Output;
  EXPECT_EQ(Run.Output.find("ASSERT"), std::string::npos) << Run.Output;
}

// kest pei --hob-list with a place kest cannot write: kest's own failure, with errno's reason.
TEST(KestPcd, AnUnwritableHobListIsKestsFailure) {
  struct {
    std::string File;
    std::string Reason;
  } Cases[] = {{"/", "kest pei: cannot write the HOB list to /: Is a directory\n"},
               {"/nonexistent-dir/hobs",
                "kest pei: cannot write the HOB list to /nonexistent-dir/hobs: No such file or "
                "directory\n"}};
  for (const auto &One : Cases) {
    auto Run = RunCommand(Kest() + " pei --hob-list " + One.File + " 2>&1 >/dev/null");
    EXPECT_EQ(Run.ExitCode, 125) << One.File;
    EXPECT_EQ(Run.Output, One.Reason);
  }
}

}  // namespace
