// PCI I/O of one function through its root bridge.
#include "host/devices/PciIo.h"

#include "Protocol/DevicePath.h"
#include "host/dxe/DevicePathBytes.h"

namespace kest::devices {

// Offers PCI I/O for one function by translating each configuration access into a call on the root
// bridge's own protocol. The static thunks find their PciIoFunction through the record around the
// protocol pointer, add its bus, device and function to the offset, and pass width, count and
// buffer on unchanged. The bridge must therefore outlive this object. The constructor builds the
// table and the device path, and Install publishes them.
struct PciIoThunks {
  static PciIoFunction &From(EFI_PCI_IO_PROTOCOL *This) {
    return *reinterpret_cast<PciIoFunction::Instance *>(This)->Owner;
  }
  // A function's space is 4 KiB; the bridge checks the rest.
  static EFI_STATUS Config(EFI_PCI_IO_PROTOCOL *This, bool Write, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                           UINT32 Offset, UINTN Count, VOID *Buffer) {
    PciIoFunction &Self = From(This);
    // Only the start is checked here. A run that begins at 0xFFC and covers two 4-byte units
    // passes this test and is left for the bridge to refuse.
    if (Offset >= 0x1000) {
      return EFI_UNSUPPORTED;
    }
    UINT64 Address = EfiPciAddress(Self.Bus_, Self.Device_, Self.Function_, Offset);
    // The cast needs no table because both protocols number their width codes alike.
    auto BridgeWidth = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(Width);
    return Write ? Self.Bridge_->Pci.Write(Self.Bridge_, BridgeWidth, Address, Count, Buffer)
                 : Self.Bridge_->Pci.Read(Self.Bridge_, BridgeWidth, Address, Count, Buffer);
  }
  static EFI_STATUS EFIAPI Read(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                UINT32 Offset, UINTN Count, VOID *Buffer) {
    return Config(This, false, Width, Offset, Count, Buffer);
  }
  static EFI_STATUS EFIAPI Write(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                 UINT32 Offset, UINTN Count, VOID *Buffer) {
    return Config(This, true, Width, Offset, Count, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment,
                                                     UINTN *Bus, UINTN *Device, UINTN *Function) {
    if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    PciIoFunction &Self = From(This);
    *Segment = Self.Bridge_->SegmentNumber;
    *Bus = Self.Bus_;
    *Device = Self.Device_;
    *Function = Self.Function_;
    return EFI_SUCCESS;
  }
};

PciIoFunction::PciIoFunction(dxe::Platform &Platform, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge,
                             uint32_t Uid, uint8_t Bus, uint8_t Device, uint8_t Function)
    : Platform_(Platform),
      Bridge_(Bridge),
      Bus_(Bus),
      Device_(Device),
      Function_(Function),
      Instance_{} {
  // Instance_ was zeroed in the initializer list, so services not set below stay NULL.
  Instance_.Owner = this;
  Instance_.Protocol.Pci = {PciIoThunks::Read, PciIoThunks::Write};
  Instance_.Protocol.GetLocation = PciIoThunks::GetLocation;
  auto Root = dxe::MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = EISA_PNP_ID(0x0A03);
  Root.UID = Uid;
  dxe::AppendNode(&Path_, Root);
  auto Node = dxe::MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  // The bus has no place in a PCI path node; the path describes a function directly below the
  // root, whatever Bus_ holds.
  Node.Device = Device;
  Node.Function = Function;
  dxe::AppendNode(&Path_, Node);
  dxe::AppendEnd(&Path_);
}

PciIoFunction::~PciIoFunction() {
  // Handle_ stays null until Install succeeds in making one, so an object never installed has
  // nothing to withdraw. The pairs must match those given to Install.
  if (Handle_ != nullptr) {
    (void)Platform_.Handles.UninstallMultipleProtocolInterfaces(
        Handle_, {{&gEfiDevicePathProtocolGuid, Path_.data()},
                  {&gEfiPciIoProtocolGuid, &Instance_.Protocol}});
  }
}

EFI_STATUS PciIoFunction::Install() {
  // The database is handed pointers into Path_ and Instance_, so neither may move or grow from
  // here on; the path is complete once the constructor ends.
  return Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Handle_,
      {{&gEfiDevicePathProtocolGuid, Path_.data()}, {&gEfiPciIoProtocolGuid, &Instance_.Protocol}});
}

}  // namespace kest::devices
