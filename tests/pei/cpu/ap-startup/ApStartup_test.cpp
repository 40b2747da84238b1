// The native AP start-up against exchange records a BSP would fill: the counting wake-up's index
// and stack, the APIC-ID search (CPUID and GHCB forms) and its bound, the BIST and FPU set-up.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "host/vm/Hypervisor.h"
#include "host/vm/Machine.h"
#include "pei/cpu/ap-startup/ApStartup.h"
#include "pei/cpu/ap-startup/ApStartupNative.h"
#include "pei/cpu/vc/VmgExit.h"

#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FORGET_ABANDONED_FRAMES() __asan_handle_no_return()
#else
#define FORGET_ABANDONED_FRAMES() ((void)0)
#endif

namespace {

using kest::vm::TheMachine;

constexpr uint64_t kCr4Osfxsr = 1u << 9;

// What the entry function saw, and the jump back into the test (the entry never returns).
struct EntrySeen {
  AP_EXCHANGE_INFO *Info = nullptr;
  UINTN Index = ~UINTN(0);
  uint64_t StackPointer = 0;
  uint32_t Mxcsr = 0;
  uint64_t Cr4 = 0;
};
EntrySeen gSeen;
std::jmp_buf gBack;

VOID EFIAPI RecordEntry(AP_EXCHANGE_INFO *Info, UINTN Index) {
  gSeen.Info = Info;
  gSeen.Index = Index;
  gSeen.StackPointer = (uint64_t)(uintptr_t)__builtin_frame_address(0);
  gSeen.Mxcsr = _mm_getcsr();
  gSeen.Cr4 = TheMachine().Cpu.ReadCr(4);
  std::longjmp(gBack, 1);
}

// One processor's entry in the table the search walks: 20 bytes, packed.
struct __attribute__((packed)) CpuInfo {
  uint32_t InitialApicId;
  uint32_t ApicId;
  uint32_t Health;
  uint64_t ApTopOfStack;
};
static_assert(sizeof(CpuInfo) == AP_CPU_INFO_ENTRY_SIZE);
static_assert(offsetof(CpuInfo, ApTopOfStack) == AP_CPU_INFO_TOP_OF_STACK);

class ApStartupTest : public ::testing::Test {
 protected:
  static constexpr UINTN kCpus = 4;

  void SetUp() override {
    kest::vm::ResetMachine();
    gSeen = {};
    Buffer_.assign(0x1000, 0);
    Stacks_.assign((kCpus + 1) * AP_STACK_SIZE / 8, 0);
    // The BSP's entry and three APs, one of them with an initial APIC ID not in order.
    const uint32_t Ids[kCpus] = {0, 3, 5, 9};
    for (UINTN Index = 0; Index < kCpus; Index++) {
      Table_[Index] = {Ids[Index], Ids[Index], 0, StackBase() + (Index + 1) * AP_STACK_SIZE};
    }
    MpData_.assign(64, 0);
    SetCpuCount(kCpus);

    AP_EXCHANGE_INFO &I = Info();
    I.StackBase = StackBase();
    I.StackSize = AP_STACK_SIZE;
    I.EntryFunction = (UINT64)(uintptr_t)RecordEntry;
    I.BufferBase = (UINT64)(uintptr_t)Buffer_.data();
    I.InitFlag = AP_INIT_FLAG_COUNTING;
    I.CpuInfoTable = (UINT64)(uintptr_t)Table_;
    I.CpuMpData = (UINT64)(uintptr_t)MpData_.data();
    I.FpuInitRoutine = (UINT64)(uintptr_t)FpuInitRoutine;
  }

  AP_EXCHANGE_INFO &Info() {
    return *(AP_EXCHANGE_INFO *)(Buffer_.data() + AP_EXCHANGE_INFO_OFFSET);
  }
  uint64_t StackBase() { return (uint64_t)(uintptr_t)Stacks_.data(); }
  void SetCpuCount(uint32_t Count) {
    std::memcpy(MpData_.data() + AP_MP_DATA_CPU_COUNT, &Count, 4);
  }

  // One AP's start after SIPI; FALSE if the entry function was never reached.
  bool Start(uint32_t Bist = 0) {
    if (setjmp(gBack) == 0) {
      ApStartupNative((UINTN)Buffer_.data(), Bist);
      return false;
    }
    // The jump came from the AP's stack, where the sanitizer could not clear the guards of the
    // frames left on this one: clear them now.
    FORGET_ABANDONED_FRAMES();
    return true;
  }

