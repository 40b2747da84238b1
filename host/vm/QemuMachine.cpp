// The machine as the hypervisor presents it.
#include "host/vm/QemuMachine.h"

#include <algorithm>

namespace kest::vm {
namespace {

// Turns options in the style of the hypervisor's command line into a MachineDescription. One split
// of RAM around 4 GB feeds the RAM sizes, the E820 table and the base of the hot-plug area, so
// these agree with each other. Generated fw_cfg files come first, the caller's files then replace
// or extend them, and the CPUID leaves and MSRs follow. PlaceSevEarlyStage works on the current
// machine instead: it writes page tables to guest memory and points the control registers at them.
constexpr uint64_t kGb = 1ull << 30;
constexpr uint64_t kFourGb = 4 * kGb;
constexpr uint32_t kE820Ram = 1;
constexpr uint16_t kItemRamSize = 0x03;
constexpr uint16_t kItemNbCpus = 0x05;
constexpr uint16_t kItemMaxCpus = 0x0F;
constexpr uint32_t kPhysBits = 40;

// Lowest byte first, whatever the host's layout: 0x1234 in 2 bytes is 34 12. Bytes of Value above
// Size are dropped, and Size must not exceed 8, since a shift by 64 is undefined.
std::vector<uint8_t> Little(uint64_t Value, size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = uint8_t(Value >> (8 * Index));
  }
  return Bytes;
}

// One entry is 20 packed bytes; appending field by field keeps out the padding a host struct could
// add.
void AddE820(std::vector<uint8_t> &Table, uint64_t Base, uint64_t Length, uint32_t Type) {
  auto Append = [&](uint64_t Value, size_t Size) {
    auto Bytes = Little(Value, Size);
    Table.insert(Table.end(), Bytes.begin(), Bytes.end());
  };
  Append(Base, 8);
  Append(Length, 8);
  Append(Type, 4);
}

// Alignment may be any nonzero number, not just a power of two; a multiple of it stays as it is.
uint64_t RoundUp(uint64_t Value, uint64_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// The bits that hold 0 .. Value.
uint32_t BitsFor(uint32_t Value) {
  // 3 gives 2, 4 gives 3, and 0 gives 0, so a package of one core has a shift of 0 in leaf 0xB.
  uint32_t Count = 0;
  for (; Value != 0; Value >>= 1) {
    Count++;
  }
  return Count;
}

// -smp N,maxcpus=M is one package of M cores of one thread each, the first N present: APIC IDs
// 0 .. N-1, and the CPUID leaves that say so (leaf 1's logical count and multi-thread bit, leaf
// 4's cores, leaf 0xB's thread and core levels).
void DescribeTopology(uint32_t Cpus, uint32_t MaxCpus, MachineDescription &Description) {
  for (uint32_t Index = 0; Index < Cpus; Index++) {
    Description.ApicIds.push_back(Index);
  }
  constexpr uint32_t kHtt = 1u << 28;
  constexpr uint32_t kDataCacheLevel1 = (1u << 5) | 1;
  constexpr uint32_t kLevelSmt = 1u << 8;
  constexpr uint32_t kLevelCore = 2u << 8;
  // Adds to leaf 1 with OR, so the caller must have filled that leaf before.
  auto &Leaf1 = Description.Cpuid[{1, 0}];
  if (MaxCpus > 1) {
    // The count field is 8 bits wide; without the clamp, 256 processors would carry into the APIC
    // ID bits above it.
    Leaf1[1] |= std::min(MaxCpus, 255u) << 16;
    Leaf1[3] |= kHtt;
  }
  // The field holds cores minus one in 6 bits: 4 cores are stored as 3, and 64 or more as 63.
  // MaxCpus must be at least 1.
  Description.Cpuid[{4, 0}] = {(std::min(MaxCpus, 64u) - 1) << 26 | kDataCacheLevel1, 0, 0, 0};
  Description.Cpuid[{0xB, 0}] = {0, 1, 0 | kLevelSmt, 0};
  // EAX is the shift from an APIC ID to the package number: 5 cores need IDs 0 to 4, so 3 bits.
  Description.Cpuid[{0xB, 1}] = {BitsFor(MaxCpus - 1), MaxCpus, 1 | kLevelCore, 0};
  // Level type 0 ends the guest's walk over the levels.
  Description.Cpuid[{0xB, 2}] = {0, 0, 2, 0};
}

}  // namespace

RamSplit SplitRam(ChipsetKind Chipset, uint64_t Memory) {
  uint64_t Low;
  if (Chipset == ChipsetKind::I440fx) {
    // Crossing the threshold lowers the split itself: exactly 3.5 GB becomes 3 GB below and 512 MB
    // above.
    Low = Memory >= 0xE0000000 ? 0xC0000000 : 0xE0000000;
  } else {
    Low = Memory >= 0xB0000000 ? 0x80000000 : 0xB0000000;
  }
  if (Memory >= Low) {
    return {Low, Memory - Low};
  }
  return {Memory, 0};
}

DeviceMemory DeviceMemoryOf(const QemuOptions &Options) {
  // Also covers MaxMemory 0. DescribeQemuMachine takes the zero end as the sign to leave out the
  // reserved-memory file.
  if (Options.MaxMemory <= Options.Memory) {
    return {0, 0};
  }
  RamSplit Split = SplitRam(Options.Chipset, Options.Memory);
  // With i440FX, 4 GB of RAM, 8 GB maximum and 2 slots, 1 GB lies above 4 GB, so Base is 5 GB,
  // Size is 4 + 2 GB and the end is 11 GB.
  uint64_t Base = RoundUp(kFourGb + Split.AboveFourGb, kGb);
  // Each slot may hold a DIMM whose alignment costs up to 1 GB.
  uint64_t Size = Options.MaxMemory - Options.Memory + kGb * Options.Slots;
  return {Base, RoundUp(Base + Size, kGb)};
}

MachineDescription DescribeQemuMachine(const QemuOptions &Options) {
  MachineDescription Description;
  Description.Chipset = Options.Chipset;
  Description.TraceAccesses = false;
  RamSplit Split = SplitRam(Options.Chipset, Options.Memory);
  Description.RamBelowFourGb = Split.BelowFourGb;
  Description.RamAboveFourGb = Split.AboveFourGb;
  // Turns the default 0, or a maximum below Cpus, into Cpus.
  uint32_t MaxCpus = std::max(Options.MaxCpus, Options.Cpus);
  Description.BootCpus = Options.Cpus;
  Description.PossibleCpus = MaxCpus;

  FwCfgDescription &FwCfg = Description.FwCfg;
  FwCfg.Mode = FwCfgMode::Dma;
  FwCfg.Items[kItemRamSize] = Little(Options.Memory, 8);
  FwCfg.Items[kItemNbCpus] = Little(Options.Cpus, 2);
  FwCfg.Items[kItemMaxCpus] = Little(MaxCpus, 2);
  std::vector<uint8_t> E820;
  AddE820(E820, 0, Split.BelowFourGb, kE820Ram);
  if (Split.AboveFourGb != 0) {
    AddE820(E820, kFourGb, Split.AboveFourGb, kE820Ram);
  }
  std::vector<FwCfgFileEntry> Files;
  Files.push_back({"etc/e820", E820});
  // S3 and S4 offered, as the power-management function does by default.
  Files.push_back({"etc/system-states", {0, 0, 0, 0x81, 0x82, 0}});
  DeviceMemory Device = DeviceMemoryOf(Options);
  if (Device.ReservedEnd != 0) {
    Files.push_back({"etc/reserved-memory-end", Little(Device.ReservedEnd, 8)});
  }
  for (const FwCfgFileEntry &Given : Options.Files) {
    // The search includes files already taken from Options, so of two given files with one name
    // the later wins and names stay unique.
    auto Same = std::find_if(Files.begin(), Files.end(),
                             [&](const FwCfgFileEntry &File) { return File.Name == Given.Name; });
    if (Same != Files.end()) {
      Same->Data = Given.Data;
    } else {
      Files.push_back(Given);
    }
  }
  // The directory lists the files sorted by name.
  std::sort(Files.begin(), Files.end(),
            [](const FwCfgFileEntry &A, const FwCfgFileEntry &B) { return A.Name < B.Name; });
  FwCfg.Files = Files;

  // A processor with MTRRs (8 variable, fixed, write-combining), CLFLUSH and 40 address bits.
  Description.Cpuid[{0, 0}] = {0xD, 0x756E6547, 0x6C65746E, 0x49656E69};
  Description.Cpuid[{1, 0}] = {0x663, 0x800, 0, (1u << 12) | (1u << 19)};
  // Has to follow the assignment of leaf 1 above, which would otherwise wipe the topology bits.
  DescribeTopology(Options.Cpus, MaxCpus, Description);
  Description.Cpuid[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
  Description.Cpuid[{0x80000008, 0}] = {kPhysBits | (48u << 8), 0, 0, 0};
  Description.Msrs[0xFE] = 0x508;
  Description.Msrs[0x2FF] = 0;
  // SevEs is looked at inside this branch alone, so it has no effect without Sev.
  if (Options.Sev) {
    // Leaf 0x8000001F: SEV (bit 1) and SEV-ES (bit 3), the encryption bit's position in EBX.
    Description.Cpuid[{0x80000000, 0}] = {0x8000001F, 0, 0, 0};
    // The position 47 must match kSevEncryptionBit, which PlaceSevEarlyStage puts in the page
    // tables.
    Description.Cpuid[{0x8000001F, 0}] = {0x2u | (Options.SevEs ? 0x8u : 0u), 47, 0, 0};
    Description.Msrs[0xC0010131] = Options.SevEs ? 0x3 : 0x1;
  }
  Description.BackRam = true;
  return Description;
}

bool PlaceSevEarlyStage() {
  constexpr uint64_t kPml4 = 0x800000;
  constexpr uint64_t kPdpt = 0x801000;
  constexpr uint64_t kWorkArea = 0x80B010;
  Machine &Current = TheMachine();
  // Both ranges are checked before the first write, so a FALSE return leaves memory and registers
  // untouched. The 0x2000 bytes cover the two adjacent tables.
  if (!Current.Memory.IsMapped(kPml4, 0x2000) || !Current.Memory.IsMapped(kWorkArea, 8)) {
    return false;
  }
  uint64_t Table[512] = {};
  Table[0] = kPdpt | kSevEncryptionBit | 0x3;
  PhysicalMemory::Write(kPml4, Table, sizeof(Table));
  // The buffer is reused for the second level, replacing entry 0. Entry 1 maps 0x40000000 as a 1
  // GB page; entries 4 to 511 stay zero, so nothing above 4 GB is mapped.
  for (uint64_t Index = 0; Index < 4; Index++) {
    Table[Index] = (Index << 30) | kSevEncryptionBit | 0x83;
  }
  Table[0] = 0 | kSevEncryptionBit | 0x83;
  PhysicalMemory::Write(kPdpt, Table, sizeof(Table));
  uint64_t Mask = kSevEncryptionBit;
  PhysicalMemory::Write(kWorkArea, &Mask, sizeof(Mask));
  Current.Cpu.SetCr(3, kPml4 | kSevEncryptionBit);
  // Adds paging, write protection and protected mode to the current bits: the reset value
  // 0x60000010 becomes 0xE0010011.
  Current.Cpu.SetCr(0, Current.Cpu.ReadCr(0) | 0x80010001);
  return true;
}

}  // namespace kest::vm
