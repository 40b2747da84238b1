// The machine as the hypervisor presents it for `-machine pc|q35 -m SIZE[,slots=N,maxmem=MAX]
// -smp N[,maxcpus=M] -fw_cfg name=NAME,file=FILE`: the split of RAM around 4 GB, the CMOS
// memory bytes, the fw_cfg items and files it lays out, the CPU hot-plug block and the
// processor's CPUID leaves and MSRs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/vm/Machine.h"

namespace kest::vm {

struct QemuOptions {
  ChipsetKind Chipset = ChipsetKind::I440fx;
  uint64_t Memory = 128ull << 20;
  uint64_t MaxMemory = 0;  // 0: no hot-pluggable memory
  uint32_t Slots = 0;
  uint32_t Cpus = 1;
  uint32_t MaxCpus = 0;  // 0: as many as Cpus
  // An SEV guest (encrypted memory), with SEV-ES (encrypted register state) when SevEs.
  bool Sev = false;
  bool SevEs = false;
  // Files given on the command line; one of the same name as a generated file replaces it.
  std::vector<FwCfgFileEntry> Files;
};

struct RamSplit {
  uint64_t BelowFourGb;
  uint64_t AboveFourGb;
};

// Where the hypervisor puts the RAM of each chipset: i440FX keeps up to 3.5 GB below 4 GB (3 GB
// once RAM reaches 3.5 GB, so that the split is 1 GB aligned), Q35 up to 2.75 GB (2 GB once RAM
// reaches 2.75 GB).
RamSplit SplitRam(ChipsetKind Chipset, uint64_t Memory);

// The base of the hot-pluggable memory area and the end fw_cfg reports for it (1 GB aligned);
// both 0 without maxmem.
struct DeviceMemory {
  uint64_t Base;
  uint64_t ReservedEnd;
};
DeviceMemory DeviceMemoryOf(const QemuOptions &Options);

MachineDescription DescribeQemuMachine(const QemuOptions &Options);

// The encryption bit of an SEV guest's page-table entries.
inline constexpr uint64_t kSevEncryptionBit = 1ull << 47;
// What the earlier boot stage leaves for an SEV guest: the work-area value at 0x80B010 and
// identity page tables of the low 4 GB in 1 GB pages, encrypted, at 0x800000 (CR3), with CR0's
// write protection on. FALSE when the fixed ranges are not mapped in this process.
bool PlaceSevEarlyStage();

}  // namespace kest::vm