  void SetCpuidTopology(uint32_t MaxLeaf, uint32_t LeafBEbx, uint32_t LeafBEdx, uint8_t Leaf1Id) {
    auto &Cpu = TheMachine().Cpu;
    Cpu.SetCpuid(0, 0, {MaxLeaf, 0, 0, 0});
    Cpu.SetCpuid(0xB, 0, {1, LeafBEbx, 0, LeafBEdx});
    Cpu.SetCpuid(1, 0, {0x800F00, uint32_t(Leaf1Id) << 24 | 0x10000, 0, 0});
  }

  std::vector<uint8_t> Buffer_;
  std::vector<uint64_t> Stacks_;
  CpuInfo Table_[kCpus + 1] = {};
  std::vector<uint8_t> MpData_;
};

TEST_F(ApStartupTest, CountingWakeUpHandsOutIndexesAndStacksAfterTheBsps) {
  TheMachine().Cpu.SetCr(4, 0x20);
  ASSERT_TRUE(Start(0x0000BEEF));
  EXPECT_EQ(gSeen.Info, &Info());
  EXPECT_EQ(gSeen.Index, 1u);
  EXPECT_EQ(uint64_t(Info().NextApIndex), 1u);
  EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 1u);
  // The BSP keeps the first stack; the first AP's top is StackBase + 2 * 0x8000, where the BIST
  // and a zero frame pointer were pushed before the call.
  uint64_t Top = StackBase() + 2 * AP_STACK_SIZE;
  EXPECT_LT(gSeen.StackPointer, Top - 16);
  EXPECT_GT(gSeen.StackPointer, Top - AP_STACK_SIZE);
  EXPECT_EQ(((uint64_t *)(uintptr_t)Top)[-1], 0xBEEFu);
  EXPECT_EQ(((uint64_t *)(uintptr_t)Top)[-2], 0u);

  ASSERT_TRUE(Start());
  EXPECT_EQ(gSeen.Index, 2u);
  EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 2u);
  EXPECT_LT(gSeen.StackPointer, StackBase() + 3 * AP_STACK_SIZE - 16);
  EXPECT_GT(gSeen.StackPointer, StackBase() + 2 * AP_STACK_SIZE);
  // Without SEV-ES the GHCB register is left alone.
  EXPECT_EQ(TheMachine().Cpu.ReadMsr(MSR_SEV_ES_GHCB), 0u);
}

TEST_F(ApStartupTest, FpuSetUpChangesOnlyOsfxsrAndTheFpuState) {
  TheMachine().Cpu.SetCr(4, 0x20 | 0x80);
  _mm_setcsr(0x9FC0);  // flush-to-zero, exceptions masked: not the default
  ASSERT_TRUE(Start());
  EXPECT_EQ(gSeen.Cr4, 0x20u | 0x80u | kCr4Osfxsr);
  EXPECT_EQ(gSeen.Mxcsr, 0x1F80u);
  uint16_t ControlWord = 0;
  __asm__ volatile("fnstcw %0" : "=m"(ControlWord));
  EXPECT_EQ(ControlWord, 0x037F);
}

TEST_F(ApStartupTest, CountingUnderSevEsPointsTheGhcbRegisterAtTheIndexsPages) {
  Info().SevEsActive = 1;
  Info().GhcbBase = 0x7F000000;
  Info().NextApIndex = 2;
  ASSERT_TRUE(Start());
  EXPECT_EQ(gSeen.Index, 3u);
  EXPECT_EQ(TheMachine().Cpu.ReadMsr(MSR_SEV_ES_GHCB), 0x7F000000u + 3 * AP_GHCB_STRIDE);
}

// After counting the AP finds its own entry by its initial APIC ID, whichever leaf gives it.
struct SearchCase {
  const char *Name;
  uint32_t MaxLeaf, LeafBEbx, LeafBEdx;
  uint8_t Leaf1Id;
  UINTN Index;
};
constexpr SearchCase kSearchCases[] = {
    {"leaf 0xB with a topology", 0xB, 0x0001, 9, 3, 3},
    {"leaf 0xB reporting no processors at its level: leaf 1", 0xB, 0x0000, 9, 5, 2},
    {"only bits 16 and up of leaf 0xB EBX set: leaf 1", 0x16, 0x10000, 9, 5, 2},
    {"highest leaf below 0xB: leaf 1", 0xA, 0x0001, 9, 3, 1},
    {"the BSP's entry matches too", 0xD, 0x0002, 0, 9, 0},
};

