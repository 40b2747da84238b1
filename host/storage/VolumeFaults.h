// Failures a test injects into one host volume: a volume that fills up, a volume that reports
// more room than it has, and a read error at a given byte of a named file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kest::storage {

class VolumeFaults {
 public:
  // From now on only Bytes more may be written (every byte a write puts down counts, also over
  // old data); a write past them puts down what fits and fails with EFI_VOLUME_FULL. The volume
  // reports what is left as its free space.
  void SetFreeSpace(uint64_t Bytes);
  // The free space the volume reports from now on, whatever is really left.
  void ReportFreeSpace(uint64_t Bytes);
  // A read of the file at Path (host path below the volume's directory, '/' between components)
  // that reaches byte Offset returns the bytes before it and fails with EFI_DEVICE_ERROR.
  void FailReadAt(const std::string &Path, uint64_t Offset);
  // Back to a volume without faults.
  void Clear();

  // For the volume: how many of Wanted bytes a write may put down (they are used up).
  uint64_t WriteAllowance(uint64_t Wanted);
  // For the volume: the free space to report when the host has HostFree bytes.
  uint64_t FreeSpace(uint64_t HostFree) const;
  // For the volume: when a read of Wanted bytes of Path at Position reaches the failing byte, how
  // many bytes it returns before failing; nothing when it succeeds.
  std::optional<uint64_t> ReadFailure(const std::string &Path, uint64_t Position,
                                      uint64_t Wanted) const;

 private:
  std::optional<uint64_t> Left_;
  std::optional<uint64_t> Reported_;
  std::string ReadPath_;
  std::optional<uint64_t> ReadOffset_;
};

}  // namespace kest::storage
