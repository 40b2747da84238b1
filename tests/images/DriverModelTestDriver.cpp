// A driver-model test image for the driver1 commands (not a deliverable). Its entry makes a
// root controller carrying the test bus protocol, and installs two drivers: a bus driver on the
// image handle that makes two child controllers on it (with component names, diagnostics of
// both versions, configuration of both versions, driver health, a family override, and the HII
// config access and package list of the root), and a device driver on a handle of its own
// that binds to each child. The image unloads only while it manages nothing.
#include "Guid/GlobalVariable.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverConfiguration.h"
#include "Protocol/DriverDiagnostics.h"
#include "Protocol/DriverFamilyOverride.h"
#include "Protocol/DriverHealth.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/LoadedImage.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Builds a small controller tree inside one image and drives it through the UEFI driver model. The
// entry walks a table of handle, GUID and interface rows to publish everything, and unloading
// walks the same table backwards. ConnectController then reaches the bus driver, whose start fills
// the child slots in State, and the device driver, which opens the protocol on each child. The
// naming, diagnostics and stop callbacks look handles up in those slots, so their answers change
// as the bus starts and stops. UefiImageInitialize has to run before gBS is used.
constexpr EFI_GUID kBusIoGuid = {
    0x5D0C6A2E, 0x1B43, 0x4C7E, {0x9A, 0x51, 0x6E, 0x1F, 0x2A, 0x90, 0x47, 0xB3}};
// Carried by the children and not by the root, which is how the device driver's Supported check
// tells them apart.
constexpr EFI_GUID kDeviceIoGuid = {
    0x5D0C6A2F, 0x1B43, 0x4C7E, {0x9A, 0x51, 0x6E, 0x1F, 0x2A, 0x90, 0x47, 0xB3}};
constexpr EFI_GUID kPackageListGuid = {
    0x5D0C6A30, 0x1B43, 0x4C7E, {0x9A, 0x51, 0x6E, 0x1F, 0x2A, 0x90, 0x47, 0xB3}};
// Sizes the child arrays in State as well as kChildNames; raising it without adding names would
// leave null entries there.
constexpr UINTN kChildCount = 2;

#pragma pack(push, 1)
// A vendor hardware node (4 header bytes and a 16-byte GUID, 20 in all) followed by a 4-byte end
// node. Packed, because device path walkers step from node to node by the length bytes.
struct ROOT_PATH {
  UINT8 Type, SubType, Length[2];
  EFI_GUID Guid;
  UINT8 EndType, EndSubType, EndLength[2];
};
// Repeats the root's vendor node, then adds an 8-byte controller node and the end node: 20 + 8 + 4
// = 32 bytes. The shared prefix is what places a child below the root.
struct CHILD_PATH {
  UINT8 Type, SubType, Length[2];
  EFI_GUID Guid;
  UINT8 CtrlType, CtrlSubType, CtrlLength[2];
  UINT32 ControllerNumber;
  UINT8 EndType, EndSubType, EndLength[2];
};
// A package list in its binary layout: 20 bytes of list header, a 4-byte package header, the
// 24-byte path and a 4-byte end package, 52 in all.
struct ROOT_PACKAGE_LIST {
  EFI_HII_PACKAGE_LIST_HEADER Header;
  UINT8 PathHeader[4];
  ROOT_PATH Path;
  UINT8 EndHeader[4];
};
#pragma pack(pop)
// The node and package lengths are written as literals in the initialisers below, so padding or a
// changed field has to stop the build here.
static_assert(sizeof(ROOT_PATH) == 24 && sizeof(CHILD_PATH) == 32 &&
              sizeof(ROOT_PACKAGE_LIST) == 52);

// Lengths are little-endian byte pairs, so {20, 0} is 20. Type 0x7F with subtype 0xFF ends the
// whole path.
constexpr ROOT_PATH kRootPath = {1, 4, {20, 0}, kBusIoGuid, 0x7F, 0xFF, {4, 0}};

// The interface behind both private protocols: plain data with no functions. BusStart sets a
// child's Number to its index.
struct TEST_IO {
  UINT32 Number;
};

