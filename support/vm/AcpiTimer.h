// The ACPI power-management timer of the i440FX and Q35 chipsets: a 24-bit counter at
// 3,579,545 Hz, and delays measured on it.
#pragma once

#include "Base.h"

inline constexpr UINT64 ACPI_TIMER_FREQUENCY = 3579545;

// The I/O port of the timer counter: the PM base with bit 0 cleared, plus 8.
extern UINT16 AcpiPmTimerPort;

// Run when the image starts: places the chipset's ACPI register block if the firmware has not
// yet, and finds the timer.
VOID AcpiTimerLibConstructor();
// One 32-bit read of the counter; the counter is the low 24 bits.
UINT32 ReadAcpiTimerCounter();
UINTN DelayMicroseconds(UINTN MicroSeconds);
