// Connecting along device paths, everything, and the console variables, on the host platform's
// handle database and dispatcher: the test driver binds when connected, consoles are text
// outputs on handles of their own.
#include "setup/boot-manager-lib/Connect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/PciIo.h"
#include "Protocol/SimpleTextIn.h"
#include "host/devices/HealthTestDriver.h"
#include "host/runtime/Crc32.h"
#include "host/text/TextServices.h"
#include "host/vm/Machine.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/setup/boot-manager-lib/PathBytes.h"
#include "tests/setup/boot-manager-lib/TextCapture.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::devices::HealthTestDriver;
using kest::test::AcpiAdrNode;
using kest::test::ControllerNode;
using kest::test::ImagePlatform;
using kest::test::Instances;
using kest::test::PathBytes;
using kest::test::PathOf;
using kest::test::TextCapture;
using kest::test::VendorNode;

kest::text::TextServices gServices;

class Connect : public testing::Test {
 protected:
  Connect() {
    EFI_HANDLE Services = nullptr;
    EXPECT_EQ(gServices.Install(Firmware.Host, &Services), EFI_SUCCESS);
    kest::vm::TheMachine().Debug.ClearOutput();
  }

  // A handle carrying Path (kept alive here) and, when given, a protocol.
  EFI_HANDLE Device(const PathBytes &Path, const EFI_GUID *Guid = nullptr,
                    VOID *Interface = nullptr) {
    Paths_.push_back(Path);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Firmware.Install(&Handle, gEfiDevicePathProtocolGuid, Paths_.back().data()),
              EFI_SUCCESS);
    if (Guid != nullptr) {
      EXPECT_EQ(Firmware.Install(&Handle, *Guid, Interface), EFI_SUCCESS);
    }
    return Handle;
  }
  // The device path of a handle, as bytes.
  PathBytes PathOfHandle(EFI_HANDLE Handle) {
    auto *Path = static_cast<const UINT8 *>(Firmware.Find(Handle, gEfiDevicePathProtocolGuid));
    size_t Size = 0;
    while (!(Path[Size] == 0x7F && Path[Size + 1] == 0xFF)) {
      Size += Path[Size + 2] | (Path[Size + 3] << 8);
    }
    return PathBytes(Path, Path + Size + 4);
  }

  void SetConsole(const std::u16string &Name, const PathBytes &Value) {
    Firmware.SetVariable(Name, gEfiGlobalVariableGuid, Value);
  }
  std::optional<PathBytes> Console(const std::u16string &Name, UINT32 *Attributes = nullptr) {
    PathBytes Data(512);
    UINTN Size = Data.size();
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    if (gRT->GetVariable(Name.c_str(), &Guid, Attributes, &Size, Data.data()) != EFI_SUCCESS) {
      return std::nullopt;
    }
    Data.resize(Size);
    return Data;
  }

  ImagePlatform Firmware;
  std::vector<PathBytes> Paths_;
};

