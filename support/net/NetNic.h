// The network interface behind a handle: its simple network protocol, MAC address and its text,
// VLAN id, and the controller of a network child.
#pragma once

#include "Protocol/SimpleNetwork.h"

// The handle carrying the simple network protocol for ServiceHandle: the handle itself, else the
// one found along its device path; NULL when none. *Snp (when given) receives the protocol.
EFI_HANDLE NetLibLocateSnp(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);
// The interface's current MAC address and its size, from the simple network protocol or, where
// there is none, from a managed network child.
[[nodiscard]] EFI_STATUS NetLibReadMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress,
                                              UINTN *AddressSize);
// Pool text of the MAC address, two upper-case hexadecimal digits per byte, followed by "\"
// and four digits of the VLAN id when there is one; the caller frees it.
[[nodiscard]] EFI_STATUS NetLibFormatMacString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle,
                                               CHAR16 **MacString);
// The id of the first VLAN node of the handle's device path; 0 when none.
UINT16 NetLibFindVlanId(EFI_HANDLE ServiceHandle);
// The controller that opened ProtocolGuid on Controller by driver; NULL when none.
EFI_HANDLE NetLibFindNicHandle(EFI_HANDLE Controller, const EFI_GUID *ProtocolGuid);
