// Memory-mapped registers and the memory behind them.
#include "host/vm/MmioBus.h"

#include "host/vm/PhysicalMemory.h"

namespace kest::vm {

// Routes each access to the device whose claimed range holds the address, or to process memory at
// that same address when no range does. Claims are searched in the order they were attached, so
// the earliest wins where two overlap.
void MmioBus::Attach(uint64_t Base, uint64_t Size, MmioDevice *Device) {
  Claims_.push_back({Base, Size, Device});
}

MmioDevice *MmioBus::Find(uint64_t Address) const {
  for (const Claim &Entry : Claims_) {
    // Comparing the offset with Size avoids computing Base + Size, which could wrap for a range
    // ending at the top of the address space.
    if (Address >= Entry.Base && Address - Entry.Base < Entry.Size) {
      return Entry.Device;
    }
  }
  return nullptr;
}

uint64_t MmioBus::Read(uint64_t Address, uint8_t Width) {
  uint64_t Value = 0;
  if (MmioDevice *Device = Find(Address)) {
    Value = Device->Read(Address, Width);
  } else {
    PhysicalMemory::Read(Address, &Value, Width);
  }
  if (Tracing_) {
    Trace_.push_back({MmioAccessKind::Read, Address, Width, Value});
  }
  return Value;
}

void MmioBus::Write(uint64_t Address, uint8_t Width, uint64_t Value) {
  // Traced before the write takes effect, whereas Read traces afterwards because it needs the
  // value.
  if (Tracing_) {
    Trace_.push_back({MmioAccessKind::Write, Address, Width, Value});
  }
  if (MmioDevice *Device = Find(Address)) {
    Device->Write(Address, Width, Value);
  } else {
    PhysicalMemory::Write(Address, &Value, Width);
  }
}

}  // namespace kest::vm
