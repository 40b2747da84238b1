// The extended SCSI pass-thru protocol of a logged-in session: one target, one LUN (the
// attempt's BootLun), requests run synchronously, a failed request logs the session in again.
#pragma once

#include "network/iscsi/IScsiSession.h"

// The template the controller data copies (Mode is set by the copier).
extern const EFI_EXT_SCSI_PASS_THRU_PROTOCOL gIScsiExtScsiPassThruProtocolTemplate;
// Fills the controller data's pass-thru copy and its mode.
VOID IScsiInitPassThru(ISCSI_CONTROLLER_DATA *ControllerData);
