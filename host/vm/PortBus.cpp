// The simulated machine's I/O port bus.
#include "host/vm/PortBus.h"

#include <cstring>
#include <iterator>

namespace kest::vm {

namespace {
// An unclaimed port floats high, as on a real bus.
constexpr uint32_t kFloatingBus = 0xFFFFFFFF;

// Widths of 4 and up are handled apart because shifting a 32-bit value by 32 is undefined; width 1
// gives 0xFF and width 2 gives 0xFFFF.
uint32_t WidthMask(uint8_t Width) { return Width >= 4 ? 0xFFFFFFFF : (1u << (Width * 8)) - 1; }
}  // namespace

void PortBus::Attach(uint16_t First, uint16_t Count, PortDevice *Device) {
  // The counter is wider than a port number so that a claim reaching port 0xFFFF ends: First
  // 0xFFFF with Count 1 stops at 0x10000.
  for (uint32_t Port = First; Port < uint32_t(First) + Count; Port++) {
    Devices_[uint16_t(Port)] = Device;
  }
}

void PortBus::Detach(PortDevice *Device) {
  // Drops only the ports the device still holds. A port since claimed by another device stays with
  // that one, and a claim this device replaced does not come back.
  std::erase_if(Devices_, [Device](const auto &Entry) { return Entry.second == Device; });
}

PortDevice *PortBus::Find(uint16_t Port) const {
  auto Found = Devices_.find(Port);
  return Found == Devices_.end() ? nullptr : Found->second;
}

uint32_t PortBus::Read(uint16_t Port, uint8_t Width) const {
  PortDevice *Device = Find(Port);
  // The mask covers device values and the floating bus alike, so a one-byte read of an unclaimed
  // port gives 0xFF.
  return (Device != nullptr ? Device->Read(Port, Width) : kFloatingBus) & WidthMask(Width);
}

void PortBus::Write(uint16_t Port, uint8_t Width, uint32_t Value) const {
  if (PortDevice *Device = Find(Port)) {
    Device->Write(Port, Width, Value & WidthMask(Width));
  }
}

uint32_t PortBus::In(uint16_t Port, uint8_t Width) {
  uint32_t Value = Read(Port, Width);
  if (Tracing_) {
    Trace_.push_back({PortAccessKind::In, Port, Width, 1, Value});
  }
  return Value;
}

void PortBus::Out(uint16_t Port, uint8_t Width, uint32_t Value) {
  // The entry holds the masked value, the same one the device receives, and precedes anything the
  // device does in response.
  if (Tracing_) {
    Trace_.push_back({PortAccessKind::Out, Port, Width, 1, Value & WidthMask(Width)});
  }
  Write(Port, Width, Value);
}

void PortBus::InString(uint16_t Port, uint8_t Width, uint64_t Count, void *Buffer) {
  if (Tracing_) {
    // The units go through the private Read, which does not trace, so the whole string stays one
    // entry; its value field is left at 0.
    Trace_.push_back({PortAccessKind::InString, Port, Width, Count, 0});
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (uint64_t Index = 0; Index < Count; Index++) {
    uint32_t Value = Read(Port, Width);
    // The port stays fixed while the buffer advances by Width. Width must not exceed 4, the size
    // of Value.
    std::memcpy(Bytes + Index * Width, &Value, Width);
  }
}

void PortBus::OutString(uint16_t Port, uint8_t Width, uint64_t Count, const void *Buffer) {
  if (Tracing_) {
    Trace_.push_back({PortAccessKind::OutString, Port, Width, Count, 0});
  }
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  for (uint64_t Index = 0; Index < Count; Index++) {
    // Cleared for each unit because a copy narrower than 4 bytes leaves the upper bytes untouched.
    uint32_t Value = 0;
    std::memcpy(&Value, Bytes + Index * Width, Width);
    Write(Port, Width, Value);
  }
}

}  // namespace kest::vm
