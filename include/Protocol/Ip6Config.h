// The IPv6 configuration protocol of a network interface: its addresses, gateways, name
// servers and policy, read and set by data type (UEFI 2.10, 28.5).
#pragma once

#include <stddef.h>

#include "Protocol/Ip6.h"
#include "Uefi/BaseType.h"

// Describes the typed settings of an IPv6 interface and the four calls that move them. The data
// type selects the record behind an untyped buffer, so the caller must keep type, size and buffer
// in step. Some changes finish later than the call that asked for them, and an event registered
// for the data type tells when. These settings belong to the interface, whereas the configuration
// record of the IPv6 protocol belongs to one child.
inline constexpr EFI_GUID gEfiIp6ConfigProtocolGuid = {
    0x937FE521, 0x95AE, 0x4D1A, {0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A}};

// Numbered from 0 in this order. The values differ from the IPv4 ones: the manual address is 4
// here and 2 there.
enum EFI_IP6_CONFIG_DATA_TYPE : UINT32 {
  Ip6ConfigDataTypeInterfaceInfo,
  Ip6ConfigDataTypeAltInterfaceId,
  Ip6ConfigDataTypePolicy,
  Ip6ConfigDataTypeDupAddrDetectTransmits,
  Ip6ConfigDataTypeManualAddress,
  Ip6ConfigDataTypeGateway,
  Ip6ConfigDataTypeDnsServer,
  Ip6ConfigDataTypeMaximum
};

// The address and route lists follow the record in the same buffer.
struct EFI_IP6_CONFIG_INTERFACE_INFO {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  UINT32 AddressInfoCount;
  EFI_IP6_ADDRESS_INFO *AddressInfo;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE *RouteTable;
};
static_assert(sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) == 136);
static_assert(offsetof(EFI_IP6_CONFIG_INTERFACE_INFO, IfType) == 64);
static_assert(offsetof(EFI_IP6_CONFIG_INTERFACE_INFO, HwAddress) == 72);
static_assert(offsetof(EFI_IP6_CONFIG_INTERFACE_INFO, AddressInfo) == 112);
static_assert(offsetof(EFI_IP6_CONFIG_INTERFACE_INFO, RouteTable) == 128);

// The low 64 bits of an address, joined to a 64-bit prefix when addresses are formed
// automatically.
struct EFI_IP6_CONFIG_INTERFACE_ID {
  UINT8 Id[8];
};
static_assert(sizeof(EFI_IP6_CONFIG_INTERFACE_ID) == 8);

// Manual is 0 and automatic is 1; manual addresses, gateways and DNS servers can be set under the
// manual policy.
enum EFI_IP6_CONFIG_POLICY : UINT32 { Ip6ConfigPolicyManual, Ip6ConfigPolicyAutomatic };

struct EFI_IP6_CONFIG_DUP_ADDR_DETECT_TRANSMITS {
  // Number of probes sent before an address is used; 0 turns duplicate detection off.
  UINT32 DupAddrDetectTransmits;
};

// Data holds an array of these, and the count comes from the size: 36 bytes are two addresses.
struct EFI_IP6_CONFIG_MANUAL_ADDRESS {
  EFI_IPv6_ADDRESS Address;
  BOOLEAN IsAnycast;
  UINT8 PrefixLength;
};
static_assert(sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS) == 18);

struct EFI_IP6_CONFIG_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_SET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                    EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN DataSize, VOID *Data);
// DataSize is in and out: a buffer too small yields EFI_BUFFER_TOO_SMALL and the size needed, so
// callers commonly ask twice.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_GET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                    EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_REGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                           EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                           EFI_EVENT Event);
// Takes the same type and event as the registration; unregister before closing the event.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_UNREGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                             EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                             EFI_EVENT Event);

struct EFI_IP6_CONFIG_PROTOCOL {
  [[nodiscard]] EFI_IP6_CONFIG_SET_DATA SetData;
  [[nodiscard]] EFI_IP6_CONFIG_GET_DATA GetData;
  [[nodiscard]] EFI_IP6_CONFIG_REGISTER_NOTIFY RegisterDataNotify;
  [[nodiscard]] EFI_IP6_CONFIG_UNREGISTER_NOTIFY UnregisterDataNotify;
};
static_assert(sizeof(EFI_IP6_CONFIG_PROTOCOL) == 32);
