// The IPv4 configuration 2 protocol of a service: five data items applied to the service's
// default interface and routes, the DHCP policy's client, and the stored variable.
#pragma once

#include "network/ipv4/Ip4Records.h"

// The instance with its items and protocol; reads the stored variable (writing the defaults
// when none is stored).
[[nodiscard]] EFI_STATUS Ip4Config2InitInstance(IP4_CONFIG2_RECORD *Instance);
VOID Ip4Config2CleanInstance(IP4_CONFIG2_RECORD *Instance);
// Starts the DHCP client for the default address (EFI_UNSUPPORTED while no DHCP driver is
// there: it starts once one arrives).
[[nodiscard]] EFI_STATUS Ip4StartAutoConfig(IP4_CONFIG2_RECORD *Instance);
VOID Ip4Config2DestroyDhcp4(IP4_CONFIG2_RECORD *Instance);
[[nodiscard]] EFI_STATUS Ip4Config2SetDefaultAddr(IP4_NIC_SERVICE *IpSb, IP4_ADDR StationAddress,
                                                  IP4_ADDR SubnetMask);
// A new default interface and routing table in place of the old ones, the receive posted on
// it; when either cannot be made, the old ones stay and EFI_OUT_OF_RESOURCES is returned.
[[nodiscard]] EFI_STATUS Ip4RebuildDefaultInterface(IP4_NIC_SERVICE *IpSb);
BOOLEAN Ip4StationAddressValid(IP4_ADDR Ip, IP4_ADDR Netmask);
// Stores a DNS server list (network order); EFI_ABORTED when it equals the one held.
[[nodiscard]] EFI_STATUS Ip4Config2SetDnsServerWorker(IP4_CONFIG2_RECORD *Instance, UINTN DataSize,
                                                      const VOID *Data);

// The stored variable, named by the MAC string.
[[nodiscard]] EFI_STATUS Ip4Config2ReadConfigData(const CHAR16 *VarName,
                                                  IP4_CONFIG2_RECORD *Instance);
[[nodiscard]] EFI_STATUS Ip4Config2WriteConfigData(const CHAR16 *VarName,
                                                   IP4_CONFIG2_RECORD *Instance);

// Every instance of the driver, ordered by interface index.
extern LIST_LINK mIp4Config2InstanceList;
