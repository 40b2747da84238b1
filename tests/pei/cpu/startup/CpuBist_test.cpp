// The self-test collection: the BIST source (none, the version-1 PPI, a version-2 PPI with too
// few or enough entries, one claiming more than it returned), the record and HOB it builds, the
// status code of a failed test, and the version-2 PPI it publishes.
#include "pei/cpu/startup/CpuBist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Ppi/StatusCode.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/ReportStatusCodeLib.h"
#include "tests/pei/cpu/startup/StartupMachine.h"

namespace kest::test {
namespace {

using kest::vm::TheMachine;

// The processors the MP library found: APIC ID and the BIST value recorded at wake-up.
std::vector<std::pair<UINT32, UINT32>> gProcessors;

// These three functions stand in for the MP library and answer from gProcessors, whose entry 0
// plays the boot processor. They do not check their index, so Number must be below the count and
// the list must not be empty.
UINTN ProcessorCount() { return gProcessors.size(); }
VOID ProcessorHealth(UINTN Number, UINT32 *ApicId, EFI_HEALTH_FLAGS *Health) {
  *ApicId = gProcessors[Number].first;
  *Health = gProcessors[Number].second;
}
UINT32 BspInitialApicId() { return gProcessors[0].first; }
constexpr BIST_PROCESSOR_SOURCE kProcessors = {ProcessorCount, ProcessorHealth, BspInitialApicId};

// What an earlier SEC platform information PPI returns: its bytes, the size it reports, and
// the status of the sizing and the filling calls.
struct SecRecord {
  // The default statuses are those of a working PPI: the call without a buffer says how much is
  // needed by failing with EFI_BUFFER_TOO_SMALL, and the second call fills the buffer. A test
  // changes one of them to break that step.
  std::vector<UINT8> Bytes;
  EFI_STATUS SizingStatus = EFI_BUFFER_TOO_SMALL;
  EFI_STATUS FillingStatus = EFI_SUCCESS;
};
SecRecord gSecRecord;

// Serves both PPI versions, which differ here only in the record type of their signature. A null
// Record marks the sizing call.
[[nodiscard]] EFI_STATUS Answer(UINT64 *StructureSize, VOID *Record) {
  if (Record == nullptr) {
    *StructureSize = gSecRecord.Bytes.size();
    return gSecRecord.SizingStatus;
  }
  // The caller must come back with exactly the size the sizing call reported.
  EXPECT_EQ(*StructureSize, gSecRecord.Bytes.size());
  std::memcpy(Record, gSecRecord.Bytes.data(), gSecRecord.Bytes.size());
  return gSecRecord.FillingStatus;
}
[[nodiscard]] EFI_STATUS EFIAPI Version1(CONST EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                         EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  return Answer(StructureSize, Record);
}
[[nodiscard]] EFI_STATUS EFIAPI Version2(CONST EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                         EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  return Answer(StructureSize, Record);
}
EFI_SEC_PLATFORM_INFORMATION_PPI gVersion1Ppi = {Version1};
EFI_SEC_PLATFORM_INFORMATION2_PPI gVersion2Ppi = {Version2};
// Both descriptors are globals because the PPI database hands back the installed descriptor
// itself; the tests compare its address to tell whose PPI is in place.
EFI_PEI_PPI_DESCRIPTOR gVersion1Descriptor = {
    0x80000010, (EFI_GUID *)&gEfiSecPlatformInformationPpiGuid, &gVersion1Ppi};
EFI_PEI_PPI_DESCRIPTOR gVersion2Descriptor = {
    0x80000010, (EFI_GUID *)&gEfiSecPlatformInformation2PpiGuid, &gVersion2Ppi};

// A version-2 record of the given entries that says it holds Claimed of them.
std::vector<UINT8> Version2Record(const std::vector<std::pair<UINT32, UINT32>> &Entries,
                                  UINT32 Claimed) {
  // An 8-byte header, its first four bytes the count, then 64 bytes per entry with the APIC ID at
  // offset 0 and the BIST at offset 8. The second entry thus starts at 72 and its BIST lies at 80.
  // Claimed is written as given, so a record can announce more entries than it has bytes for.
  std::vector<UINT8> Bytes(8 + 64 * Entries.size(), 0);
  std::memcpy(Bytes.data(), &Claimed, 4);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    std::memcpy(&Bytes[8 + 64 * Index], &Entries[Index].first, 4);
    std::memcpy(&Bytes[8 + 64 * Index + 8], &Entries[Index].second, 4);
  }
  return Bytes;
}

std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> gStatusCodes;
// Takes the place of the status code router. It checks the arguments that are the same for every
// report and keeps the type and value for the test to compare.
[[nodiscard]] EFI_STATUS EFIAPI RecordStatusCode(CONST EFI_PEI_SERVICES **,
                                                 EFI_STATUS_CODE_TYPE Type,
                                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                 CONST EFI_GUID *CallerId,
                                                 CONST EFI_STATUS_CODE_DATA *Data) {
  EXPECT_EQ(Instance, 0u);
  EXPECT_EQ(std::memcmp(CallerId, &gEfiCallerIdGuid, 16), 0);
  EXPECT_EQ(Data, nullptr);
  gStatusCodes.emplace_back(Type, Value);
  return EFI_SUCCESS;
}
EFI_PEI_PROGRESS_CODE_PPI gRouter = {RecordStatusCode};
EFI_PEI_PPI_DESCRIPTOR gRouterDescriptor = {0x80000010, (EFI_GUID *)&gEfiPeiStatusCodePpiGuid,
                                            &gRouter};

class CpuBistTest : public testing::Test {
 protected:
  // Members are built in the order they are declared, so this resets the simulated machine before
  // StartupMachine is set up on it. Swapping the two would reset the machine underneath a running
  // PEI phase.
  struct FreshMachine {
    FreshMachine() { kest::vm::ResetMachine(); }
  } Fresh_;
  StartupMachine Machine_;

