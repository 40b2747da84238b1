// The IPv4 stack that kest starts when the run has NICs: Ipv4StackDriver from the image's
// folder, connected to each NIC before the image runs, so the image finds IPv4 in place; and
// the iSCSI initiator's connection to the NICs.
#pragma once

#include <string>
#include <vector>

#include "host/dxe/Platform.h"

namespace kest::program {

// Loads and starts Ipv4StackDriver.so from ImagesFolder (unless Started is the image already
// started) and connects it to every handle of Nics. TRUE when that was done or the folder has
// no such driver; FALSE with the reason otherwise.
bool StartNetworkStack(dxe::Platform &Platform, const std::string &ImagesFolder,
                       const std::vector<EFI_HANDLE> &Nics, std::string *Error,
                       EFI_HANDLE Started = nullptr);

// Connects what the started IscsiInitiatorDriver published to the drivers below it, as a boot
// manager's connect does: the LUNs of each session become disks (and their FAT volumes FSn:).
// The driver itself met the NICs once, in StartNetworkStack's connect, which tries every
// started driver as a boot does; a NIC it could not start stays as it is.
void ConnectIScsiInitiator(dxe::Platform &Platform, const std::vector<EFI_HANDLE> &Nics,
                           EFI_HANDLE Image);

}  // namespace kest::program
