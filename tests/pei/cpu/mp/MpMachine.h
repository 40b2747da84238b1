// A simulated machine of several processors inside a miniature PEI phase, for the MP
// initialisation and MP services tests: the configuration tokens, RAM below 1 MB for the wake-up
// buffer, and the AP start-up routine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pei/cpu/mp/MpInit.h"
#include "tests/pei/PeiTestMachine.h"

namespace kest::test {

struct MpMachineOptions {
  // The processors' APIC IDs in machine order, the BSP's first.
  std::vector<uint32_t> ApicIds = {0};
  // Tokens 9 and 10; a MaxCpus of 0 means the processor count.
  uint32_t BootCpus = 0;
  uint32_t MaxCpus = 0;
  // A resource HOB for RAM below 1 MB (the wake-up buffer's only place).
  bool LowMemory = true;
  std::vector<uint32_t> StuckApicIds;
  std::vector<uint32_t> ArrivalOrder;
  // Per processor (machine order), bits 50-52 of the platform ID register.
  std::vector<uint8_t> PlatformIds;
  // Width of the thread field of an APIC ID (CPUID leaf 0xB): 1 makes odd IDs second threads.
  uint32_t ThreadBits = 0;
  // Self-test results the named APs report at every start (the machine's APs report 0).
  std::map<uint32_t, uint32_t> Bists;
};

// Resets the machine before the PEI phase loads its IDT into the new BSP.
struct MpMachineReset {
  explicit MpMachineReset(const MpMachineOptions &Options);
};

class MpMachine : private MpMachineReset, public PeiTestMachine {
 public:
  // The machine's low RAM that backs the wake-up buffer: [kLowBase, kLowBase + kLowSize).
  static constexpr uint64_t kLowBase = 0x90000;
  static constexpr uint64_t kLowSize = 0x10000;

  explicit MpMachine(const MpMachineOptions &Options);
  ~MpMachine();

  // FALSE (with the reason) when the machine could not map the low RAM.
  bool Ready() const { return Reason_.empty(); }
  const std::string &Reason() const { return Reason_; }

  CPU_MP_DATA *MpData();
  std::vector<CPU_INFO_IN_HOB> CpuInfo();
  // The ACPI timer ticks the machine has moved through so far.
  uint64_t Ticks();
  std::string Log();

 private:
  std::string Reason_;
};

// Texts of the assertions that failed since the machine was reset.
std::vector<std::string> FailedAssertions();

}  // namespace kest::test
