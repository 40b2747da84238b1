// The connecting and repairing the boot flow calls on. Until the library's connecting and
// driver-health files are in, BootConnectCalls.cpp holds plain forms of them.
#pragma once

#include "Protocol/DevicePath.h"

// Connects the controllers along DevicePath; *MatchingHandle (when given) gets the last one.
[[nodiscard]] EFI_STATUS BootManagerConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                      EFI_HANDLE *MatchingHandle);
// Every controller, recursively, until the dispatcher finds nothing more to start.
VOID BootManagerConnectAll();
// The USB host controllers, for a path whose first node is a USB class or WWID node.
[[nodiscard]] EFI_STATUS BmConnectUsbHostControllers(const EFI_DEVICE_PATH_PROTOCOL *ShortFormPath);
// The instances of MultiInstancePath whose leading bytes differ from DevicePath, in a new path;
// NULL when none is left.
EFI_DEVICE_PATH_PROTOCOL *BmRemoveMatchingInstances(
    const EFI_DEVICE_PATH_PROTOCOL *MultiInstancePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Runs the driver health repairs before a boot.
VOID BmRepairAllControllers(UINTN ReconnectDepth);