TEST_F(ApStartupTest, LaterWakeUpsFindTheOwnEntryByInitialApicId) {
  for (const SearchCase &Case : kSearchCases) {
    SCOPED_TRACE(Case.Name);
    SetCpuidTopology(Case.MaxLeaf, Case.LeafBEbx, Case.LeafBEdx, Case.Leaf1Id);
    Info().InitFlag = 3;
    gSeen = {};
    ASSERT_TRUE(Start());
    EXPECT_EQ(gSeen.Index, Case.Index);
    uint64_t Top = Table_[Case.Index].ApTopOfStack;
    EXPECT_LT(gSeen.StackPointer, Top - 16);
    EXPECT_GT(gSeen.StackPointer, Top - AP_STACK_SIZE);
    // Not counted again.
    EXPECT_EQ(uint64_t(Info().NextApIndex), 0u);
    EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 0u);
  }
}

TEST_F(ApStartupTest, SearchStopsAtTheProcessorCount) {
  // An ID past the counted processors (an entry left over, or none at all) is not found, where
  // an unbounded walk would run on into whatever follows the table.
  Table_[kCpus] = {0x42, 0x42, 0, 0xDEAD0000};
  UINTN Index = 99;
  UINT64 Top = 0;
  EXPECT_FALSE(FindOwnCpuInfoEntry(&Info(), 0x42, &Index, &Top));
  EXPECT_FALSE(FindOwnCpuInfoEntry(&Info(), 0x77, &Index, &Top));
  EXPECT_EQ(Index, 99u);
  SetCpuCount(kCpus + 1);
  ASSERT_TRUE(FindOwnCpuInfoEntry(&Info(), 0x42, &Index, &Top));
  EXPECT_EQ(Index, kCpus);
  EXPECT_EQ(Top, 0xDEAD0000u);
  SetCpuCount(0);
  EXPECT_FALSE(FindOwnCpuInfoEntry(&Info(), 0, &Index, &Top));
}

// Under SEV-ES CPUID would raise #VC: the ID comes through the GHCB MSR protocol, and the GHCB
// address is back in the register afterwards.
TEST_F(ApStartupTest, SevEsAsksForTheApicIdThroughTheGhcbRegister) {
  struct Case {
    uint32_t MaxLeaf, LeafBEbx, LeafBEdx, Leaf1Ebx;
    uint32_t Id;
    std::vector<uint64_t> Requests;
  };
  const Case Cases[] = {
      {0xD, 1, 5, 9u << 24, 5, {0x00000004, 0xB'40000004, 0xB'C0000004}},
      {0xD, 0, 5, 3u << 24, 3, {0x00000004, 0xB'40000004, 0x1'40000004}},
      {0x4, 1, 5, 9u << 24, 9, {0x00000004, 0x1'40000004}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Id);
    std::vector<uint64_t> Requests;
    auto &Cpu = TheMachine().Cpu;
    Cpu.SetMsr(MSR_SEV_ES_GHCB, 0x7F002000);
    kest::vm::OnVmgExit([&] {
      uint64_t Request = Cpu.ReadMsr(MSR_SEV_ES_GHCB);
      Requests.push_back(Request);
      uint32_t Leaf = uint32_t(Request >> 32);
      uint32_t Register = uint32_t(Request >> 30) & 3;
      uint32_t Answer = 0;
      if (Leaf == 0) {
        Answer = C.MaxLeaf;
      } else if (Leaf == 0xB) {
        Answer = Register == 1 ? C.LeafBEbx : C.LeafBEdx;
      } else if (Leaf == 1 && Register == 1) {
        Answer = C.Leaf1Ebx;
      }
      Cpu.SetMsr(MSR_SEV_ES_GHCB, uint64_t(Answer) << 32 | 0x005);
    });
    Info().InitFlag = 3;
    Info().SevEsActive = 1;
    EXPECT_EQ(ApInitialApicId(&Info()), C.Id);
    EXPECT_EQ(Requests, C.Requests);
    EXPECT_EQ(Cpu.ReadMsr(MSR_SEV_ES_GHCB), 0x7F002000u);
    kest::vm::OnVmgExit(nullptr);
  }
}

TEST(ApStartupMap, ReportsTheFixedLayout) {
  AP_STARTUP_CODE_MAP Map;
  GetStartupCodeMap(&Map);
  const UINTN Expected[] = {Map.StartupCode, 0x0A7, 0x266, Map.UnusedRoutine,
                            0x11D,           0x041, 0x098, 0x266,
                            0x225,           0x2DF, 0x01F};
  EXPECT_EQ(std::memcmp(&Map, Expected, sizeof(Expected)), 0);
  EXPECT_NE(Map.StartupCode, 0u);
  EXPECT_NE(Map.UnusedRoutine, 0u);
}

}  // namespace