  // Also called by hand for each case of the version-2 test, so it must restore all the globals a
  // case may change and install the router into the current PEI phase.
  void SetUp() override {
    gProcessors = {{0, 0}, {1, 0}, {2, 0x40}, {3, 0}};
    gSecRecord = {};
    gStatusCodes.clear();
    ASSERT_EQ(PeiServicesInstallPpi(&gRouterDescriptor), EFI_SUCCESS);
  }

  // The entries of the HOB the collection built, as (APIC ID, BIST) pairs.
  std::vector<std::pair<UINT32, UINT32>> HobEntries() {
    VOID *Hob = PeiGetFirstGuidHob(&gEfiSecPlatformInformation2PpiGuid);
    // ASSERT_NE cannot be used in a function that returns a value, and EXPECT_NE goes on after a
    // failure, so the null case needs its own return.
    EXPECT_NE(Hob, nullptr);
    if (Hob == nullptr) {
      return {};
    }
    auto *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)GetGuidHobData(Hob);
    // 72 is the 8-byte header plus one 64-byte entry, so the HOB has room for one entry more than
    // there are processors: 328 bytes for four.
    EXPECT_EQ(GetGuidHobDataSize(Hob), 72 + 64 * gProcessors.size());
    EXPECT_EQ(Record->NumberOfCpus, gProcessors.size());
    std::vector<std::pair<UINT32, UINT32>> Entries;
    for (UINT32 Index = 0; Index < Record->NumberOfCpus; Index++) {
      Entries.emplace_back(Record->CpuInstance[Index].CpuLocation,
                           Record->CpuInstance[Index].InfoRecord.x64HealthFlags);
    }
    return Entries;
  }
  // Returns the descriptor instead of the PPI, because its address shows whether the SEC phase's
  // PPI or the collection's own one is installed.
  EFI_PEI_PPI_DESCRIPTOR *Version2Installed() {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    VOID *Ppi;
    EXPECT_EQ(PeiServicesLocatePpi(&gEfiSecPlatformInformation2PpiGuid, 0, &Descriptor, &Ppi),
              EFI_SUCCESS);
    return Descriptor;
  }
  std::string Log() { return TheMachine().Debug.Output(); }
};

