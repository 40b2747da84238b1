// Ipv4StackDriver: the entry, the driver binding over the managed network and ARP, the IPv4
// service of each controller with its service binding and timers, and the component names.
#pragma once

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Uefi/SystemTable.h"
#include "network/ipv4/Ip4Records.h"

IMAGE_ENTRY EFI_STATUS EFIAPI Ip4DriverEntryPoint(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

extern EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2;

// The first identification of a service started with this clock and monotonic count.
UINT16 Ip4IdentificationSeed(const EFI_TIME &Time, UINT64 MonotonicCount);
