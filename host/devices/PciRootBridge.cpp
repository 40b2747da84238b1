// The root bridge I/O protocol over the functions, windows and ports of one host root bridge.
#include "host/devices/PciRootBridge.h"

#include <cstring>

#include "host/devices/IoStride.h"

#include "Protocol/DevicePath.h"
#include "host/dxe/DevicePathBytes.h"
#include "host/vm/MachineLink.h"

namespace kest::devices {

namespace {

// Implements a PCI root bridge in three address spaces that share one calling pattern: a thunk
// recovers the bridge from the protocol pointer, the width code is turned into a stride, the range
// is checked, and the units are moved one by one. Configuration cycles go to the function found in
// a map, memory cycles to a sparse map of bytes, and port cycles to the simulated machine. The
// constructor fixes the resource descriptors and the device path, functions are added next, and
// Install publishes the result.
constexpr UINT32 kPciRootHid = EISA_PNP_ID(0x0A03);

// Packs a place into one number that sorts by bus, then device, then function: bus 1, device 2,
// function 3 gives 0x113. Device must be below 32 and Function below 8, or their bits run into the
// neighbouring field.
uint32_t Key(uint64_t Bus, uint64_t Device, uint64_t Function) {
  return uint32_t(Bus << 8 | Device << 3 | Function);
}

void AppendDescriptor(std::vector<uint8_t> *Bytes, UINT8 Type, uint64_t Minimum, uint64_t Maximum) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor = {};
  Descriptor.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  // The length field leaves out the descriptor's own first three bytes, the tag and the length
  // itself.
  Descriptor.Len = sizeof(Descriptor) - 3;
  Descriptor.ResType = Type;
  Descriptor.AddrRangeMin = Minimum;
  Descriptor.AddrRangeMax = Maximum;
  // Both ends are inclusive, so buses 0 to 0xFF give a length of 0x100.
  Descriptor.AddrLen = Maximum - Minimum + 1;
  const auto *Start = reinterpret_cast<const uint8_t *>(&Descriptor);
  Bytes->insert(Bytes->end(), Start, Start + sizeof(Descriptor));
}

}  // namespace

