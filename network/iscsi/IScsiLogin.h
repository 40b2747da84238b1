// Logging an iSCSI session in over a new TCP connection (RFC 3720): the connection, the login
// request and response, the stage machine, the negotiation of the operational keys and the
// redirection by the target; and the abort of a session.
#pragma once

#include "network/iscsi/IScsiSession.h"

// Login request byte 1 and response byte 1.
inline constexpr UINT8 ISCSI_LOGIN_TRANSIT = 0x80;
inline constexpr UINT8 ISCSI_LOGIN_CONTINUE = 0x40;
// A login request is built in a buffer of this size (header and data segment).
inline constexpr UINT32 ISCSI_LOGIN_PDU_SIZE = 8240;
// The media wait before a login, in 100-ns units (20 s).
inline constexpr UINT64 ISCSI_MEDIA_WAIT_TIMEOUT = 200000000;
// Login response Status-Class of a redirection.
inline constexpr UINT8 ISCSI_LOGIN_STATUS_REDIRECTION = 1;

// Besides success: EFI_MEDIA_CHANGED after a redirection (the attempt holds the new address),
// EFI_NO_MEDIA, EFI_TIMEOUT, EFI_PROTOCOL_ERROR, EFI_SECURITY_VIOLATION, EFI_NOT_FOUND,
// EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_ABORTED and TCP's errors.
[[nodiscard]] EFI_STATUS IScsiLoginSession(ISCSI_SESSION_RECORD *Session);
VOID IScsiAbortSession(ISCSI_SESSION_RECORD *Session);
VOID IScsiFreeConnection(ISCSI_CONNECTION_RECORD *Conn);
// The operational keys of one complete response in the connection's RspQue.
[[nodiscard]] EFI_STATUS IScsiNegotiateOperational(ISCSI_CONNECTION_RECORD *Conn);
