// Physical memory at its real addresses.
#include "host/vm/PhysicalMemory.h"

#include <sys/mman.h>

#include <cstring>

namespace kest::vm {

// Claims the fixed ranges for the lifetime of the object, recording for each whether it was
// obtained. IsMapped and Unmapped answer from those records, while Read and Write are static and
// copy directly through the address without consulting them.
PhysicalMemory::PhysicalMemory() {
  for (const FixedRange &Range : kFixedRanges) {
    void *Wanted = reinterpret_cast<void *>(Range.Base);
    // Never MAP_FIXED alone: it would silently replace whatever the process keeps there.
    void *Got = mmap(Wanted, Range.Size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    bool Mapped = Got == Wanted;
    if (Got != MAP_FAILED && !Mapped) {
      // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint only.
      munmap(Got, Range.Size);
    }
    // A failed range is recorded too, so that Unmapped can name it and the destructor can leave it
    // alone.
    Mappings_.push_back({Range, Mapped});
  }
}

PhysicalMemory::~PhysicalMemory() {
  for (const Mapping &Entry : Mappings_) {
    if (Entry.Mapped) {
      munmap(reinterpret_cast<void *>(Entry.Range.Base), Entry.Range.Size);
    }
  }
}

bool PhysicalMemory::IsMapped(uint64_t Address, uint64_t Size) const {
  for (const Mapping &Entry : Mappings_) {
    const FixedRange &Range = Entry.Range;
    // Checking Size against the range first keeps the last subtraction from underflowing. At
    // 0x806800 in the range at 0x806000, 0x800 bytes fit but 0x801 do not. A span crossing two
    // adjacent ranges is refused even when both are mapped.
    if (Entry.Mapped && Address >= Range.Base && Size <= Range.Size &&
        Address - Range.Base <= Range.Size - Size) {
      return true;
    }
  }
  return false;
}

std::string PhysicalMemory::Unmapped() const {
  std::string Text;
  for (const Mapping &Entry : Mappings_) {
    if (!Entry.Mapped) {
      Text += std::string(Text.empty() ? "" : ", ") + Entry.Range.Name + " could not be mapped";
    }
  }
  return Text;
}

// The caller must pass an address that is readable in this process for the whole Size.
void PhysicalMemory::Read(uint64_t Address, void *Buffer, uint64_t Size) {
  std::memcpy(Buffer, reinterpret_cast<const void *>(Address), Size);
}

void PhysicalMemory::Write(uint64_t Address, const void *Buffer, uint64_t Size) {
  std::memcpy(reinterpret_cast<void *>(Address), Buffer, Size);
}

}  // namespace kest::vm
