// The sources of one function's configuration space.
#include "host/devices/PciFunction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/vm/PciConfig.h"

namespace kest::devices {

// Gives three sources of configuration space one interface: bytes in memory, a simulated machine's
// function and a sysfs file. Values travel in the low Width bytes of a 64-bit integer, and reads
// clear the rest first. The accessors do no bounds check of their own; the caller keeps Offset +
// Width within Size().
bool PciBytesFunction::Read(uint32_t Offset, uint8_t Width, uint64_t *Value) {
  *Value = 0;
  std::memcpy(Value, Config_.data() + Offset, Width);
  return true;
}

bool PciBytesFunction::Write(uint32_t Offset, uint8_t Width, uint64_t Value) {
  if (!Writable_) {
    return false;
  }
  std::memcpy(Config_.data() + Offset, &Value, Width);
  return true;
}

bool PciMachineFunction::Read(uint32_t Offset, uint8_t Width, uint64_t *Value) {
  *Value = 0;
  // The machine's registers are at most 32 bits wide: an 8-byte access is two of them.
  for (uint8_t Done = 0; Done < Width; Done += 4) {
    // Width 8 gives two parts of 4, the second shifted up by 32 bits; width 2 gives a single part
    // of 2.
    uint8_t Part = Width - Done < 4 ? Width - Done : 4;
    *Value |= uint64_t(Function_.Read(uint8_t(Offset + Done), Part)) << (8 * Done);
  }
  return true;
}

bool PciMachineFunction::Write(uint32_t Offset, uint8_t Width, uint64_t Value) {
  for (uint8_t Done = 0; Done < Width; Done += 4) {
    uint8_t Part = Width - Done < 4 ? Width - Done : 4;
    Function_.Write(uint8_t(Offset + Done), Part, uint32_t(Value >> (8 * Done)));
  }
  return true;
}

bool PciSysfsFunction::Open(const std::string &Path, std::string *Error) {
  Descriptor_ = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor_ < 0) {
    *Error = "cannot read " + Path + ": " + std::strerror(errno);
    return false;
  }
  // The file's size is what the kernel lets this process read: 64 bytes without privilege.
  uint8_t Probe[4096];
  ssize_t Got = ::pread(Descriptor_, Probe, sizeof(Probe), 0);
  // 64 bytes is the standard configuration header, the least a usable function has. On failure the
  // descriptor stays open until the destructor closes it.
  if (Got < 64) {
    *Error = "cannot read " + Path + ": " + (Got < 0 ? std::strerror(errno) : "short file");
    return false;
  }
  Size_ = static_cast<uint32_t>(Got);
  return true;
}

PciSysfsFunction::~PciSysfsFunction() {
  if (Descriptor_ >= 0) {
    ::close(Descriptor_);
  }
}

bool PciSysfsFunction::Read(uint32_t Offset, uint8_t Width, uint64_t *Value) {
  *Value = 0;
  // A short read counts as a failure just as an error does, since neither equals Width.
  return ::pread(Descriptor_, Value, Width, Offset) == Width;
}

}  // namespace kest::devices
