// The guest's RAM below 4 GB at its real physical addresses, from the DXE volume's place up.
// What the process cannot map there (the sanitizers' shadow from 2 GB up, or anything the
// process already holds) is described to the firmware and left unbacked: a touch of it is a
// machine fault, reported in one line, not a crash of the host program.
#pragma once

#include <cstdint>

namespace kest::vm {

class GuestRam {
 public:
  // The first address backed: below it lie the fixed ranges and the flash.
  static constexpr uint64_t kFirstBacked = 0x900000;

  GuestRam(uint64_t BelowFourGb, uint64_t AboveFourGb);
  ~GuestRam();
  GuestRam(const GuestRam &) = delete;
  GuestRam &operator=(const GuestRam &) = delete;

  // RAM is backed in [kFirstBacked, BackedEnd()).
  uint64_t BackedEnd() const { return BackedEnd_; }
  // TRUE when Address is RAM of the machine that the process does not back.
  bool IsUnbacked(uint64_t Address) const;

  // From now on a fault on unbacked RAM of the current machine ends the process with
  // "machine fault: ..." and exit status 125; other faults go to the handler before.
  static void InstallFaultHandler();

 private:
  uint64_t BelowFourGb_;
  uint64_t AboveFourGb_;
  uint64_t BackedEnd_ = kFirstBacked;
};

}  // namespace kest::vm