TEST_F(Connect, AlongADevicePath) {
  HealthTestDriver Driver(Firmware.Host, {u"Test driver"});
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  EFI_HANDLE Controller = Driver.AddController(u"Disk");
  const PathBytes ControllerPath = PathOfHandle(Controller);
  PathBytes Deeper = ControllerPath;
  Deeper.resize(Deeper.size() - 4);
  Deeper = PathOf({Deeper, ControllerNode(0xC0FFEE)});

  EXPECT_EQ(BootManagerConnectDevicePath(nullptr, nullptr), EFI_INVALID_PARAMETER);

  // No handle matches even the first node: the locate's failure, no dispatcher run.
  PathBytes Nowhere = PathOf({VendorNode(0xEE)});
  EXPECT_EQ(BootManagerConnectDevicePath((EFI_DEVICE_PATH_PROTOCOL *)Nowhere.data(), nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Firmware.Host.Dxe.Calls(), 0u);

  // The whole path: its handle connected, the driver started once.
  EFI_HANDLE Matching = nullptr;
  PathBytes Whole = ControllerPath;
  EXPECT_EQ(BootManagerConnectDevicePath((EFI_DEVICE_PATH_PROTOCOL *)Whole.data(), &Matching),
            EFI_SUCCESS);
  EXPECT_EQ(Matching, Controller);
  EXPECT_EQ(Driver.Starts, 1u);

  // Nothing below the controller consumes the rest: one dispatcher run, then EFI_NOT_FOUND; above
  // application level the dispatcher is never run.
  EXPECT_EQ(BootManagerConnectDevicePath((EFI_DEVICE_PATH_PROTOCOL *)Deeper.data(), nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Firmware.Host.Dxe.Calls(), 1u);
  Firmware.SetTpl(TPL_CALLBACK);
  EXPECT_EQ(BootManagerConnectDevicePath((EFI_DEVICE_PATH_PROTOCOL *)Deeper.data(), nullptr),
            EFI_NOT_FOUND);
  Firmware.SetTpl(TPL_APPLICATION);
  EXPECT_EQ(Firmware.Host.Dxe.Calls(), 1u);

  // A driver the dispatcher finds produces the child: the connect goes on to it.
  EFI_HANDLE Child = nullptr;
  Firmware.Host.Dxe.MakeDispatchable([&]() -> EFI_STATUS {
    Child = Device(Deeper);
    return EFI_SUCCESS;
  });
  Matching = nullptr;
  EXPECT_EQ(BootManagerConnectDevicePath((EFI_DEVICE_PATH_PROTOCOL *)Deeper.data(), &Matching),
            EFI_SUCCESS);
  EXPECT_NE(Child, nullptr);
  EXPECT_EQ(Matching, Child);
  EXPECT_EQ(Firmware.Host.Dxe.Calls(), 2u);
}

// A driver that only the dispatcher finds binds to its controller in the next round; the loop
// stops when the dispatcher finds nothing more.
TEST_F(Connect, AllUntilTheDispatcherFindsNothing) {
  HealthTestDriver Late(Firmware.Host, {u"Late driver"});
  EFI_HANDLE Controller = Late.AddController(u"Late controller");
  ASSERT_NE(Controller, nullptr);
  Firmware.Host.Dxe.MakeDispatchable([&] { return Late.Install(); });
  BootManagerConnectAll();
  EXPECT_EQ(Late.Starts, 1u);
  EXPECT_EQ(Firmware.Host.Dxe.Calls(), 2u);
  EXPECT_EQ(Firmware.Host.Dxe.Dispatched(), 1u);
}

TEST_F(Connect, AConsoleInstanceWithoutADeviceLeavesTheVariable) {
  TextCapture Screen;
  const PathBytes Present = PathOf({VendorNode(1), ControllerNode(1)});
  const PathBytes Removed = PathOf({VendorNode(1), ControllerNode(2)});
  Device(Present, &gEfiSimpleTextOutProtocolGuid, Screen.Protocol());
  SetConsole(u"ConOut", Instances({Removed, Present}));

  EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Console(u"ConOut", &Attributes), Present);
  EXPECT_EQ(Attributes, BM_CONSOLE_VARIABLE_ATTRIBUTES);

  // Both gone: the variable is deleted.
  SetConsole(u"ConOut", Instances({Removed, PathOf({VendorNode(2)})}));
  EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_NOT_FOUND);
  EXPECT_EQ(Console(u"ConOut"), std::nullopt);
  EXPECT_EQ(BmConnectConsoleVariable(ConIn), EFI_UNSUPPORTED);
}

// The variable read again for the clean-up fails: nothing is known to remove, and the
// variable must not be deleted for it.
TEST_F(Connect, AConsoleVariableThatCannotBeReadAgainIsKept) {
  const PathBytes Removed = PathOf({VendorNode(1), ControllerNode(2)});
  SetConsole(u"ConOut", Removed);
  Firmware.OnGetVariable = [this](unsigned Call) {
    // The first read takes two calls (size, then data); the clean-up's is the next.
    if (Call == 3) Firmware.GetVariableFailures[u"ConOut"] = EFI_DEVICE_ERROR;
  };
  EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_NOT_FOUND);
  Firmware.OnGetVariable = nullptr;
  Firmware.GetVariableFailures.clear();
  EXPECT_EQ(Console(u"ConOut"), Removed);
}

// A display: the path is connected up to the graphics controller, that is before its address
// node or before the output controller node that precedes it; a display whose controller is
// there stays in the variable.
TEST_F(Connect, ADisplayIsConnectedUpToItsController) {
  HealthTestDriver Driver(Firmware.Host, {u"Graphics driver"});
  ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  EFI_HANDLE Controller = Driver.AddController(u"Graphics");
  PathBytes Gpu = PathOfHandle(Controller);
  Gpu.resize(Gpu.size() - 4);
  const std::vector<PathBytes> Displays = {PathOf({Gpu, AcpiAdrNode(0x80010100)}),
                                           PathOf({Gpu, ControllerNode(0), AcpiAdrNode(0x100)})};
  for (const PathBytes &Display : Displays) {
    ASSERT_EQ(Firmware.BootServices.DisconnectController(Controller, nullptr, nullptr),
              EFI_SUCCESS);
    const unsigned Before = Driver.Starts;
    SetConsole(u"ConOut", Display);
    EXPECT_EQ(BmConnectConsoleVariable(ConOut), EFI_SUCCESS);
    EXPECT_EQ(Driver.Starts, Before + 1);
    EXPECT_EQ(Console(u"ConOut"), Display);
  }
}

