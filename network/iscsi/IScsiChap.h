// CHAP in the security stage of an iSCSI login: the keys of each step, the target's answers,
// the MD5 response and the hexadecimal encodings.
#pragma once

#include "network/iscsi/IScsiSession.h"

inline constexpr UINT8 ISCSI_CHAP_ALGORITHM_MD5 = 5;
// "0x", two digits for each of the 16 response bytes, the NUL.
inline constexpr UINT32 ISCSI_CHAP_RSP_HEX_SIZE = 35;

// Adds the security-stage keys of the connection's step to the login request; *Transit tells
// whether the request carries the T bit. EFI_DEVICE_ERROR when the step has no request.
[[nodiscard]] EFI_STATUS IScsiChapAddRequestKeys(ISCSI_CONNECTION_RECORD *Conn, NBUF *Pdu,
                                                 BOOLEAN *Transit);
// One complete security-stage response, collected in the connection's RspQue.
[[nodiscard]] EFI_STATUS IScsiChapOnResponse(ISCSI_CONNECTION_RECORD *Conn);
// MD5 over the identifier byte, the secret and the challenge.
[[nodiscard]] EFI_STATUS IScsiChapResponse(UINT32 Identifier, const CHAR8 *Secret,
                                           UINT32 SecretLength, const UINT8 *Challenge,
                                           UINT32 ChallengeLength, UINT8 *Response);
// "0x" and two upper-case digits per byte of the 16, with the NUL; *TextSize becomes 35 and
// nothing is written when it was smaller.
[[nodiscard]] EFI_STATUS IScsiBytesToHexText(const UINT8 *Bytes, CHAR8 *Text, UINT32 *TextSize);
// Hexadecimal text (after an optional "0x") to at most *Length bytes; *Length becomes the
// count. EFI_BUFFER_TOO_SMALL when the text holds more bytes than *Length.
[[nodiscard]] EFI_STATUS IScsiHexTextToBytes(UINT8 *Bytes, UINT32 *Length, const CHAR8 *Text);
// Length bytes from the platform's random number generator; EFI_NOT_FOUND without one.
[[nodiscard]] EFI_STATUS IScsiRandomBytes(UINT8 *Buffer, UINTN Length);
