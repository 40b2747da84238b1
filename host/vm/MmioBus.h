// Memory-mapped registers: devices claim address ranges; everything else is physical memory.
// Every access through the firmware's MMIO routines is traced.
#pragma once

#include <cstdint>
#include <vector>

namespace kest::vm {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t Read(uint64_t Address, uint8_t Width) = 0;
  virtual void Write(uint64_t Address, uint8_t Width, uint64_t Value) = 0;
};

enum class MmioAccessKind { Read, Write };

struct MmioAccess {
  MmioAccessKind Kind;
  uint64_t Address;
  uint8_t Width;
  uint64_t Value;

  bool operator==(const MmioAccess &) const = default;
};

class MmioBus {
 public:
  // [Base, Base + Size) goes to Device.
  void Attach(uint64_t Base, uint64_t Size, MmioDevice *Device);

  uint64_t Read(uint64_t Address, uint8_t Width);
  void Write(uint64_t Address, uint8_t Width, uint64_t Value);

  const std::vector<MmioAccess> &Trace() const { return Trace_; }
  void ClearTrace() { Trace_.clear(); }
  // Tests read the trace; a long run keeps none.
  void SetTracing(bool On) { Tracing_ = On; }

 private:
  struct Claim {
    uint64_t Base;
    uint64_t Size;
    MmioDevice *Device;
  };
  MmioDevice *Find(uint64_t Address) const;

  std::vector<Claim> Claims_;
  std::vector<MmioAccess> Trace_;
  bool Tracing_ = true;
};

}  // namespace kest::vm
