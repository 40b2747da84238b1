// Whole device paths through the platform's device path utilities protocol, a handle's device
// path, and file paths on a device. Every path returned is new pool memory that the caller frees.
#pragma once

#include "Protocol/DevicePath.h"

// Locates the device path utilities protocol and keeps it for the image's lifetime; an image
// entry calls it after UefiImageInitialize, and the routines below call it at their first use
// when it has not run. A platform without the protocol is an assertion.
VOID DevicePathUtilitiesInitialize();

// In bytes, the end node included.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                           const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath);
EFI_DEVICE_PATH_PROTOCOL *AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(
    const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// A copy of the instance at *DevicePath, which moves on to the next instance (NULL after the
// last); *Size gets the copy's size.
EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                    UINTN *Size);

// The device path protocol on Handle (not a copy), or NULL.
EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle);
// Device's own path (when Device is given) followed by one file-path node holding FileName and
// the end node; NULL when the pool is exhausted or the name does not fit in a node.
EFI_DEVICE_PATH_PROTOCOL *CreateFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
