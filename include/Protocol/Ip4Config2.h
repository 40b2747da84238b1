// The IPv4 configuration 2 protocol: the default address, gateways and DNS servers of one
// network interface, set by hand or by DHCP (UEFI 2.10, 28.5).
#pragma once

#include <stddef.h>

#include "Protocol/Ip4.h"
#include "Uefi/BaseType.h"

// Declares the call table and the records through which a caller reads and changes the IPv4 setup
// of an interface. One pair of calls serves the different settings: the data type says which
// record the untyped Data buffer holds, and DataSize gives its length in bytes. A caller that
// wants to hear of a change registers an event for one data type and later unregisters the same
// pair. The size and offset checks pin the records to the 64-bit binary layout shared with the
// firmware.
inline constexpr EFI_GUID gEfiIp4Config2ProtocolGuid = {
    0x5B446ED1, 0xE30B, 0x4FAA, {0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80}};

// The value alone tells the callee how to read Data, so pairing it with the wrong record still
// compiles. The maximum is an upper bound, not a setting.
enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  Ip4Config2DataTypeInterfaceInfo = 0,
  Ip4Config2DataTypePolicy = 1,
  // This type, the gateways and the DNS servers can be set under the static policy; under DHCP
  // they come from the lease.
  Ip4Config2DataTypeManualAddress = 2,
  Ip4Config2DataTypeGateway = 3,
  Ip4Config2DataTypeDnsServer = 4,
  Ip4Config2DataTypeMaximum = 5,
};

inline constexpr UINTN EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE = 32;

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  // Count of leading HwAddress bytes in use, for example 6 of the 32 on Ethernet.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  // May be 0, so test it before following RouteTable.
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
};
// 64 bytes of name, then 1 + 3 padding + 4 + 32 + 4 + 4 + 4 + 4 padding + 8 make 128.
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, IfType) == 64);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddress) == 72);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize) == 112);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);

enum EFI_IP4_CONFIG2_POLICY : UINT32 {
  Ip4Config2PolicyStatic = 0,
  Ip4Config2PolicyDhcp = 1,
  Ip4Config2PolicyMax = 2,
};

struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

struct EFI_IP4_CONFIG2_PROTOCOL;

using EFI_IP4_CONFIG2_SET_DATA = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                      EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                      UINTN DataSize, VOID *Data);
using EFI_IP4_CONFIG2_GET_DATA = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                      EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                      UINTN *DataSize, VOID *Data);
using EFI_IP4_CONFIG2_REGISTER_NOTIFY = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                             EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                             EFI_EVENT Event);
using EFI_IP4_CONFIG2_UNREGISTER_NOTIFY = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                               EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                               EFI_EVENT Event);

struct EFI_IP4_CONFIG2_PROTOCOL {
  [[nodiscard]] EFI_IP4_CONFIG2_SET_DATA SetData;
  [[nodiscard]] EFI_IP4_CONFIG2_GET_DATA GetData;
  [[nodiscard]] EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  [[nodiscard]] EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};
static_assert(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 32);
