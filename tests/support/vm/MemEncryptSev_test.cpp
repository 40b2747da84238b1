// The SEV status: the work-area shortcut, the CPUID checks before the status register, and the
// cached answer.
#include "support/vm/MemEncryptSev.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/vm/Machine.h"

namespace {

using kest::vm::MachineDescription;
using kest::vm::TheMachine;

// Gives a simulated machine its CPUID answers, SEV status register and work-area value, has the
// image read the SEV status, and checks the answers along with the number of register reads. The
// count matters because reading a model-specific register the processor lacks raises a fault, so
// CPUID or a non-zero work area must vouch for it first. The work area is filled after the machine
// is reset and before the status is read.
struct SevCase {
  const char *Name;
  uint64_t WorkArea;
  uint32_t HighestExtendedLeaf;
  uint32_t EncryptionEax;
  uint64_t Status;
  bool ReadsRegister;
  bool Sev;
  bool SevEs;
};

// The first two rows hold status 3, so a read that should not happen would turn both answers true.
// In the status, bit 0 is SEV and bit 1 is SEV-ES.
constexpr SevCase kCases[] = {
    {"no memory-encryption leaf", 0, 0x8000001E, 2, 3, false, false, false},
    {"leaf without SEV", 0, 0x8000001F, 0, 3, false, false, false},
    {"SEV", 0, 0x8000001F, 2, 1, true, true, false},
    {"SEV-ES", 0, 0x80000021, 2, 3, true, true, true},
    {"SEV supported, off", 0, 0x8000001F, 2, 0, true, false, false},
    {"work area set, CPUID silent", 0x8000000000, 0, 0, 3, true, true, true},
};

TEST(MemEncryptSev, ReadsTheStatusRegisterOnlyWhereItExists) {
  for (const SevCase &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    MachineDescription Description;
    Description.Cpuid[{0x80000000u, 0}] = {Case.HighestExtendedLeaf, 0, 0, 0};
    Description.Cpuid[{0x8000001Fu, 0}] = {Case.EncryptionEax, 0, 0, 0};
    Description.Msrs[MSR_SEV_STATUS] = Case.Status;
    kest::vm::ResetMachine(Description);
    if (!TheMachine().Memory.IsMapped(SEV_WORK_AREA_VALUE_ADDRESS, 8)) {
      GTEST_SKIP() << TheMachine().Memory.Unmapped();
    }
    std::memcpy(reinterpret_cast<void *>(SEV_WORK_AREA_VALUE_ADDRESS), &Case.WorkArea, 8);
    MemEncryptSevReadStatus();
    EXPECT_EQ(TheMachine().Cpu.MsrReads(), Case.ReadsRegister ? 1u : 0u);
    EXPECT_EQ(MemEncryptSevIsEnabled(), Case.Sev ? TRUE : FALSE);
    EXPECT_EQ(MemEncryptSevEsIsEnabled(), Case.SevEs ? TRUE : FALSE);
  }
}

TEST(MemEncryptSev, AnswersFromTheCacheOnceRead) {
  MachineDescription Description;
  Description.Cpuid[{0x80000000u, 0}] = {0x8000001F, 0, 0, 0};
  Description.Cpuid[{0x8000001Fu, 0}] = {2, 0, 0, 0};
  Description.Msrs[MSR_SEV_STATUS] = 1;
  kest::vm::ResetMachine(Description);
  if (!TheMachine().Memory.IsMapped(SEV_WORK_AREA_VALUE_ADDRESS, 8)) {
    GTEST_SKIP() << TheMachine().Memory.Unmapped();
  }
  MemEncryptSevReadStatus();
  // A second read of the register would now report SEV-ES as well.
  TheMachine().Cpu.SetMsr(MSR_SEV_STATUS, 3);
  EXPECT_TRUE(MemEncryptSevIsEnabled());
  EXPECT_FALSE(MemEncryptSevEsIsEnabled());
  EXPECT_EQ(TheMachine().Cpu.MsrReads(), 1u);
}

}  // namespace
