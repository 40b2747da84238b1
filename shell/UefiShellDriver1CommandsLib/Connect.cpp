// connect, disconnect and reconnect: drivers bound to and unbound from controllers through the
// boot services, and the console devices that the console variables name.
#include "Guid/GlobalVariable.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/PciIo.h"
#include "Protocol/PciRootBridgeIo.h"
#include "shell/UefiShellDriver1CommandsLib/Driver1Command.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Binds and unbinds drivers by calling ConnectController and DisconnectController on handles named
// on the command line, on whole handle lists, or on the devices listed in the console variables.
// Connect and Disconnect work on an already parsed option list, which Driver1Run supplies.
// CmdReconnect runs the disconnect command and then the connect command. While it does so this
// flag is set, and Connect then accepts one more word.
constinit BOOLEAN ReconnectRunning = FALSE;

// The order is the order of connection. Each name is read as a global variable that holds a device
// path of one or more instances.
constexpr const CHAR16 *kConsoleVariables[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                               u"ErrOut",   u"ConIn",     u"ConOut"};

// The entry with a null name ends the table, so new options go before it.
constexpr OPTION_TABLE_ENTRY kConnectOptions[] = {
    {u"-c", OptionFlag}, {u"-r", OptionFlag}, {nullptr, OptionEnd}};
constexpr OPTION_TABLE_ENTRY kDisconnectOptions[] = {
    {u"-r", OptionFlag}, {u"-nc", OptionFlag}, {nullptr, OptionEnd}};
constexpr OPTION_TABLE_ENTRY kReconnectOptions[] = {{u"-r", OptionFlag}, {nullptr, OptionEnd}};

constexpr UINT8 kUsbClassSubType = 15;
constexpr UINT8 kUsbWwidSubType = 16;
// These are compared with the class bytes of PCI configuration space. The programming interface
// byte is read too but not compared, so the kind of USB host controller does not matter.
constexpr UINT8 kSerialBusClass = 0x0C;
constexpr UINT8 kUsbSubClass = 0x03;

// Every USB host controller gets the instance as its remaining path, after the root bridges.
[[nodiscard]] EFI_STATUS ConnectUsbInstance(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN *Found) {
  EFI_HANDLE *Bridges = nullptr;
  UINTN BridgeCount = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr,
                                              &BridgeCount, &Bridges);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Connecting a root bridge lets the PCI bus driver create the handles with PCI I/O that the next
  // search looks for. A bridge that fails does not stop the others.
  for (UINTN Index = 0; Index < BridgeCount; Index++) {
    (VOID) gBS->ConnectController(Bridges[Index], nullptr, nullptr, FALSE);
  }
  FreePool(Bridges);
  EFI_HANDLE *Devices = nullptr;
  UINTN DeviceCount = 0;
  // Finding no PCI device is no error here: *Found stays as it was, and the caller goes on with
  // the next instance.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &DeviceCount,
                                        &Devices))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < DeviceCount; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    UINT8 ClassCode[3] = {};
    // Three bytes from offset 9 put the programming interface in ClassCode[0], the subclass in [1]
    // and the base class in [2].
    if (EFI_ERROR(gBS->HandleProtocol(Devices[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
        EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, ClassCode))) {
      continue;
    }
    if (ClassCode[2] == kSerialBusClass && ClassCode[1] == kUsbSubClass &&
        !EFI_ERROR(gBS->ConnectController(Devices[Index], nullptr, Instance, FALSE))) {
      *Found = TRUE;
    }
  }
  FreePool(Devices);
  return EFI_SUCCESS;
}

// Connects handle after handle down the instance until its end is reached or nothing moves.
VOID ConnectPathInstance(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN *Found) {
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    // LocateDevicePath moves this pointer past the nodes it matched, so every round starts again
    // from the whole instance.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
    EFI_HANDLE Handle = nullptr;
    // The search gives the handle that matches the longest part of the path. Connecting it may
    // create a handle further down, which the next round finds. Getting the same handle twice
    // means that no deeper one appeared, and without this test the loop would not end.
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle)) ||
        Handle == Previous ||
        EFI_ERROR(gBS->ConnectController(Handle, nullptr, Remaining, FALSE))) {
      return;
    }
    // Nothing remains, so a handle exists for the complete instance and it has been connected.
    if (IsDevicePathEnd(Remaining)) {
      *Found = TRUE;
      return;
    }
    Previous = Handle;
  }
}

// Failures are ignored, since a console that cannot be connected must not keep the others from
// being tried.
VOID ConnectConsoles() {
  for (const CHAR16 *Name : kConsoleVariables) {
    (VOID) ConnectConsoleVariable(Name);
  }
}

SHELL_STATUS TooMany(const CHAR16 *Command) {
  Driver1Say(STR_GEN_TOO_MANY, Command);
  return SHELL_INVALID_PARAMETER;
}

