// The driver1 library registered on the test shell (beside the level-3 one), with the
// driver-model test image loaded and started: a root controller, a bus driver and a device
// driver, nothing connected yet.
#pragma once

#include <string>

#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {

class Driver1Test : public Level3Test {
 protected:
  Driver1Test();
  ~Driver1Test() override;

  // The handle's display number as the commands print it ("%02x").
  static std::u16string Number(EFI_HANDLE Handle);
  // The handles the test image made.
  EFI_HANDLE Root() const;
  EFI_HANDLE DeviceDriver() const;
  // The children of the root, in database order (none until the bus driver runs).
  std::vector<EFI_HANDLE> Children() const;
  // Handles with the protocol, in database order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  // The agents that hold the protocol open by driver on the handle.
  std::vector<EFI_HANDLE> OpenedByDriver(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;

  EFI_HANDLE BusDriver = nullptr;  // the image handle
};

// The same with every controller connected recursively: the bus driver on the root, the device
// driver on both children.
class ConnectedTest : public Driver1Test {
 protected:
  ConnectedTest();

  std::vector<EFI_HANDLE> Kids;  // the root's children
  std::u16string B;              // the bus driver's number
  std::u16string R;              // the root's number
};

// The test image's private protocols.
inline constexpr EFI_GUID kTestBusIoGuid = {
    0x5D0C6A2E, 0x1B43, 0x4C7E, {0x9A, 0x51, 0x6E, 0x1F, 0x2A, 0x90, 0x47, 0xB3}};
inline constexpr EFI_GUID kTestDeviceIoGuid = {
    0x5D0C6A2F, 0x1B43, 0x4C7E, {0x9A, 0x51, 0x6E, 0x1F, 0x2A, 0x90, 0x47, 0xB3}};

}  // namespace kest::shell::test
