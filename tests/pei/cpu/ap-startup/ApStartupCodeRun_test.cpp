// The uefi build's start-up code run for real on this processor from its 64-bit entry: the
// counting path and its halt past the stacks, the APIC-ID search with this processor's own CPUID
// and the halt when the ID is not among the counted processors. The bytes are copied below 4 GB,
// where every wake-up buffer lies; the entry function is a stub that records what it got and
// comes back to the test. CLI faults in a user process: the test catches that fault as the halt.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cpuid.h>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "pei/cpu/ap-startup/ApStartup.h"

namespace {

constexpr size_t kRegion = 0x40000;
constexpr size_t kStacksAt = 0x8000;
constexpr size_t kTableAt = 0x2000;
constexpr size_t kMpDataAt = 0x3000;

}  // namespace

// What the stubs leave: the host stack to go back to, and what the entry function was handed.
extern "C" {
uint64_t gRunSavedRsp;
uint64_t gRunInfo, gRunIndex, gRunRsp, gRunFpuCalls;
uint64_t RunStartupCode(uint64_t Entry, uint64_t Record, uint64_t Bist);
void RunEntryStub();
void RunFpuStub();
void RunBackFromFault();
}

// RunStartupCode (Entry, Record, Bist): 1 when the entry function was reached, 0 when the code
// faulted (and the handler sent it to RunBackFromFault).
__asm__(R"(
  .text
  .globl RunStartupCode
RunStartupCode:
  push %rbx
  push %rbp
  push %r12
  push %r13
  push %r14
  push %r15
  mov %rsp, gRunSavedRsp(%rip)
  mov %edx, %ebp
  jmp *%rdi

  .globl RunEntryStub
RunEntryStub:
  mov %rcx, gRunInfo(%rip)
  mov %rdx, gRunIndex(%rip)
  mov %rsp, gRunRsp(%rip)
  mov $1, %eax
  jmp 1f
  .globl RunBackFromFault
RunBackFromFault:
  xor %eax, %eax
1:
  mov gRunSavedRsp(%rip), %rsp
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbp
  pop %rbx
  ret

  .globl RunFpuStub
RunFpuStub:
  incq gRunFpuCalls(%rip)
  ret
)");