// Connects every device-path handle, with the one driver when given; prints each success.
BOOLEAN ConnectAll(EFI_HANDLE Driver, BOOLEAN Recursive) {
  // ConnectController takes a driver list that ends with NULL. Without a driver a null list is
  // passed instead of an empty one, which leaves the choice of drivers to the firmware.
  EFI_HANDLE DriverList[2] = {Driver, nullptr};
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  BOOLEAN Found = FALSE;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // Many handles have nothing to connect, so a failure is neither printed nor counted.
    EFI_STATUS Status = gBS->ConnectController(
        Handles[Index], Driver != nullptr ? DriverList : nullptr, nullptr, Recursive);
    if (!EFI_ERROR(Status)) {
      Driver1Say(STR_HANDLE_RESULT, u"Connect", Driver1Number(Handles[Index]), Status);
      Found = TRUE;
    }
  }
  FreePool(Handles);
  return Found;
}

SHELL_STATUS Connect(const PARSED_OPTION_LIST *Package) {
  BOOLEAN Console = ShellOptionIsPresent(Package, u"-c");
  BOOLEAN Recursive = ShellOptionIsPresent(Package, u"-r");
  UINTN Words = ShellOptionPositionalCount(Package);
  // Words includes the command name. Connect takes up to two handles, hence 3; reconnect shares
  // its words with disconnect, which takes up to three handles, hence 4. With -r one handle at
  // most is allowed, with -c none, and the two flags exclude each other.
  if (Words > (ReconnectRunning ? 4u : 3u) || (Console && Words > 1) || (Recursive && Words > 2) ||
      (Console && Recursive)) {
    return TooMany(u"connect");
  }
  if (Console) {
    BOOLEAN All = TRUE;
    for (const CHAR16 *Name : kConsoleVariables) {
      // The call stands before "&& All" so that it is still made after an earlier variable has
      // failed.
      All = !EFI_ERROR(ConnectConsoleVariable(Name)) && All;
    }
    return All ? SHELL_SUCCESS : SHELL_DEVICE_ERROR;
  }
  // Entries for words not given stay NULL, and the choice of action below depends on that.
  EFI_HANDLE Handles[2] = {};
  for (UINTN Position = 1; Position <= 2; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    Handles[Position - 1] = Driver1HandleFromWord(Word);
    // The second word must name a driver. The first may be a controller or a driver, which is
    // sorted out below.
    if (Handles[Position - 1] == nullptr ||
        (Position == 2 && !Driver1HasProtocol(Handles[1], &gEfiDriverBindingProtocolGuid))) {
      Driver1Say(STR_GEN_INV_HANDLE, u"connect", Word);
      return SHELL_INVALID_PARAMETER;
    }
  }
  BOOLEAN Found = FALSE;
  // No handle connects everything; a lone driver handle is offered to every device-path handle;
  // any other lone handle is connected as a controller; two handles connect the first with the
  // second as its driver.
  if (Handles[0] == nullptr) {
    Found = ConnectAll(nullptr, Recursive);
  } else if (Handles[1] == nullptr &&
             Driver1HasProtocol(Handles[0], &gEfiDriverBindingProtocolGuid)) {
    Found = ConnectAll(Handles[0], Recursive);
  } else if (Handles[1] == nullptr) {
    EFI_STATUS Status = gBS->ConnectController(Handles[0], nullptr, nullptr, Recursive);
    if (!EFI_ERROR(Status)) {
      Driver1Say(STR_HANDLE_RESULT, u"Connect", Driver1Number(Handles[0]), Status);
      Found = TRUE;
    }
  } else {
    EFI_HANDLE DriverList[2] = {Handles[1], nullptr};
    EFI_STATUS Status = gBS->ConnectController(Handles[0], DriverList, nullptr, Recursive);
    // With both handles named the result is printed on failure as well, unlike in the other cases.
    Driver1Say(STR_HANDLE_RESULT, u"Connect", Driver1Number(Handles[0]), Status);
    Found = !EFI_ERROR(Status);
  }
  if (Found) {
    return SHELL_SUCCESS;
  }
  Driver1Say(STR_CONNECT_NONE);
  return SHELL_DEVICE_ERROR;
}

