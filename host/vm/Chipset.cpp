// The two emulated chipsets.
#include "host/vm/Chipset.h"

namespace kest::vm {

namespace {
// A configuration write to the power-management function stores the value, tidies the PM base
// register and then puts the register block on the port bus or takes it off. Port reads that reach
// the block compute the timer from the shared virtual clock, so no counter is kept here.
constexpr uint16_t kIntel = 0x8086;
constexpr uint32_t kHostBridgeClass = 0x060000;
constexpr uint32_t kPmFunctionClass = 0x068000;
constexpr uint32_t kIsaBridgeClass = 0x060100;
// Bit 0 of the PM base register reads as 1: the base is an I/O address.
constexpr uint32_t kIoSpaceIndicator = 1;
}  // namespace

const ChipsetLayout &LayoutOf(ChipsetKind Kind) {
  return Kind == ChipsetKind::Q35 ? kQ35Layout : kI440fxLayout;
}

uint32_t AcpiPmBlock::Read(uint16_t Port, uint8_t Width) {
  if (Port - Base_ == kTimerOffset) {
    // The count wraps at 24 bits: tick 0x1000005 reads as 5.
    return uint32_t(Clock_.Ticks() & kTimerMask);
  }
  return 0;
}

PowerManagementFunction::PowerManagementFunction(const ChipsetLayout &Layout, PortBus &Ports,
                                                 AcpiPmBlock &Block)
    : PciFunction(
          kIntel, Layout.PmFunctionId,
          Layout.HostBridgeId == kQ35Layout.HostBridgeId ? kIsaBridgeClass : kPmFunctionClass),
      Layout_(Layout),
      Ports_(Ports),
      Block_(Block) {
  // Place does not run here, so the block stays off the bus until a write finds the enable bit
  // set.
  Store(Layout_.PmBaseRegister, 4, kIoSpaceIndicator);
}

// The bus holds a pointer to the block, so both must still exist here; Chipset declares the block
// first for that order.
PowerManagementFunction::~PowerManagementFunction() { Ports_.Detach(&Block_); }

void PowerManagementFunction::Write(uint8_t Offset, uint8_t Width, uint32_t Value) {
  Store(Offset, Width, Value);
  // The address bits are the low word's; the rest of the register is reserved and kept.
  uint32_t Base = Read(Layout_.PmBaseRegister, 2);
  // A low word of 0xB07F becomes 0xB041 on the I440fx and 0xB001 on the Q35.
  Store(Layout_.PmBaseRegister, 2, (Base & Layout_.PmBaseAddressMask) | kIoSpaceIndicator);
  Place();
}

bool PowerManagementFunction::AcpiEnabled() const {
  return (Read(Layout_.AcpiEnableRegister, 1) & Layout_.AcpiEnableBit) != 0;
}

uint16_t PowerManagementFunction::PmBase() const {
  return uint16_t(Read(Layout_.PmBaseRegister, 2) & Layout_.PmBaseAddressMask);
}

void PowerManagementFunction::Place() {
  // Detaching comes first and unconditionally: it drops the old range when the base moves, and is
  // all that happens when the enable bit is clear.
  Ports_.Detach(&Block_);
  if (AcpiEnabled()) {
    Block_.SetBase(PmBase());
    Ports_.Attach(PmBase(), Layout_.PmBlockSize, &Block_);
  }
}

Chipset::Chipset(ChipsetKind Kind, PciConfigSpace &Config, PortBus &Ports,
                 const VirtualClock &Clock)
    : Layout_(LayoutOf(Kind)),
      HostBridge_(kIntel, Layout_.HostBridgeId, kHostBridgeClass),
      Block_(Clock),
      PowerManagement_(Layout_, Ports, Block_) {
  Config.Attach(0, 0, 0, &HostBridge_);
  Config.Attach(0, Layout_.PmDevice, Layout_.PmFunction, &PowerManagement_);
}

}  // namespace kest::vm
