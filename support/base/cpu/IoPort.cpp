// I/O port access over the build's port instructions.
#include "support/base/cpu/IoPort.h"

#include "support/base/cpu/PortInstructions.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"

namespace {

// Performs single port transfers and FIFO blocks on top of the build's port primitives. A block
// function picks the unit width and asks IsStringIoUnrolled on each call. The answer selects
// either a loop of single transfers or one string transfer for the whole block. In both cases the
// port stays fixed and only the buffer position advances.
constexpr UINT32 CPUID_VERSION_INFO = 1;
constexpr UINT32 CPUID_HYPERVISOR_PRESENT = BIT31;
constexpr UINT32 CPUID_EXTENDED_FUNCTION = 0x80000000;
constexpr UINT32 CPUID_MEMORY_ENCRYPTION_INFO = 0x8000001F;
constexpr UINT32 CPUID_SEV_SUPPORTED = BIT1;
constexpr UINT32 MSR_SEV_STATUS = 0xC0010131;
constexpr UINT64 SEV_STATUS_ENABLED_MASK = 0x3;
constexpr UINT64 SEV_STATUS_SEV_ONLY = 0x1;

// Count is in units, not bytes: UINT16 with a Count of 3 makes three 2-byte reads and fills 6
// bytes, so Buffer must hold Count * sizeof(Unit).
template <class Unit>
VOID ReadBlock(UINT16 Port, UINTN Count, VOID *Buffer) {
  if (IsStringIoUnrolled()) {
    auto *Units = (Unit *)Buffer;
    for (UINTN Index = 0; Index < Count; Index++) {
      Units[Index] = (Unit)InternalPortIn(Port, sizeof(Unit));
    }
    return;
  }
  InternalPortInString(Port, sizeof(Unit), Count, Buffer);
}

template <class Unit>
VOID WriteBlock(UINT16 Port, UINTN Count, const VOID *Buffer) {
  if (IsStringIoUnrolled()) {
    const auto *Units = (const Unit *)Buffer;
    for (UINTN Index = 0; Index < Count; Index++) {
      InternalPortOut(Port, sizeof(Unit), Units[Index]);
    }
    return;
  }
  InternalPortOutString(Port, sizeof(Unit), Count, Buffer);
}

}  // namespace

UINT8 ReadIoPort8(UINT16 Port) { return (UINT8)InternalPortIn(Port, 1); }

UINT8 WriteIoPort8(UINT16 Port, UINT8 Value) {
  InternalPortOut(Port, 1, Value);
  return Value;
}

UINT16 ReadIoPort16(UINT16 Port) {
  ASSERT((Port & 1) == 0);
  return (UINT16)InternalPortIn(Port, 2);
}

UINT16 WriteIoPort16(UINT16 Port, UINT16 Value) {
  ASSERT((Port & 1) == 0);
  InternalPortOut(Port, 2, Value);
  return Value;
}

UINT32 ReadIoPort32(UINT16 Port) {
  ASSERT((Port & 3) == 0);
  return InternalPortIn(Port, 4);
}

UINT32 WriteIoPort32(UINT16 Port, UINT32 Value) {
  InternalPortOut(Port, 4, Value);
  return Value;
}

// The checks run in this order because each one permits the next: the encryption leaf is
// meaningful only if the highest extended leaf reaches it, and the status register is read only
// once that leaf reports SEV, since RDMSR on a register the processor lacks faults.
BOOLEAN IsStringIoUnrolled() {
  UINT32 Ecx;
  ReadCpuid(CPUID_VERSION_INFO, nullptr, nullptr, &Ecx, nullptr);
  if ((Ecx & CPUID_HYPERVISOR_PRESENT) == 0) {
    return FALSE;
  }
  UINT32 HighestExtendedLeaf;
  ReadCpuid(CPUID_EXTENDED_FUNCTION, &HighestExtendedLeaf, nullptr, nullptr, nullptr);
  if (HighestExtendedLeaf < CPUID_MEMORY_ENCRYPTION_INFO) {
    return FALSE;
  }
  UINT32 Eax;
  ReadCpuid(CPUID_MEMORY_ENCRYPTION_INFO, &Eax, nullptr, nullptr, nullptr);
  if ((Eax & CPUID_SEV_SUPPORTED) == 0) {
    return FALSE;
  }
  // A masked status of 1 gives TRUE; 3, with the SEV-ES bit set as well, gives FALSE and keeps the
  // string transfer.
  return (ReadMsr64(MSR_SEV_STATUS) & SEV_STATUS_ENABLED_MASK) == SEV_STATUS_SEV_ONLY;
}

VOID ReadIoPortBlock8(UINT16 Port, UINTN Count, VOID *Buffer) {
  ReadBlock<UINT8>(Port, Count, Buffer);
}
VOID ReadIoPortBlock16(UINT16 Port, UINTN Count, VOID *Buffer) {
  ReadBlock<UINT16>(Port, Count, Buffer);
}
VOID ReadIoPortBlock32(UINT16 Port, UINTN Count, VOID *Buffer) {
  ReadBlock<UINT32>(Port, Count, Buffer);
}

VOID WriteIoPortBlock8(UINT16 Port, UINTN Count, const VOID *Buffer) {
  WriteBlock<UINT8>(Port, Count, Buffer);
}
VOID WriteIoPortBlock16(UINT16 Port, UINTN Count, const VOID *Buffer) {
  WriteBlock<UINT16>(Port, Count, Buffer);
}
VOID WriteIoPortBlock32(UINT16 Port, UINTN Count, const VOID *Buffer) {
  WriteBlock<UINT32>(Port, Count, Buffer);
}