TEST_F(Connect, WithoutConsoleVariablesTheSystemTableStaysAsItWas) {
  const EFI_SYSTEM_TABLE Before = Firmware.SystemTable;
  EXPECT_EQ(BootManagerConnectAllDefaultConsoles(), EFI_DEVICE_ERROR);
  EXPECT_EQ(std::memcmp(&Before, &Firmware.SystemTable, sizeof(Before)), 0);
}

TEST_F(Connect, TheSystemTableConsolesAreRepairedOnlyWhenTheyPointNowhere) {
  TextCapture Screen, Other;
  const PathBytes ScreenPath = PathOf({VendorNode(3)});
  EFI_HANDLE ScreenHandle = Device(ScreenPath, &gEfiSimpleTextOutProtocolGuid, Screen.Protocol());
  EFI_HANDLE OtherHandle =
      Device(PathOf({VendorNode(4)}), &gEfiSimpleTextOutProtocolGuid, Other.Protocol());
  SetConsole(u"ConOut", ScreenPath);
  SetConsole(u"ConIn", ScreenPath);  // a text output only

  // A live console already in the table: nothing changes, the checksum is not recomputed.
  Firmware.SystemTable.ConsoleOutHandle = OtherHandle;
  Firmware.SystemTable.ConOut = Other.Protocol();
  Firmware.SystemTable.Hdr.CRC32 = 0x5A5A5A5A;
  EXPECT_EQ(BootManagerConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.SystemTable.ConsoleOutHandle, OtherHandle);
  EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, 0x5A5A5A5Au);

  // A handle whose protocol is gone: the variable's console takes its place, in mode 0 when it
  // had none, and the checksum covers the new fields.
  ASSERT_EQ(
      Firmware.BootServices.UninstallProtocolInterface(
          OtherHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid), Other.Protocol()),
      EFI_SUCCESS);
  Screen.Mode().Mode = -1;
  EXPECT_EQ(BootManagerConnectAllDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.SystemTable.ConsoleOutHandle, ScreenHandle);
  EXPECT_EQ(Firmware.SystemTable.ConOut, Screen.Protocol());
  EXPECT_EQ(Screen.ModesSet, std::vector<UINTN>{0});
  EFI_SYSTEM_TABLE Copy = Firmware.SystemTable;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, kest::runtime::Crc32(&Copy, Copy.Hdr.HeaderSize));
  // ConIn names no text input.
  EXPECT_NE(kest::vm::TheMachine().Debug.Output().find(
                "[Bds] No valid console instance is found for ConIn!"),
            std::string::npos);
}

// Anyone may write a console variable: bytes that are no device path are not walked (they would
// be read past their end) and stay as they are.
TEST_F(Connect, AConsoleVariableThatIsNoDevicePathIsLeftAlone) {
  PathBytes Broken = PathOf({VendorNode(5)});
  Broken[2] = 0xF0;  // the first node claims more than the variable holds
  SetConsole(u"ErrOut", Broken);
  EXPECT_EQ(BmConnectConsoleVariable(ErrOut), EFI_UNSUPPORTED);
  EXPECT_EQ(Console(u"ErrOut"), Broken);
}

TEST(RemoveMatchingInstances, DropsEveryInstanceStartingLikeThePath) {
  kest::test::ImagePlatform Firmware;
  EFI_HANDLE Services = nullptr;
  ASSERT_EQ(gServices.Install(Firmware.Host, &Services), EFI_SUCCESS);
  const PathBytes A = PathOf({VendorNode(1), ControllerNode(1)});
  const PathBytes B = PathOf({VendorNode(1), ControllerNode(2)});
  const PathBytes Short = PathOf({VendorNode(1)});
  struct {
    const char *Name;
    PathBytes Multi;
    PathBytes Path;
    std::optional<PathBytes> Left;
  } const Cases[] = {
      {"the first of two", Instances({A, B}), A, B},
      {"the last of two", Instances({A, B}), B, A},
      {"a shorter path matches both", Instances({A, B}), Short, std::nullopt},
      {"a longer path matches its prefix instance", Instances({Short, B}), A, B},
      {"no match keeps all", Instances({A}), PathOf({VendorNode(9)}), A},
  };
  for (const auto &Case : Cases) {
    PathBytes Multi = Case.Multi, Path = Case.Path;
    EFI_DEVICE_PATH_PROTOCOL *Left = BmRemoveMatchingInstances(
        (EFI_DEVICE_PATH_PROTOCOL *)Multi.data(), (EFI_DEVICE_PATH_PROTOCOL *)Path.data());
    if (!Case.Left.has_value()) {
      EXPECT_EQ(Left, nullptr) << Case.Name;
      continue;
    }
    ASSERT_NE(Left, nullptr) << Case.Name;
    EXPECT_EQ(PathBytes((UINT8 *)Left, (UINT8 *)Left + Case.Left->size()), *Case.Left) << Case.Name;
    EXPECT_EQ(Firmware.BootServices.FreePool(Left), EFI_SUCCESS);
  }
  PathBytes Any = A;
  EXPECT_EQ(BmRemoveMatchingInstances(nullptr, (EFI_DEVICE_PATH_PROTOCOL *)Any.data()), nullptr);
  EXPECT_EQ(BmRemoveMatchingInstances((EFI_DEVICE_PATH_PROTOCOL *)Any.data(), nullptr), nullptr);
}

