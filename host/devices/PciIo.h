// The PCI I/O protocol (UEFI 2.10, 14.4) of one function below a host root bridge, on a handle
// with the device path PciRoot(Uid)/Pci(Device,Function): its configuration space through the
// bridge, and its location. Memory, I/O, DMA and attribute services are not offered (their
// members are NULL); it has no option ROM.
#pragma once

#include <vector>

#include "Protocol/PciIo.h"
#include "Protocol/PciRootBridgeIo.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class PciIoFunction {
 public:
  PciIoFunction(dxe::Platform &Platform, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge, uint32_t Uid,
                uint8_t Bus, uint8_t Device, uint8_t Function);
  ~PciIoFunction();
  PciIoFunction(const PciIoFunction &) = delete;
  PciIoFunction &operator=(const PciIoFunction &) = delete;

  [[nodiscard]] EFI_STATUS Install();
  EFI_PCI_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }

 private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL Protocol;
    PciIoFunction *Owner;
  };
  friend struct PciIoThunks;

  dxe::Platform &Platform_;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge_;
  uint8_t Bus_, Device_, Function_;
  Instance Instance_;
  std::vector<UINT8> Path_;
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace kest::devices
