// Physical memory at its real addresses. The host process is the machine's address space: a
// pointer is a physical address. The ranges the firmware reaches by fixed address are mapped
// there when the process leaves them free; a range that cannot be mapped is reported, so that a
// test can skip rather than fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::vm {

struct FixedRange {
  uint64_t Base;
  uint64_t Size;
  const char *Name;
};

// The fixed-address areas the firmware reads and writes: left by the earlier boot stage or
// kept across an S3 resume.
inline constexpr FixedRange kFixedRanges[] = {
    {0x1000, 0x1000, "Xen HVM information page"},
    {0x90000, 0x10000, "RAM below the EBDA, where the AP wake-up buffer goes"},
    {0x800000, 0x6000, "early page tables"},
    {0x806000, 0x1000, "lock box storage"},
    {0x80B000, 0x1000, "SEV work area"},
};

class PhysicalMemory {
 public:
  // Maps every fixed range, zero-filled; a range the process already uses stays unmapped.
  PhysicalMemory();
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  // TRUE when [Address, Address + Size) lies inside one mapped fixed range.
  bool IsMapped(uint64_t Address, uint64_t Size) const;
  // Why a range is missing, for a skipped test's message; empty when everything is mapped.
  std::string Unmapped() const;

  // Plain access to physical memory (fixed ranges or any memory of this process).
  static void Read(uint64_t Address, void *Buffer, uint64_t Size);
  static void Write(uint64_t Address, const void *Buffer, uint64_t Size);

 private:
  struct Mapping {
    FixedRange Range;
    bool Mapped;
  };
  std::vector<Mapping> Mappings_;
};

}  // namespace kest::vm
