// CPU I/O 2 over this process's memory and the simulated port bus.
#include "host/devices/CpuIo2.h"

#include <cstdio>
#include <cstring>

#include "host/devices/IoStride.h"

#include "host/vm/MachineLink.h"

namespace kest::devices {

namespace {

// Carries out CPU I/O 2 transfers on process memory and on simulated ports. The four protocol
// functions only choose the direction and call Memory or Io, which both use IoStrideOf to turn the
// width into a unit size and two flags: whether the address and the buffer advance. Memory
// consults the process's own map before it goes through Access, where a volatile pointer makes one
// access of the unit's width and memcpy allows an unaligned buffer. Io passes each unit to the
// port bus instead.
template <typename T>
void Access(bool Write, uint64_t Address, uint8_t *Unit) {
  auto *Register = reinterpret_cast<volatile T *>(static_cast<uintptr_t>(Address));
  T Value;
  if (Write) {
    std::memcpy(&Value, Unit, sizeof(T));
    *Register = Value;
  } else {
    Value = *Register;
    std::memcpy(Unit, &Value, sizeof(T));
  }
}

// TRUE when every byte from Address to Last is mapped in this process, readable, and writable
// when Write asks: an access elsewhere would end the process where a machine reads a bus.
bool Accessible(uint64_t Address, uint64_t Last, bool Write) {
  FILE *Maps = std::fopen("/proc/self/maps", "r");
  if (Maps == nullptr) {
    // Without the map nothing can be shown to be mapped, so the whole range counts as
    // inaccessible.
    return false;
  }
  char Line[512];
  uint64_t Next = Address;
  // Next is the first address not yet covered. The kernel lists regions in ascending order, so one
  // pass is enough: for 0x1FF8 to 0x2007, a region ending at 0x2000 moves Next there, and an
  // adjoining one carries it past Last. A gap leaves Next where it is.
  while (Next <= Last && std::fgets(Line, sizeof(Line), Maps) != nullptr) {
    unsigned long long Start = 0;
    unsigned long long End = 0;
    char Read = '-';
    char WriteFlag = '-';
    if (std::sscanf(Line, "%llx-%llx %c%c", &Start, &End, &Read, &WriteFlag) != 4) {
      // Skips text without the four fields, such as the rest of a line longer than the buffer.
      continue;
    }
    if (Next >= Start && Next < End) {
      if (Read != 'r' || (Write && WriteFlag != 'w')) {
        // Next is still at or below Last here, so the result is false.
        break;
      }
      Next = End;
    }
  }
  std::fclose(Maps);
  return Next > Last;
}

EFI_STATUS Memory(bool Write, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                  VOID *Buffer) {
  IoStride Step;
  // The order matters: Step.Unit may be used as a divisor only after IoStrideOf has succeeded.
  if (Buffer == nullptr || !IoStrideOf(Width, &Step) || Address % Step.Unit != 0) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Span = Step.StepAddress ? uint64_t(Count) * Step.Unit : Step.Unit;
  // This must come before the range test: with a Span of 0 the last address would lie below
  // Address and be reported as a device error.
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  if (Address + Span - 1 < Address || !Accessible(Address, Address + Span - 1, Write)) {
    return EFI_DEVICE_ERROR;
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    // With 2-byte units, index 3 is 6 bytes on if the address advances; otherwise the same
    // register is accessed again.
    uint64_t At = Address + (Step.StepAddress ? Index * Step.Unit : 0);
    // A buffer that does not advance supplies the same unit to each write, and after reads holds
    // the last value.
    uint8_t *Unit = Bytes + (Step.StepBuffer ? Index * Step.Unit : 0);
    switch (Step.Unit) {
      case 1:
        Access<uint8_t>(Write, At, Unit);
        break;
      case 2:
        Access<uint16_t>(Write, At, Unit);
        break;
      case 4:
        Access<uint32_t>(Write, At, Unit);
        break;
      default:
        Access<uint64_t>(Write, At, Unit);
        break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Io(bool Write, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
              VOID *Buffer) {
  IoStride Step;
  // Value below has 32 bits, so 8-byte units are refused.
  if (Buffer == nullptr || !IoStrideOf(Width, &Step) || Step.Unit == 8 ||
      Address + (Step.StepAddress ? uint64_t(Count) * Step.Unit : Step.Unit) > 0x10000) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    auto Port = uint16_t(Address + (Step.StepAddress ? Index * Step.Unit : 0));
    uint8_t *Unit = Bytes + (Step.StepBuffer ? Index * Step.Unit : 0);
    // Cleared first because a 1- or 2-byte copy fills only part of it.
    uint32_t Value = 0;
    if (Write) {
      std::memcpy(&Value, Unit, Step.Unit);
      KestVmIoOut(Port, Step.Unit, Value);
    } else {
      Value = KestVmIoIn(Port, Step.Unit);
      std::memcpy(Unit, &Value, Step.Unit);
    }
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI MemRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                        UINT64 Address, UINTN Count, VOID *Buffer) {
  return Memory(false, Width, Address, Count, Buffer);
}
[[nodiscard]] EFI_STATUS EFIAPI MemWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                         UINT64 Address, UINTN Count, VOID *Buffer) {
  return Memory(true, Width, Address, Count, Buffer);
}
[[nodiscard]] EFI_STATUS EFIAPI IoRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                       UINT64 Address, UINTN Count, VOID *Buffer) {
  return Io(false, Width, Address, Count, Buffer);
}
[[nodiscard]] EFI_STATUS EFIAPI IoWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                        UINT64 Address, UINTN Count, VOID *Buffer) {
  return Io(true, Width, Address, Count, Buffer);
}

}  // namespace

CpuIo2::CpuIo2(dxe::Platform &Platform)
    : Platform_(Platform), Protocol_{{MemRead, MemWrite}, {IoRead, IoWrite}} {}

// The handle refers to Protocol_ inside this object, so it is uninstalled first; a null Handle_
// means there is nothing to undo.
CpuIo2::~CpuIo2() {
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiCpuIo2ProtocolGuid, &Protocol_}});
  }
}

EFI_STATUS CpuIo2::Install() {
  return Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Handle_, {{&gEfiCpuIo2ProtocolGuid, &Protocol_}});
}

}  // namespace kest::devices
