// PCI configuration space through the legacy mechanism. Every access runs in a window: with
// interrupts off, the current address register saved, the data port used, and the saved value
// and the interrupt state put back, so an interrupted user of the window is not disturbed.
#include "support/base/cpu/PciConfig.h"

#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/IoPort.h"
#include "support/base/debug/Debug.h"

namespace {

// Reads and changes PCI configuration registers by selecting a dword through one port and moving
// the data through another. Each access function first refuses an address the mechanism cannot
// reach, then holds a PciConfigWindow on the stack while it uses the data port. The window's
// destructor runs after the return value is computed, so the data is transferred before the
// selection is undone.
constexpr UINT16 PCI_CONFIGURATION_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_CONFIGURATION_DATA_PORT = 0xCFC;
constexpr UINT32 PCI_CONFIGURATION_ENABLE = 0x80000000;

// Members are initialised in declaration order, so InterruptState_ must stay ahead of
// SavedAddress_: interrupts go off before the address register is read. A copy would restore the
// state twice, hence the deleted copy operations.
class PciConfigWindow {
 public:
  explicit PciConfigWindow(UINTN Address)
      : InterruptState_(DisableInterruptsAndSave()),
        SavedAddress_(ReadIoPort32(PCI_CONFIGURATION_ADDRESS_PORT)) {
    // The shift moves bus, device and function from bits 12-27 to 8-23, and bits 0-1 are dropped.
    // Bus 0, device 31, function 0, register 0x44 is Address 0xF8044 and selects 0x8000F844.
    WriteIoPort32(
        PCI_CONFIGURATION_ADDRESS_PORT,
        (UINT32)(PCI_CONFIGURATION_ENABLE | ((Address >> 4) & 0x00FFFF00) | (Address & 0xFC)));
  }
  ~PciConfigWindow() {
    // The address goes back before interrupts can return; otherwise a handler's interrupted code
    // could find the wrong register selected.
    WriteIoPort32(PCI_CONFIGURATION_ADDRESS_PORT, SavedAddress_);
    RestoreInterruptState(InterruptState_);
  }
  PciConfigWindow(const PciConfigWindow &) = delete;
  PciConfigWindow &operator=(const PciConfigWindow &) = delete;

 private:
  BOOLEAN InterruptState_;
  UINT32 SavedAddress_;
};

// Picks the byte lane that the selected dword leaves out: a 16-bit read of register 0x46 selects
// 0x44 and uses port 0xCFC + 2 = 0xCFE.
UINT16 DataPort(UINTN Address, UINTN LaneMask) {
  return (UINT16)(PCI_CONFIGURATION_DATA_PORT + (Address & LaneMask));
}

}  // namespace

UINT8 PciConfigRead8(UINTN Address) {
  ASSERT(IsLegacyPciAddress(Address, 1));
  if (!IsLegacyPciAddress(Address, 1)) {
    return 0xFF;
  }
  PciConfigWindow Window(Address);
  return ReadIoPort8(DataPort(Address, 3));
}

UINT8 PciConfigOr8(UINTN Address, UINT8 OrData) {
  ASSERT(IsLegacyPciAddress(Address, 1));
  if (!IsLegacyPciAddress(Address, 1)) {
    return 0xFF;
  }
  PciConfigWindow Window(Address);
  return WriteIoPort8(DataPort(Address, 3), (UINT8)(ReadIoPort8(DataPort(Address, 3)) | OrData));
}

UINT16 PciConfigRead16(UINTN Address) {
  ASSERT(IsLegacyPciAddress(Address, 2));
  if (!IsLegacyPciAddress(Address, 2)) {
    return 0xFFFF;
  }
  PciConfigWindow Window(Address);
  return ReadIoPort16(DataPort(Address, 2));
}

UINT32 PciConfigWrite32(UINTN Address, UINT32 Value) {
  ASSERT(IsLegacyPciAddress(Address, 4));
  if (!IsLegacyPciAddress(Address, 4)) {
    return Value;
  }
  PciConfigWindow Window(Address);
  return WriteIoPort32(PCI_CONFIGURATION_DATA_PORT, Value);
}

UINT32 PciConfigAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData) {
  ASSERT(IsLegacyPciAddress(Address, 4));
  if (!IsLegacyPciAddress(Address, 4)) {
    return 0xFFFFFFFF;
  }
  PciConfigWindow Window(Address);
  return WriteIoPort32(PCI_CONFIGURATION_DATA_PORT,
                       (ReadIoPort32(PCI_CONFIGURATION_DATA_PORT) & AndData) | OrData);
}