// What the image keeps; set up in the entry (no global constructors).
struct DRIVER_STATE {
  EFI_HANDLE Image;
  // Null until the entry's first install through it, which makes the handle.
  EFI_HANDLE DeviceDriver;
  EFI_HANDLE Root;
  // A null slot means that child does not exist. BusStart fills the slots and BusStop clears them
  // one by one.
  EFI_HANDLE Children[kChildCount];
  // Kept here rather than on BusStart's stack because the installed protocol points at this
  // storage for as long as the child lives.
  CHILD_PATH ChildPaths[kChildCount];
  TEST_IO ChildIo[kChildCount];
  TEST_IO RootIo;
  // Null while no package list is registered for the root.
  EFI_HII_HANDLE Package;
  BOOLEAN BusStarted;
  // Counts the children the device driver holds open; together with BusStarted it blocks
  // unloading.
  UINTN DevicesStarted;
};
// The zeroed handles matter: InstallProtocolInterface makes a new handle only when it is given a
// null one.
constinit DRIVER_STATE State = {};

// Exact, case-sensitive comparison; a null language matches nothing. "en" against "en-US" stops at
// the '-' with Wanted unfinished, so it is refused.
BOOLEAN Is(const CHAR8 *Language, const CHAR8 *Wanted) {
  if (Language == nullptr) {
    return FALSE;
  }
  while (*Wanted != 0 && *Language == *Wanted) {
    Language++;
    Wanted++;
  }
  return *Wanted == 0 && *Language == 0;
}

// Maps a handle to its slot, or -1 when it is not a live child.
INTN ChildIndex(EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < kChildCount; Index++) {
    // Without the null test, a null handle would match the first empty slot.
    if (State.Children[Index] == Handle && Handle != nullptr) {
      return (INTN)Index;
    }
  }
  return -1;
}

// Component names: the drivers' own, the root's and the children's.
[[nodiscard]] EFI_STATUS EFIAPI BusDriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *Language,
                                              const CHAR16 **Name) {
  // Takes the older three-letter ISO 639-2 code as well as the RFC 4646 tag.
  if (!Is(Language, "en-US") && !Is(Language, "eng")) {
    return EFI_UNSUPPORTED;
  }
  *Name = u"Kest Test Bus Driver";
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI DeviceDriverName(EFI_COMPONENT_NAME2_PROTOCOL *,
                                                 const CHAR8 *Language, const CHAR16 **Name) {
  if (!Is(Language, "en-US")) {
    return EFI_UNSUPPORTED;
  }
  *Name = u"Kest Test Device Driver With A Name Longer Than Its Column";
  return EFI_SUCCESS;
}

constexpr const CHAR16 *kChildNames[kChildCount] = {u"Kest Test Device 0", u"Kest Test Device 1"};

// Serves both drivers. The bus driver's children come as (root, child) and the device driver's
// controllers as (child, null), so Child wins when it is given. (root, second child) gives index 1
// and "Kest Test Device 1"; (root, null) gives -1 and falls through to the bus name.
[[nodiscard]] EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *,
                                               EFI_HANDLE Controller, EFI_HANDLE Child,
                                               const CHAR8 *Language, const CHAR16 **Name) {
  if (!Is(Language, "en-US") && !Is(Language, "eng")) {
    return EFI_UNSUPPORTED;
  }
  INTN Index = ChildIndex(Child != nullptr ? Child : Controller);
  if (Index >= 0) {
    *Name = kChildNames[Index];
    return EFI_SUCCESS;
  }
  // Requiring a null Child keeps an unknown child handle from being answered with the root's name.
  if (Controller == State.Root && Child == nullptr) {
    *Name = u"Kest Test Bus";
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_COMPONENT_NAME2_PROTOCOL BusNames = {BusDriverName, ControllerName, (const CHAR8 *)"en-US"};
EFI_COMPONENT_NAME2_PROTOCOL DeviceNames = {DeviceDriverName, ControllerName,
                                            (const CHAR8 *)"en-US"};

// Diagnostics: standard and extended pass, manufacturing is not offered.
[[nodiscard]] EFI_STATUS EFIAPI RunDiagnostics(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *,
                                               EFI_HANDLE Controller, EFI_HANDLE Child,
                                               EFI_DRIVER_DIAGNOSTIC_TYPE Type, CHAR8 *,
                                               EFI_GUID **ErrorType, UINTN *BufferSize,
                                               CHAR16 **Buffer) {
  // Child is optional, but one that is given must be live, so the children stop being testable
  // once BusStop has removed them.
  if (Controller != State.Root || (Child != nullptr && ChildIndex(Child) < 0)) {
    return EFI_UNSUPPORTED;
  }
  *ErrorType = nullptr;
  *BufferSize = 0;
  *Buffer = nullptr;
  // Checked after the outputs are cleared, so this refusal leaves a null buffer and size 0.
  if (Type == EfiDriverDiagnosticTypeManufacturing) {
    return EFI_UNSUPPORTED;
  }
  // The size counts bytes with the terminator: 7 characters of 2 bytes, 14. The report is handed
  // out as a pool copy because the caller frees it.
  static constexpr CHAR16 kReport[] = u"passed";
  *Buffer = (CHAR16 *)AllocatePoolCopy(sizeof(kReport), kReport);
  *BufferSize = sizeof(kReport);
  return EFI_SUCCESS;
}

// One function serves both protocol versions; they differ in the language format they advertise,
// RFC 4646 here and ISO 639-2 below.
EFI_DRIVER_DIAGNOSTICS_PROTOCOL Diagnostics2 = {RunDiagnostics, (CHAR8 *)"en-US"};
EFI_DRIVER_DIAGNOSTICS_PROTOCOL Diagnostics1 = {RunDiagnostics, (CHAR8 *)"eng"};

// Configuration: options set and valid; safe defaults forced, any other type refused.
[[nodiscard]] EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE,
                                           EFI_HANDLE, CHAR8 *,
                                           EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  *Action = EfiDriverConfigurationActionNone;
  // Action "none" tells the caller that the controller need not be stopped or restarted.
  return EFI_SUCCESS;
}

// Accepts the same handle pairs as RunDiagnostics: the root alone, or the root with a live child.
[[nodiscard]] EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION_PROTOCOL *,
                                             EFI_HANDLE Controller, EFI_HANDLE Child) {
  return Controller == State.Root && (Child == nullptr || ChildIndex(Child) >= 0) ? EFI_SUCCESS
                                                                                  : EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE,
                                              EFI_HANDLE, UINT32 Type,
                                              EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  *Action = EfiDriverConfigurationActionNone;
  return Type == EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_DRIVER_CONFIGURATION_PROTOCOL Configuration2 = {SetOptions, OptionsValid, ForceDefaults,
                                                    (CHAR8 *)"en-US"};
EFI_DRIVER_CONFIGURATION_PROTOCOL Configuration1 = {SetOptions, OptionsValid, ForceDefaults,
                                                    (CHAR8 *)"eng"};

[[nodiscard]] EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE,
                                                EFI_HANDLE, EFI_DRIVER_HEALTH_STATUS *Status,
                                                EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                                                EFI_HII_HANDLE *Form) {
  *Status = EfiDriverHealthStatusHealthy;
  // The message list and form handle are optional outputs, unlike Status.
  if (Messages != nullptr) {
    *Messages = nullptr;
  }
  if (Form != nullptr) {
    *Form = nullptr;
  }
  return EFI_SUCCESS;
}