TEST_F(CpuBistTest, WithoutSecInformationTheMpLibraryValuesStandAndThePpiIsInstalled) {
  CollectBistDataFromPpi(Machine_.PeiServices(), &kProcessors);
  EXPECT_EQ(HobEntries(), gProcessors);
  EXPECT_EQ(Version2Installed(), &mPeiSecPlatformInformation2Ppi);
  EXPECT_NE(Log().find("Does not find any stored CPU BIST information from PPI!\r\n"),
            std::string::npos);
  EXPECT_NE(Log().find("  APICID - 0x00000000, BIST - 0x00000000\r\n"
                       "  APICID - 0x00000001, BIST - 0x00000000\r\n"
                       "  APICID - 0x00000002, BIST - 0x00000040\r\n"
                       "  APICID - 0x00000003, BIST - 0x00000000\r\n"),
            std::string::npos)
      << Log();
  // One failed self-test, one status code: error, major, host processor self-test.
  EXPECT_EQ(gStatusCodes, (decltype(gStatusCodes){{0x80000002, 0x00011004}}));
  EXPECT_TRUE(FailedAssertions().empty());
}

TEST_F(CpuBistTest, Version1GivesTheBootProcessorsValue) {
  // A version-1 record has no APIC ID, just one processor's flags. Its 0x21 must land on APIC ID
  // 5, the one BspInitialApicId returns, while processor 6 keeps its own 0.
  gSecRecord.Bytes.assign(56, 0);
  gSecRecord.Bytes[0] = 0x21;
  gProcessors = {{5, 0}, {6, 0}};
  ASSERT_EQ(PeiServicesInstallPpi(&gVersion1Descriptor), EFI_SUCCESS);
  CollectBistDataFromPpi(Machine_.PeiServices(), &kProcessors);
  EXPECT_EQ(HobEntries(), (decltype(gProcessors){{5, 0x21}, {6, 0}}));
  EXPECT_EQ(Version2Installed(), &mPeiSecPlatformInformation2Ppi);
  EXPECT_EQ(gStatusCodes.size(), 1u);
}

// The PPI is replaced when the record's count is below the four processors: 3 is short, 4 and 64
// are not, even though the record claiming 64 holds a single entry. Processors the record does not
// name keep the MP library's value, such as 0x40 for APIC ID 2 in the first case; a named one
// takes the record's value even if that is 0, as in the second.
TEST_F(CpuBistTest, Version2ValuesReplaceByApicIdAndThePpiIsReplacedOnlyWhenShort) {
  struct {
    const char *Name;
    std::vector<std::pair<UINT32, UINT32>> Entries;
    UINT32 Claimed;
    decltype(gProcessors) Expected;
    bool Replaced;
  } const Cases[] = {
      // The last entry of an APIC ID wins; an APIC ID no processor has is ignored.
      {"FewerEntries",
       {{1, 0x11}, {9, 0x99}, {1, 0x12}},
       3,
       {{0, 0}, {1, 0x12}, {2, 0x40}, {3, 0}},
       true},
      {"EnoughEntries",
       {{3, 0x33}, {2, 0}, {1, 0}, {0, 0}},
       4,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0x33}},
       false},
      // A record that claims more entries than it returned is read only as far as it goes.
      {"ClaimsMoreThanItHolds", {{3, 0x33}}, 64, {{0, 7}, {1, 0}, {2, 0x40}, {3, 0x33}}, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case needs a PEI phase without the PPIs and HOB of the case before. The fixture's
    // Machine_ belongs to the state before this reset, so the calls below use the local Machine.
    kest::vm::ResetMachine();
    StartupMachine Machine;
    SetUp();
    // An entry of zeros read beyond the record's end would name APIC ID 0 with BIST 0 and wipe out
    // the 7, so the 7 shows that reading stopped in time. This line and the next must follow
    // SetUp, which resets both globals.
    gProcessors[0].second = std::string(Case.Name) == "ClaimsMoreThanItHolds" ? 7 : 0;
    gSecRecord.Bytes = Version2Record(Case.Entries, Case.Claimed);
    ASSERT_EQ(PeiServicesInstallPpi(&gVersion2Descriptor), EFI_SUCCESS);
    CollectBistDataFromPpi(Machine.PeiServices(), &kProcessors);
    EXPECT_EQ(HobEntries(), Case.Expected);
    EXPECT_EQ(Version2Installed(),
              Case.Replaced ? &mPeiSecPlatformInformation2Ppi : &gVersion2Descriptor);
    EXPECT_TRUE(FailedAssertions().empty());
  }
}

