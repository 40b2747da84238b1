// CHAP (RFC 1994 as iSCSI carries it, RFC 3720 11.1.4): one way, or mutual with the
// initiator's own challenge from the platform's random number generator.
#include "network/iscsi/IScsiChap.h"

#include "Protocol/Rng.h"
#include "network/iscsi/IScsiKeyValue.h"
#include "network/iscsi/IScsiMisc.h"
#include "network/iscsi/IScsiPdu.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/Character.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/crypto/Md5.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

// Carries the security stage of an iSCSI login as a dialogue whose position is Conn->AuthStep.
// IScsiChapAddRequestKeys writes the keys of the current step and IScsiChapOnResponse reads the
// target's answer, so the two must be called in turn. With CHAP the order is method, algorithm,
// then the target's challenge, whose digest is computed on arrival and sent with the next request;
// mutual CHAP adds a challenge of the initiator's own and checks the answer. Identifiers,
// challenges and the digest wait between calls in the session's AuthData.
constexpr CHAR8 kUpperHex[] = "0123456789ABCDEF";

// The whole response of the connection, NUL-ended, split into pairs; *Data is freed with it.
LIST_LINK *CollectResponse(ISCSI_CONNECTION_RECORD *Conn, CHAR8 **Data) {
  // The zeroed extra byte supplies the NUL. On failure nothing stays allocated, so the caller can
  // return at once.
  UINT32 Length = Conn->RspQue.BufSize;
  *Data = (CHAR8 *)AllocateZeroedPool(Length + 1);
  if (*Data == nullptr) {
    return nullptr;
  }
  NbufQueCopyOut(&Conn->RspQue, 0, Length, (UINT8 *)*Data);
  LIST_LINK *List = IScsiParseKeyValues(*Data, Length);
  if (List == nullptr) {
    FreePool(*Data);
    *Data = nullptr;
  }
  return List;
}

// The count stops at the storage size, so a secret without a NUL is not read past its array.
UINTN SecretLength(const CHAR8 *Secret) { return AsciiStrnLenS(Secret, ISCSI_CHAP_SECRET_STORAGE); }

// Leaves the digest in ChapResponse, where the step three request picks it up.
[[nodiscard]] EFI_STATUS OnAlgorithmOffer(ISCSI_SESSION_RECORD *Session, LIST_LINK *List) {
  ISCSI_CHAP_STATE *Chap = &Session->AuthData;
  CHAR8 *Algorithm = IScsiTakeKeyValue(List, "CHAP_A");
  CHAR8 *Identifier = IScsiTakeKeyValue(List, "CHAP_I");
  CHAR8 *Challenge = IScsiTakeKeyValue(List, "CHAP_C");
  if (Algorithm == nullptr || Identifier == nullptr || Challenge == nullptr ||
      IScsiAsciiToNumber(Algorithm) != ISCSI_CHAP_ALGORITHM_MD5) {
    return EFI_PROTOCOL_ERROR;
  }
  UINTN Id = IScsiAsciiToNumber(Identifier);
  // The digest takes the identifier as one byte: 256 would be hashed as 0, so it is refused
  // instead of cut.
  if (Id > 0xFF) {
    return EFI_PROTOCOL_ERROR;
  }
  Chap->InIdentifier = (UINT32)Id;
  // A challenge longer than the buffer is refused, never cut.
  UINT32 Length = ISCSI_CHAP_AUTH_MAX_LEN;
  if (EFI_ERROR(IScsiHexTextToBytes(Chap->InChallenge, &Length, Challenge))) {
    return EFI_PROTOCOL_ERROR;
  }
  Chap->InChallengeLength = Length;
  const CHAR8 *Secret = Chap->AuthConfig->CHAPSecret;
  if (SecretLength(Secret) < ISCSI_CHAP_SECRET_MIN_LEN) {
    return EFI_PROTOCOL_ERROR;
  }
  return IScsiChapResponse(Chap->InIdentifier, Secret, (UINT32)SecretLength(Secret),
                           Chap->InChallenge, Chap->InChallengeLength, Chap->ChapResponse);
}

