// IPv4 options: the well-formedness check of received and sent options, and the options each
// fragment's header carries.
#pragma once

#include "network/ipv4/Ip4Records.h"

inline constexpr UINT8 IP4_OPTION_EOP = 0;
inline constexpr UINT8 IP4_OPTION_NOP = 1;
inline constexpr UINT8 IP4_OPTION_LSRR = 0x83;
inline constexpr UINT8 IP4_OPTION_SSRR = 0x89;
inline constexpr UINT8 IP4_OPTION_RR = 7;
inline constexpr UINT8 IP4_OPTION_COPY_MASK = 0x80;

BOOLEAN Ip4OptionIsValid(const UINT8 *Option, UINT32 OptionLen, BOOLEAN Rcvd);
// The options for one fragment into Buf (when given and large enough); *BufLen gets their
// length, rounded up to 4 bytes. Options is asserted to be at most 40 bytes.
[[nodiscard]] EFI_STATUS Ip4CopyOption(const UINT8 *Option, UINT32 OptionLen, BOOLEAN FirstFragment,
                                       UINT8 *Buf, UINT32 *BufLen);
