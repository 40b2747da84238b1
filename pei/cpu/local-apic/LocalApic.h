// The calling processor's local APIC: its base and mode, its registers in xAPIC and x2APIC mode,
// inter-processor interrupts, virtual-wire set-up, APIC IDs and their package/core/thread split.
#pragma once

#include "Base.h"

inline constexpr UINT32 MSR_IA32_APIC_BASE = 0x1B;
inline constexpr UINT64 APIC_BASE_BSP = 1u << 8;
inline constexpr UINT64 APIC_BASE_X2APIC_ENABLE = 1u << 10;
inline constexpr UINT64 APIC_BASE_ENABLE = 1u << 11;

// The APIC base register as its fields.
union MSR_IA32_APIC_BASE_REGISTER {
  struct {
    UINT32 Reserved1 : 8;
    UINT32 BSP : 1;
    UINT32 Reserved2 : 1;
    UINT32 EXTD : 1;
    UINT32 EN : 1;
    UINT32 ApicBase : 20;
    UINT32 ApicBaseHi : 32;
  } Bits;
  UINT64 Uint64;
};
static_assert(sizeof(MSR_IA32_APIC_BASE_REGISTER) == 8);

inline constexpr UINTN LOCAL_APIC_DEFAULT_BASE = 0xFEE00000;
// Register offset X is MSR X2APIC_MSR_BASE + X / 16 in x2APIC mode.
inline constexpr UINT32 X2APIC_MSR_BASE = 0x800;
inline constexpr UINT32 X2APIC_MSR_ICR = 0x830;

inline constexpr UINTN LOCAL_APIC_MODE_XAPIC = 1;
inline constexpr UINTN LOCAL_APIC_MODE_X2APIC = 2;

// Register offsets in the xAPIC page.
inline constexpr UINTN XAPIC_ID_OFFSET = 0x20;
inline constexpr UINTN XAPIC_VERSION_OFFSET = 0x30;
inline constexpr UINTN XAPIC_EOI_OFFSET = 0xB0;
inline constexpr UINTN XAPIC_DESTINATION_FORMAT_OFFSET = 0xE0;
inline constexpr UINTN XAPIC_SPURIOUS_VECTOR_OFFSET = 0xF0;
inline constexpr UINTN XAPIC_ICR_LOW_OFFSET = 0x300;
inline constexpr UINTN XAPIC_ICR_HIGH_OFFSET = 0x310;
inline constexpr UINTN XAPIC_LVT_TIMER_OFFSET = 0x320;
inline constexpr UINTN XAPIC_LVT_LINT0_OFFSET = 0x350;
inline constexpr UINTN XAPIC_LVT_LINT1_OFFSET = 0x360;
inline constexpr UINTN XAPIC_TIMER_INIT_COUNT_OFFSET = 0x380;
inline constexpr UINTN XAPIC_TIMER_CURRENT_COUNT_OFFSET = 0x390;
inline constexpr UINTN XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET = 0x3E0;

// Interrupt command register (low half) fields.
inline constexpr UINT32 LOCAL_APIC_DELIVERY_MODE_FIXED = 0u << 8;
inline constexpr UINT32 LOCAL_APIC_DELIVERY_MODE_NMI = 4u << 8;
inline constexpr UINT32 LOCAL_APIC_DELIVERY_MODE_INIT = 5u << 8;
inline constexpr UINT32 LOCAL_APIC_DELIVERY_MODE_STARTUP = 6u << 8;
inline constexpr UINT32 LOCAL_APIC_ICR_DELIVERY_PENDING = 1u << 12;
inline constexpr UINT32 LOCAL_APIC_ICR_LEVEL_ASSERT = 1u << 14;
inline constexpr UINT32 LOCAL_APIC_DESTINATION_SHORTHAND_SELF = 1u << 18;
inline constexpr UINT32 LOCAL_APIC_DESTINATION_SHORTHAND_ALL_INCLUDING_SELF = 2u << 18;
inline constexpr UINT32 LOCAL_APIC_DESTINATION_SHORTHAND_ALL_EXCLUDING_SELF = 3u << 18;
// How many times SendIpi reads the ICR waiting for a delivery before it gives up on it.
inline constexpr UINT32 LOCAL_APIC_ICR_POLL_LIMIT = 100000;

BOOLEAN IsAmdProcessor();
BOOLEAN LocalApicBaseMsrSupported();
UINTN GetLocalApicBaseAddress();
UINTN GetApicMode();
UINT32 ReadLocalApicReg(UINTN MmioOffset);
VOID WriteLocalApicReg(UINTN MmioOffset, UINT32 Value);
// Sends one IPI to ApicId (ignored with a shorthand). The ICR's delivery-pending bit is polled
// at most LOCAL_APIC_ICR_POLL_LIMIT times per wait; a wait that runs out is logged as an error,
// and an IPI still pending before the send means this one is not sent.
VOID SendIpi(UINT32 IcrLow, UINT32 ApicId);
VOID SetVirtualWireMode();
VOID MaskLintEntries();
VOID MaskApicTimer();
VOID SwitchApicMode(UINTN ApicMode);
UINT32 GetInitialApicId();
UINT32 GetApicId();

// Splits ApicId by the CPUID topology of the calling processor; every output is optional.
VOID GetProcessorLocation(UINT32 ApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread);
// The same over the six levels of CPUID leaf 0x1F.
VOID GetProcessorLocationExtended(UINT32 ApicId, UINT32 *Package, UINT32 *Die, UINT32 *Tile,
                                  UINT32 *Module, UINT32 *Core, UINT32 *Thread);
