// One SCSI request as iSCSI PDUs (RFC 3720): the command with its immediate data, unsolicited
// and solicited Data-Out, Data-In into the caller's buffer, R2T, NOP-In and the response.
#pragma once

#include "network/iscsi/IScsiSession.h"

inline constexpr UINT8 ISCSI_CMD_FINAL = 0x80;
inline constexpr UINT8 ISCSI_CMD_READ = 0x40;
inline constexpr UINT8 ISCSI_CMD_WRITE = 0x20;
inline constexpr UINT8 ISCSI_TASK_ATTR_SIMPLE = 0x01;

struct ISCSI_COMMAND_CONTROL {
  LIST_LINK Link;
  BOOLEAN SoFarInOrder;
  UINT32 ExpDataSn;
  BOOLEAN CompleteFlag;
  UINT32 InitiatorTaskTag;
  UINT32 CmdSn;
  UINT32 TargetTransferTag;
  UINT32 XferOffset;
  UINT32 DesiredLength;
  ISCSI_CONNECTION_RECORD *Connection;
};

// Runs Packet on the session's first connection; Lun is the 8-byte LUN as sent.
// EFI_DEVICE_ERROR when the session is not logged in, EFI_NOT_READY while the target's
// command window is closed, EFI_BAD_BUFFER_SIZE on an overflow (the length says what was
// needed), EFI_PROTOCOL_ERROR on a broken rule, and the errors of TCP.
[[nodiscard]] EFI_STATUS IScsiExecuteCommand(ISCSI_SESSION_RECORD *Session, const UINT8 *Lun,
                                             EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet);
