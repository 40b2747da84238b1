// `kest pei`: the PEI phase on the simulated machine. An earlier-boot-stage stand-in hands the
// boot volume to the foundation; a DXE-loader stand-in receives the HOB list and prints it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/vm/QemuMachine.h"

namespace kest::pei {

struct PeiOptions {
  std::string Volume;  // the boot firmware volume, as kest-fvbuild writes it
  std::string Core;    // the foundation's host-build module, EarlyPhaseCore.so
  std::FILE *Out = stdout;
  std::string HobListFile;  // when given, the HOB list's bytes are written there for DXE
  // With UseMachine, the phase runs on Machine as the hypervisor presents it (its RAM backed at
  // its real addresses), and the PEI tokens are printed after the HOB list.
  bool UseMachine = false;
  vm::QemuOptions Machine;
  // The machine wakes from S3, as the hypervisor leaves CMOS then.
  bool WakeFromS3 = false;
  // Bytes in RAM when the machine starts, at their physical addresses: what a previous boot left.
  struct RamLoad {
    uint64_t Address;
    std::string File;
    std::vector<uint8_t> Bytes;
  };
  std::vector<RamLoad> Loads;
  // For tests: run at the DXE loader, before the HOB list is printed and the run ends.
  std::function<void()> AtDxeLoader;
};

// Runs the PEI phase to the DXE loader and prints the debug log (as it is written) and the HOB
// list. Returns 0 when the DXE loader was reached, 1 when the phase stopped before it, 125 when the
// stage could not start (the reason on standard error).
int RunPei(const PeiOptions &Options);

}  // namespace kest::pei