// Succeeds without work or progress calls, as GetHealthStatus reports healthy for every
// controller.
[[nodiscard]] EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE, EFI_HANDLE,
                                       EFI_DRIVER_HEALTH_REPAIR_NOTIFY) {
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL Health = {GetHealthStatus, Repair};

// A separate number from the 0x10 in BusBinding: ConnectController considers family override
// versions before it falls back to binding versions.
UINT32 EFIAPI FamilyVersion(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL *) { return 0x20; }

EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL FamilyOverride = {FamilyVersion};

// No settings are kept, so a request finds nothing and the results string is left unwritten.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *,
                                EFI_STRING *Progress, EFI_STRING *) {
  *Progress = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *,
                              EFI_STRING *Progress) {
  *Progress = nullptr;
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS EFIAPI FormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                             EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                             EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

// Not in the Installed table: BusStart puts it on the root and BusStop takes it off, so it exists
// only while the bus runs.
EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess = {ExtractConfig, RouteConfig, FormCallback};

// The bus driver.
[[nodiscard]] EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                             EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Io = nullptr;
  // Probes with the same BY_DRIVER open that BusStart uses, so a controller without the protocol,
  // or one already held by a driver, is refused with the open's own status.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kBusIoGuid, &Io, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Closes only what this call opened. Closing after a failed open could drop the opening that a
  // running BusStart still holds.
  if (!EFI_ERROR(Status)) {
    (VOID) gBS->CloseProtocol(Controller, &kBusIoGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

// The HII database is optional: without it Package stays null and the bus starts all the same.
VOID AddRootPackage() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) {
    return;
  }
  // A package header is a 24-bit length and a type byte. The path package is 4 + 24 = 28 bytes
  // long, the end package just its own 4.
  ROOT_PACKAGE_LIST List = {{kPackageListGuid, sizeof(ROOT_PACKAGE_LIST)},
                            {4 + sizeof(ROOT_PATH), 0, 0, EFI_HII_PACKAGE_DEVICE_PATH},
                            kRootPath,
                            {4, 0, 0, EFI_HII_PACKAGE_END}};
  (VOID) Database->NewPackageList(Database, &List.Header, State.Root, &State.Package);
}

VOID RemoveRootPackage() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (State.Package != nullptr &&
      !EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) {
    (VOID) Database->RemovePackageList(Database, State.Package);
  }
  // Cleared whether or not the database was found, so a later stop does not use the old handle.
  State.Package = nullptr;
}

