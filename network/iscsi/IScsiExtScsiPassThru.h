// The extended SCSI pass-thru protocol of a logged-in session: one target, one LUN (the
// attempt's BootLun), requests run synchronously, a failed request logs the session in again.
#pragma once

#include "network/iscsi/IScsiSession.h"

// LoginOption of the iSCSI device path node (UEFI 2.10, 10.3.4.20): bits 11-10 the
// authentication method (2: none), bit 12 one-way CHAP.
inline constexpr UINT16 ISCSI_DP_LOGIN_NO_AUTHENTICATION = 0x0800;
inline constexpr UINT16 ISCSI_DP_LOGIN_CHAP_ONE_WAY = 0x1000;

// The template the controller data copies (Mode is set by the copier).
extern const EFI_EXT_SCSI_PASS_THRU_PROTOCOL gIScsiExtScsiPassThruProtocolTemplate;
// Fills the controller data's pass-thru copy and its mode.
VOID IScsiInitPassThru(ISCSI_CONTROLLER_DATA *ControllerData);
