// The driver1 library and the driver-model test image on the test shell.
#include "tests/shell/UefiShellDriver1CommandsLib/Driver1Fixture.h"

#include <cstdio>

#include "Protocol/ComponentName2.h"
#include "Protocol/DriverBinding.h"
#include "shell/UefiShellDriver1CommandsLib/UefiShellDriver1CommandsLib.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

// Sets up the driver1 commands and the driver-model test image for a test, and answers questions
// about the handle database. The image is loaded before it is started, and the handle from loading
// is kept in BusDriver. Root, DeviceDriver and Children search the database anew on every call, so
// their answers follow each connect and disconnect. ConnectedTest adds a recursive connect on top.
Driver1Test::Driver1Test() {
  EXPECT_EQ(ShellDriver1CommandsLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
  std::string Message;
  EXPECT_EQ(Harness.Host().Images.LoadFile(KEST_DRIVER_MODEL_TEST_DRIVER,
                                           dxe::ImageServices::Kind::Driver, &BusDriver, &Message),
            EFI_SUCCESS)
      << Message;
  EXPECT_EQ(gBS->StartImage(BusDriver, nullptr, nullptr), EFI_SUCCESS);
}

Driver1Test::~Driver1Test() {
  ShellDriver1CommandsLibDestructor(Harness.Image(), gST);
  // Numbers start again at 1 in the next test's database.
  HandleParsingLibDestructor();
}

// Kids, B and R are taken once, here. A test that reconnects the root must call Children again.
ConnectedTest::ConnectedTest() {
  EXPECT_EQ(Run(u"connect -r"), SHELL_SUCCESS);
  TakeOutput();
  Kids = Children();
  EXPECT_EQ(Kids.size(), 2u);
  B = Number(BusDriver);
  R = Number(Root());
}

std::u16string Driver1Test::Number(EFI_HANDLE Handle) {
  char Text[24];
  // At least two uppercase hex digits: 10 gives 0A and 291 gives 123.
  std::snprintf(Text, sizeof(Text), "%02zX", (size_t)HandleToIndex(Handle));
  return Wide(Text);
}

std::vector<EFI_HANDLE> Driver1Test::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Found;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  // On failure, such as no handle having the protocol, the result is an empty vector.
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) {
    Found.assign(Handles, Handles + Count);
    FreePool(Handles);
  }
  return Found;
}

EFI_HANDLE Driver1Test::Root() const {
  std::vector<EFI_HANDLE> Found = HandlesWith(kTestBusIoGuid);
  return Found.empty() ? nullptr : Found[0];
}

EFI_HANDLE Driver1Test::DeviceDriver() const {
  for (EFI_HANDLE Handle : HandlesWith(gEfiDriverBindingProtocolGuid)) {
    VOID *Names = nullptr;
    // The image handle is skipped, and so are driver bindings without component names.
    if (Handle != BusDriver &&
        !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiComponentName2ProtocolGuid, &Names))) {
      return Handle;
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE> Driver1Test::Children() const { return HandlesWith(kTestDeviceIoGuid); }

std::vector<EFI_HANDLE> Driver1Test::OpenedByDriver(EFI_HANDLE Handle,
                                                    const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Agents;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (!EFI_ERROR(gBS->OpenProtocolInformation(Handle, &Protocol, &Entries, &Count))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // Opens made for children are left out, so a bus driver with two children is listed once.
      if (Entries[Index].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
        Agents.push_back(Entries[Index].AgentHandle);
      }
    }
    FreePool(Entries);
  }
  return Agents;
}

}  // namespace kest::shell::test