// A PPI that is absent gives EFI_NOT_FOUND, while one that is present but misbehaves gives
// EFI_DEVICE_ERROR. Success from the sizing call counts as misbehaving too, since a call without a
// buffer has to end in EFI_BUFFER_TOO_SMALL.
TEST_F(CpuBistTest, AFailingSecPpiIsADeviceError) {
  struct {
    const char *Name;
    EFI_STATUS Sizing;
    EFI_STATUS Filling;
  } const Cases[] = {
      {"SizingSucceeds", EFI_SUCCESS, EFI_SUCCESS},
      {"SizingFails", EFI_NOT_READY, EFI_SUCCESS},
      {"FillingFails", EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR},
  };
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Record = nullptr;
  UINT64 Size = 0;
  EXPECT_EQ(
      GetBistFromSecPlatformInformationPpi(
          Machine_.PeiServices(), &gEfiSecPlatformInformationPpiGuid, &Descriptor, &Record, &Size),
      EFI_NOT_FOUND);
  ASSERT_EQ(PeiServicesInstallPpi(&gVersion1Descriptor), EFI_SUCCESS);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gSecRecord.Bytes.assign(56, 1);
    gSecRecord.SizingStatus = Case.Sizing;
    gSecRecord.FillingStatus = Case.Filling;
    EXPECT_EQ(GetBistFromSecPlatformInformationPpi(Machine_.PeiServices(),
                                                   &gEfiSecPlatformInformationPpiGuid, &Descriptor,
                                                   &Record, &Size),
              EFI_DEVICE_ERROR);
  }
  // With the statuses put right the same descriptor works, so the errors above came from the
  // statuses alone. The record's first byte, 1, shows that the data was copied.
  gSecRecord.SizingStatus = EFI_BUFFER_TOO_SMALL;
  gSecRecord.FillingStatus = EFI_SUCCESS;
  ASSERT_EQ(
      GetBistFromSecPlatformInformationPpi(
          Machine_.PeiServices(), &gEfiSecPlatformInformationPpiGuid, &Descriptor, &Record, &Size),
      EFI_SUCCESS);
  EXPECT_EQ(Descriptor, &gVersion1Descriptor);
  EXPECT_EQ(Size, 56u);
  EXPECT_EQ(*(UINT8 *)Record, 1);
}

TEST_F(CpuBistTest, PlatformInformation2ServesTheHob) {
  auto *Ppi = (EFI_SEC_PLATFORM_INFORMATION2_PPI *)mPeiSecPlatformInformation2Ppi.Ppi;
  UINT64 Size = 100;
  // No HOB exists before the collection has run; the PPI then succeeds and sets the size to 0,
  // whatever size came in.
  EXPECT_EQ(Ppi->PlatformInformation2(Machine_.PeiServices(), &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);

  CollectBistDataFromPpi(Machine_.PeiServices(), &kProcessors);
  // The size HobEntries expects for the four processors of SetUp, 328 bytes. The buffer is 64
  // bytes longer and filled with 0xAA, so that a write beyond the record can be seen.
  constexpr UINT64 kNeeded = 72 + 4 * 64;
  std::vector<UINT8> Buffer(kNeeded + 64, 0xAA);
  auto *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Buffer.data();
  // No room at all and one byte too few, 327, get the same answer: the needed size is returned and
  // the buffer stays untouched.
  for (UINT64 Given : {UINT64(0), kNeeded - 1}) {
    Size = Given;
    EXPECT_EQ(Ppi->PlatformInformation2(Machine_.PeiServices(), &Size, Record),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, kNeeded);
    EXPECT_EQ(Buffer[0], 0xAA);
  }
  Size = kNeeded + 64;
  // The size is large enough here, so the missing buffer is what makes the call fail.
  EXPECT_EQ(Ppi->PlatformInformation2(Machine_.PeiServices(), &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ppi->PlatformInformation2(Machine_.PeiServices(), &Size, Record), EFI_SUCCESS);
  EXPECT_EQ(Size, kNeeded);
  EXPECT_EQ(Record->NumberOfCpus, 4u);
  EXPECT_EQ(Record->CpuInstance[2].CpuLocation, 2u);
  EXPECT_EQ(Record->CpuInstance[2].InfoRecord.x64HealthFlags, 0x40u);
  // The call was offered 392 bytes but copies 328: the first byte after the record still holds the
  // fill value.
  EXPECT_EQ(Buffer[kNeeded], 0xAA);
}

}  // namespace
}  // namespace kest::test