// The remaining device path is ignored: both children are made on every start.
[[nodiscard]] EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Io = nullptr;
  // This opening stays until BusStop's final call and is what makes BusSupported refuse the root
  // in the meantime.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kBusIoGuid, &Io, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < kChildCount; Index++) {
    State.ChildPaths[Index] = {1,    4,    {20, 0}, kBusIoGuid, 1, 5, {8, 0}, (UINT32)Index,
                               0x7F, 0xFF, {4, 0}};
    State.ChildIo[Index].Number = (UINT32)Index;
    // Null makes the first install create a handle, and the second then adds to it. The
    // BY_CHILD_CONTROLLER open that follows records the child under the root, which is how
    // DisconnectController finds the children to stop.
    State.Children[Index] = nullptr;
    (VOID) gBS->InstallProtocolInterface(&State.Children[Index], &gEfiDevicePathProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &State.ChildPaths[Index]);
    (VOID) gBS->InstallProtocolInterface(&State.Children[Index], &kDeviceIoGuid,
                                         EFI_NATIVE_INTERFACE, &State.ChildIo[Index]);
    (VOID) gBS->OpenProtocol(Controller, &kBusIoGuid, &Io, This->DriverBindingHandle,
                             State.Children[Index], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  // The install call takes the handle by address, so it gets a copy; being non-null, it receives
  // the protocol on the existing root.
  EFI_HANDLE Root = Controller;
  (VOID) gBS->InstallProtocolInterface(&Root, &gEfiHiiConfigAccessProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &ConfigAccess);
  AddRootPackage();
  State.BusStarted = TRUE;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  // The driver model stops a bus in two steps: first a call listing the children, then one with a
  // count of 0 for the bus itself.
  if (NumberOfChildren != 0) {
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      INTN Child = ChildIndex(ChildHandleBuffer[Index]);
      // Handles that are not live children of this driver are passed over. For the others the link
      // to the root goes first, then both protocols; the handle disappears with its last one.
      if (Child < 0) {
        continue;
      }
      (VOID) gBS->CloseProtocol(Controller, &kBusIoGuid, This->DriverBindingHandle,
                                ChildHandleBuffer[Index]);
      (VOID) gBS->UninstallProtocolInterface(ChildHandleBuffer[Index], &kDeviceIoGuid,
                                             &State.ChildIo[Child]);
      (VOID) gBS->UninstallProtocolInterface(ChildHandleBuffer[Index], &gEfiDevicePathProtocolGuid,
                                             &State.ChildPaths[Child]);
      State.Children[Child] = nullptr;
    }
    // The root stays open and BusStarted stays TRUE, so unloading is still refused until the call
    // without children.
    return EFI_SUCCESS;
  }
  // Undoes BusStart from the end backwards, giving up the root's bus protocol last.
  RemoveRootPackage();
  (VOID)
      gBS->UninstallProtocolInterface(Controller, &gEfiHiiConfigAccessProtocolGuid, &ConfigAccess);
  (VOID) gBS->CloseProtocol(Controller, &kBusIoGuid, This->DriverBindingHandle, Controller);
  State.BusStarted = FALSE;
  return EFI_SUCCESS;
}

