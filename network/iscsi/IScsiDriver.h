// IscsiInitiatorDriver: its image entry, the two driver bindings (over TCPv4 and TCPv6), the
// start and stop of a controller, and the component names.
#pragma once

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DriverBinding.h"
#include "Uefi/SystemTable.h"
#include "network/iscsi/IScsiSession.h"

// The private identifiers installed on a started controller.
inline constexpr EFI_GUID gIScsiV4PrivateGuid = {
    0xFA3CDE4C, 0x87C2, 0x427D, {0xAE, 0xDE, 0x7D, 0xD0, 0x96, 0xC8, 0x8C, 0x58}};
inline constexpr EFI_GUID gIScsiV6PrivateGuid = {
    0x28BE27E5, 0x66CC, 0x4A31, {0xA3, 0x15, 0xDB, 0x14, 0xC3, 0x74, 0x4D, 0x85}};

extern EFI_DRIVER_BINDING_PROTOCOL gIScsiIp4DriverBinding;
extern EFI_DRIVER_BINDING_PROTOCOL gIScsiIp6DriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gIScsiComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gIScsiComponentName2;

IMAGE_ENTRY EFI_STATUS EFIAPI IScsiDriverEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable);
// The controller data behind a started controller's private identifier, or NULL.
ISCSI_CONTROLLER_DATA *IScsiControllerDataOf(EFI_HANDLE Controller, UINT8 IpVersion);