// Repeats the target's computation from the identifier and challenge saved at step three and the
// reverse secret. Missing or malformed keys give EFI_PROTOCOL_ERROR, a wrong digest or name
// EFI_SECURITY_VIOLATION.
[[nodiscard]] EFI_STATUS OnTargetResponse(ISCSI_SESSION_RECORD *Session, LIST_LINK *List) {
  ISCSI_CHAP_STATE *Chap = &Session->AuthData;
  ASSERT(Chap->AuthConfig->CHAPType == ISCSI_CHAP_MUTUAL);
  CHAR8 *Name = IScsiTakeKeyValue(List, "CHAP_N");
  CHAR8 *Response = IScsiTakeKeyValue(List, "CHAP_R");
  if (Name == nullptr || Response == nullptr) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT8 Received[ISCSI_CHAP_RSP_LEN];
  UINT32 Length = sizeof(Received);
  // The length must match exactly: a shorter answer would leave the end of Received unset, and the
  // comparison would read stray stack bytes.
  if (EFI_ERROR(IScsiHexTextToBytes(Received, &Length, Response)) || Length != sizeof(Received)) {
    return EFI_PROTOCOL_ERROR;
  }
  const CHAR8 *Secret = Chap->AuthConfig->ReverseCHAPSecret;
  if (SecretLength(Secret) < ISCSI_CHAP_SECRET_MIN_LEN) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT8 Expected[ISCSI_CHAP_RSP_LEN];
  EFI_STATUS Status = IScsiChapResponse(Chap->OutIdentifier, Secret, (UINT32)SecretLength(Secret),
                                        Chap->OutChallenge, Chap->OutChallengeLength, Expected);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The target must answer with the name it was configured under, and the right digest.
  if (CompareMem(Received, Expected, sizeof(Expected)) != 0 ||
      AsciiStrCompare(Name, Chap->AuthConfig->ReverseCHAPName) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The nullptr selects the generator's default algorithm. On an error Buffer must not be used, so
// the status has to be checked first.
EFI_STATUS IScsiRandomBytes(UINT8 *Buffer, UINTN Length) {
  auto *Rng = (EFI_RNG_PROTOCOL *)LocateProtocolInterface(&gEfiRngProtocolGuid);
  if (Rng == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Rng->GetRNG(Rng, nullptr, Length, Buffer);
}

// Hashes the identifier byte, the secret and the challenge in this order; the target does the
// same, and another order would give digests that do not agree. It serves both the initiator's own
// answer and the one expected from the target.
EFI_STATUS IScsiChapResponse(UINT32 Identifier, const CHAR8 *Secret, UINT32 SecretLength,
                             const UINT8 *Challenge, UINT32 ChallengeLength, UINT8 *Response) {
  VOID *Context = AllocatePool(Md5GetContextSize());
  if (Context == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 IdByte = (UINT8)Identifier;
  EFI_STATUS Status = EFI_PROTOCOL_ERROR;
  if (Md5Init(Context) && Md5Update(Context, &IdByte, 1) &&
      Md5Update(Context, Secret, SecretLength) && Md5Update(Context, Challenge, ChallengeLength) &&
      Md5Final(Context, Response)) {
    Status = EFI_SUCCESS;
  }
  // The context held the secret.
  ZeroMem(Context, Md5GetContextSize());
  FreePool(Context);
  return Status;
}

// Encodes a fixed ISCSI_CHAP_RSP_LEN bytes, so Bytes must hold that many. *TextSize covers the
// prefix and the NUL, and is set to the needed size on both returns.
EFI_STATUS IScsiBytesToHexText(const UINT8 *Bytes, CHAR8 *Text, UINT32 *TextSize) {
  if (*TextSize < ISCSI_CHAP_RSP_HEX_SIZE) {
    *TextSize = ISCSI_CHAP_RSP_HEX_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  *TextSize = ISCSI_CHAP_RSP_HEX_SIZE;
  Text[0] = '0';
  Text[1] = 'x';
  for (UINTN Index = 0; Index < ISCSI_CHAP_RSP_LEN; Index++) {
    // The high half comes first: 0xA7 as the first byte puts 'A' at Text[2] and '7' at Text[3].
    Text[2 + 2 * Index] = kUpperHex[Bytes[Index] >> 4];
    Text[3 + 2 * Index] = kUpperHex[Bytes[Index] & 0xF];
  }
  Text[ISCSI_CHAP_RSP_HEX_SIZE - 1] = 0;
  return EFI_SUCCESS;
}

// The prefix is optional, and reading stops at the first character that is not a hex digit.
// *Length goes in as the capacity and comes out as the byte count; a text that does not fit fails
// before anything is written.
EFI_STATUS IScsiHexTextToBytes(UINT8 *Bytes, UINT32 *Length, const CHAR8 *Text) {
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text += 2;
  }
  UINT32 Digits = 0;
  while (IsAsciiHexDigit(Text[Digits])) {
    Digits++;
  }
  UINT32 Count = (Digits + 1) / 2;
  if (Count > *Length) {
    return EFI_BUFFER_TOO_SMALL;
  }
  ZeroMem(Bytes, Count);
  for (UINT32 Index = 0; Index < Digits; Index++) {
    UINT8 Value = (UINT8)AsciiHexCharToValue(Text[Index]);
    // A last digit without a partner goes into the low half: "A7C" has 3 digits, so Count is 2 and
    // the bytes are 0xA7 and 0x0C.
    Bytes[Index / 2] |= (Index % 2 == 0 && !(Index == Digits - 1)) ? (UINT8)(Value << 4) : Value;
  }
  *Length = Count;
  return EFI_SUCCESS;
}

EFI_STATUS IScsiChapAddRequestKeys(ISCSI_CONNECTION_RECORD *Conn, NBUF *Pdu, BOOLEAN *Transit) {
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  ISCSI_CHAP_STATE *Chap = &Session->AuthData;
  *Transit = FALSE;
  if (Session->AuthType == ISCSI_AUTH_TYPE_KRB) {
    return EFI_SUCCESS;
  }
  switch (Conn->AuthStep) {
    case ISCSI_AUTH_INITIAL: {
      if (EFI_ERROR(IScsiAddKeyValue(Pdu, "InitiatorName", Session->InitiatorName)) ||
          EFI_ERROR(IScsiAddKeyValue(Pdu, "SessionType", "Normal")) ||
          EFI_ERROR(IScsiAddKeyValue(Pdu, "TargetName", Session->Attempt->TargetName))) {
        return EFI_DEVICE_ERROR;
      }
      // Without authentication nothing is left to negotiate, so the first request already sets
      // Transit. With CHAP it stays FALSE until step three.
      BOOLEAN None = Session->AuthType == ISCSI_AUTH_TYPE_NONE;
      if (EFI_ERROR(IScsiAddKeyValue(Pdu, "AuthMethod", None ? "None" : "CHAP"))) {
        return EFI_DEVICE_ERROR;
      }
      *Transit = None;
      return EFI_SUCCESS;
    }
    case ISCSI_CHAP_STEP_ONE: {
      CHAR8 Value[4];
      AsciiBufferPrint(Value, sizeof(Value), "%d", (UINTN)ISCSI_CHAP_ALGORITHM_MD5);
      if (EFI_ERROR(IScsiAddKeyValue(Pdu, "CHAP_A", Value))) {
        return EFI_DEVICE_ERROR;
      }
      Conn->AuthStep = ISCSI_CHAP_STEP_TWO;
      return EFI_SUCCESS;
    }
    case ISCSI_CHAP_STEP_THREE: {
      CHAR8 Hex[ISCSI_CHAP_RSP_HEX_SIZE];
      UINT32 HexSize = sizeof(Hex);
      if (EFI_ERROR(IScsiAddKeyValue(Pdu, "CHAP_N", Chap->AuthConfig->CHAPName)) ||
          EFI_ERROR(IScsiBytesToHexText(Chap->ChapResponse, Hex, &HexSize)) ||
          EFI_ERROR(IScsiAddKeyValue(Pdu, "CHAP_R", Hex))) {
        return EFI_DEVICE_ERROR;
      }
      if (Chap->AuthConfig->CHAPType == ISCSI_CHAP_MUTUAL) {
        // No challenge without a real source of randomness: a guessable one defeats mutual CHAP.
        UINT8 Identifier;
        if (EFI_ERROR(IScsiRandomBytes(&Identifier, 1)) ||
            EFI_ERROR(IScsiRandomBytes(Chap->OutChallenge, ISCSI_CHAP_OUT_CHALLENGE_LEN))) {
          DEBUG((DEBUG_LEVEL_ERROR, "iSCSI: no random number generator for the CHAP challenge\n"));
          return EFI_DEVICE_ERROR;
        }
        // OnTargetResponse hashes this identifier and challenge again, so both must stay unchanged
        // until the target has answered.
        Chap->OutIdentifier = Identifier;
        Chap->OutChallengeLength = ISCSI_CHAP_OUT_CHALLENGE_LEN;
        // Room for three digits and the NUL is enough, as the identifier came from a single byte
        // and is at most 255.
        CHAR8 Number[4];
        AsciiBufferPrint(Number, sizeof(Number), "%d", (UINTN)Chap->OutIdentifier);
        HexSize = sizeof(Hex);
        if (EFI_ERROR(IScsiAddKeyValue(Pdu, "CHAP_I", Number)) ||
            EFI_ERROR(IScsiBytesToHexText(Chap->OutChallenge, Hex, &HexSize)) ||
            EFI_ERROR(IScsiAddKeyValue(Pdu, "CHAP_C", Hex))) {
          return EFI_DEVICE_ERROR;
        }
        // One-way CHAP stays at step three, where the response handler checks no keys; only mutual
        // CHAP goes on to have the target's answer verified.
        Conn->AuthStep = ISCSI_CHAP_STEP_FOUR;
      }
      *Transit = TRUE;
      return EFI_SUCCESS;
    }
    // Steps two and four wait for the target's answer, so asking for a request there is an error.
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS IScsiChapOnResponse(ISCSI_CONNECTION_RECORD *Conn) {
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  ASSERT(Conn->CurrentStage == ISCSI_SECURITY_NEGOTIATION);
  ASSERT(Conn->RspQue.BufNum != 0);
  CHAR8 *Data;
  LIST_LINK *List = CollectResponse(Conn, &Data);
  if (List == nullptr) {
    return EFI_PROTOCOL_ERROR;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Conn->AuthStep) {
    case ISCSI_AUTH_INITIAL: {
      CHAR8 *Tag = IScsiTakeKeyValue(List, "TargetPortalGroupTag");
      CHAR8 *Method = IScsiTakeKeyValue(List, "AuthMethod");
      const CHAR8 *Wanted = Session->AuthType == ISCSI_AUTH_TYPE_NONE ? "None" : "CHAP";
      // The tag is bounded before its cast, as 65536 would become 0. The target must choose the
      // method that was offered: CHAP in answer to "None" is refused.
      if (Tag == nullptr || Method == nullptr || IScsiAsciiToNumber(Tag) > 0xFFFF ||
          AsciiStrCompare(Method, Wanted) != 0) {
        Status = EFI_PROTOCOL_ERROR;
        break;
      }
      Session->TargetPortalGroupTag = (UINT16)IScsiAsciiToNumber(Tag);
      Conn->AuthStep = ISCSI_CHAP_STEP_ONE;
      break;
    }
    case ISCSI_CHAP_STEP_TWO:
      Status = OnAlgorithmOffer(Session, List);
      Conn->AuthStep = ISCSI_CHAP_STEP_THREE;
      break;
    case ISCSI_CHAP_STEP_THREE:
      break;
    case ISCSI_CHAP_STEP_FOUR:
      Status = OnTargetResponse(Session, List);
      break;
    // Step one ends here, since CHAP_A has not been sent yet and there is nothing to answer.
    default:
      Status = EFI_PROTOCOL_ERROR;
      break;
  }
  // The cases break instead of returning, so a failed step frees the pairs and the text as well.
  IScsiFreeKeyValues(List);
  FreePool(Data);
  return Status;
}
