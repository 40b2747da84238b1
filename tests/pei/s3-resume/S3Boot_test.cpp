// An S3 boot from SEC: the foundation dispatches a platform stand-in that says S3 and installs
// memory, then SleepResumeModule from its file once memory is there; the DXE loader resumes
// through the module's PPI, the boot script runs, and the boot ends in the waking vector.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <string>

#include "Pi/BootMode.h"
#include "Pi/Dependency.h"
#include "Ppi/DxeIpl.h"
#include "Ppi/MemoryDiscovered.h"
#include "host/pei/NativePeims.h"
#include "pei/lib/HobLib.h"
#include "tests/pei/FvImage.h"
#include "tests/pei/PeimFiles.h"
#include "tests/pei/SecStage.h"
#include "tests/pei/s3-resume/PreviousBoot.h"

namespace kest::test {
namespace {

constexpr EFI_GUID kPlatformStandIn = {0x3A7F0001, 0x5EC0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr uint64_t kPermanentSize = 16ull << 20;

struct Boot {
  PreviousBoot *Previous = nullptr;
  uint8_t *Permanent = nullptr;
  EFI_BOOT_MODE BootModeAtLoader = 0;
  bool Resumed = false;
  EFI_STATUS ResumeStatus = EFI_SUCCESS;
  bool Woken = false;
  vm::WakingVectorEntry Wake = {};
  // A box of the previous boot is forged to restore over the boot volume as handed off.
  bool ForgeOverBootVolume = false;
};
Boot gBoot;

// The platform module's part on an S3 boot: the boot mode, the RAM the resume may use and the
// memory the rest of the phase runs in.
[[nodiscard]] EFI_STATUS EFIAPI PlatformStandIn(EFI_PEI_FILE_HANDLE,
                                                CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = (*PeiServices)->SetBootMode(PeiServices, BOOT_ON_S3_RESUME);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  uint64_t Permanent = uint64_t(uintptr_t(gBoot.Permanent));
  PeiBuildResourceDescriptorHob(0, 0x7, gBoot.Previous->At(0), kRamSize);
  PeiBuildResourceDescriptorHob(0, 0x7, LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_STORAGE_SIZE);
  PeiBuildResourceDescriptorHob(0, 0x7, Permanent, kPermanentSize);
  if (gBoot.ForgeOverBootVolume) {
    // The volume lies in RAM, as a copy in RAM does on the real machine; no HOB names it a volume.
    EFI_PEI_FV_HANDLE Volume = nullptr;
    EFI_FV_INFO Info = {};
    EXPECT_EQ((*PeiServices)->FfsFindNextVolume(PeiServices, 0, &Volume), EFI_SUCCESS);
    EXPECT_EQ((*PeiServices)->FfsGetVolumeInfo(Volume, &Info), EFI_SUCCESS);
    PeiBuildResourceDescriptorHob(0, 0x7, uint64_t(uintptr_t(Info.FvStart)), Info.FvSize);
    gBoot.Previous->Entry(4).OrigAddress = uint64_t(uintptr_t(Info.FvStart)) + 0x100;
  }
  return (*PeiServices)->InstallPeiMemory(PeiServices, Permanent, kPermanentSize);
}

// The DXE loader on an S3 boot hands over to the S3 resume PPI.
[[nodiscard]] EFI_STATUS EFIAPI DxeLoaderEntry(CONST EFI_DXE_IPL_PPI *,
                                               EFI_PEI_SERVICES **PeiServices, VOID *) {
  auto *Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  EXPECT_EQ((*Services)->GetBootMode(Services, &gBoot.BootModeAtLoader), EFI_SUCCESS);
  EFI_PEI_S3_RESUME2_PPI *Resume = nullptr;
  if (gBoot.BootModeAtLoader == BOOT_ON_S3_RESUME &&
      (*Services)->LocatePpi(Services, &gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **)&Resume) ==
          EFI_SUCCESS) {
    gBoot.Resumed = true;
    gBoot.ResumeStatus = Resume->S3RestoreConfig2(Resume);
  }
  return EFI_SUCCESS;
}
EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};

class S3Boot : public testing::Test {
 protected:
  void SetUp() override {
    if (!vm::TheMachine().Memory.IsMapped(LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_STORAGE_SIZE)) {
      GTEST_SKIP() << vm::TheMachine().Memory.Unmapped();
    }
    gBoot = {};
    gSeen = {};
    gReturnStatus = 0;
    gLeaveTransfer = true;
    gAfterTransfer = [] { vm::TheMachine().Cpu.DeadLoop(); };
    Permanent_ = (uint8_t *)mmap(nullptr, kPermanentSize, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(Permanent_, MAP_FAILED);
    // Stacks of an earlier boot in the same place leave their marks behind.
    ASAN_UNPOISON_MEMORY_REGION(Permanent_, kPermanentSize);
    ASAN_UNPOISON_MEMORY_REGION(Previous_.Place<void>(0), kRamSize);
    gBoot.Previous = &Previous_;
    gBoot.Permanent = Permanent_;
    kest::pei::ClearNativePeims();
    kest::pei::RegisterNativePeim(kPlatformStandIn, PlatformStandIn);
    kest::pei::RegisterNativePeim(gSleepResumeModuleFileGuid, SleepResumeModuleEntry);
    // The waking vector ends the boot as an endless loop would: SEC's stand-in takes it back.
    vm::OnWakingVector([](const vm::WakingVectorEntry &Entry) {
      gBoot.Woken = true;
      gBoot.Wake = Entry;
      vm::TheMachine().Cpu.DeadLoop();
    });
  }
  void TearDown() override {
    vm::OnWakingVector(nullptr);
    kest::pei::ClearNativePeims();
    if (Permanent_ != nullptr && Permanent_ != MAP_FAILED) {
      munmap(Permanent_, kPermanentSize);
    }
  }

  // The module's file as the volume carries it, waiting for memory.
  bool BootVolume() {
    VolumeSpec Spec;
    Spec.Files = {
        PeimFile(gSleepResumeModuleFileGuid,
                 DepexSection({EFI_DEP_PUSH, EFI_DEP_END}, {gEfiPeiMemoryDiscoveredPpiGuid})),
        PeimFile(kPlatformStandIn)};
    Bytes Volume = kest::test::Volume(Spec);
    vm::TheMachine().Debug.ClearOutput();
    return Sec_.Boot(Volume.data(), Volume.size(), Volume.size());
  }
  std::string Log() const {
    std::string Text = vm::TheMachine().Debug.Output();
    std::erase(Text, '\r');
    return Text;
  }

  PreviousBoot Previous_;
  uint8_t *Permanent_ = nullptr;
  SecStage Sec_{&gDxeLoader};
};

TEST_F(S3Boot, TheResumeRunsTheScriptAndWakesTheOs) {
  ASSERT_TRUE(BootVolume()) << Log();
  EXPECT_EQ(gBoot.BootModeAtLoader, uint32_t(BOOT_ON_S3_RESUME));
  ASSERT_TRUE(gBoot.Resumed) << Log();
  ASSERT_TRUE(gSeen.ExecutorRan) << Log();
  EXPECT_EQ(vm::TheMachine().Rtc.Get(kCmosScratch), 0x5A);
  EXPECT_EQ(*Previous_.Place<uint32_t>(kScriptMmio), 0xC0DE5EEDu);
  // The executor ran on its own stack, and the module's state came from the permanent memory's
  // pool.
  EXPECT_GT(gSeen.Stack, Previous_.At(kStack));
  EXPECT_LT(gSeen.Stack, Previous_.At(kStack + kStackSize));
  ASSERT_TRUE(gBoot.Woken) << Log();
  EXPECT_EQ(gBoot.Wake.Bits, 32u);
  EXPECT_EQ(gBoot.Wake.Vector, 0x9A000u);
  EXPECT_EQ(gBoot.Wake.CodeSelector, S3_CODE32_SELECTOR);
  EXPECT_EQ(std::memcmp(Previous_.Place<void>(kInPlace), "restored in place", 16), 0);
  EXPECT_NE(Log().find("Loading PEIM 3A7F5C21-9D4E-4B8A-A6C3-52E1D07B9F14"), std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("ASSERT"), std::string::npos) << Log();
}

// The lock boxes name memory the resumed PEI phase runs in: the resume is refused and the DXE
// loader gets the failure back.
TEST_F(S3Boot, ABoxOverThisBootsMemoryIsRefused) {
  Previous_.Entry(4).OrigAddress = uint64_t(uintptr_t(Permanent_)) + kPermanentSize - 0x1000;
  BootVolume();
  ASSERT_TRUE(gBoot.Resumed) << Log();
  EXPECT_EQ(gBoot.ResumeStatus, EFI_SECURITY_VIOLATION);
  EXPECT_FALSE(gSeen.ExecutorRan);
  EXPECT_NE(Log().find("overlaps the memory of this boot's PEI phase"), std::string::npos) << Log();
}

// The modules run in place in the volume the earlier stage handed over: a box over it is
// refused, though the volume is RAM and no HOB describes it.
TEST_F(S3Boot, ABoxOverTheBootVolumeIsRefused) {
  gBoot.ForgeOverBootVolume = true;
  BootVolume();
  ASSERT_TRUE(gBoot.Resumed) << Log();
  EXPECT_EQ(gBoot.ResumeStatus, EFI_SECURITY_VIOLATION);
  EXPECT_FALSE(gSeen.ExecutorRan);
  EXPECT_NE(Log().find("lock box original"), std::string::npos) << Log();
  EXPECT_NE(Log().find("overlaps a firmware volume"), std::string::npos) << Log();
}

}  // namespace
}  // namespace kest::test
