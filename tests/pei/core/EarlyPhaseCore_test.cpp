// The foundation entered from SEC as the earlier boot stage enters it (tests/pei/SecStage.h):
// the DXE loader's return, the boot volume's handed-over size, and nesting on a 64 KB stack.
#include "pei/core/EarlyPhaseCore.h"

#include <gtest/gtest.h>

#include "Pi/BootMode.h"
#include "Ppi/DxeIpl.h"
#include "host/pei/NativePeims.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeimFiles.h"
#include "tests/pei/SecStage.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {
namespace {

EFI_GUID Name(uint32_t N) { return {N, 0x5EC0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 5}}; }

// What the DXE loader stand-in saw.
struct Seen {
  int DxeLoaderCalls = 0;
  size_t Volumes = 0;
  EFI_BOOT_MODE BootMode = 0;
};
Seen gSeen;
std::vector<uint32_t> gRan;

[[nodiscard]] EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *,
                                               EFI_PEI_SERVICES **PeiServices, VOID *) {
  auto *Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  gSeen.DxeLoaderCalls++;
  EFI_PEI_FV_HANDLE Volume = nullptr;
  while (!EFI_ERROR((*Services)->FfsFindNextVolume(Services, gSeen.Volumes, &Volume))) {
    gSeen.Volumes++;
  }
  EXPECT_EQ((*Services)->GetBootMode(Services, &gSeen.BootMode), EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};

[[nodiscard]] EFI_STATUS EFIAPI RecordingPeim(EFI_PEI_FILE_HANDLE FileHandle,
                                              CONST EFI_PEI_SERVICES **) {
  gRan.push_back(((EFI_FFS_FILE_HEADER *)FileHandle)->Name.Data1);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI S3Peim(EFI_PEI_FILE_HANDLE FileHandle,
                                       CONST EFI_PEI_SERVICES **PeiServices) {
  gRan.push_back(((EFI_FFS_FILE_HEADER *)FileHandle)->Name.Data1);
  return (*PeiServices)->SetBootMode(PeiServices, BOOT_ON_S3_RESUME);
}

class FromSec : public testing::Test {
 protected:
  FromSec() {
    gSeen = {};
    gRan.clear();
    kest::pei::ClearNativePeims();
  }
  ~FromSec() override { kest::pei::ClearNativePeims(); }

  bool Boot(const Bytes &Volume, size_t HandedOver) {
    return Sec_.Boot(Volume.data(), Volume.size(), HandedOver);
  }
  bool Logged(const std::string &Text) {
    return vm::TheMachine().Debug.Output().find(Text) != std::string::npos;
  }

  SecStage Sec_{&gDxeLoader};
};

// On an S3 resume without memory the DXE loader is reached; its return stops the phase rather
// than going back into SEC.
TEST_F(FromSec, AReturnFromTheDxeLoaderStopsTheS3Resume) {
  kest::pei::RegisterNativePeim(Name(1), S3Peim);
  VolumeSpec Spec;
  Spec.Files = {PeimFile(Name(1))};
  Bytes Volume = kest::test::Volume(Spec);
  EXPECT_TRUE(Boot(Volume, Volume.size()));
  EXPECT_EQ(gRan, (std::vector<uint32_t>{1}));
  EXPECT_EQ(gSeen.DxeLoaderCalls, 1);
  EXPECT_EQ(gSeen.BootMode, uint32_t(BOOT_ON_S3_RESUME));
  std::vector<AssertRecord> Assertions;
  for (const AssertRecord &Record : AssertRecords()) {
    if (!Record.File.empty()) {
      Assertions.push_back(Record);
    }
  }
  ASSERT_EQ(Assertions.size(), 1u) << vm::TheMachine().Debug.Output();
  EXPECT_EQ(Assertions[0].Text, "((BOOLEAN)(0==1))");
}

// The volume is walked within what SEC handed over, and refused when it claims more.
TEST_F(FromSec, TheBootVolumeMustFitTheSizeHandedOver) {
  struct Row {
    const char *Name;
    ptrdiff_t Change;  // bytes handed over beyond (or short of) the volume, when Fixed is 0
    size_t Fixed;
    bool Accepted;
  };
  constexpr Row kRows[] = {{"exact", 0, 0, true},
                           {"erased flash behind", 4096, 0, true},
                           {"one byte short", -1, 0, false},
                           {"the header only", 0, kFvHeaderLength, false},
                           {"less than a header", 0, 40, false}};
  VolumeSpec Spec;
  Spec.Files = {PeimFile(Name(1)), PeimFile(Name(2))};
  Bytes Volume = kest::test::Volume(Spec);
  for (const Row &Row : kRows) {
    SCOPED_TRACE(Row.Name);
    gRan.clear();
    gSeen = {};
    vm::TheMachine().Debug.ClearOutput();
    kest::pei::RegisterNativePeim(Name(1), RecordingPeim);
    kest::pei::RegisterNativePeim(Name(2), RecordingPeim);
    size_t HandedOver = Row.Fixed != 0 ? Row.Fixed : size_t(ptrdiff_t(Volume.size()) + Row.Change);
    // No memory is installed: the phase stops after the DXE loader either way.
    EXPECT_TRUE(Boot(Volume, HandedOver));
    EXPECT_EQ(gSeen.DxeLoaderCalls, 1);
    EXPECT_EQ(gRan.size(), Row.Accepted ? 2u : 0u);
    EXPECT_EQ(gSeen.Volumes, Row.Accepted ? 1u : 0u);
    EXPECT_EQ(Logged("is not a valid volume within the 0x"), !Row.Accepted)
        << vm::TheMachine().Debug.Output();
  }
}

// Volume inside volume, 30 deep, each opened inside the announcement of the one around it:
// past the cap the rest is skipped, and the stack holds.
TEST_F(FromSec, NestedVolumesStopAtTheDepthCap) {
  kest::pei::RegisterNativePeim(Name(1), RecordingPeim);
  kest::pei::RegisterNativePeim(Name(2), RecordingPeim);
  VolumeSpec Innermost;
  Innermost.Files = {PeimFile(Name(1))};
  Bytes Inner = Volume(Innermost);
  constexpr uint32_t kDepth = 30;
  for (uint32_t Level = 1; Level <= kDepth; Level++) {
    // The empty raw section puts the inner volume on the 8 bytes it asks for.
    VolumeSpec Spec;
    Spec.Files = {{Name(100 + Level), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                   Sections({Section(EFI_SECTION_RAW, {}),
                             Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)})}};
    if (Level == kDepth) {
      Spec.Files.push_back(PeimFile(Name(2)));
    }
    Inner = Volume(Spec);
  }
  EXPECT_TRUE(Boot(Inner, Inner.size()));
  EXPECT_EQ(gSeen.Volumes, 1u + FV_NESTING_MAX);
  EXPECT_EQ(gRan, (std::vector<uint32_t>{2}));
  EXPECT_TRUE(Logged("volumes deep, more than 8: its volumes are skipped"));
}

// Seventy GUID-defined sections one inside the other in front of a PEIM's image: the walk
// that looks for its dependency section stops at the cap, and the PEIM still runs.
TEST_F(FromSec, NestedSectionsStopAtTheDepthCap) {
  kest::pei::RegisterNativePeim(Name(1), RecordingPeim);
  Bytes Nested = Section(EFI_SECTION_RAW, {1, 2, 3, 4});
  for (int Level = 0; Level < 70; Level++) {
    Nested = GuidedSection(Name(0xD0), 0, Nested);
  }
  VolumeSpec Spec;
  Spec.Files = {PeimFile(Name(1), Nested)};
  Bytes Volume = kest::test::Volume(Spec);
  EXPECT_TRUE(Boot(Volume, Volume.size()));
  EXPECT_EQ(gRan, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(Logged("A section nested more than 8 deep is skipped"));
}

}  // namespace
}  // namespace kest::test
