// The session, connection and controller records of the iSCSI initiator, and the CHAP state a
// session carries through its security stage.
#pragma once

#include "Protocol/ExtScsiPassThru.h"
#include "network/iscsi/IScsiAttempt.h"
#include "support/net/NetBuffer.h"
#include "support/net/TcpIo.h"

inline constexpr UINT32 ISCSI_CONTROLLER_DATA_SIGNATURE = SIGNATURE_32('I', 'S', 'D', 'A');
inline constexpr UINT32 ISCSI_SESSION_SIGNATURE = SIGNATURE_32('I', 'S', 'S', 'N');
inline constexpr UINT32 ISCSI_CONNECTION_SIGNATURE = SIGNATURE_32('I', 'S', 'C', 'N');

inline constexpr UINTN ISCSI_CHAP_AUTH_MAX_LEN = 1024;
inline constexpr UINTN ISCSI_CHAP_RSP_LEN = 16;
// The initiator's challenge for mutual CHAP.
inline constexpr UINTN ISCSI_CHAP_OUT_CHALLENGE_LEN = 16;

// Session `State`.
inline constexpr UINT8 SESSION_STATE_FREE = 0;
inline constexpr UINT8 SESSION_STATE_LOGGED_IN = 1;
inline constexpr UINT8 SESSION_STATE_FAILED = 2;
// Connection ConnState.
inline constexpr UINT8 CONN_STATE_FREE = 0;
inline constexpr UINT8 CONN_STATE_IN_LOGIN = 2;
// Login stages.
inline constexpr UINT8 ISCSI_SECURITY_NEGOTIATION = 0;
inline constexpr UINT8 ISCSI_LOGIN_OPERATIONAL_NEGOTIATION = 1;
inline constexpr UINT8 ISCSI_FULL_FEATURE_PHASE = 3;
// CHAP steps of a connection (AuthStep).
inline constexpr UINT8 ISCSI_AUTH_INITIAL = 0;
inline constexpr UINT8 ISCSI_CHAP_STEP_ONE = 1;
inline constexpr UINT8 ISCSI_CHAP_STEP_TWO = 2;
inline constexpr UINT8 ISCSI_CHAP_STEP_THREE = 3;
inline constexpr UINT8 ISCSI_CHAP_STEP_FOUR = 4;
// Digests.
inline constexpr UINT32 ISCSI_DIGEST_NONE = 0;
inline constexpr UINT32 ISCSI_DIGEST_CRC32 = 1;

// The target's receive limit until it declares its own.
inline constexpr UINT32 DEFAULT_MAX_RECV_DATA_SEG_LEN = 8192;
// What the initiator declares it takes.
inline constexpr UINT32 MAX_RECV_DATA_SEG_LEN_IN_FFP = 65536;
// The bounds a target's MaxRecvDataSegmentLength must keep to (RFC 3720, 12.12).
inline constexpr UINT32 ISCSI_MIN_RECV_DATA_SEG_LEN = 512;
inline constexpr UINT32 ISCSI_MAX_RECV_DATA_SEG_LEN = (1U << 24) - 1;

struct ISCSI_CHAP_STATE {
  ISCSI_CHAP_AUTH_CONFIG_NVDATA *AuthConfig;
  UINT32 InIdentifier;
  UINT8 InChallenge[ISCSI_CHAP_AUTH_MAX_LEN];
  UINT32 InChallengeLength;
  UINT8 ChapResponse[ISCSI_CHAP_RSP_LEN];
  UINT32 OutIdentifier;
  UINT8 OutChallenge[ISCSI_CHAP_AUTH_MAX_LEN];
  UINT32 OutChallengeLength;
};

struct ISCSI_SESSION_RECORD;

struct ISCSI_CONTROLLER_DATA {
  UINT32 Signature;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  UINT32 IScsiIdentifier;
  EFI_EVENT ExitBootServiceEvent;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL ExtScsiPassThru;
  EFI_EXT_SCSI_PASS_THRU_MODE ExtScsiPassThruMode;
  EFI_HANDLE ExtScsiPassThruHandle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  EFI_HANDLE TcpChildHandle;
  ISCSI_SESSION_RECORD *Session;
  // The pass-thru child's component name (built when asked, kept with the controller).
  CHAR16 ControllerName[80];
};

struct ISCSI_SESSION_RECORD {
  UINT32 Signature;
  ISCSI_CONTROLLER_DATA *ControllerData;
  ISCSI_ATTEMPT_RECORD *Attempt;
  UINT8 AuthType;
  ISCSI_CHAP_STATE AuthData;
  UINT8 State;
  UINT8 IsId[6];
  UINT16 Tsih;
  UINT32 CmdSn;
  UINT32 ExpCmdSn;
  UINT32 MaxCmdSn;
  UINT32 InitiatorTaskTag;
  UINT16 NextCid;
  LIST_LINK Conns;
  UINT32 NumConns;
  LIST_LINK TcbList;
  UINT16 TargetPortalGroupTag;
  UINT32 MaxConnections;
  BOOLEAN InitialR2T;
  BOOLEAN ImmediateData;
  UINT32 MaxBurstLength;
  UINT32 FirstBurstLength;
  UINT32 DefaultTime2Wait;
  UINT32 DefaultTime2Retain;
  UINT16 MaxOutstandingR2T;
  BOOLEAN DataPDUInOrder;
  BOOLEAN DataSequenceInOrder;
  UINT8 ErrorRecoveryLevel;
  // The initiator name the login sends (the driver's, or a test's).
  const CHAR8 *InitiatorName;
};

struct ISCSI_CONNECTION_RECORD {
  UINT32 Signature;
  LIST_LINK Link;
  EFI_EVENT TimeoutEvent;
  ISCSI_SESSION_RECORD *Session;
  UINT8 ConnState;
  UINT8 CurrentStage;
  UINT8 NextStage;
  UINT8 AuthStep;
  BOOLEAN PartialRspRcvd;
  BOOLEAN TransitInitiated;
  BOOLEAN ParamNegotiated;
  UINT16 Cid;
  UINT32 ExpStatSn;
  NBUF_QUE RspQue;
  BOOLEAN Ipv6Flag;
  TCP_IO_CHANNEL TcpIo;
  UINT32 MaxRecvDataSegmentLength;
  UINT32 HeaderDigest;
  UINT32 DataDigest;
};

// Sets the negotiation defaults (a new session, and again before a re-login).
VOID IScsiSessionInit(ISCSI_SESSION_RECORD *Session, BOOLEAN Recovery);
