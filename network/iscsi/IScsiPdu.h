// The basic header segment of iSCSI PDUs (RFC 3720, 10.2), receiving one PDU, and the
// sequence-number rules.
#pragma once

#include "network/iscsi/IScsiSession.h"

inline constexpr UINT32 ISCSI_BHS_LENGTH = 48;

// Opcodes (bits 5-0 of byte 0).
inline constexpr UINT8 ISCSI_OPCODE_MASK = 0x3F;
inline constexpr UINT8 ISCSI_REQ_IMMEDIATE = 0x40;
inline constexpr UINT8 ISCSI_OPCODE_SCSI_CMD = 0x01;
inline constexpr UINT8 ISCSI_OPCODE_LOGIN_REQ = 0x03;
inline constexpr UINT8 ISCSI_OPCODE_SCSI_DATA_OUT = 0x05;
inline constexpr UINT8 ISCSI_OPCODE_NOP_IN = 0x20;
inline constexpr UINT8 ISCSI_OPCODE_SCSI_RSP = 0x21;
inline constexpr UINT8 ISCSI_OPCODE_LOGIN_RSP = 0x23;
inline constexpr UINT8 ISCSI_OPCODE_TEXT_RSP = 0x24;
inline constexpr UINT8 ISCSI_OPCODE_SCSI_DATA_IN = 0x25;
inline constexpr UINT8 ISCSI_OPCODE_R2T = 0x31;
inline constexpr UINT8 ISCSI_OPCODE_ASYNC_MSG = 0x32;
inline constexpr UINT8 ISCSI_OPCODE_VENDOR_T0 = 0x3C;
inline constexpr UINT8 ISCSI_OPCODE_VENDOR_T1 = 0x3D;
inline constexpr UINT8 ISCSI_OPCODE_VENDOR_T2 = 0x3E;
inline constexpr UINT8 ISCSI_OPCODE_REJECT = 0x3F;

inline constexpr UINT32 ISCSI_RESERVED_TAG = 0xFFFFFFFF;

// Where the data of a Data-In PDU goes: the caller's buffer and its size.
struct ISCSI_IN_BUFFER_CONTEXT {
  UINT8 *InData;
  UINT32 InDataLen;
};

inline UINT32 IScsiGet32(const UINT8 *Bytes) {
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}
inline UINT16 IScsiGet16(const UINT8 *Bytes) { return (UINT16)((Bytes[0] << 8) | Bytes[1]); }
inline VOID IScsiPut32(UINT8 *Bytes, UINT32 Value) {
  Bytes[0] = (UINT8)(Value >> 24);
  Bytes[1] = (UINT8)(Value >> 16);
  Bytes[2] = (UINT8)(Value >> 8);
  Bytes[3] = (UINT8)Value;
}
inline VOID IScsiPut16(UINT8 *Bytes, UINT16 Value) {
  Bytes[0] = (UINT8)(Value >> 8);
  Bytes[1] = (UINT8)Value;
}
inline UINT32 IScsiDataSegmentLength(const UINT8 *Bhs) {
  return ((UINT32)Bhs[5] << 16) | ((UINT32)Bhs[6] << 8) | Bhs[7];
}
inline VOID IScsiSetDataSegmentLength(UINT8 *Bhs, UINT32 Length) {
  Bhs[5] = (UINT8)(Length >> 16);
  Bhs[6] = (UINT8)(Length >> 8);
  Bhs[7] = (UINT8)Length;
}
inline UINT32 IScsiPadLength(UINT32 Length) { return (4 - (Length % 4)) % 4; }

// Receives one PDU: the header, then for the response opcodes its data (at most
// MAX_RECV_DATA_SEG_LEN_IN_FFP bytes, what the initiator declared) and for Data-In its data into
// Context's buffer at the PDU's offset. TimeoutEvent (optional) bounds every wait.
[[nodiscard]] EFI_STATUS IScsiReadPdu(TCP_IO_CHANNEL *TcpIo, NBUF **Pdu,
                                      ISCSI_IN_BUFFER_CONTEXT *Context, EFI_EVENT TimeoutEvent);
// Zero bytes after Length bytes of data, up to a multiple of 4.
[[nodiscard]] EFI_STATUS IScsiPadSegment(NBUF *Pdu, UINT32 Length);
// Serial arithmetic on 32 bits: equal grows Expected, lower is EFI_NOT_READY (stale), higher
// EFI_PROTOCOL_ERROR.
[[nodiscard]] EFI_STATUS IScsiCheckSequence(UINT32 *Expected, UINT32 Received);
VOID IScsiUpdateCmdWindow(ISCSI_SESSION_RECORD *Session, UINT32 MaxCmdSn, UINT32 ExpCmdSn);
BOOLEAN IScsiSequenceLess(UINT32 First, UINT32 Second);
