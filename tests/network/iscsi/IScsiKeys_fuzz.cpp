// Login response data from a target into the initiator: each input is the data segment of one
// complete response (its first byte chooses the stage: operational negotiation or a CHAP step),
// queued as the login queues it and handed to the real entries with its true size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "network/iscsi/IScsiChap.h"
#include "network/iscsi/IScsiLogin.h"
#include "tests/support/uefi/ImagePlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static kest::test::ImagePlatform *Platform = new kest::test::ImagePlatform();
  (void)Platform;
  if (Size < 1 || Size > 65536 + 1) {
    return 0;
  }
  static ISCSI_ATTEMPT_RECORD Attempt;
  IScsiDefaultAttempt(1, &Attempt);
  std::strcpy(Attempt.AuthConfig.CHAPSecret, "secretsecret12");
  std::strcpy(Attempt.AuthConfig.ReverseCHAPName, "target");
  std::strcpy(Attempt.AuthConfig.ReverseCHAPSecret, "targetsecret34");
  Attempt.AuthConfig.CHAPType = (Data[0] & 0x80) != 0 ? ISCSI_CHAP_MUTUAL : ISCSI_CHAP_UNI;
  ISCSI_SESSION_RECORD Session = {};
  IScsiSessionInit(&Session, FALSE);
  Session.Attempt = &Attempt;
  Session.AuthType = ISCSI_AUTH_TYPE_CHAP;
  Session.AuthData.AuthConfig = &Attempt.AuthConfig;
  ISCSI_CONNECTION_RECORD Conn = {};
  Conn.Session = &Session;
  Conn.MaxRecvDataSegmentLength = DEFAULT_MAX_RECV_DATA_SEG_LEN;
  NbufQueInitialize(&Conn.RspQue);
  UINT32 Length = static_cast<UINT32>(Size - 1);
  if (Length == 0) {
    return 0;
  }
  NBUF *Segment = NbufCreate(Length);
  std::memcpy(NbufExtend(Segment, Length, FALSE), Data + 1, Length);
  NbufQueAppend(&Conn.RspQue, Segment);
  UINT8 Stage = Data[0] & 0x07;
  if (Stage == 0) {
    Conn.CurrentStage = ISCSI_LOGIN_OPERATIONAL_NEGOTIATION;
    (void)IScsiNegotiateOperational(&Conn);
  } else {
    static const UINT8 kSteps[] = {ISCSI_AUTH_INITIAL, ISCSI_CHAP_STEP_TWO, ISCSI_CHAP_STEP_THREE,
                                   ISCSI_CHAP_STEP_FOUR};
    Conn.CurrentStage = ISCSI_SECURITY_NEGOTIATION;
    Conn.AuthStep = kSteps[Stage % 4];
    if (Conn.AuthStep == ISCSI_CHAP_STEP_FOUR) {
      Attempt.AuthConfig.CHAPType = ISCSI_CHAP_MUTUAL;
      Session.AuthData.OutChallengeLength = ISCSI_CHAP_OUT_CHALLENGE_LEN;
    }
    (void)IScsiChapOnResponse(&Conn);
  }
  NbufQueDiscardAll(&Conn.RspQue);
  return 0;
}
