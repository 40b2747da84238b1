// The two emulated chipsets: the host bridge at 0:0.0 and the power-management function whose
// PM base register places the ACPI register block, with its PM timer, on the port bus.
#pragma once

#include <cstdint>

#include "host/vm/Clock.h"
#include "host/vm/PciConfig.h"
#include "host/vm/PortBus.h"

namespace kest::vm {

enum class ChipsetKind { I440fx, Q35 };

struct ChipsetLayout {
  uint16_t HostBridgeId;
  uint8_t PmDevice;
  uint8_t PmFunction;
  uint16_t PmFunctionId;
  uint8_t PmBaseRegister;
  uint32_t PmBaseAddressMask;  // the bits of the PM base register that hold the address
  uint8_t AcpiEnableRegister;
  uint8_t AcpiEnableBit;
  uint16_t PmBlockSize;
};

inline constexpr ChipsetLayout kI440fxLayout = {0x1237, 1, 3, 0x7113, 0x40, 0xFFC0, 0x80, 0x01, 64};
inline constexpr ChipsetLayout kQ35Layout = {0x29C0, 0x1F, 0,    0x2918, 0x40,
                                             0xFF80, 0x44, 0x80, 128};

const ChipsetLayout &LayoutOf(ChipsetKind Kind);

// The ACPI register block: the PM timer at offset 8, a 24-bit counter of the virtual clock.
class AcpiPmBlock : public PortDevice {
 public:
  static constexpr uint16_t kTimerOffset = 8;
  static constexpr uint32_t kTimerMask = 0xFFFFFF;

  explicit AcpiPmBlock(const VirtualClock &Clock) : Clock_(Clock) {}
  void SetBase(uint16_t Base) { Base_ = Base; }

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t, uint8_t, uint32_t) override {}

 private:
  const VirtualClock &Clock_;
  uint16_t Base_ = 0;
};

// The power-management function (PIIX4 PM at 0:1.3, ICH9 LPC at 0:1F.0): while its ACPI
// enable bit is set, the block answers at the PM base.
class PowerManagementFunction : public PciFunction {
 public:
  PowerManagementFunction(const ChipsetLayout &Layout, PortBus &Ports, AcpiPmBlock &Block);
  ~PowerManagementFunction() override;

  void Write(uint8_t Offset, uint8_t Width, uint32_t Value) override;

  bool AcpiEnabled() const;
  uint16_t PmBase() const;

 private:
  void Place();

  const ChipsetLayout &Layout_;
  PortBus &Ports_;
  AcpiPmBlock &Block_;
};

class Chipset {
 public:
  Chipset(ChipsetKind Kind, PciConfigSpace &Config, PortBus &Ports, const VirtualClock &Clock);

  const ChipsetLayout &Layout() const { return Layout_; }
  PciFunction &HostBridge() { return HostBridge_; }
  PowerManagementFunction &PowerManagement() { return PowerManagement_; }

 private:
  const ChipsetLayout &Layout_;
  PciFunction HostBridge_;
  AcpiPmBlock Block_;
  PowerManagementFunction PowerManagement_;
};

}  // namespace kest::vm
