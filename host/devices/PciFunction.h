// One PCI function's configuration space as a root bridge of the host platform serves it:
// from bytes held here, from the simulated machine's own function, or from this machine's
// sysfs file, read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::vm {
class PciFunction;
}

namespace kest::devices {

class PciConfigFunction {
 public:
  virtual ~PciConfigFunction() = default;
  // 256 for conventional functions, 4096 with the extended space; some sources give less (a
  // sysfs file read without privilege holds 64 bytes).
  virtual uint32_t Size() const = 0;
  // Width 1, 2, 4 or 8 bytes at Offset with Offset + Width <= Size(); FALSE when the source
  // could not be read.
  virtual bool Read(uint32_t Offset, uint8_t Width, uint64_t *Value) = 0;
  // FALSE for a source that is not written (this machine's functions).
  virtual bool Write(uint32_t Offset, uint8_t Width, uint64_t Value) = 0;
};

// Configuration bytes held in memory; Writable FALSE refuses every write.
class PciBytesFunction : public PciConfigFunction {
 public:
  PciBytesFunction(std::vector<uint8_t> Config, bool Writable)
      : Config_(std::move(Config)), Writable_(Writable) {}
  uint32_t Size() const override { return static_cast<uint32_t>(Config_.size()); }
  bool Read(uint32_t Offset, uint8_t Width, uint64_t *Value) override;
  bool Write(uint32_t Offset, uint8_t Width, uint64_t Value) override;
  const std::vector<uint8_t> &Bytes() const { return Config_; }

 private:
  std::vector<uint8_t> Config_;
  bool Writable_;
};

// The simulated machine's function: reads and writes reach it as the processor's would.
class PciMachineFunction : public PciConfigFunction {
 public:
  explicit PciMachineFunction(vm::PciFunction &Function) : Function_(Function) {}
  uint32_t Size() const override { return 256; }
  bool Read(uint32_t Offset, uint8_t Width, uint64_t *Value) override;
  bool Write(uint32_t Offset, uint8_t Width, uint64_t Value) override;

 private:
  vm::PciFunction &Function_;
};

// A function of this machine through its sysfs "config" file, read at every access.
class PciSysfsFunction : public PciConfigFunction {
 public:
  // FALSE with the reason when the file cannot be opened.
  bool Open(const std::string &Path, std::string *Error);
  ~PciSysfsFunction() override;
  uint32_t Size() const override { return Size_; }
  bool Read(uint32_t Offset, uint8_t Width, uint64_t *Value) override;
  bool Write(uint32_t, uint8_t, uint64_t) override { return false; }

 private:
  int Descriptor_ = -1;
  uint32_t Size_ = 0;
};

}  // namespace kest::devices
