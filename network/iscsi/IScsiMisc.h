// The small conversions every part of the iSCSI driver uses: names, addresses, LUNs, ISIDs,
// MAC strings and numbers.
#pragma once

#include "Uefi/BaseType.h"

// Text capacities, in characters with the NUL.
inline constexpr UINTN ISCSI_IP_TEXT_LENGTH = 40;
inline constexpr UINTN ISCSI_LUN_STR_MAX_LEN = 21;
inline constexpr UINTN ISID_CONFIGURABLE_STORAGE = 13;

// Lower-cases the Length characters of Name in place (even when a later one fails), then
// accepts only a-z, 0-9, ':', '-' and '.' in a name of at least 4 characters that begins with
// "iqn."; EFI_PROTOCOL_ERROR otherwise.
[[nodiscard]] EFI_STATUS IScsiCanonicalizeName(CHAR8 *Name, UINTN Length);
// Leading one bits of a mask (network order); 0 when the ones are not contiguous.
UINT8 IScsiMaskToPrefixLength(const EFI_IPv4_ADDRESS *Mask);
// Text of at most ISCSI_IP_TEXT_LENGTH characters: dotted IPv4, or IPv6 groups with the first
// run of zero groups written "::".
VOID IScsiIpToString(const EFI_IP_ADDRESS *Ip, BOOLEAN IsIpv6, CHAR16 *Text);
// IpMode 0 or 3: IPv4, 1 or 4: IPv6, 2: IPv4 then IPv6; other modes EFI_INVALID_PARAMETER.
[[nodiscard]] EFI_STATUS IScsiAsciiToIp(const CHAR8 *Text, UINT8 IpMode, EFI_IP_ADDRESS *Ip);
BOOLEAN IScsiIsTargetIpValid(UINT8 IpMode, const EFI_IP_ADDRESS *Ip);
// Four big-endian 16-bit groups in upper-case hexadecimal, trailing "-0" groups removed.
VOID IScsiLunToString(const UINT8 *Lun, CHAR16 *Text);
// Up to four groups of one to four hexadecimal digits separated by '-'.
[[nodiscard]] EFI_STATUS IScsiStringToLun(const CHAR8 *Text, UINT8 *Lun);
VOID IScsiIsIdToString(const UINT8 *IsId, CHAR16 *Text);
// 6 or 12 hexadecimal characters set the last three ISID bytes (of 12, the last 6 are read);
// EFI_INVALID_PARAMETER for any other text, and IsId is left as it was.
[[nodiscard]] EFI_STATUS IScsiParseIsIdString(const CHAR16 *Text, UINT8 *IsId);
// "XX:XX:...", with "\vvvv" (lower-case hexadecimal) for a VLAN, in TextSize characters.
VOID IScsiMacToString(const EFI_MAC_ADDRESS *Mac, UINT32 Length, UINT16 VlanId, CHAR16 *Text,
                      UINTN TextSize);
// Hexadecimal after "0x" or "0X", else decimal; stops at the first other character.
UINTN IScsiAsciiToNumber(const CHAR8 *Text);
// The ISID a new attempt takes: the NIC's first six MAC bytes, bits 7-6 of the first cleared.
VOID IScsiIsIdFromMac(const EFI_MAC_ADDRESS *Mac, UINT8 *IsId);
