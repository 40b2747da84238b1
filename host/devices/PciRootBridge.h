// A PCI root bridge of the host platform: the root bridge I/O protocol (UEFI 2.10, 14.2) over
// the functions given to it, on a handle of its own with the device path PciRoot(Uid).
// Configuration reads of an absent function or past a function's space give all ones, as a
// master abort does; writes that a function refuses fail with EFI_UNSUPPORTED. Memory cycles
// inside its memory window reach registers kept here, I/O cycles the simulated machine's port
// bus; a bridge without windows answers both with EFI_UNSUPPORTED.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Protocol/PciRootBridgeIo.h"
#include "host/devices/PciFunction.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class PciRootBridge {
 public:
  struct Window {
    uint64_t Minimum;
    uint64_t Maximum;
  };
  struct Layout {
    uint32_t Segment = 0;
    uint32_t Uid = 0;
    Window Buses = {0, 0xFF};
    bool HasWindows = false;
    Window Memory = {};
    Window Io = {};
  };

  PciRootBridge(dxe::Platform &Platform, const Layout &Layout);
  ~PciRootBridge();
  PciRootBridge(const PciRootBridge &) = delete;
  PciRootBridge &operator=(const PciRootBridge &) = delete;

  // Before Install; a later function at the same place replaces the earlier one.
  void AddFunction(uint8_t Bus, uint8_t Device, uint8_t Function,
                   std::unique_ptr<PciConfigFunction> Source);
  [[nodiscard]] EFI_STATUS Install();

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }
  size_t FunctionCount() const { return Functions_.size(); }
  // Bus, device and function of each function, in that order.
  std::vector<std::array<uint8_t, 3>> Places() const;
  const Layout &Shape() const { return Layout_; }

 private:
  struct Instance {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;
    PciRootBridge *Owner;
  };
  friend struct PciRootBridgeThunks;

  static PciRootBridge &From(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
  [[nodiscard]] EFI_STATUS Config(bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                  UINT64 Address, UINTN Count, VOID *Buffer);
  [[nodiscard]] EFI_STATUS Memory(bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                  UINT64 Address, UINTN Count, VOID *Buffer);
  [[nodiscard]] EFI_STATUS Io(bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                              UINT64 Address, UINTN Count, VOID *Buffer);

  dxe::Platform &Platform_;
  Layout Layout_;
  Instance Instance_;
  std::map<uint32_t, std::unique_ptr<PciConfigFunction>> Functions_;
  // Memory-window registers that were written; the rest read as all ones.
  std::map<uint64_t, uint8_t> Registers_;
  std::vector<uint8_t> Descriptors_;
  std::vector<uint8_t> Path_;
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace kest::devices