SHELL_STATUS Disconnect(const PARSED_OPTION_LIST *Package) {
  UINTN Words = ShellOptionPositionalCount(Package);
  if (ShellOptionIsPresent(Package, u"-r")) {
    if (Words > 1) {
      return TooMany(u"disconnect");
    }
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    // The list is taken once before anything is disconnected. The result for each handle is
    // ignored, so one that refuses or has gone meanwhile does not end the loop.
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count; Index++) {
        (VOID) gBS->DisconnectController(Handles[Index], nullptr, nullptr);
      }
      FreePool(Handles);
    }
    // The loop above unbinds the console devices too, so they are connected again unless -nc asks
    // to leave them.
    if (!ShellOptionIsPresent(Package, u"-nc")) {
      ConnectConsoles();
    }
    return SHELL_SUCCESS;
  }
  // Without -r, the -nc flag is refused, and at least one handle is needed besides the command
  // name.
  if (ShellOptionIsPresent(Package, u"-nc") || Words < 2) {
    Driver1Say(STR_GEN_TOO_FEW, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Words > 4) {
    return TooMany(u"disconnect");
  }
  EFI_HANDLE Handles[3] = {};
  for (UINTN Position = 1; Position <= 3; Position++) {
    const CHAR16 *Word = ShellOptionPositional(Package, Position);
    if (Word == nullptr) {
      break;
    }
    Handles[Position - 1] = Driver1HandleFromWord(Word);
    if (Handles[Position - 1] == nullptr) {
      Driver1Say(STR_GEN_INV_HANDLE, u"disconnect", Word);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // The handles are controller, driver and child in that order. Only the driver can be checked by
  // its protocol here.
  if (Handles[1] != nullptr && !Driver1HasProtocol(Handles[1], &gEfiDriverBindingProtocolGuid)) {
    Driver1Say(STR_GEN_HANDLE_NOT, u"disconnect", Driver1Number(Handles[1]), u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  // Words not given are passed as NULL: without a driver the boot service disconnects all drivers
  // of the controller, and without a child all children.
  EFI_STATUS Status = gBS->DisconnectController(Handles[0], Handles[1], Handles[2]);
  Driver1Say(STR_3P_RESULT, u"Disconnect", Driver1Number(Handles[0]), Driver1Number(Handles[1]),
             Driver1Number(Handles[2]), Status);
  return Driver1MapStatus(Status);
}

}  // namespace

EFI_STATUS ConnectConsoleVariable(const CHAR16 *Name) {
  // The first read has no room on purpose, so that it fails with EFI_BUFFER_TOO_SMALL and sets
  // Size. Success at this point would mean a variable without data, which is reported as not
  // found.
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid, nullptr,
                                       &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto *Buffer = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroedPool(Size);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status =
      gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid, nullptr, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  // The variable is outside input: a node that runs past its end, or no end node at all, makes
  // it hold no device path, before any instance is taken from it.
  if (DevicePathSizeWithin(Buffer, Size) == 0) {
    FreePool(Buffer);
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Found = FALSE;
  BOOLEAN Any = FALSE;
  // Walk is moved on from instance to instance, while Buffer keeps the start of the pool block for
  // FreePool.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Buffer;
  while (Walk != nullptr && !EFI_ERROR(Status)) {
    UINTN InstanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &InstanceSize);
    if (Instance == nullptr) {
      break;
    }
    Any = TRUE;
    // An instance that begins with one of these USB nodes names no root bridge or controller, so
    // it cannot be followed from the top and is offered to the USB host controllers instead.
    if (DevicePathType(Instance) == MESSAGING_DEVICE_PATH &&
        (DevicePathSubType(Instance) == kUsbClassSubType ||
         DevicePathSubType(Instance) == kUsbWwidSubType)) {
      // An error here ends the loop and becomes the result, even if an earlier instance was
      // connected.
      Status = ConnectUsbInstance(Instance, &Found);
    } else {
      ConnectPathInstance(Instance, &Found);
    }
    FreePool(Instance);
  }
  FreePool(Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Any) {
    return EFI_UNSUPPORTED;
  }
  // One connected instance is enough for success, whatever became of the others.
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

SHELL_STATUS EFIAPI CmdConnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1Run(u"connect", kConnectOptions, TRUE, Connect);
}

SHELL_STATUS EFIAPI CmdDisconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Driver1Run(u"disconnect", kDisconnectOptions, TRUE, Disconnect);
}

SHELL_STATUS EFIAPI CmdReconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The flag must be set before CmdConnect runs and is cleared on the single way out, so that a
  // later connect has its own word limit again.
  ReconnectRunning = TRUE;
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Driver1Start(u"reconnect", kReconnectOptions, TRUE, &Package);
  if (Result == SHELL_SUCCESS) {
    // This list is used only for the -r test. The two commands called below each go through
    // Driver1Run with their own option table.
    BOOLEAN All = ShellOptionIsPresent(Package, u"-r");
    Result = CmdDisconnect(ImageHandle, SystemTable);
    // Nothing is connected again when the disconnect failed, and its status is returned.
    if (Result == SHELL_SUCCESS) {
      if (All) {
        ConnectConsoles();
      }
      Result = CmdConnect(ImageHandle, SystemTable);
    }
    ShellOptionListFree(Package);
  }
  ReconnectRunning = FALSE;
  return Result;
}