namespace {

uint64_t gFaultRip, gFaultRsp;

void OnFault(int, siginfo_t *, void *Context) {
  auto *Uc = static_cast<ucontext_t *>(Context);
  gFaultRip = uint64_t(Uc->uc_mcontext.gregs[REG_RIP]);
  gFaultRsp = uint64_t(Uc->uc_mcontext.gregs[REG_RSP]);
  Uc->uc_mcontext.gregs[REG_RIP] = greg_t(uintptr_t(RunBackFromFault));
}

struct __attribute__((packed)) CpuInfo {
  uint32_t InitialApicId, ApicId, Health;
  uint64_t ApTopOfStack;
};

// This processor's initial APIC ID as the code asks for it.
uint32_t OwnInitialApicId() {
  unsigned Eax, Ebx, Ecx, Edx;
  __cpuid(0, Eax, Ebx, Ecx, Edx);
  if (Eax >= 0xB) {
    __cpuid_count(0xB, 0, Eax, Ebx, Ecx, Edx);
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }
  __cpuid(1, Eax, Ebx, Ecx, Edx);
  return Ebx >> 24;
}

class ApStartupCodeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream File(KEST_AP_STARTUP_CODE, std::ios::binary);
    std::vector<uint8_t> Code((std::istreambuf_iterator<char>(File)), {});
    ASSERT_EQ(Code.size(), AP_EXCHANGE_INFO_OFFSET) << KEST_AP_STARTUP_CODE;
    void *Region = mmap(nullptr, kRegion, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(Region, MAP_FAILED);
    Base_ = static_cast<uint8_t *>(Region);
    std::memcpy(Base_, Code.data(), Code.size());
    // The CPUID answers are this processor's: stay on it.
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(sched_getcpu(), &One);
    ASSERT_EQ(sched_getaffinity(0, sizeof(Saved_), &Saved_), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof(One), &One), 0);
    struct sigaction Action = {};
    Action.sa_sigaction = OnFault;
    Action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &Action, &PreviousSegv_);

    AP_EXCHANGE_INFO &I = Info();
    I.StackBase = Address(kStacksAt);
    I.StackSize = AP_STACK_SIZE;
    I.EntryFunction = uint64_t(uintptr_t(RunEntryStub));
    I.FpuInitRoutine = uint64_t(uintptr_t(RunFpuStub));
    I.BufferBase = Address(0);
    I.CpuInfoTable = Address(kTableAt);
    I.CpuMpData = Address(kMpDataAt);
    gRunInfo = gRunIndex = gRunRsp = gRunFpuCalls = 0;
    gFaultRip = 0;
  }
  void TearDown() override {
    sigaction(SIGSEGV, &PreviousSegv_, nullptr);
    sched_setaffinity(0, sizeof(Saved_), &Saved_);
    if (Base_ != nullptr) {
      munmap(Base_, kRegion);
    }
  }

  AP_EXCHANGE_INFO &Info() { return *(AP_EXCHANGE_INFO *)(Base_ + AP_EXCHANGE_INFO_OFFSET); }
  uint64_t Address(size_t Offset) { return uint64_t(uintptr_t(Base_ + Offset)); }
  CpuInfo *Table() { return (CpuInfo *)(Base_ + kTableAt); }
  void SetCpuCount(uint32_t Count) {
    std::memcpy(Base_ + kMpDataAt + AP_MP_DATA_CPU_COUNT, &Count, 4);
  }

  bool Run(uint32_t Bist = 0) {
    return RunStartupCode(Address(AP_STARTUP_ENTRY64_OFFSET), Address(AP_EXCHANGE_INFO_OFFSET),
                          Bist) == 1;
  }

  uint8_t *Base_ = nullptr;
  cpu_set_t Saved_;
  struct sigaction PreviousSegv_ = {};
};

TEST_F(ApStartupCodeRun, CountingGivesTheFirstApIndexOneAndTheSecondStack) {
  Info().InitFlag = AP_INIT_FLAG_COUNTING;
  ASSERT_TRUE(Run(0x1234)) << std::hex << gFaultRip;
  EXPECT_EQ(gRunInfo, Address(AP_EXCHANGE_INFO_OFFSET));
  EXPECT_EQ(gRunIndex, 1u);
  EXPECT_EQ(gRunFpuCalls, 1u);
  uint64_t Top = Address(kStacksAt) + 2 * AP_STACK_SIZE;
  // The BIST and a zero frame, the home area, the return address.
  EXPECT_EQ(gRunRsp, Top - 16 - 32 - 8);
  EXPECT_EQ(((uint64_t *)(uintptr_t)Top)[-1], 0x1234u);
  EXPECT_EQ(((uint64_t *)(uintptr_t)Top)[-2], 0u);
  EXPECT_EQ(uint64_t(Info().NextApIndex), 1u);
  EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 1u);

  ASSERT_TRUE(Run());
  EXPECT_EQ(gRunIndex, 2u);
  EXPECT_EQ(gRunRsp, Address(kStacksAt) + 3 * AP_STACK_SIZE - 56);
  EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 2u);
}

TEST_F(ApStartupCodeRun, CountingPastTheStacksHaltsOutsideTheCount) {
  // Stacks for four processors: the fourth AP's index 4 has none (the machine has more
  // processors than the platform takes), so it halts and is no longer among those in the code.
  Info().InitFlag = AP_INIT_FLAG_COUNTING;
  Info().Reserved = 4;
  Info().NextApIndex = 2;
  Info().ApsInStartupCode = 3;
  ASSERT_TRUE(Run()) << std::hex << gFaultRip;
  EXPECT_EQ(gRunIndex, 3u);
  EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 4u);
  gRunInfo = 0;
  EXPECT_FALSE(Run());
  EXPECT_EQ(gRunInfo, 0u);
  EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 4u);
  EXPECT_EQ(uint64_t(Info().NextApIndex), 4u);
  EXPECT_EQ(*(uint8_t *)(uintptr_t)gFaultRip, 0xFA) << "not at CLI";
  EXPECT_EQ(((uint64_t *)(uintptr_t)(Address(kStacksAt) + 5 * AP_STACK_SIZE))[-1], 0u)
      << "a stack past the last was written";
}

