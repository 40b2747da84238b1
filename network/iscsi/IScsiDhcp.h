// An attempt's addresses and target from DHCP: the driver's own DHCPv4 or DHCPv6 exchange, and
// the "iscsi:" root path (DHCPv4 option 17, DHCPv6 option 59) that names the target.
#pragma once

#include "Protocol/Dhcp4.h"
#include "Protocol/Dhcp6.h"
#include "network/iscsi/IScsiAttempt.h"

// The media wait before an exchange, in 100-ns units (20 s).
inline constexpr UINT64 ISCSI_DHCP_MEDIA_WAIT = 200000000;
// DHCPv4 options.
inline constexpr UINT8 ISCSI_DHCP4_OPTION_SUBNET_MASK = 1;
inline constexpr UINT8 ISCSI_DHCP4_OPTION_ROUTER = 3;
inline constexpr UINT8 ISCSI_DHCP4_OPTION_DNS = 6;
inline constexpr UINT8 ISCSI_DHCP4_OPTION_ROOT_PATH = 17;
inline constexpr UINT8 ISCSI_DHCP4_OPTION_SERVER_ID = 54;
inline constexpr UINT8 ISCSI_DHCP4_OPTION_PARAMETER_LIST = 55;
// DHCPv6 options.
inline constexpr UINT16 ISCSI_DHCP6_OPTION_REQUEST = 6;
inline constexpr UINT16 ISCSI_DHCP6_OPTION_DNS_SERVERS = 23;
inline constexpr UINT16 ISCSI_DHCP6_OPTION_BOOT_FILE_URL = 59;
inline constexpr UINT16 ISCSI_DHCP6_OPTION_BOOT_FILE_PARAM = 60;

// Runs DHCPv4 for Attempt and fills its addresses (and, with TargetInfoFromDhcp, its target).
// The attempt is changed only when the whole exchange succeeds.
[[nodiscard]] EFI_STATUS IScsiRunDhcp4(EFI_HANDLE Image, EFI_HANDLE Controller,
                                       ISCSI_ATTEMPT_RECORD *Attempt);
// The DHCPv6 information request that fills the target of an attempt with TargetInfoFromDhcp.
[[nodiscard]] EFI_STATUS IScsiRunDhcp6(EFI_HANDLE Image, EFI_HANDLE Controller,
                                       ISCSI_ATTEMPT_RECORD *Attempt);

// The DHCPv4 callback: at an offer, EFI_NOT_READY (no root path: the offer is not taken) or
// the root path's verdict; the target fields of Context (the attempt) change only when the
// root path is good.
[[nodiscard]] EFI_STATUS EFIAPI IScsiDhcp4RootPathCallback(EFI_DHCP4_PROTOCOL *This, VOID *Context,
                                                           EFI_DHCP4_STATE CurrentState,
                                                           EFI_DHCP4_EVENT Dhcp4Event,
                                                           EFI_DHCP4_PACKET *Packet,
                                                           EFI_DHCP4_PACKET **NewPacket);
// The information-request reply callback: DNS servers, DHCP server and the boot file URL's
// target into Context (the attempt).
[[nodiscard]] EFI_STATUS EFIAPI IScsiDhcp6ReplyCallback(EFI_DHCP6_PROTOCOL *This, VOID *Context,
                                                        EFI_DHCP6_PACKET *Packet);

// The target of an "iscsi:" text of Length bytes into Attempt. Ipv6Url: the DHCPv6 rules (an
// address only in brackets, any other server name is a host name).
[[nodiscard]] EFI_STATUS IScsiApplyRootPath(const CHAR8 *Text, UINTN Length, BOOLEAN Ipv6Url,
                                            ISCSI_ATTEMPT_RECORD *Attempt);

// The media wait before an exchange: EFI_NO_MEDIA (with the console message) when the NIC
// has no media.
[[nodiscard]] EFI_STATUS IScsiDhcpWaitForMedia(EFI_HANDLE Controller);
// Runs Exchange on a DHCP child of its own (made from ServiceBinding, its Protocol opened) and on
// a copy of Attempt, which takes the copy's fields only when the exchange succeeds.
using ISCSI_DHCP_EXCHANGE = EFI_STATUS (*)(VOID *Protocol, ISCSI_ATTEMPT_RECORD *Work);
[[nodiscard]] EFI_STATUS IScsiDhcpOnChild(EFI_HANDLE Image, EFI_HANDLE Controller,
                                          const EFI_GUID *ServiceBinding, const EFI_GUID *Protocol,
                                          ISCSI_ATTEMPT_RECORD *Attempt,
                                          ISCSI_DHCP_EXCHANGE Exchange);

// What DHCP gave a start is not the user's configuration. Record is about to be stored for an
// attempt that Given shows as the start left it: each field DHCP filled there (by Given's flags)
// takes back the value of Stored, unless the user took it since on the page (changed it, or
// cleared the DHCP flag under which the page shows it greyed or hidden).
VOID IScsiKeepConfiguredAddresses(ISCSI_ATTEMPT_RECORD *Record, const ISCSI_ATTEMPT_RECORD *Stored,
                                  const ISCSI_ATTEMPT_RECORD *Given);
