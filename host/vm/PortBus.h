// The simulated machine's I/O port bus: devices claim port ranges; every access is traced.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace kest::vm {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint32_t Read(uint16_t Port, uint8_t Width) = 0;
  virtual void Write(uint16_t Port, uint8_t Width, uint32_t Value) = 0;
};

enum class PortAccessKind { In, Out, InString, OutString };

// One instruction as the processor issued it; a string instruction is one entry of Count units.
struct PortAccess {
  PortAccessKind Kind;
  uint16_t Port;
  uint8_t Width;
  uint64_t Count;
  uint32_t Value;  // single transfers only

  bool operator==(const PortAccess &) const = default;
};

class PortBus {
 public:
  // Ports [First, First + Count) go to Device; a later claim of the same port replaces it.
  void Attach(uint16_t First, uint16_t Count, PortDevice *Device);
  void Detach(PortDevice *Device);

  uint32_t In(uint16_t Port, uint8_t Width);
  void Out(uint16_t Port, uint8_t Width, uint32_t Value);
  void InString(uint16_t Port, uint8_t Width, uint64_t Count, void *Buffer);
  void OutString(uint16_t Port, uint8_t Width, uint64_t Count, const void *Buffer);

  const std::vector<PortAccess> &Trace() const { return Trace_; }
  void ClearTrace() { Trace_.clear(); }
  // Tests read the trace; a long run keeps none.
  void SetTracing(bool On) { Tracing_ = On; }

 private:
  PortDevice *Find(uint16_t Port) const;
  uint32_t Read(uint16_t Port, uint8_t Width) const;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) const;

  std::map<uint16_t, PortDevice *> Devices_;
  std::vector<PortAccess> Trace_;
  bool Tracing_ = true;
};

}  // namespace kest::vm
