// The random number generator protocol of the host platform (UEFI 2.10, 37.5) over the host's
// getrandom: the raw algorithm only.
#pragma once

#include "Protocol/Rng.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class HostRng {
 public:
  explicit HostRng(dxe::Platform &Platform);
  ~HostRng();
  HostRng(const HostRng &) = delete;
  HostRng &operator=(const HostRng &) = delete;

  [[nodiscard]] EFI_STATUS Install();
  EFI_RNG_PROTOCOL *Protocol() { return &Protocol_; }

 private:
  dxe::Platform &Platform_;
  EFI_RNG_PROTOCOL Protocol_;
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace kest::devices
