// Driver binding and component name installation, and the child-handle test.
#include "support/uefi/DriverModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// Checks that a driver's binding and two name protocols are installed and removed as a unit, and
// that a child handle is recognised by how a protocol was opened. The structures stay otherwise
// empty because only their addresses are compared, apart from the handles that installation writes
// into the binding. Uninstalling relies on the handle stored there, so it has to follow a
// successful install. Failures are expected to be both returned and asserted.
struct Driver {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME_PROTOCOL Name{};
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
};

TEST(DriverModel, InstallsAndUninstallsTheThreeProtocolsInOneCall) {
  ImagePlatform Firmware;
  Driver Self;
  EFI_HANDLE Image = Firmware.NewHandle();
  // A null driver handle asks for a new one, which is then read back from the binding.
  ASSERT_EQ(
      InstallDriverBindingAndComponentNames(Image, &Self.Binding, nullptr, &Self.Name, &Self.Name2),
      EFI_SUCCESS);
  EXPECT_EQ(Self.Binding.ImageHandle, Image);
  EFI_HANDLE Handle = Self.Binding.DriverBindingHandle;
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Firmware.Find(Handle, gEfiDriverBindingProtocolGuid), &Self.Binding);
  EXPECT_EQ(Firmware.Find(Handle, gEfiComponentNameProtocolGuid), &Self.Name);
  EXPECT_EQ(Firmware.Find(Handle, gEfiComponentName2ProtocolGuid), &Self.Name2);

  // No handle is passed: it comes from the binding, where the installation left it.
  ASSERT_EQ(UninstallDriverBindingAndComponentNames(&Self.Binding, &Self.Name, &Self.Name2),
            EFI_SUCCESS);
  EXPECT_FALSE(Firmware.Host.Handles.IsHandle(Handle)) << "the handle goes with its last protocol";
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

// Covers the given-handle case and two failures in a row, checking after each that the first
// driver's protocols are untouched.
TEST(DriverModel, InstallsOnTheGivenHandleAndAssertsFailures) {
  ImagePlatform Firmware;
  // Two sets with different addresses make it visible whose protocols the handle carries.
  Driver First, Second;
  EFI_HANDLE Image = Firmware.NewHandle();
  EFI_SYSTEM_TABLE *SystemTable = &Firmware.SystemTable;
  // The image handle itself, as most drivers do it.
  ASSERT_EQ(InstallDriverBindingAndComponentNames(Image, SystemTable, &First.Binding, Image,
                                                  &First.Name, &First.Name2),
            EFI_SUCCESS);
  EXPECT_EQ(First.Binding.DriverBindingHandle, Image);
  EXPECT_EQ(Firmware.Find(Image, gEfiComponentName2ProtocolGuid), &First.Name2);
  // A second binding on the same handle is refused whole.
  EXPECT_EQ(InstallDriverBindingAndComponentNames(Image, &Second.Binding, Image, &Second.Name,
                                                  &Second.Name2),
            EFI_INVALID_PARAMETER);
  // Run after both failures: a partial install or a partial removal would change at least one of
  // these lookups.
  auto ExpectFirst = [&] {
    EXPECT_EQ(Firmware.Find(Image, gEfiDriverBindingProtocolGuid), &First.Binding);
    EXPECT_EQ(Firmware.Find(Image, gEfiComponentNameProtocolGuid), &First.Name);
    EXPECT_EQ(Firmware.Find(Image, gEfiComponentName2ProtocolGuid), &First.Name2);
  };
  ExpectFirst();
  // Removing what is not installed fails and removes nothing.
  EXPECT_EQ(UninstallDriverBindingAndComponentNames(&First.Binding, &Second.Name, &First.Name2),
            EFI_INVALID_PARAMETER);
  // The call above named the second driver's component name, which was never installed. That one
  // mismatch has to keep the other two protocols in place as well.
  ExpectFirst();
  // One assertion for the refused install and one for the refused uninstall; the successful
  // install adds none.
  EXPECT_THAT(AssertTexts(), ElementsAre("!EFI_ERROR (Status)", "!EFI_ERROR (Status)"));
}

// Opens one protocol in three ways and checks that only the handle opened as a child controller
// counts as a child.
TEST(CheckChildHandle, LooksForAnOpenByChildController) {
  ImagePlatform Firmware;
  constexpr EFI_GUID Io = {
      0x0A8E1D92, 0x7F20, 0x4C4A, {0x93, 0x5E, 0x11, 0x42, 0x67, 0x07, 0xC3, 0x2B}};
  // Only its address matters, as the interface pointer to install.
  int Interface = 0;
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(Firmware.Install(&Controller, Io, &Interface), EFI_SUCCESS);
  EFI_HANDLE Child = Firmware.NewHandle();
  EFI_HANDLE Other = Firmware.NewHandle();
  EFI_HANDLE Driver = Firmware.NewHandle();
  // The bus driver's opens, as a driver that made one child would leave them.
  VOID *Opened = nullptr;
  ASSERT_EQ(
      gBS->OpenProtocol(Controller, &Io, &Opened, Driver, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_SUCCESS);
  // A decoy: this handle appears in the open records too, but with another attribute, so a test
  // that compared handles alone would accept it.
  ASSERT_EQ(
      gBS->OpenProtocol(Controller, &Io, &Opened, Driver, Other, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
      EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(Controller, &Io, &Opened, Driver, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  // Measured after the opens, so that memory they may have taken is not mistaken for a leak of the
  // checks below.
  UINTN PoolInUse = Firmware.Host.Memory.PoolBytesInUse();
  EXPECT_EQ(CheckChildHandle(Controller, Child, &Io), EFI_SUCCESS);
  EXPECT_EQ(CheckChildHandle(Controller, Other, &Io), EFI_UNSUPPORTED);
  // The driver is the agent of every open above and never the controller that an open was made
  // for, so it is not a child.
  EXPECT_EQ(CheckChildHandle(Controller, Driver, &Io), EFI_UNSUPPORTED);
  // With the roles swapped, the protocol is looked for on a handle that does not carry it.
  EXPECT_EQ(CheckChildHandle(Child, Controller, &Io), EFI_UNSUPPORTED);
  // Every information array read was given back.
  EXPECT_EQ(Firmware.Host.Memory.PoolBytesInUse(), PoolInUse);
}

}  // namespace
