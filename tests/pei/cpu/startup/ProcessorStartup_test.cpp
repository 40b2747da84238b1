// The permanent-memory callback of the processor start-up module on a machine of four
// processors: paging, exception handlers, MP start-up, self-test record and the MP services,
// in the order that the later steps rely on.
#include "pei/cpu/startup/ProcessorStartup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Guid/MigratedFvInfo.h"
#include "Ppi/MpServices.h"
#include "Ppi/SecPlatformInformation2.h"
#include "Ppi/VectorHandoffInfo.h"
#include "pei/cpu/exception/ExceptionHandler.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "tests/pei/cpu/mp/MpMachine.h"
#include "tests/pei/cpu/startup/PageWalk.h"

namespace kest::test {
namespace {

using kest::vm::TheMachine;

constexpr uint32_t kFormerBase = 0x820000;
constexpr uint32_t kFormerLength = 0xE0000;

// What the MP services' installation finds when VmPlatformInit's kind of callback runs.
struct AtMpServices {
  bool Called = false;
  bool RecordBuilt = false;
  bool FormerRangePresent = false;
} gAtMpServices;

[[nodiscard]] EFI_STATUS EFIAPI OnMpServices(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                             VOID *) {
  gAtMpServices.Called = true;
  gAtMpServices.RecordBuilt = PeiGetFirstGuidHob(&gEfiSecPlatformInformation2PpiGuid) != nullptr;
  gAtMpServices.FormerRangePresent =
      Translate(TheMachine().Cpu.ReadCr(3), kFormerBase, true, 0).Present;
  return EFI_SUCCESS;
}
EFI_PEI_NOTIFY_DESCRIPTOR gMpServicesNotify = {0x80000020, (EFI_GUID *)&gEfiPeiMpServicesPpiGuid,
                                               OnMpServices};

uint64_t GateOffset(uint32_t Vector) {
  auto *Gate = (IA32_IDT_GATE_DESCRIPTOR *)(uintptr_t)TheMachine().Cpu.Idtr().Base + Vector;
  return Gate->OffsetLow | (uint64_t)Gate->OffsetHigh << 16 | (uint64_t)Gate->OffsetUpper << 32;
}

TEST(ProcessorStartup, TheCallbackStartsEveryProcessorAndPublishesWhatItFound) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 1, 2, 3};
  MpMachine Machine(Options);
  ASSERT_TRUE(Machine.Ready()) << Machine.Reason();
  gAtMpServices = {};

  // A long-mode processor with PAE and 1-GB pages, and a volume migrated out of flash.
  auto &Cpu = TheMachine().Cpu;
  Cpu.SetMsr(0xC0000080, 0x500);
  auto Leaf1 = Cpu.Cpuid(1, 0);
  Leaf1[3] |= 1u << 6;
  Cpu.SetCpuid(1, 0, Leaf1);
  Cpu.SetCpuid(0x80000000, 0, {0x80000001, 0, 0, 0});
  Cpu.SetCpuid(0x80000001, 0, {0, 0, 0, 1u << 26});
  MIGRATED_FV_INFO Info = {kFormerBase, 0x7000000, 0x7000000, kFormerLength};
  ASSERT_NE(PeiBuildGuidDataHob(&gMigratedFvInfoHobGuid, &Info, sizeof(Info)), nullptr);
  // The earlier phase keeps its own breakpoint handler.
  EFI_VECTOR_HANDOFF_INFO Handoff[] = {{3, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},
                                       {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI HandoffPpi = {Handoff};
  EFI_PEI_PPI_DESCRIPTOR HandoffDescriptor = {0x80000010, (EFI_GUID *)&gEfiVectorHandoffInfoPpiGuid,
                                              &HandoffPpi};
  ASSERT_EQ(PeiServicesInstallPpi(&HandoffDescriptor), EFI_SUCCESS);
  ASSERT_EQ(PeiServicesNotifyPpi(&gMpServicesNotify), EFI_SUCCESS);
  uint64_t Cr3Before = Cpu.ReadCr(3);
  uint64_t BreakpointGate = GateOffset(3);
  uint64_t PageFaultGate = GateOffset(14);

  EXPECT_EQ(StartProcessorsOnMemoryDiscovered((EFI_PEI_SERVICES **)Machine.PeiServices(), nullptr,
                                              nullptr),
            EFI_SUCCESS);

  // Paging: new tables, and the former range not-present only after the MP services went in.
  uint64_t Cr3 = Cpu.ReadCr(3);
  EXPECT_NE(Cr3, Cr3Before);
  EXPECT_FALSE(Translate(Cr3, kFormerBase, true, 0).Present);
  EXPECT_FALSE(Translate(Cr3, kFormerBase + kFormerLength - 0x1000, true, 0).Present);
  EXPECT_TRUE(Translate(Cr3, kFormerBase + kFormerLength, true, 0).Present);
  ASSERT_TRUE(gAtMpServices.Called);
  EXPECT_TRUE(gAtMpServices.FormerRangePresent);
  EXPECT_TRUE(gAtMpServices.RecordBuilt);
  // The handlers: ours where the hand-off leaves the vector to us.
  EXPECT_EQ(GateOffset(3), BreakpointGate);
  EXPECT_NE(GateOffset(14), PageFaultGate);

  // Every processor counted, its self-test result recorded, both PPIs served.
  VOID *Hob = PeiGetFirstGuidHob(&gEfiSecPlatformInformation2PpiGuid);
  ASSERT_NE(Hob, nullptr);
  auto *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)GetGuidHobData(Hob);
  ASSERT_EQ(Record->NumberOfCpus, 4u);
  for (UINT32 Index = 0; Index < 4; Index++) {
    EXPECT_EQ(Record->CpuInstance[Index].CpuLocation, Index);
    EXPECT_EQ(Record->CpuInstance[Index].InfoRecord.x64HealthFlags, 0u);
  }
  EFI_PEI_MP_SERVICES_PPI *Mp = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **)&Mp), EFI_SUCCESS);
  UINTN Count = 0, Enabled = 0;
  EXPECT_EQ(Mp->GetNumberOfProcessors(Machine.PeiServices(), Mp, &Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Count, 4u);
  EXPECT_EQ(Enabled, 4u);
  VOID *Mp2 = nullptr;
  EXPECT_EQ(PeiServicesLocatePpi(&gPeiMpServices2PpiGuid, 0, nullptr, &Mp2), EFI_SUCCESS);
  EXPECT_TRUE(FailedAssertions().empty());
}

}  // namespace
}  // namespace kest::test