struct PciRootBridgeThunks {
  [[nodiscard]] static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                 UINT64 Address, UINTN Count, VOID *Buffer) {
    return PciRootBridge::From(This).Config(false, Width, Address, Count, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                  UINT64 Address, UINTN Count, VOID *Buffer) {
    return PciRootBridge::From(This).Config(true, Width, Address, Count, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                 UINT64 Address, UINTN Count, VOID *Buffer) {
    return PciRootBridge::From(This).Memory(false, Width, Address, Count, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                  UINT64 Address, UINTN Count, VOID *Buffer) {
    return PciRootBridge::From(This).Memory(true, Width, Address, Count, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI IoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                UINT64 Address, UINTN Count, VOID *Buffer) {
    return PciRootBridge::From(This).Io(false, Width, Address, Count, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI IoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                 UINT64 Address, UINTN Count, VOID *Buffer) {
    return PciRootBridge::From(This).Io(true, Width, Address, Count, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                       UINT64 *Supports, UINT64 *Attributes) {
    // Either pointer may be null, but not both. The zeros report that no attribute is supported or
    // set.
    if (Supports == nullptr && Attributes == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Supports != nullptr) {
      *Supports = 0;
    }
    if (Attributes != nullptr) {
      *Attributes = 0;
    }
    return EFI_SUCCESS;
  }
  // Hands out the bridge's own descriptor list, not a copy. It stays valid as long as the bridge
  // does, because only the constructor adds to the list.
  [[nodiscard]] static EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                       VOID **Resources) {
    if (Resources == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Resources = PciRootBridge::From(This).Descriptors_.data();
    return EFI_SUCCESS;
  }
};

PciRootBridge::PciRootBridge(dxe::Platform &Platform, const Layout &Layout)
    : Platform_(Platform), Layout_(Layout), Instance_{} {
  Instance_.Owner = this;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL &P = Instance_.Protocol;
  P.Pci = {PciRootBridgeThunks::PciRead, PciRootBridgeThunks::PciWrite};
  P.Mem = {PciRootBridgeThunks::MemRead, PciRootBridgeThunks::MemWrite};
  P.Io = {PciRootBridgeThunks::IoRead, PciRootBridgeThunks::IoWrite};
  P.GetAttributes = PciRootBridgeThunks::GetAttributes;
  P.Configuration = PciRootBridgeThunks::Configuration;
  P.SegmentNumber = Layout.Segment;

  AppendDescriptor(&Descriptors_, ACPI_ADDRESS_SPACE_TYPE_BUS, Layout.Buses.Minimum,
                   Layout.Buses.Maximum);
  // Without windows the list names the bus range alone, in step with Memory and Io refusing such a
  // bridge.
  if (Layout.HasWindows) {
    AppendDescriptor(&Descriptors_, ACPI_ADDRESS_SPACE_TYPE_MEM, Layout.Memory.Minimum,
                     Layout.Memory.Maximum);
    AppendDescriptor(&Descriptors_, ACPI_ADDRESS_SPACE_TYPE_IO, Layout.Io.Minimum,
                     Layout.Io.Maximum);
  }
  Descriptors_.push_back(ACPI_END_TAG_DESCRIPTOR);
  // The end tag's checksum byte; zero is taken as a match, so no sum is computed.
  Descriptors_.push_back(0);

  auto Root = dxe::MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = kPciRootHid;
  Root.UID = Layout.Uid;
  dxe::AppendNode(&Path_, Root);
  dxe::AppendEnd(&Path_);
}

PciRootBridge::~PciRootBridge() {
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiDevicePathProtocolGuid, Path_.data()},
                  {&gEfiPciRootBridgeIoProtocolGuid, &Instance_.Protocol}});
  }
}

void PciRootBridge::AddFunction(uint8_t Bus, uint8_t Device, uint8_t Function,
                                std::unique_ptr<PciConfigFunction> Source) {
  Functions_[Key(Bus, Device, Function)] = std::move(Source);
}

std::vector<std::array<uint8_t, 3>> PciRootBridge::Places() const {
  std::vector<std::array<uint8_t, 3>> Found;
  // Undoes Key: 0x113 gives 1, 2 and 3. The map is ordered, so the places come out sorted.
  for (const auto &[Place, Source] : Functions_) {
    Found.push_back({uint8_t(Place >> 8), uint8_t((Place >> 3) & 0x1F), uint8_t(Place & 7)});
  }
  return Found;
}

EFI_STATUS PciRootBridge::Install() {
  return Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Handle_, {{&gEfiDevicePathProtocolGuid, Path_.data()},
                 {&gEfiPciRootBridgeIoProtocolGuid, &Instance_.Protocol}});
}

// Works because Protocol is the first member of Instance; it must stay there.
PciRootBridge &PciRootBridge::From(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) {
  return *reinterpret_cast<Instance *>(This)->Owner;
}

