// IPv4 and IPv6 address text to addresses. An optional "/" prefix length is checked, not kept.
#pragma once

#include "Base.h"
#include "Uefi/BaseType.h"

// Dotted decimal, each byte at most 255, prefix length at most 32; the whole text up to its NUL.
[[nodiscard]] RETURN_STATUS StrToIpv4Address(const CHAR16 *String, IPv4_ADDRESS *Address);
[[nodiscard]] RETURN_STATUS AsciiStrToIpv4Address(const CHAR8 *String, IPv4_ADDRESS *Address);
// Eight groups of up to four hex digits, one "::" for a run of zero groups, prefix at most 128.
[[nodiscard]] RETURN_STATUS StrToIpv6Address(const CHAR16 *String, IPv6_ADDRESS *Address);
[[nodiscard]] RETURN_STATUS AsciiStrToIpv6Address(const CHAR8 *String, IPv6_ADDRESS *Address);
