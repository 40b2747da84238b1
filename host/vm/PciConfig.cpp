// PCI configuration space behind the legacy mechanism.
#include "host/vm/PciConfig.h"

#include <algorithm>
#include <cstring>

namespace kest::vm {

namespace {
// Models configuration access in two steps: a write to the address register latches a function and
// register, then an access through the data window is forwarded to that function. The latched
// address persists, so repeated data accesses reach the same register until it is rewritten. With
// the enable bit clear or no function attached, reads give all ones and writes are dropped.
constexpr uint32_t kEnable = 0x80000000;
constexpr uint32_t kNoFunction = 0xFFFFFFFF;

constexpr uint32_t Key(uint8_t Bus, uint8_t Device, uint8_t Function) {
  // Packs the location into distinct bit fields: bus 0, device 31, function 3 gives 31 * 8 + 3 =
  // 0xFB.
  return (uint32_t(Bus) << 8) | (uint32_t(Device & 0x1F) << 3) | (Function & 7);
}
}  // namespace

PciFunction::PciFunction(uint16_t VendorId, uint16_t DeviceId, uint32_t ClassCode) {
  Store(0, 2, VendorId);
  Store(2, 2, DeviceId);
  // The shift leaves the byte at offset 8 zero and puts the class code in bytes 9 to 11.
  Store(8, 4, ClassCode << 8);
}

uint32_t PciFunction::Read(uint8_t Offset, uint8_t Width) const {
  uint32_t Value = 0;
  // An access running past offset 255 is cut short; the bytes beyond the end read as zero.
  std::memcpy(&Value, Config_.data() + Offset, std::min<size_t>(Width, 256 - Offset));
  return Value;
}

void PciFunction::Store(uint8_t Offset, uint8_t Width, uint32_t Value) {
  std::memcpy(Config_.data() + Offset, &Value, std::min<size_t>(Width, 256 - Offset));
}

void PciConfigSpace::Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciFunction *Target) {
  Functions_[Key(Bus, Device, Function)] = Target;
}

PciFunction *PciConfigSpace::Find(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  auto Found = Functions_.find(Key(Bus, Device, Function));
  return Found == Functions_.end() ? nullptr : Found->second;
}

PciFunction *PciConfigSpace::Selected(uint16_t Port, uint8_t &Offset) const {
  if ((Address_ & kEnable) == 0) {
    return nullptr;
  }
  // The port's distance from the window's start supplies the low two offset bits. With address
  // 0x8000F844, port 0xCFE selects bus 0, device 31, function 0, offset 0x44 + 2 = 0x46.
  Offset = uint8_t((Address_ & 0xFC) + (Port - kDataPort));
  return Find(uint8_t(Address_ >> 16), uint8_t((Address_ >> 11) & 0x1F),
              uint8_t((Address_ >> 8) & 7));
}

uint32_t PciConfigSpace::Read(uint16_t Port, uint8_t Width) {
  // Only a 4-byte access reaches the address register; a narrower one at this port falls through
  // and reads as all ones.
  if (Port == kAddressPort && Width == 4) {
    return Address_;
  }
  uint8_t Offset = 0;
  if (Port >= kDataPort) {
    if (PciFunction *Function = Selected(Port, Offset)) {
      return Function->Read(Offset, Width);
    }
  }
  return kNoFunction;
}

void PciConfigSpace::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  if (Port == kAddressPort && Width == 4) {
    // Bits 0-1 are hard-wired to zero.
    Address_ = Value & ~3u;
    return;
  }
  uint8_t Offset = 0;
  if (Port >= kDataPort) {
    if (PciFunction *Function = Selected(Port, Offset)) {
      Function->Write(Offset, Width, Value);
    }
  }
}

}  // namespace kest::vm
