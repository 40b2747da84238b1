// The CPU I/O 2 protocol of the host platform (PI 1.8, volume 5, 13.3): memory cycles are
// accesses of this process's memory, one per unit and of its width, and EFI_DEVICE_ERROR where
// the process has no such memory (or it cannot be written); I/O cycles go to the simulated
// machine's port bus.
#pragma once

#include "Protocol/CpuIo2.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class CpuIo2 {
 public:
  explicit CpuIo2(dxe::Platform &Platform);
  ~CpuIo2();
  CpuIo2(const CpuIo2 &) = delete;
  CpuIo2 &operator=(const CpuIo2 &) = delete;

  [[nodiscard]] EFI_STATUS Install();
  EFI_CPU_IO2_PROTOCOL *Protocol() { return &Protocol_; }

 private:
  dxe::Platform &Platform_;
  EFI_CPU_IO2_PROTOCOL Protocol_;
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace kest::devices