// The device driver.
[[nodiscard]] EFI_STATUS EFIAPI DeviceSupported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Io = nullptr;
  // The same open-and-close probe as BusSupported, on the protocol found only on children, so the
  // root fails here.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kDeviceIoGuid, &Io, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    (VOID) gBS->CloseProtocol(Controller, &kDeviceIoGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI DeviceStart(EFI_DRIVER_BINDING_PROTOCOL *This,
                                            EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Io = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kDeviceIoGuid, &Io, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // A successful open is kept as the binding to this child, and only such opens are counted.
  if (!EFI_ERROR(Status)) {
    State.DevicesStarted++;
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI DeviceStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                           UINTN, EFI_HANDLE *) {
  EFI_STATUS Status =
      gBS->CloseProtocol(Controller, &kDeviceIoGuid, This->DriverBindingHandle, Controller);
  // The zero test keeps the unsigned count from wrapping to a huge value, which would block
  // unloading for good.
  if (!EFI_ERROR(Status) && State.DevicesStarted != 0) {
    State.DevicesStarted--;
  }
  return Status;
}

// Both handles are known only at run time, so the entry fills them in, here and in DeviceBinding.
EFI_DRIVER_BINDING_PROTOCOL BusBinding = {BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr};
EFI_DRIVER_BINDING_PROTOCOL DeviceBinding = {DeviceSupported, DeviceStart, DeviceStop, 0x0A,
                                             nullptr,         nullptr};

// Handle points at a slot in State rather than holding a value, since the table is built before
// the handles exist.
struct INSTALLED {
  EFI_HANDLE *Handle;
  const EFI_GUID *Guid;
  VOID *Interface;
};

// Every protocol the entry installs, in order; unload takes them off in the reverse order.
constexpr UINTN kInstalledCount = 12;
// Order matters: the first row of the root and of the device driver creates that handle, and the
// later rows add to it.
INSTALLED Installed[kInstalledCount] = {
    {&State.Root, &gEfiDevicePathProtocolGuid, (VOID *)&kRootPath},
    {&State.Root, &kBusIoGuid, &State.RootIo},
    {&State.Image, &gEfiDriverBindingProtocolGuid, &BusBinding},
    {&State.Image, &gEfiComponentName2ProtocolGuid, &BusNames},
    {&State.Image, &gEfiDriverDiagnostics2ProtocolGuid, &Diagnostics2},
    {&State.Image, &gEfiDriverDiagnosticsProtocolGuid, &Diagnostics1},
    {&State.Image, &gEfiDriverConfiguration2ProtocolGuid, &Configuration2},
    {&State.Image, &gEfiDriverConfigurationProtocolGuid, &Configuration1},
    {&State.Image, &gEfiDriverHealthProtocolGuid, &Health},
    {&State.Image, &gEfiDriverFamilyOverrideProtocolGuid, &FamilyOverride},
    {&State.DeviceDriver, &gEfiDriverBindingProtocolGuid, &DeviceBinding},
    {&State.DeviceDriver, &gEfiComponentName2ProtocolGuid, &DeviceNames},
};

[[nodiscard]] EFI_STATUS EFIAPI Unload(EFI_HANDLE) {
  // A started bus or bound child still uses this image's code and data, so the image has to be
  // disconnected first.
  if (State.BusStarted || State.DevicesStarted != 0) {
    return EFI_ACCESS_DENIED;
  }
  // Counts from 12 down to 1 and uses Index - 1, because an unsigned index could not go below 0 to
  // end the loop.
  for (UINTN Index = kInstalledCount; Index > 0; Index--) {
    const INSTALLED &Entry = Installed[Index - 1];
    (VOID) gBS->UninstallProtocolInterface(*Entry.Handle, Entry.Guid, Entry.Interface);
  }
  return EFI_SUCCESS;
}

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI DriverModelTestDriverEntry(EFI_HANDLE ImageHandle,
                                                         EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  // Set before the loop: with a null slot the image's rows would land on a new handle instead of
  // the image handle.
  State.Image = ImageHandle;
  BusBinding.ImageHandle = ImageHandle;
  BusBinding.DriverBindingHandle = ImageHandle;
  for (const INSTALLED &Entry : Installed) {
    EFI_STATUS Status = gBS->InstallProtocolInterface(Entry.Handle, Entry.Guid,
                                                      EFI_NATIVE_INTERFACE, Entry.Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The device driver's handle exists only once its first row, the eleventh, is installed. The
    // twelfth row stores the same values again.
    if (Entry.Handle == &State.DeviceDriver) {
      DeviceBinding.ImageHandle = ImageHandle;
      DeviceBinding.DriverBindingHandle = State.DeviceDriver;
    }
  }
  // Set last, so the handler is offered only once all twelve rows are in place. If the lookup
  // fails, the drivers still work but the image has no unload handler.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(
          gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    Loaded->Unload = Unload;
  }
  return EFI_SUCCESS;
}