// PCI functions with only their class code, and a USB bus driver that takes the short-form path
// on the host controller.
struct PciFunction {
  EFI_PCI_IO_PROTOCOL Io;
  UINT8 Class[3];  // programming interface, sub-class, base class
};
[[nodiscard]] EFI_STATUS EFIAPI ReadConfig(EFI_PCI_IO_PROTOCOL *This,
                                           EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                           UINTN Count, VOID *Buffer) {
  auto *Function = reinterpret_cast<PciFunction *>(This);
  if (Width != EfiPciIoWidthUint8 || Offset != 9 || Count != 3) return EFI_UNSUPPORTED;
  std::memcpy(Buffer, Function->Class, 3);
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> gUsbStarted;
[[nodiscard]] EFI_STATUS EFIAPI UsbSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  return Remaining != nullptr && ((UINT8 *)Remaining)[0] == 3 && ((UINT8 *)Remaining)[1] == 15
             ? EFI_SUCCESS
             : EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI UsbStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *) {
  gUsbStarted.push_back(Controller);
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI UsbStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN,
                                        EFI_HANDLE *) {
  return EFI_SUCCESS;
}

TEST_F(Connect, UsbShortFormsConnectEveryUsbHostController) {
  PathBytes UsbClass = PathOf({kest::test::Node(3, 15, {0xFF, 0xFF, 0xFF, 0xFF, 3, 1, 1})});
  PathBytes NotUsb = PathOf({VendorNode(6)});
  EXPECT_EQ(BmConnectUsbHostControllers((EFI_DEVICE_PATH_PROTOCOL *)NotUsb.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmConnectUsbHostControllers((EFI_DEVICE_PATH_PROTOCOL *)UsbClass.data()),
            EFI_NOT_FOUND);

  PciFunction Usb{}, Storage{};
  Usb.Io.Pci.Read = ReadConfig;
  Usb.Class[0] = 0x30, Usb.Class[1] = 0x03, Usb.Class[2] = 0x0C;
  Storage.Io.Pci.Read = ReadConfig;
  Storage.Class[0] = 0x01, Storage.Class[1] = 0x06, Storage.Class[2] = 0x01;
  EFI_HANDLE UsbHandle = Device(PathOf({VendorNode(7)}), &gEfiPciIoProtocolGuid, &Usb.Io);
  Device(PathOf({VendorNode(8)}), &gEfiPciIoProtocolGuid, &Storage.Io);
  // Without a driver for it the host controller takes nothing.
  EXPECT_EQ(BmConnectUsbHostControllers((EFI_DEVICE_PATH_PROTOCOL *)UsbClass.data()),
            EFI_NOT_FOUND);
  EFI_DRIVER_BINDING_PROTOCOL Binding = {UsbSupported, UsbStart, UsbStop, 0x10, nullptr, nullptr};
  EFI_HANDLE BindingHandle = nullptr;
  ASSERT_EQ(Firmware.Install(&BindingHandle, gEfiDriverBindingProtocolGuid, &Binding), EFI_SUCCESS);
  Binding.DriverBindingHandle = BindingHandle;
  gUsbStarted.clear();
  EXPECT_EQ(BmConnectUsbHostControllers((EFI_DEVICE_PATH_PROTOCOL *)UsbClass.data()), EFI_SUCCESS);
  EXPECT_EQ(gUsbStarted, std::vector<EFI_HANDLE>{UsbHandle});

  // A console on a USB keyboard goes the same way.
  SetConsole(u"ConIn", UsbClass);
  EXPECT_EQ(BmConnectConsoleVariable(ConIn), EFI_SUCCESS);
  EXPECT_EQ(Console(u"ConIn"), UsbClass);
}

}  // namespace
