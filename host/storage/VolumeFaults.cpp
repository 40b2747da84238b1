// Failures a test injects into one host volume.
#include "host/storage/VolumeFaults.h"

#include <algorithm>

namespace kest::storage {

// Keeps a write budget, a reported free space and one failing read position, each without effect
// until it is set, for the volume to consult when it writes, reads or states its free space.
void VolumeFaults::SetFreeSpace(uint64_t Bytes) { Left_ = Bytes; }

void VolumeFaults::ReportFreeSpace(uint64_t Bytes) { Reported_ = Bytes; }

void VolumeFaults::FailReadAt(const std::string &Path, uint64_t Offset) {
  ReadPath_ = Path;
  ReadOffset_ = Offset;
}

void VolumeFaults::Clear() { *this = VolumeFaults(); }

uint64_t VolumeFaults::WriteAllowance(uint64_t Wanted) {
  if (!Left_) {
    return Wanted;
  }
  uint64_t Allowed = std::min(Wanted, *Left_);
  *Left_ -= Allowed;
  return Allowed;
}

uint64_t VolumeFaults::FreeSpace(uint64_t HostFree) const {
  if (Reported_) {
    return *Reported_;
  }
  return Left_ ? std::min(*Left_, HostFree) : HostFree;
}

std::optional<uint64_t> VolumeFaults::ReadFailure(const std::string &Path, uint64_t Position,
                                                  uint64_t Wanted) const {
  if (!ReadOffset_ || Path != ReadPath_ || Position + Wanted <= *ReadOffset_) {
    return std::nullopt;
  }
  // With the fault at byte 120, a read of 100 bytes at 50 returns 70 bytes, and one starting at
  // 120 or later returns none.
  return Position >= *ReadOffset_ ? 0 : *ReadOffset_ - Position;
}

}  // namespace kest::storage
