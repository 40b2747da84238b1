// The ACPI power-management timer and delays on it.
#include "support/vm/AcpiTimer.h"

#include "support/base/cpu/IoPort.h"
#include "support/base/cpu/PciConfig.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/AssertFalse.h"

UINT16 AcpiPmTimerPort = 0;

namespace {

constexpr UINTN HOST_BRIDGE_DEVICE_ID = PCI_LIB_ADDRESS(0, 0, 0, 2);
constexpr UINT16 ACPI_TIMER_OFFSET = 8;
constexpr UINT16 PM_BASE_IO_SPACE = 0x1;

struct ACPI_TIMER_CHIPSET {
  UINT16 HostBridgeDevId;
  UINTN PmBaseRegister;
  UINT32 PmBaseValue;
  UINT32 PmBaseMask;
  UINTN AcpiEnableRegister;
  UINT8 AcpiEnableBit;
};

constexpr ACPI_TIMER_CHIPSET mAcpiTimerChipsets[] = {
    // i440FX: the PIIX4 power-management function.
    {0x1237, PCI_LIB_ADDRESS(0, 1, 3, 0x40), 0xB000, 0xFFFF003F, PCI_LIB_ADDRESS(0, 1, 3, 0x80),
     0x01},
    // Q35: the ICH9 LPC bridge.
    {0x29C0, PCI_LIB_ADDRESS(0, 0x1F, 0, 0x40), 0x600, 0xFFFF007F,
     PCI_LIB_ADDRESS(0, 0x1F, 0, 0x44), 0x80},
};

constexpr UINT32 ACPI_TIMER_ROUND_SHIFT = 22;
constexpr UINT32 ACPI_TIMER_ROUND_TICKS = 1u << ACPI_TIMER_ROUND_SHIFT;
// Set in (Target - counter) once the counter has passed Target, modulo 2^24.
constexpr UINT32 ACPI_TIMER_PASSED = 1u << 23;
constexpr UINT64 MICROSECONDS_PER_SECOND = 1000000;

// MicroSeconds x 3,579,545 / 1,000,000 rounded down, in 64 bits without overflowing: whole
// seconds and the rest are scaled apart.
constexpr UINT64 MicroSecondsToTicks(UINT64 MicroSeconds) {
  return (MicroSeconds / MICROSECONDS_PER_SECOND) * ACPI_TIMER_FREQUENCY +
         (MicroSeconds % MICROSECONDS_PER_SECOND) * ACPI_TIMER_FREQUENCY / MICROSECONDS_PER_SECOND;
}
static_assert(MicroSecondsToTicks(2000000) == 7159090);
static_assert(MicroSecondsToTicks(1200000000) == 4295454000);

}  // namespace

VOID AcpiTimerLibConstructor() {
  UINT16 HostBridgeDevId = PciConfigRead16(HOST_BRIDGE_DEVICE_ID);
  const ACPI_TIMER_CHIPSET *Chipset = nullptr;
  for (const ACPI_TIMER_CHIPSET &Candidate : mAcpiTimerChipsets) {
    if (Candidate.HostBridgeDevId == HostBridgeDevId) {
      Chipset = &Candidate;
      break;
    }
  }
  if (Chipset == nullptr) {
    DEBUG((DEBUG_LEVEL_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n",
           "AcpiTimerLibConstructor", HostBridgeDevId));
    ASSERT_FALSE();
    RETURN_STATUS Status = RETURN_UNSUPPORTED;
    ASSERT_RETURN_ERROR(Status);
    return;
  }
  // The platform module may have placed the block already; then its base stands.
  if ((PciConfigRead8(Chipset->AcpiEnableRegister) & Chipset->AcpiEnableBit) == 0) {
    PciConfigAndThenOr32(Chipset->PmBaseRegister, Chipset->PmBaseMask, Chipset->PmBaseValue);
    PciConfigOr8(Chipset->AcpiEnableRegister, Chipset->AcpiEnableBit);
  }
  AcpiPmTimerPort =
      (UINT16)((PciConfigRead16(Chipset->PmBaseRegister) & ~PM_BASE_IO_SPACE) + ACPI_TIMER_OFFSET);
}

UINT32 ReadAcpiTimerCounter() { return ReadIoPort32(AcpiPmTimerPort); }

UINTN DelayMicroseconds(UINTN MicroSeconds) {
  // The tick count is kept in 64 bits: cut to 32 bits it would wrap after about 1,199 seconds
  // and end a longer delay far too early.
  UINT64 Ticks = MicroSecondsToTicks(MicroSeconds);
  UINT64 Rounds = Ticks >> ACPI_TIMER_ROUND_SHIFT;
  UINT32 Remainder = (UINT32)(Ticks & (ACPI_TIMER_ROUND_TICKS - 1));
  // Rounds of 2^22 ticks stay below half the counter's period, so the sign bit of the 24-bit
  // difference tells "not yet" from "passed" across a wrap.
  for (UINT64 Round = 0; Round <= Rounds; Round++) {
    UINT32 Target = Remainder + ReadAcpiTimerCounter();
    while (((Target - ReadAcpiTimerCounter()) & ACPI_TIMER_PASSED) == 0) {
      CpuPause();
    }
    Remainder = ACPI_TIMER_ROUND_TICKS;
  }
  return MicroSeconds;
}
