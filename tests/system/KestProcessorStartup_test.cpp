// `kest pei --machine --cpus N`: the processor start-up module starts every processor, logs and
// hands over each one's self-test result, publishes both MP services PPIs, and the platform
// module's MP callbacks run once they are there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/system/CommandRun.h"

namespace {

using kest::test::RunCommand;

constexpr uint8_t kSecPlatformInformation2[16] = {0x4B, 0x37, 0x9F, 0x9E, 0x16, 0x8F, 0x30, 0x42,
                                                  0x98, 0x24, 0x58, 0x46, 0xEE, 0x76, 0x6A, 0x97};
constexpr uint16_t kGuidExtension = 4;
constexpr uint16_t kEndOfList = 0xFFFF;

struct Boot {
  kest::test::CommandRun Run;
  std::vector<uint8_t> Hobs;
};

Boot KestPei(const std::string &Arguments) {
  std::string Path = ::testing::TempDir() + "/kest-cpus-" + std::to_string(getpid()) + ".hobs";
  Boot Result;
  Result.Run = RunCommand(std::string(KEST_PROGRAM) + " pei --machine q35 --hob-list " + Path +
                          " " + Arguments + " 2>&1");
  std::ifstream File(Path, std::ios::binary);
  Result.Hobs.assign(std::istreambuf_iterator<char>(File), {});
  unlink(Path.c_str());
  return Result;
}

// The data of every GUID extension HOB named Guid, in list order.
std::vector<std::vector<uint8_t>> GuidHobs(const std::vector<uint8_t> &Hobs, const uint8_t *Guid) {
  std::vector<std::vector<uint8_t>> Found;
  for (size_t Offset = 0; Offset + 8 <= Hobs.size();) {
    uint16_t Type, Length;
    std::memcpy(&Type, &Hobs[Offset], 2);
    std::memcpy(&Length, &Hobs[Offset + 2], 2);
    if (Type == kEndOfList || Length < 8 || Offset + Length > Hobs.size()) {
      break;
    }
    if (Type == kGuidExtension && Length >= 24 && std::memcmp(&Hobs[Offset + 8], Guid, 16) == 0) {
      Found.emplace_back(Hobs.begin() + Offset + 24, Hobs.begin() + Offset + Length);
    }
    Offset += Length;
  }
  return Found;
}

size_t Count(const std::string &Text, const std::string &Part) {
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    Found++;
  }
  return Found;
}

TEST(KestProcessorStartup, EveryProcessorIsCountedWithItsSelfTestResult) {
  for (uint32_t Cpus : {1u, 4u, 16u}) {
    SCOPED_TRACE(std::to_string(Cpus) + " processors");
    Boot Run = KestPei("--cpus " + std::to_string(Cpus));
    const std::string &Log = Run.Run.Output;
    ASSERT_EQ(Run.Run.ExitCode, 0) << Log;

    // One line per processor, in APIC-ID order, each self-test passed (the log's hexadecimal
    // digits are capitals).
    std::string Lines;
    for (uint32_t ApicId = 0; ApicId < Cpus; ApicId++) {
      char Line[64];
      std::snprintf(Line, sizeof(Line), "  APICID - 0x%08X, BIST - 0x00000000\r\n", ApicId);
      Lines += Line;
    }
    EXPECT_NE(Log.find(Lines), std::string::npos) << Log;
    EXPECT_EQ(Count(Log, "  APICID - "), Cpus);

    auto Records = GuidHobs(Run.Hobs, kSecPlatformInformation2);
    ASSERT_EQ(Records.size(), 1u);
    const std::vector<uint8_t> &Record = Records[0];
    ASSERT_EQ(Record.size(), 72 + 64 * Cpus);
    uint32_t NumberOfCpus;
    std::memcpy(&NumberOfCpus, Record.data(), 4);
    EXPECT_EQ(NumberOfCpus, Cpus);
    for (uint32_t Index = 0; Index < Cpus; Index++) {
      uint32_t Location, Health;
      std::memcpy(&Location, &Record[8 + 64 * Index], 4);
      std::memcpy(&Health, &Record[8 + 64 * Index + 8], 4);
      EXPECT_EQ(Location, Index);
      EXPECT_EQ(Health, 0u);
    }

    // Both MP services PPIs, the second form first; then the platform's two callbacks.
    size_t Services2 = Log.find("Install PPI: 5CB9CB3D-31A4-480C-9498-29D269BACFBA");
    size_t Services = Log.find("Install PPI: EE16160A-E8BE-47A6-820A-C6900DB0250A");
    ASSERT_NE(Services2, std::string::npos);
    ASSERT_NE(Services, std::string::npos);
    EXPECT_LT(Services2, Services);
    EXPECT_NE(Log.find("VmPlatformInit: ClearCacheOnMpServicesAvailable", Services),
              std::string::npos);
    EXPECT_NE(Log.find("Install PPI: 9E9F374B-8F16-4230-9824-5846EE766A97"), std::string::npos);
    EXPECT_EQ(Log.find("ASSERT"), std::string::npos) << Log;
  }
}

// Past the firmware's 64 processors the APs park in the start-up code: the boot counts 64 and
// goes on to the DXE loader.
TEST(KestProcessorStartup, ProcessorsPastTheMaximumAreLeftParked) {
  for (uint32_t Cpus : {65u, 100u, 255u}) {
    SCOPED_TRACE(std::to_string(Cpus) + " processors");
    Boot Run = KestPei("--memory 512M --cpus " + std::to_string(Cpus));
    const std::string &Log = Run.Run.Output;
    ASSERT_EQ(Run.Run.ExitCode, 0) << Log;
    EXPECT_NE(Log.find("MpInitLib: Find 64 processors in system."), std::string::npos) << Log;
    EXPECT_NE(Log.find("MpInitLib: " + std::to_string(Cpus - 64) +
                       " processors past the maximum of 64 left parked"),
              std::string::npos);
    EXPECT_EQ(Count(Log, "  APICID - "), 64u);
    auto Records = GuidHobs(Run.Hobs, kSecPlatformInformation2);
    ASSERT_EQ(Records.size(), 1u);
    uint32_t NumberOfCpus = 0;
    std::memcpy(&NumberOfCpus, Records[0].data(), 4);
    EXPECT_EQ(NumberOfCpus, 64u);
    EXPECT_NE(Log.find("VmPlatformInit: ClearCacheOnMpServicesAvailable"), std::string::npos);
    EXPECT_NE(Log.find("--- DXE loader reached ---"), std::string::npos);
    EXPECT_EQ(Log.find("ASSERT"), std::string::npos);
  }
}

}  // namespace

namespace {

// Under SEV-ES an AP asks the hypervisor for its APIC ID through the GHCB MSR protocol and waits
// in the AP reset hold between wake-ups; kest answers both.
TEST(KestProcessorStartup, SevEsApsStartThroughTheHypervisor) {
  Boot Run = KestPei("--cpus 4 --sev es");
  const std::string &Log = Run.Run.Output;
  if (Log.find("cannot place the SEV page tables") != std::string::npos) {
    GTEST_SKIP() << Log;
  }
  ASSERT_EQ(Run.Run.ExitCode, 0) << Log;
  EXPECT_NE(Log.find("MpInitLib: Find 4 processors in system."), std::string::npos) << Log;
  EXPECT_EQ(Count(Log, "  APICID - "), 4u);
  EXPECT_NE(Log.find("VmPlatformInit: ClearCacheOnMpServicesAvailable"), std::string::npos);
}

}  // namespace
