// The "IPv4 Network Configuration" page of a service: its store, the form on a child handle of
// the controller, the configuration access members and the text forms of addresses it uses.
#pragma once

#include "network/ipv4/Ip4Records.h"

// The form set's GUID, also the store's and the package list's.
inline constexpr EFI_GUID gIp4Config2NvDataGuid = {
    0x9B942747, 0x154E, 0x4D29, {0xA4, 0x36, 0xBF, 0x71, 0x00, 0xC8, 0xB5, 0x3B}};
// The vendor node that ends the page's device path.
inline constexpr EFI_GUID gIp4Config2FormVendorGuid = {
    0x9FB1A1F3, 0x3B71, 0x4324, {0xB3, 0x9A, 0x74, 0x5C, 0xBB, 0x01, 0x5F, 0xFF}};
inline constexpr CHAR16 kIp4Config2NvDataName[] = u"IP4_CONFIG2_IFR_NVDATA";

inline constexpr UINTN IP4_STR_MAX_SIZE = 16;
inline constexpr UINTN IP4_DNS_STR_MAX_SIZE = 255;

#pragma pack(push, 1)
struct IP4_CONFIG2_IFR_NVDATA {
  UINT8 Configure;
  UINT8 DhcpEnable;
  CHAR16 StationAddress[IP4_STR_MAX_SIZE];
  CHAR16 SubnetMask[IP4_STR_MAX_SIZE];
  CHAR16 GatewayAddress[IP4_STR_MAX_SIZE];
  CHAR16 DnsAddress[IP4_DNS_STR_MAX_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(IP4_CONFIG2_IFR_NVDATA) == 608);
static_assert(offsetof(IP4_CONFIG2_IFR_NVDATA, StationAddress) == 2 &&
              offsetof(IP4_CONFIG2_IFR_NVDATA, SubnetMask) == 34 &&
              offsetof(IP4_CONFIG2_IFR_NVDATA, GatewayAddress) == 66 &&
              offsetof(IP4_CONFIG2_IFR_NVDATA, DnsAddress) == 98);

// Questions of the page.
inline constexpr EFI_QUESTION_ID KEY_ENABLE_IP4_CONFIG = 0x100;
inline constexpr EFI_QUESTION_ID KEY_DHCP_ENABLE = 0x101;
inline constexpr EFI_QUESTION_ID KEY_LOCAL_IP = 0x102;
inline constexpr EFI_QUESTION_ID KEY_SUBNET_MASK = 0x103;
inline constexpr EFI_QUESTION_ID KEY_GATE_WAY = 0x104;
inline constexpr EFI_QUESTION_ID KEY_DNS = 0x105;
inline constexpr EFI_QUESTION_ID KEY_SAVE_CHANGES = 0x106;

// Publishes the page for the instance's controller; what was built is undone on failure.
[[nodiscard]] EFI_STATUS Ip4Config2FormInit(IP4_CONFIG2_RECORD *Instance);
VOID Ip4Config2FormUnload(IP4_CONFIG2_RECORD *Instance);

// Applies a page's values through the instance's configuration 2 protocol: all of them or, on
// any failure, none (the configuration stays as it was).
[[nodiscard]] EFI_STATUS Ip4Config2ApplyNvData(IP4_CONFIG2_RECORD *Instance,
                                               const IP4_CONFIG2_IFR_NVDATA *NvData);
// The pop-up the page shows for a refused value.
VOID Ip4Config2ShowError(const CHAR16 *Message);

// Text forms of addresses (network order in Address).
[[nodiscard]] EFI_STATUS Ip4StrToIp(const CHAR16 *Str, EFI_IPv4_ADDRESS *Address);
// The blank-separated addresses of Str in a new pool list (none and count 0 for an empty text).
[[nodiscard]] EFI_STATUS Ip4StrToIpList(const CHAR16 *Str, EFI_IPv4_ADDRESS **List, UINTN *Count);
// "%d.%d.%d.%d" into Str of IP4_STR_MAX_SIZE characters.
VOID Ip4IpToStr(const EFI_IPv4_ADDRESS *Address, CHAR16 *Str);
// Prefix length of a contiguous mask (host order); 0 also for a non-contiguous one.
INTN Ip4GetMaskLength(IP4_ADDR SubnetMask);
