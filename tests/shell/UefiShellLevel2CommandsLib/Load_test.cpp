// load: the driver-model test image loaded from a host volume, with and without connecting,
// several files by a pattern, an application refused as no driver, and missing names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

constexpr EFI_GUID kTestDeviceIoGuid = {
    0x5D0C6A2F, 0x1B43, 0x4C7E, {0x9A, 0x51, 0x6E, 0x1F, 0x2A, 0x90, 0x47, 0xB3}};

class LoadTest : public Level2Test {
 protected:
  LoadTest() {
    // The shell's own image is the parent of what it loads: here a real image, given the
    // command's parameters as the shell's image has them.
    SavedImage = gImageHandle;
    gImageHandle = Harness.Host().Images.PlatformImage();
    EXPECT_EQ(
        gBS->InstallProtocolInterface(&gImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid,
                                      EFI_NATIVE_INTERFACE, &Parameters),
        EFI_SUCCESS);
    for (const char16_t *Name : {u"drv1.efi", u"drv2.efi"}) {
      Harness.Host().Images.RegisterImage(Name, KEST_DRIVER_MODEL_TEST_DRIVER,
                                          dxe::ImageServices::Kind::Driver);
    }
    Harness.Host().Images.RegisterImage(u"app.efi", KEST_APPLICATION_TEST_IMAGE,
                                        dxe::ImageServices::Kind::Application);
    for (const char *Name : {"drv1.efi", "drv2.efi", "app.efi"}) {
      WriteHostFile(Harness.HostPath(Name), "registered native build");
    }
  }
  ~LoadTest() override {
    EXPECT_EQ(gBS->UninstallProtocolInterface(
                  gImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid, &Parameters),
              EFI_SUCCESS);
    gImageHandle = SavedImage;
  }

  static size_t Children() {
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    EFI_GUID Guid = kTestDeviceIoGuid;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) {
      return 0;
    }
    FreePool(Handles);
    return Count;
  }
  static size_t Lines(const std::u16string &Text, const std::u16string &Part) {
    size_t Found = 0;
    for (size_t At = Text.find(Part); At != std::u16string::npos; At = Text.find(Part, At + 1)) {
      ++Found;
    }
    return Found;
  }

  EFI_HANDLE SavedImage = nullptr;
};

TEST_F(LoadTest, ConnectsAfterLoadingUnlessTold) {
  EXPECT_EQ(Run(u"load -nc drv1.efi"), SHELL_SUCCESS);
  std::u16string Output = TakeOutput();
  EXPECT_EQ(Output.rfind(u"Image 'FS0:\\drv1.efi' loaded at ", 0), 0u);
  EXPECT_EQ(Output.substr(Output.size() - 12), u" - Success\r\n");
  EXPECT_EQ(Children(), 0u);

  EXPECT_EQ(Run(u"load drv2.efi"), SHELL_SUCCESS);
  EXPECT_EQ(Lines(TakeOutput(), u"loaded at"), 1u);
  // Both images' bus drivers bound to both roots' controllers.
  EXPECT_GE(Children(), 2u);
}

TEST_F(LoadTest, PatternsApplicationsAndMissingNames) {
  EXPECT_EQ(Run(u"load drv*.efi"), SHELL_SUCCESS);
  std::u16string Output = TakeOutput();
  size_t First = Output.find(u"Image 'FS0:\\drv1.efi' loaded at");
  size_t Second = Output.find(u"Image 'FS0:\\drv2.efi' loaded at");
  EXPECT_NE(First, std::u16string::npos);
  EXPECT_NE(Second, std::u16string::npos);
  EXPECT_LT(First, Second);

  EXPECT_EQ(Run(u"load app.efi"), SHELL_DEVICE_ERROR);
  EXPECT_EQ(TakeOutput(), u"Image 'FS0:\\app.efi' is not a driver.\r\n");

  // A missing name wins over the others' success.
  EXPECT_EQ(Run(u"load -nc nothing.efi drv1.efi"), SHELL_NOT_FOUND);
  Output = TakeOutput();
  EXPECT_EQ(
      Output.rfind(u"load: File not found - 'nothing.efi'\r\nImage 'FS0:\\drv1.efi' loaded at ", 0),
      0u);

  EXPECT_EQ(Run(u"load"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"load: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"load -x drv1.efi"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"load: Unknown flag - '-x'\r\n");
}

}  // namespace
}  // namespace kest::shell::test
