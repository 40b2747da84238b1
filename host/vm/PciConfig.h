// PCI configuration space behind the legacy mechanism: the address register at 0xCF8 and the
// data window at 0xCFC-0xCFF.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "host/vm/PortBus.h"

namespace kest::vm {

// One function's 256 bytes. Registers are little-endian; reserved bits read as written.
class PciFunction {
 public:
  PciFunction(uint16_t VendorId, uint16_t DeviceId, uint32_t ClassCode);
  virtual ~PciFunction() = default;

  uint32_t Read(uint8_t Offset, uint8_t Width) const;
  // A configuration write from the processor; devices with side effects override it.
  virtual void Write(uint8_t Offset, uint8_t Width, uint32_t Value) { Store(Offset, Width, Value); }

  uint16_t DeviceId() const { return uint16_t(Read(2, 2)); }

 protected:
  void Store(uint8_t Offset, uint8_t Width, uint32_t Value);

 private:
  std::array<uint8_t, 256> Config_{};
};

class PciConfigSpace : public PortDevice {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;

  void Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciFunction *Target);
  PciFunction *Find(uint8_t Bus, uint8_t Device, uint8_t Function) const;

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;

  uint32_t Address() const { return Address_; }

 private:
  // The selected function and the register the data port at Port reaches, if the address
  // register is enabled and names a function that exists.
  PciFunction *Selected(uint16_t Port, uint8_t &Offset) const;

  uint32_t Address_ = 0;
  std::map<uint32_t, PciFunction *> Functions_;
};

}  // namespace kest::vm