EFI_STATUS PciRootBridge::Config(bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                 UINT64 Address, UINTN Count, VOID *Buffer) {
  IoStride Step;
  if (Buffer == nullptr || !IoStrideOf(Width, &Step)) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Bus = (Address >> 24) & 0xFF;
  uint64_t Device = (Address >> 16) & 0xFF;
  uint64_t Function = (Address >> 8) & 0xFF;
  // Registers up to 0xFF sit in the low byte, and a nonzero upper half replaces them. Address
  // 0x01020310 is bus 1, device 2, function 3, register 0x10; with 0x100 in the upper half the
  // register is 0x100.
  uint64_t Register = (Address >> 32) != 0 ? (Address >> 32) : (Address & 0xFF);
  // The checks on Device and Function also keep Key unambiguous. A FIFO width stays on one
  // register, so only one unit counts: two 4-byte units at 0xFFC would end at 0x1004 and are
  // refused, while the FIFO form ends at 0x1000 and passes.
  if (Device > 0x1F || Function > 7 || Bus < Layout_.Buses.Minimum || Bus > Layout_.Buses.Maximum ||
      Register >= 0x1000 ||
      Register + (Step.StepAddress ? Count * Step.Unit : Step.Unit) > 0x1000 ||
      Register % Step.Unit != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Functions_.find(Key(Bus, Device, Function));
  PciConfigFunction *Source = Found == Functions_.end() ? nullptr : Found->second.get();
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    uint64_t Offset = Register + (Step.StepAddress ? Index * Step.Unit : 0);
    uint8_t *Unit = Bytes + (Step.StepBuffer ? Index * Step.Unit : 0);
    // Tested for each unit, so one run may start inside a 256-byte function and go on past its
    // end.
    bool Inside = Source != nullptr && Offset + Step.Unit <= Source->Size();
    if (Write) {
      uint64_t Value = 0;
      std::memcpy(&Value, Unit, Step.Unit);
      // A write to an absent function or past its space is dropped and still succeeds; only a
      // refusal by the source ends the run, and units already written stay written.
      if (Inside && !Source->Write(uint32_t(Offset), Step.Unit, Value)) {
        return EFI_UNSUPPORTED;
      }
      continue;
    }
    // All ones is the answer unless a source fills in the value; the copy below takes just the low
    // bytes.
    uint64_t Value = ~0ull;
    if (Inside && !Source->Read(uint32_t(Offset), Step.Unit, &Value)) {
      return EFI_DEVICE_ERROR;
    }
    std::memcpy(Unit, &Value, Step.Unit);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PciRootBridge::Memory(bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                 UINT64 Address, UINTN Count, VOID *Buffer) {
  IoStride Step;
  if (Buffer == nullptr || !IoStrideOf(Width, &Step)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Layout_.HasWindows) {
    return EFI_UNSUPPORTED;
  }
  // A FIFO access touches one unit however large Count is, so its span does not grow.
  uint64_t Span = Step.StepAddress ? uint64_t(Count) * Step.Unit : Step.Unit;
  // Compares distances to the window's inclusive end: with 4 bytes left, Maximum - Address is 3
  // and a span of 4 just fits.
  if (Address < Layout_.Memory.Minimum || Address > Layout_.Memory.Maximum ||
      Span - 1 > Layout_.Memory.Maximum - Address) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    uint64_t At = Address + (Step.StepAddress ? Index * Step.Unit : 0);
    uint8_t *Unit = Bytes + (Step.StepBuffer ? Index * Step.Unit : 0);
    // Registers are kept by byte, so widths can be mixed: after a 1-byte write, a 4-byte read
    // there gives that byte and 0xFF for unwritten neighbours. A FIFO write leaves only its last
    // unit behind.
    for (uint8_t Byte = 0; Byte < Step.Unit; Byte++) {
      if (Write) {
        Registers_[At + Byte] = Unit[Byte];
      } else {
        auto Held = Registers_.find(At + Byte);
        Unit[Byte] = Held == Registers_.end() ? 0xFF : Held->second;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PciRootBridge::Io(bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                             UINT64 Address, UINTN Count, VOID *Buffer) {
  IoStride Step;
  // Port cycles are at most 4 bytes wide, so the 8-byte codes 3, 7 and 11 are refused.
  if (Buffer == nullptr || !IoStrideOf(Width, &Step) || Step.Unit == 8) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Layout_.HasWindows) {
    return EFI_UNSUPPORTED;
  }
  uint64_t Span = Step.StepAddress ? uint64_t(Count) * Step.Unit : Step.Unit;
  if (Address < Layout_.Io.Minimum || Address > Layout_.Io.Maximum ||
      Span - 1 > Layout_.Io.Maximum - Address) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    auto Port = uint16_t(Address + (Step.StepAddress ? Index * Step.Unit : 0));
    uint8_t *Unit = Bytes + (Step.StepBuffer ? Index * Step.Unit : 0);
    // Cleared first because a 1- or 2-byte unit fills only the low part of the value sent to the
    // port.
    uint32_t Value = 0;
    if (Write) {
      std::memcpy(&Value, Unit, Step.Unit);
      KestVmIoOut(Port, Step.Unit, Value);
    } else {
      // Every unit is a port cycle of its own, so a FIFO read asks the same port Count times and
      // stores the answers in order.
      Value = KestVmIoIn(Port, Step.Unit);
      std::memcpy(Unit, &Value, Step.Unit);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace kest::devices