TEST_F(ApStartupCodeRun, UnderSevEsAnApPastTheStacksTakesNoGhcbEither) {
  // Two more APs than stacks: each halts before the GHCB register write (which faults here
  // before the CLI would) and without moving onto a stack, and each leaves the count.
  Info().InitFlag = AP_INIT_FLAG_COUNTING;
  Info().SevEsActive = 1;
  Info().GhcbBase = 0x7000000;
  Info().Reserved = 4;
  Info().NextApIndex = 3;
  Info().ApsInStartupCode = 3;
  for (uint64_t Index : {4u, 5u}) {
    SCOPED_TRACE(Index);
    gFaultRip = gFaultRsp = 0;
    EXPECT_FALSE(Run());
    EXPECT_EQ(gRunInfo, 0u);
    ASSERT_GE(gFaultRip, Address(AP_STARTUP_ENTRY64_OFFSET));
    ASSERT_LT(gFaultRip, Address(AP_STARTUP_CODE_SIZE));
    EXPECT_EQ(*(uint8_t *)(uintptr_t)gFaultRip, 0xFA) << "not at CLI";
    EXPECT_TRUE(gFaultRsp < Address(0) || gFaultRsp >= Address(kRegion))
        << "on an AP stack: " << std::hex << gFaultRsp;
    EXPECT_EQ(uint64_t(Info().NextApIndex), Index);
    EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 3u);
  }
}

TEST_F(ApStartupCodeRun, LaterWakeUpsTakeTheStackOfTheOwnEntry) {
  uint32_t Own = OwnInitialApicId();
  const uint32_t Ids[] = {Own + 1, Own + 7, Own, Own + 2};
  for (uint32_t Index = 0; Index < 4; Index++) {
    Table()[Index] = {Ids[Index], Ids[Index], 0, Address(kStacksAt) + (Index + 1) * AP_STACK_SIZE};
  }
  SetCpuCount(4);
  Info().InitFlag = 3;
  ASSERT_TRUE(Run(7)) << std::hex << gFaultRip;
  EXPECT_EQ(gRunIndex, 2u);
  EXPECT_EQ(gRunRsp, Address(kStacksAt) + 3 * AP_STACK_SIZE - 56);
  EXPECT_EQ(uint64_t(Info().NextApIndex), 0u);
}

TEST_F(ApStartupCodeRun, AnIdNotAmongTheCountedProcessorsHalts) {
  uint32_t Own = OwnInitialApicId();
  // The ID lies in the entry after the last counted one, then in none: either way the code
  // reaches its halt (CLI faults here) and never the entry function.
  for (uint32_t Index = 0; Index < 4; Index++) {
    Table()[Index] = {Own + 1 + Index, 0, 0, Address(kStacksAt) + (Index + 1) * AP_STACK_SIZE};
  }
  Table()[3].InitialApicId = Own;
  Info().InitFlag = 3;
  for (uint32_t Count : {3u, 0u}) {
    SCOPED_TRACE(Count);
    SetCpuCount(Count);
    gFaultRip = 0;
    EXPECT_FALSE(Run());
    EXPECT_EQ(gRunInfo, 0u);
    ASSERT_GE(gFaultRip, Address(AP_STARTUP_ENTRY64_OFFSET));
    ASSERT_LT(gFaultRip, Address(AP_STARTUP_CODE_SIZE));
    EXPECT_EQ(*(uint8_t *)(uintptr_t)gFaultRip, 0xFA) << "not at CLI";
    EXPECT_EQ(*(uint8_t *)(uintptr_t)(gFaultRip + 1), 0xF4) << "no HLT after it";
  }
}

}  // namespace
