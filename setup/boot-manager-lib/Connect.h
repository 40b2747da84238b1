// Connecting devices and consoles: along one device path, everything (until the dispatcher finds
// no new driver), and the console variables, whose instances that no device answers are dropped.
#pragma once

#include "Protocol/DevicePath.h"

// The console variables, indexed by kind.
enum CONSOLE_TYPE : UINTN {
  ConIn = 0,
  ConOut = 1,
  ErrOut = 2,
  ConsoleTypeMax = 3,
};
// "ConIn", "ConOut", "ErrOut".
extern const CHAR16 *const mBmConsoleVariableName[ConsoleTypeMax];
// The global variable Name as a device path (pool), or NULL when it is absent or its bytes are
// not a well-formed path: a variable anyone may have written is walked only when it is.
EFI_DEVICE_PATH_PROTOCOL *BmReadConsoleVariable(const CHAR16 *Name);
// What the console variables are written with: non-volatile, boot-service and runtime access.
inline constexpr UINT32 BM_CONSOLE_VARIABLE_ATTRIBUTES = 7;

// Connects the controllers along DevicePath, one handle after the other, running the DXE
// dispatcher when a pass makes no progress (at application level only). MatchingHandle, when
// given, gets the last handle connected.
[[nodiscard]] EFI_STATUS BootManagerConnectDevicePath(
    const EFI_DEVICE_PATH_PROTOCOL *DevicePathToConnect, EFI_HANDLE *MatchingHandle);
// The consoles, then every handle recursively until the dispatcher finds nothing new, then the
// consoles again.
VOID BootManagerConnectAll();
// EFI_SUCCESS when a device of at least one console variable was connected, else
// EFI_DEVICE_ERROR; the system table's console fields are repaired on the way.
[[nodiscard]] EFI_STATUS BootManagerConnectAllDefaultConsoles();
// Connects every instance of the kind's variable and drops from the variable each instance that
// fails: EFI_SUCCESS when one was connected, EFI_NOT_FOUND when none, EFI_UNSUPPORTED when the
// variable is absent or is no device path.
[[nodiscard]] EFI_STATUS BmConnectConsoleVariable(CONSOLE_TYPE ConsoleType);
// Points the system table's handle and interface at the first instance of the variable that
// carries the protocol, unless they already name a live interface; TRUE when it changed them.
BOOLEAN BmUpdateSystemTableConsole(const CHAR16 *VariableName, const EFI_GUID *ConsoleGuid,
                                   EFI_HANDLE *ConsoleHandle, VOID **ProtocolInterface);
// Connects every USB host controller (PCI class 0C/03) with the USB class or WWID short-form
// path as the remaining path: EFI_SUCCESS when one connect succeeded, else EFI_NOT_FOUND;
// EFI_INVALID_PARAMETER for a path of another kind.
[[nodiscard]] EFI_STATUS BmConnectUsbHostControllers(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A new multi-instance path of the instances of MultiInstancePath whose leading bytes differ
// from DevicePath's (over the shorter of the two, end nodes left out); NULL when none is left.
EFI_DEVICE_PATH_PROTOCOL *BmRemoveMatchingInstances(
    const EFI_DEVICE_PATH_PROTOCOL *MultiInstancePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
