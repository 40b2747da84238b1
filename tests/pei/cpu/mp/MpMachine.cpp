// The miniature PEI phase and the machine of the MP tests.
#include "tests/pei/cpu/mp/MpMachine.h"

#include <cstring>

#include "Guid/MpInitHobs.h"
#include "Ppi/Pcd.h"
#include "pei/core/Memory.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/vm/AcpiTimer.h"
#include "tests/support/AssertRecords.h"

namespace kest::test {

// Supplies the small PEI environment the MP tests run in: a service table, a PCD PPI that reports
// processor counts, and a simulated machine described by the test's options. Constructing an
// MpMachine resets the machine, applies the per-AP behaviour, publishes the counts and maps low
// memory, all before the test calls MpInitLibSetUp. The accessors then read the results back from
// the HOBs, the clock and the debug log. The processor counts are shared globals, so the machine
// constructed last decides them.
void FillServiceTable(EFI_PEI_SERVICES &Table) {
  Table.InstallPpi = PeiInstallPpi;
  Table.ReInstallPpi = PeiReInstallPpi;
  Table.LocatePpi = PeiLocatePpi;
  Table.NotifyPpi = PeiNotifyPpi;
  Table.GetHobList = PeiGetHobList;
  Table.CreateHob = PeiCreateHob;
  Table.AllocatePages = PeiAllocatePages;
  Table.AllocatePool = PeiAllocatePool;
  Table.FreePages = PeiFreePages;
  Table.ReportStatusCode = PeiReportStatusCode;
}

namespace {

// The PCD callbacks are plain functions with no context argument, so the constructor hands them
// the test's counts through these globals.
uint32_t gBootCpus = 0;
uint32_t gMaxCpus = 1;

UINT32 EFIAPI Get32(UINTN Token) {
  switch (Token) {
    case MP_TOKEN_BOOT_CPU_COUNT:
      return gBootCpus;
    case MP_TOKEN_MAX_CPU_COUNT:
      return gMaxCpus;
    default:
      return 0;
  }
}
UINT64 EFIAPI Get64(UINTN) { return 0; }
BOOLEAN EFIAPI GetBool(UINTN) { return FALSE; }

// Entries other than the three getters stay null, so code under test that needs another PCD
// service needs it added here.
PCD_PPI Pcd = [] {
  PCD_PPI Table = {};
  Table.Get32 = Get32;
  Table.Get64 = Get64;
  Table.GetBool = GetBool;
  return Table;
}();
EFI_PEI_PPI_DESCRIPTOR PcdDescriptor = {0x80000010, (EFI_GUID *)&gPcdPpiGuid, &Pcd};

constexpr uint32_t kLeaf1Ht = 1u << 28;
constexpr uint32_t kLeaf1Apic = 1u << 9;
constexpr uint32_t kLeaf1Mtrr = 1u << 12;

kest::vm::MachineDescription Describe(const MpMachineOptions &Options) {
  kest::vm::MachineDescription Description;
  Description.ApicIds = Options.ApicIds;
  // "GenuineIntel", leaf 0xB for the x2APIC IDs and the topology.
  Description.Cpuid[{0, 0}] = {0xB, 0x756E6547, 0x6C65746E, 0x49656E69};
  Description.Cpuid[{1, 0}] = {0x000806EC, 0x00010800, 0, kLeaf1Apic | kLeaf1Mtrr | kLeaf1Ht};
  // The first topology level is the thread level. With ThreadBits 1, APIC IDs 0 and 1 are threads
  // of one core and 2 and 3 of the next; with 0, each ID is its own core.
  Description.Cpuid[{0xB, 0}] = {Options.ThreadBits, 1, 0x100, 0};
  // The core level shifts by 8, so IDs 0 to 255 share a package and ID 300 falls in package 1.
  Description.Cpuid[{0xB, 1}] = {8, 1, 0x201, 0};
  Description.Cpuid[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
  Description.Cpuid[{0x80000008, 0}] = {39, 0, 0, 0};
  // Eight variable MTRRs, plus fixed-range and write-combining support. The count must agree with
  // the 16 base and mask registers cleared below.
  Description.Msrs[MSR_IA32_MTRRCAP] = 8 | 0x100 | 0x400;
  // MTRRs and fixed ranges are enabled with write-back as the default type, and the fixed ranges
  // below are write-back as well.
  Description.Msrs[MSR_IA32_MTRR_DEF_TYPE] = 0xC06;
  for (const FIXED_MTRR &Fixed : mMtrrLibFixedMtrrTable) {
    Description.Msrs[Fixed.Msr] = 0x0606060606060606ull;
  }
  for (uint32_t Index = 0; Index < 16; Index++) {
    Description.Msrs[MSR_IA32_MTRR_PHYSBASE0 + Index] = 0;
  }
  Description.Msrs[0x17] = 0;
  Description.Msrs[0x8B] = 0;
  return Description;
}

}  // namespace

MpMachineReset::MpMachineReset(const MpMachineOptions &Options) {
  kest::vm::ResetMachine(Describe(Options));
  auto &Machine = kest::vm::TheMachine();
  // Platform IDs pair with processors by position, not by APIC ID, so the list must not be longer
  // than ApicIds. The ID occupies the bits from 50 up.
  for (size_t Index = 0; Index < Options.PlatformIds.size(); Index++) {
    Machine.Processors[Index]->SetMsr(0x17, uint64_t(Options.PlatformIds[Index]) << 50);
  }
}

MpMachine::MpMachine(const MpMachineOptions &Options)
    : MpMachineReset(Options), PeiTestMachine((Options.ApicIds.size() + 8) * 0x8000 + 512 * 1024) {
  auto &Machine = kest::vm::TheMachine();
  // The clock moves only when a processor waits, so a BSP that polls while the host keeps an AP
  // thread off the processor would see it late; a short PAUSE keeps a second of machine time
  // longer than any such gap.
  Machine.Clock.SetTicksPerPause(8);
  for (uint32_t Id : Options.StuckApicIds) {
    Machine.Aps.SetStuck(Id);
  }
  if (!Options.ArrivalOrder.empty()) {
    Machine.Aps.SetArrivalOrder(Options.ArrivalOrder);
  }
  for (const auto &[Id, Bist] : Options.Bists) {
    Machine.Aps.SetBist(Id, Bist);
  }
  AcpiTimerLibConstructor();
  gBootCpus = Options.BootCpus;
  // A maximum of 0 means room for exactly the processors described. A boot count of 0 is passed on
  // unchanged.
  gMaxCpus = Options.MaxCpus != 0 ? Options.MaxCpus : uint32_t(Options.ApicIds.size());
  // Without this PPI the counts would not reach the code under test, so the run stops here.
  if (PeiServicesInstallPpi(&PcdDescriptor) != EFI_SUCCESS) {
    std::abort();
  }
  if (Options.LowMemory) {
    // The host may refuse this fixed range. The reason is then kept for the test to skip with, and
    // no HOB describes the memory.
    if (!Machine.Memory.IsMapped(kLowBase, kLowSize)) {
      Reason_ = Machine.Memory.Unmapped();
      return;
    }
    PeiBuildResourceDescriptorHob(0, 0x7, kLowBase, kLowSize);
  }
}

// The AP threads stop before the memory they use (this phase's heap) goes.
MpMachine::~MpMachine() { kest::vm::ResetMachine(); }

// Takes the first HOB of this name, so after a second set-up it still returns the first record,
// whose NewCpuMpData leads to the newer one.
CPU_MP_DATA *MpMachine::MpData() {
  VOID *Hob = PeiGetFirstGuidHob(&gMpDataHobGuid);
  if (Hob == nullptr) {
    return nullptr;
  }
  UINT64 Address;
  std::memcpy(&Address, GetGuidHobData(Hob), sizeof(Address));
  return (CPU_MP_DATA *)(uintptr_t)Address;
}

// Needs a completed set-up, because the record is used without a null check. The entries are
// copied, so a later change in the HOB does not show in them.
std::vector<CPU_INFO_IN_HOB> MpMachine::CpuInfo() {
  CPU_MP_DATA *Data = MpData();
  auto *First = (CPU_INFO_IN_HOB *)(uintptr_t)Data->CpuInfoInHob;
  return {First, First + Data->CpuCount};
}

// AP threads use the same machine, so its lock is held while the clock is read.
uint64_t MpMachine::Ticks() {
  std::lock_guard<std::mutex> Guard(kest::vm::TheMachine().Lock);
  return kest::vm::TheMachine().Clock.Ticks();
}

std::string MpMachine::Log() {
  std::lock_guard<std::mutex> Guard(kest::vm::TheMachine().Lock);
  return kest::vm::TheMachine().Debug.Output();
}

std::vector<std::string> FailedAssertions() {
  std::vector<std::string> Texts;
  for (const AssertRecord &Record : AssertRecords()) {
    // Records without a file name are left out of the result.
    if (!Record.File.empty()) {
      Texts.push_back(Record.Text);
    }
  }
  return Texts;
}

}  // namespace kest::test
