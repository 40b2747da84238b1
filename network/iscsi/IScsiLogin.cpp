// Login of a session: connection, requests, response checks, stages, negotiation, redirects.
#include "network/iscsi/IScsiLogin.h"

#include "Protocol/Tcp4.h"
#include "network/iscsi/IScsiChap.h"
#include "network/iscsi/IScsiDns.h"
#include "network/iscsi/IScsiKeyValue.h"
#include "network/iscsi/IScsiMisc.h"
#include "network/iscsi/IScsiPdu.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/net/NetMedia.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Brings a session from no connection to the full feature phase and tears it down again.
// IScsiLoginSession creates and links a connection, connects its socket and runs the exchange:
// each request is built from the connection's stage, and each response is checked, queued and,
// once complete, passed to the CHAP or operational step. The connection holds the stages, the
// session the negotiated values and command numbers. A redirect rewrites the attempt and ends the
// login with EFI_MEDIA_CHANGED, leaving the next login to the caller. IScsiSessionInit has to run
// first, because connection ids, CmdSn and the offered values come from it.
constexpr UINT32 kMaxTime2WaitRetain = 3600;

UINTN Smaller(UINTN First, UINTN Second) { return First < Second ? First : Second; }
UINTN Larger(UINTN First, UINTN Second) { return First > Second ? First : Second; }

// Makes a connection in the security stage with a timer event and an open but not yet connected
// socket; each failure path undoes what was made before it. A failed event or socket is reported
// as EFI_OUT_OF_RESOURCES whatever the cause, so it cannot look like the EFI_TIMEOUT that
// IScsiLoginSession retries.
ISCSI_CONNECTION_RECORD *NewConnection(ISCSI_SESSION_RECORD *Session, EFI_STATUS *Status) {
  auto *Conn = (ISCSI_CONNECTION_RECORD *)AllocateZeroedPool(sizeof(ISCSI_CONNECTION_RECORD));
  if (Conn == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  ISCSI_ATTEMPT_RECORD *Attempt = Session->Attempt;
  Conn->Signature = ISCSI_CONNECTION_SIGNATURE;
  Conn->ConnState = CONN_STATE_FREE;
  Conn->CurrentStage = ISCSI_SECURITY_NEGOTIATION;
  Conn->NextStage = ISCSI_LOGIN_OPERATIONAL_NEGOTIATION;
  Conn->AuthStep = ISCSI_AUTH_INITIAL;
  // Counts up from the 1 set by IScsiSessionInit, so a retry after a time-out logs in under the
  // next id.
  Conn->Cid = Session->NextCid++;
  Conn->Ipv6Flag =
      Attempt->IpMode == IP_MODE_IP6 || Attempt->AutoConfigureMode == IP_MODE_AUTOCONFIG_IP6;
  Conn->Session = Session;
  *Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Conn->TimeoutEvent);
  if (EFI_ERROR(*Status)) {
    FreePool(Conn);
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  NbufQueInitialize(&Conn->RspQue);
  Conn->MaxRecvDataSegmentLength = DEFAULT_MAX_RECV_DATA_SEG_LEN;
  // With both digests at none, BuildLoginRequest offers only "None" and IScsiNegotiateOperational
  // refuses an answer of "CRC32".
  Conn->HeaderDigest = ISCSI_DIGEST_NONE;
  Conn->DataDigest = ISCSI_DIGEST_NONE;

  ISCSI_CONTROLLER_DATA *Controller = Session->ControllerData;
  TCP_IO_CONFIG_DATA Config;
  if (Conn->Ipv6Flag) {
    TcpIoDefaultTcp6Config(0, Attempt->TargetIp.v6, Attempt->TargetPort, TRUE, &Config);
  } else {
    EFI_IPv4_ADDRESS Station = Attempt->LocalIp.v4;
    EFI_IPv4_ADDRESS Mask = Attempt->SubnetMask;
    EFI_IPv4_ADDRESS Gateway = Attempt->Gateway.v4;
    EFI_IPv4_ADDRESS Remote = Attempt->TargetIp.v4;
    TcpIoDefaultTcp4Config(Station, Mask, Gateway, 0, Remote, Attempt->TargetPort, TRUE, &Config);
  }
  *Status = TcpIoOpenSocket(Controller->Image, Controller->Controller,
                            Conn->Ipv6Flag ? TCP_VERSION_6 : TCP_VERSION_4, &Config, &Conn->TcpIo);
  if (EFI_ERROR(*Status)) {
    (VOID) gBS->CloseEvent(Conn->TimeoutEvent);
    FreePool(Conn);
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  return Conn;
}

// Reverses the linking and counting done in IScsiLoginSession. The record stays allocated and
// still has to go to IScsiFreeConnection.
VOID DetachConnection(ISCSI_CONNECTION_RECORD *Conn) {
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  RemoveListNode(&Conn->Link);
  Session->NumConns--;
  Conn->Session = nullptr;
}

// A fresh login request: the header and the keys of the connection's stage.
NBUF *BuildLoginRequest(ISCSI_CONNECTION_RECORD *Conn) {
  // The caller owns the returned PDU; on failure the result is NULL and nothing is left allocated.
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  NBUF *Pdu = NbufCreate(ISCSI_LOGIN_PDU_SIZE);
  if (Pdu == nullptr) {
    return nullptr;
  }
  UINT8 *Bhs = NbufExtend(Pdu, 48, FALSE);
  ZeroMem(Bhs, 48);
  Bhs[0] = ISCSI_OPCODE_LOGIN_REQ | ISCSI_REQ_IMMEDIATE;
  // The current stage takes bits 2 and 3, the next stage bits 0 and 1. Going from operational (1)
  // to full feature (3) gives 0x07, and the transit bit added further down makes it 0x87.
  Bhs[1] = (UINT8)((Conn->CurrentStage << 2) | Conn->NextStage);
  CopyMem(Bhs + 8, Session->IsId, 6);
  IScsiPut16(Bhs + 14, Session->Tsih);
  IScsiPut32(Bhs + 16, Session->InitiatorTaskTag);
  IScsiPut16(Bhs + 20, Conn->Cid);
  IScsiPut32(Bhs + 24, Session->CmdSn);
  IScsiPut32(Bhs + 28, Conn->ExpStatSn);

  BOOLEAN Transit = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  // After a partial response the request only asks for the next part: it carries no keys and no
  // transit bit.
  if (!Conn->PartialRspRcvd) {
    if (Conn->CurrentStage == ISCSI_SECURITY_NEGOTIATION) {
      Status = IScsiChapAddRequestKeys(Conn, Pdu, &Transit);
    } else if (Conn->CurrentStage == ISCSI_LOGIN_OPERATIONAL_NEGOTIATION) {
      // The keys are offered until one negotiation has succeeded; a later operational request
      // carries the transit bit and no keys.
      if (!Conn->ParamNegotiated) {
        CHAR8 Value[12];
        const CHAR8 *Digest = Conn->HeaderDigest == ISCSI_DIGEST_CRC32 ? "None,CRC32" : "None";
        const CHAR8 *DataDigest = Conn->DataDigest == ISCSI_DIGEST_CRC32 ? "None,CRC32" : "None";
        // A row with a Text is sent as it stands; the others have their Number printed in decimal,
        // so MaxBurstLength goes out as "262144" on a freshly initialised session.
        struct {
          const CHAR8 *Key;
          UINTN Number;
          const CHAR8 *Text;
        } const Keys[] = {
            {"HeaderDigest", 0, Digest},
            {"DataDigest", 0, DataDigest},
            {"ErrorRecoveryLevel", Session->ErrorRecoveryLevel, nullptr},
            {"InitialR2T", 0, Session->InitialR2T ? "Yes" : "No"},
            {"ImmediateData", 0, Session->ImmediateData ? "Yes" : "No"},
            {"MaxRecvDataSegmentLength", MAX_RECV_DATA_SEG_LEN_IN_FFP, nullptr},
            {"MaxBurstLength", Session->MaxBurstLength, nullptr},
            {"FirstBurstLength", Session->FirstBurstLength, nullptr},
            {"MaxConnections", Session->MaxConnections, nullptr},
            {"DataPDUInOrder", 0, Session->DataPDUInOrder ? "Yes" : "No"},
            {"DataSequenceInOrder", 0, Session->DataSequenceInOrder ? "Yes" : "No"},
            {"DefaultTime2Wait", Session->DefaultTime2Wait, nullptr},
            {"DefaultTime2Retain", Session->DefaultTime2Retain, nullptr},
            {"MaxOutstandingR2T", Session->MaxOutstandingR2T, nullptr},
        };
        for (const auto &Key : Keys) {
          const CHAR8 *Text = Key.Text;
          if (Text == nullptr) {
            AsciiBufferPrint(Value, sizeof(Value), "%d", Key.Number);
            Text = Value;
          }
          // The break leaves only the loop; the error kept in Status then releases the whole PDU
          // below, so a request with some keys left out is not sent.
          if (EFI_ERROR(IScsiAddKeyValue(Pdu, Key.Key, Text))) {
            Status = EFI_DEVICE_ERROR;
            break;
          }
        }
      }
      Transit = TRUE;
    } else {
      Status = EFI_DEVICE_ERROR;
    }
  }
  if (!EFI_ERROR(Status)) {
    Bhs = NbufBytePointer(Pdu, 0, nullptr);
    // The bit is set after the keys because IScsiChapAddRequestKeys decides on the transit while
    // it adds its own.
    if (Transit) {
      Bhs[1] |= ISCSI_LOGIN_TRANSIT;
    }
    // Padding has to follow the last key, since bytes between two texts would be read as part of
    // the next one.
    Status = IScsiPadSegment(Pdu, IScsiDataSegmentLength(Bhs));
  }
  if (EFI_ERROR(Status)) {
    NbufRelease(Pdu);
    return nullptr;
  }
  // A request for the rest of a partial response leaves this alone: CheckLoginResponse has to
  // judge the last part by what the last full request asked for.
  if (!Conn->PartialRspRcvd) {
    Conn->TransitInitiated = Transit;
  }
  return Pdu;
}

// A redirection: the first usable "TargetAddress" moves the attempt for the next login.
[[nodiscard]] EFI_STATUS OnRedirect(ISCSI_SESSION_RECORD *Session, CHAR8 *Data, UINT32 Length) {
  // EFI_MEDIA_CHANGED means the attempt has been rewritten; on the other results it is unchanged.
  // If no value is usable, the result is the error of the last address conversion, or
  // EFI_NOT_FOUND if none was tried.
  LIST_LINK *List = IScsiParseKeyValues(Data, Length);
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ISCSI_ATTEMPT_RECORD *Attempt = Session->Attempt;
  EFI_STATUS Status = EFI_NOT_FOUND;
  // Each take removes its pair, so repeated calls walk through the TargetAddress values in the
  // order sent and end with NULL.
  for (CHAR8 *Value = IScsiTakeKeyValue(List, "TargetAddress"); Value != nullptr;
       Value = IScsiTakeKeyValue(List, "TargetAddress")) {
    CHAR8 *Address = Value;
    CHAR8 *End;
    BOOLEAN HostName = FALSE;
    // Brackets enclose an IPv6 address, whose own colons would otherwise look like the one before
    // the port.
    if (*Value == '[') {
      Address = Value + 1;
      End = Address;
      while (*End != 0 && *End != ']') {
        End++;
      }
      if (*End != ']') {
        continue;
      }
      *End++ = 0;
    } else {
      // The first character decides: a digit means a numeric address, anything else a name to look
      // up.
      HostName = !(*Value >= '0' && *Value <= '9');
      End = Value;
      while (*End != 0 && *End != ',' && *End != ':') {
        End++;
      }
    }
    // After the address: a portal group tag makes the value unusable, a port follows ':'.
    UINT16 Port = ISCSI_WELL_KNOWN_PORT;
    if (*End == ',') {
      continue;
    }
    if (*End == ':') {
      *End++ = 0;
      UINTN Number = 0;
      // Stopping once the number exceeds 0xFFFF keeps a long run of digits from overflowing; 65536
      // ends the loop and is refused below. A tag after the port is cut off, so ":3261,1" gives
      // port 3261.
      for (; *End >= '0' && *End <= '9' && Number <= 0xFFFF; End++) {
        Number = Number * 10 + (UINTN)(*End - '0');
      }
      if (Number > 0xFFFF) {
        continue;
      }
      Port = (UINT16)Number;
    }
    *End = 0;
    if (HostName) {
      // The added 1 is for the terminating zero. A name that is too long ends the search, whereas
      // an unusable numeric address moves on to the next value.
      if (AsciiStrLen(Address) + 1 > ISCSI_TARGET_URI_MAX_SIZE) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      Attempt->SavedTargetPort = Attempt->TargetPort;
      Attempt->SavedTargetIp = Attempt->TargetIp;
      Attempt->TargetPort = Port;
      // Only the name is known here, so DnsMode makes the next IScsiLoginSession look it up before
      // it opens a socket.
      Attempt->DnsMode = TRUE;
      CopyMem(Attempt->TargetUrl, Address, AsciiStrLen(Address) + 1);
      Attempt->RedirectFlag = TRUE;
      Status = EFI_MEDIA_CHANGED;
      break;
    }
    // The text is converted for the IP version the attempt uses, which under autoconfiguration is
    // held in AutoConfigureMode.
    UINT8 Mode =
        Attempt->IpMode == IP_MODE_AUTOCONFIG ? Attempt->AutoConfigureMode : Attempt->IpMode;
    EFI_IP_ADDRESS Ip;
    Status = IScsiAsciiToIp(Address, Mode, &Ip);
    if (EFI_ERROR(Status)) {
      continue;
    }
    Attempt->SavedTargetPort = Attempt->TargetPort;
    Attempt->SavedTargetIp = Attempt->TargetIp;
    Attempt->TargetPort = Port;
    Attempt->TargetIp = Ip;
    Attempt->RedirectFlag = TRUE;
    // This is an error code, so it stops RunLogin, and as it is not EFI_TIMEOUT, IScsiLoginSession
    // does not try the old target again.
    Status = EFI_MEDIA_CHANGED;
    break;
  }
  IScsiFreeKeyValues(List);
  return Status;
}

// The checks of one login response, before its data is taken (a redirection ends here).
[[nodiscard]] EFI_STATUS CheckLoginResponse(ISCSI_CONNECTION_RECORD *Conn, NBUF *Pdu) {
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  UINT8 Bhs[48];
  NbufCopyOut(Pdu, 0, sizeof(Bhs), Bhs);
  if ((Bhs[0] & ISCSI_OPCODE_MASK) != ISCSI_OPCODE_LOGIN_RSP) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT32 DataLength = Pdu->TotalSize - ISCSI_BHS_LENGTH;
  UINT8 StatusClass = Bhs[36];
  // The status comes before the stage and sequence checks, so a refusal or redirection is reported
  // as such whatever its other fields hold.
  if (StatusClass != 0) {
    if (StatusClass != ISCSI_LOGIN_STATUS_REDIRECTION || DataLength == 0) {
      DEBUG((DEBUG_LEVEL_ERROR, "iSCSI: login refused, status class %d detail %d\n",
             (UINTN)StatusClass, (UINTN)Bhs[37]));
      return EFI_PROTOCOL_ERROR;
    }
    // The extra zeroed byte is the terminator IScsiParseKeyValues needs just past Length.
    auto *Data = (CHAR8 *)AllocateZeroedPool(DataLength + 1);
    if (Data == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    NbufCopyOut(Pdu, ISCSI_BHS_LENGTH, DataLength, (UINT8 *)Data);
    EFI_STATUS Status = OnRedirect(Session, Data, DataLength);
    // Freed only after OnRedirect, whose pairs point into it; what the attempt keeps has been
    // copied by then.
    FreePool(Data);
    return Status;
  }
  BOOLEAN Transit = (Bhs[1] & ISCSI_LOGIN_TRANSIT) != 0;
  BOOLEAN Continue = (Bhs[1] & ISCSI_LOGIN_CONTINUE) != 0;
  UINT8 Csg = (Bhs[1] >> 2) & 3;
  UINT8 Nsg = Bhs[1] & 3;
  // The target must answer in the current stage, may not combine transit with continue, and may
  // move on only if the last full request asked for it, and then only to the stage asked for. A
  // request of 0x87 may be answered by 0x87, or by 0x07 when the target wants another round; Nsg
  // is not examined without the transit bit.
  if ((Transit && Continue) || Csg != Conn->CurrentStage || (!Conn->TransitInitiated && Transit) ||
      (Conn->TransitInitiated && Transit && Nsg != Conn->NextStage)) {
    return EFI_PROTOCOL_ERROR;
  }
  if (CompareMem(Bhs + 8, Session->IsId, 6) != 0 ||
      IScsiGet32(Bhs + 16) != Session->InitiatorTaskTag) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT32 StatSn = IScsiGet32(Bhs + 24);
  UINT32 ExpCmdSn = IScsiGet32(Bhs + 28);
  UINT32 MaxCmdSn = IScsiGet32(Bhs + 32);
  // While authentication is at its first step there is no earlier StatSN to compare with, so the
  // target's number is adopted: a StatSn of 41 makes 42 the next one expected. Later responses
  // have to follow on from it.
  if (Conn->CurrentStage == ISCSI_SECURITY_NEGOTIATION && Conn->AuthStep == ISCSI_AUTH_INITIAL) {
    // Login requests are immediate and use up no command number, so a new session's target must
    // still expect the CmdSn that was sent. A session being recovered is not in the free state and
    // skips this test.
    if (Session->State == SESSION_STATE_FREE && ExpCmdSn != Session->CmdSn) {
      return EFI_PROTOCOL_ERROR;
    }
    Conn->ExpStatSn = StatSn + 1;
    Session->MaxCmdSn = MaxCmdSn;
    Session->ExpCmdSn = ExpCmdSn;
  } else {
    EFI_STATUS Status = IScsiCheckSequence(&Conn->ExpStatSn, StatSn);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    IScsiUpdateCmdWindow(Session, MaxCmdSn, ExpCmdSn);
  }
  return EFI_SUCCESS;
}

// A complete response: the operational keys or the security step.
[[nodiscard]] EFI_STATUS OnCompleteResponse(ISCSI_CONNECTION_RECORD *Conn) {
  // Runs only once the last part has joined RspQue, because a key or value may be split between
  // two parts.
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  if (Conn->CurrentStage == ISCSI_LOGIN_OPERATIONAL_NEGOTIATION) {
    EFI_STATUS Status = IScsiNegotiateOperational(Conn);
    if (!EFI_ERROR(Status)) {
      Conn->ParamNegotiated = TRUE;
    }
    return Status;
  }
  if (Conn->CurrentStage == ISCSI_SECURITY_NEGOTIATION) {
    if (Session->AuthType == ISCSI_AUTH_TYPE_KRB) {
      return EFI_SUCCESS;
    }
    return IScsiChapOnResponse(Conn);
  }
  return EFI_PROTOCOL_ERROR;
}

// The login exchange on a connected connection, until the full feature phase.
[[nodiscard]] EFI_STATUS RunLogin(ISCSI_CONNECTION_RECORD *Conn) {
  // Returns at the first failure without cleaning up the connection; the caller aborts and frees
  // it, together with any parts still in RspQue.
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  Conn->ConnState = CONN_STATE_IN_LOGIN;
  // Each response is awaited at most the attempt's connect time-out; a silent target ends the
  // login like a connection that does not come up.
  UINT64 ResponseWait = (UINT64)Session->Attempt->ConnectTimeout * 10000;
  while (Conn->CurrentStage != ISCSI_FULL_FEATURE_PHASE) {
    NBUF *Request = BuildLoginRequest(Conn);
    if (Request == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    EFI_STATUS Status = TcpIoSendPacket(&Conn->TcpIo, Request);
    NbufRelease(Request);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    NBUF *Response;
    // Armed anew for each response, so the limit applies to one wait and not to the whole login.
    // It is cancelled after the read because the same event also serves the next wait.
    Status = gBS->SetTimer(Conn->TimeoutEvent, TimerRelative, ResponseWait);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = IScsiReadPdu(&Conn->TcpIo, &Response, nullptr, Conn->TimeoutEvent);
    (VOID) gBS->SetTimer(Conn->TimeoutEvent, TimerCancel, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Both fields are read now because they are needed after NbufShrink has cut the header off.
    UINT8 Flags = *NbufBytePointer(Response, 1, nullptr);
    UINT16 Tsih = IScsiGet16(NbufBytePointer(Response, 14, nullptr));
    Status = CheckLoginResponse(Conn, Response);
    if (EFI_ERROR(Status)) {
      // The PDU is not in the queue yet, so this path has to release it itself.
      NbufRelease(Response);
      return Status;
    }
    // The data joins the response collected so far (the queue owns the PDU from here).
    NbufShrink(Response, ISCSI_BHS_LENGTH, TRUE);
    NbufQueAppend(&Conn->RspQue, Response);
    Conn->PartialRspRcvd = (Flags & ISCSI_LOGIN_CONTINUE) != 0;
    if (!Conn->PartialRspRcvd) {
      Status = OnCompleteResponse(Conn);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    // The stage changes only after the step of the current stage has succeeded. A new connection
    // starts with security as current and operational as next; the first transit makes that
    // operational and full feature, and the second ends the loop and stores the TSIH the target
    // assigned.
    if (!Conn->PartialRspRcvd && (Flags & ISCSI_LOGIN_TRANSIT) != 0) {
      Conn->CurrentStage = Conn->NextStage;
      if (Conn->NextStage == ISCSI_LOGIN_OPERATIONAL_NEGOTIATION) {
        Conn->NextStage = ISCSI_FULL_FEATURE_PHASE;
      } else if (Conn->NextStage == ISCSI_FULL_FEATURE_PHASE) {
        Session->Tsih = Tsih;
      }
    }
    // Without this the keys just handled would be parsed again along with the next response.
    if (!Conn->PartialRspRcvd) {
      NbufQueDiscardAll(&Conn->RspQue);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

// Sets the starting numbers and the values the next login offers. In a recovery the signature,
// state and lists are kept, because initialising a list head again would lose the entries linked
// to it.
VOID IScsiSessionInit(ISCSI_SESSION_RECORD *Session, BOOLEAN Recovery) {
  if (!Recovery) {
    Session->Signature = ISCSI_SESSION_SIGNATURE;
    Session->State = SESSION_STATE_FREE;
    InitListHead(&Session->Conns);
    InitListHead(&Session->TcbList);
  }
  Session->Tsih = 0;
  Session->CmdSn = 1;
  Session->InitiatorTaskTag = 1;
  Session->NextCid = 1;
  Session->TargetPortalGroupTag = 0;
  // Negotiation replaces these offers with the agreed values, so they are restored for each login
  // after a recovery. Otherwise a MaxBurstLength once cut to 65536 would become the next offer.
  Session->MaxConnections = 1;
  Session->InitialR2T = FALSE;
  Session->ImmediateData = TRUE;
  Session->MaxBurstLength = 262144;
  Session->FirstBurstLength = 65536;
  Session->DefaultTime2Wait = 2;
  Session->DefaultTime2Retain = 20;
  Session->MaxOutstandingR2T = 1;
  Session->DataPDUInOrder = TRUE;
  Session->DataSequenceInOrder = TRUE;
  Session->ErrorRecoveryLevel = 0;
}

// Takes the target's answers from the list one by one and merges each with the value offered. A
// missing required key, a value out of range or a key left over breaks out of the do block to the
// shared clean-up with EFI_PROTOCOL_ERROR. Values merged before that point stay changed.
EFI_STATUS IScsiNegotiateOperational(ISCSI_CONNECTION_RECORD *Conn) {
  ISCSI_SESSION_RECORD *Session = Conn->Session;
  ASSERT(Conn->RspQue.BufNum != 0);
  UINT32 Length = Conn->RspQue.BufSize;
  auto *Data = (CHAR8 *)AllocateZeroedPool(Length + 1);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  NbufQueCopyOut(&Conn->RspQue, 0, Length, (UINT8 *)Data);
  LIST_LINK *List = IScsiParseKeyValues(Data, Length);
  if (List == nullptr) {
    FreePool(Data);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_PROTOCOL_ERROR;
  do {
    // Digests: only what was offered.
    CHAR8 *Value = IScsiTakeKeyValue(List, "HeaderDigest");
    if (Value == nullptr) {
      break;
    }
    // The empty branch accepts a digest that was offered, so the connection's setting stays as it
    // is.
    if (AsciiStrCompare(Value, "CRC32") == 0 && Conn->HeaderDigest == ISCSI_DIGEST_CRC32) {
    } else if (AsciiStrCompare(Value, "None") == 0) {
      Conn->HeaderDigest = ISCSI_DIGEST_NONE;
    } else {
      break;
    }
    Value = IScsiTakeKeyValue(List, "DataDigest");
    if (Value == nullptr) {
      break;
    }
    if (AsciiStrCompare(Value, "CRC32") == 0 && Conn->DataDigest == ISCSI_DIGEST_CRC32) {
    } else if (AsciiStrCompare(Value, "None") == 0) {
      Conn->DataDigest = ISCSI_DIGEST_NONE;
    } else {
      break;
    }
    Value = IScsiTakeKeyValue(List, "ErrorRecoveryLevel");
    if (Value == nullptr || IScsiAsciiToNumber(Value) > 2) {
      break;
    }
    // The lower level wins, so an offer of 0 stays 0 whatever the target answers.
    Session->ErrorRecoveryLevel =
        (UINT8)Smaller((UINTN)Session->ErrorRecoveryLevel, IScsiAsciiToNumber(Value));
    // "Yes" from either side settles this key, so the answer matters only while the own offer was
    // "No".
    if (!Session->InitialR2T) {
      Value = IScsiTakeKeyValue(List, "InitialR2T");
      if (Value == nullptr) {
        break;
      }
      Session->InitialR2T = AsciiStrCompare(Value, "Yes") == 0;
    }
    Value = IScsiTakeKeyValue(List, "ImmediateData");
    if (Value == nullptr) {
      break;
    }
    // Immediate data needs a "Yes" from both sides.
    Session->ImmediateData = Session->ImmediateData && AsciiStrCompare(Value, "Yes") == 0;
    // The target's receive limit drives the size of every data PDU sent: only the range the
    // protocol allows is taken.
    Value = IScsiTakeKeyValue(List, "MaxRecvDataSegmentLength");
    // The target declares this limit for itself, so there is no merging with an own value; without
    // the key the default set in NewConnection remains.
    if (Value != nullptr) {
      UINTN Number = IScsiAsciiToNumber(Value);
      if (Number < ISCSI_MIN_RECV_DATA_SEG_LEN || Number > ISCSI_MAX_RECV_DATA_SEG_LEN) {
        break;
      }
      Conn->MaxRecvDataSegmentLength = (UINT32)Number;
    }
    Value = IScsiTakeKeyValue(List, "MaxBurstLength");
    if (Value == nullptr) {
      break;
    }
    // The smaller value wins: 262144 against an answer of 65536 gives 65536, against 1048576 it
    // stays 262144.
    Session->MaxBurstLength =
        (UINT32)Smaller((UINTN)Session->MaxBurstLength, IScsiAsciiToNumber(Value));
    // With InitialR2T on and immediate data off, no unsolicited data can be sent and a first burst
    // has no meaning. The key may then be absent, and is dropped further down if it was sent.
    if (!(Session->InitialR2T && !Session->ImmediateData)) {
      Value = IScsiTakeKeyValue(List, "FirstBurstLength");
      if (Value == nullptr) {
        break;
      }
      Session->FirstBurstLength =
          (UINT32)Smaller((UINTN)Session->FirstBurstLength, IScsiAsciiToNumber(Value));
    }
    Value = IScsiTakeKeyValue(List, "MaxConnections");
    if (Value == nullptr || IScsiAsciiToNumber(Value) < 1 || IScsiAsciiToNumber(Value) > 65535) {
      break;
    }
    Session->MaxConnections =
        (UINT32)Smaller((UINTN)Session->MaxConnections, IScsiAsciiToNumber(Value));
    // IScsiSessionInit sets both ordering flags to TRUE, and a "Yes" from one side is final. These
    // two blocks are then skipped and the answers are removed with the ignored keys.
    if (!Session->DataPDUInOrder) {
      Value = IScsiTakeKeyValue(List, "DataPDUInOrder");
      if (Value == nullptr) {
        break;
      }
      Session->DataPDUInOrder = AsciiStrCompare(Value, "Yes") == 0;
    }
    if (!Session->DataSequenceInOrder) {
      Value = IScsiTakeKeyValue(List, "DataSequenceInOrder");
      if (Value == nullptr) {
        break;
      }
      Session->DataSequenceInOrder = AsciiStrCompare(Value, "Yes") == 0;
    }
    Value = IScsiTakeKeyValue(List, "DefaultTime2Wait");
    if (Value == nullptr) {
      break;
    }
    UINTN Number = IScsiAsciiToNumber(Value);
    if (Number == 0) {
      Session->DefaultTime2Wait = 0;
    } else if (Number > kMaxTime2WaitRetain) {
      break;
    } else {
      // The longer wait wins: 2 against an answer of 5 gives 5. Answers above 3600 have already
      // been refused.
      Session->DefaultTime2Wait = (UINT32)Larger((UINTN)Session->DefaultTime2Wait, Number);
    }
    Value = IScsiTakeKeyValue(List, "DefaultTime2Retain");
    if (Value == nullptr) {
      break;
    }
    Number = IScsiAsciiToNumber(Value);
    if (Number == 0) {
      Session->DefaultTime2Retain = 0;
    } else if (Number > kMaxTime2WaitRetain) {
      break;
    } else {
      // Here the shorter time wins: 20 against an answer of 5 gives 5.
      Session->DefaultTime2Retain = (UINT32)Smaller((UINTN)Session->DefaultTime2Retain, Number);
    }
    Value = IScsiTakeKeyValue(List, "MaxOutstandingR2T");
    if (Value == nullptr || IScsiAsciiToNumber(Value) < 1 || IScsiAsciiToNumber(Value) > 65535) {
      break;
    }
    Session->MaxOutstandingR2T =
        (UINT16)Smaller((UINTN)Session->MaxOutstandingR2T, IScsiAsciiToNumber(Value));
    // Declarative keys and the ones already settled are taken and ignored; anything left is a
    // key this initiator does not know.
    static const CHAR8 *const kIgnored[] = {"SessionType", "TargetAlias",    "TargetPortalGroupTag",
                                            "InitialR2T",  "DataPDUInOrder", "DataSequenceInOrder"};
    for (const CHAR8 *Ignored : kIgnored) {
      (VOID) IScsiTakeKeyValue(List, Ignored);
    }
    if (Session->InitialR2T && !Session->ImmediateData) {
      (VOID) IScsiTakeKeyValue(List, "FirstBurstLength");
    }
    // A repeated key such as a second MaxBurstLength also fails here, because each take removes
    // only the first match.
    Status = IsListEmpty(List) ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
  } while (FALSE);
  IScsiFreeKeyValues(List);
  FreePool(Data);
  return Status;
}

// Makes a new connection for each try and tries again only after EFI_TIMEOUT; any other error is
// returned at once. The state becomes logged in only on success, and a failed try leaves none of
// its connections on the session.
EFI_STATUS IScsiLoginSession(ISCSI_SESSION_RECORD *Session) {
  ISCSI_CONTROLLER_DATA *Controller = Session->ControllerData;
  ISCSI_ATTEMPT_RECORD *Attempt = Session->Attempt;
  // Only a known absence of media stops the login: a NIC that cannot tell is tried.
  EFI_STATUS MediaState = EFI_SUCCESS;
  EFI_STATUS Status =
      NetLibWaitForMedia(Controller->Controller, ISCSI_MEDIA_WAIT_TIMEOUT, &MediaState);
  if (MediaState != EFI_SUCCESS) {
    return EFI_NO_MEDIA;
  }
  CopyMem(Session->IsId, Attempt->IsId, sizeof(Session->IsId));
  UINT8 RetryCount = 0;
  for (;;) {
    ISCSI_CONNECTION_RECORD *Conn;
    // This lies inside the loop, so each retry looks the name up again and connects to the address
    // found then.
    if (Attempt->DnsMode) {
      BOOLEAN Ipv6 =
          Attempt->IpMode == IP_MODE_IP6 || Attempt->AutoConfigureMode == IP_MODE_AUTOCONFIG_IP6;
      // The look-up's own failure is what the caller learns.
      Status = IScsiDnsLookup(Controller->Image, Controller->Controller, Attempt, Ipv6);
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_LEVEL_ERROR,
               "The configuration of Target address or DNS server address is invalid!\n"));
        return Status;
      }
    }
    Conn = NewConnection(Session, &Status);
    if (Conn == nullptr) {
      return Status;
    }
    // Linked before the timer and the connect, so that a failure in any later step can share the
    // one clean-up path below.
    InsertNodeAtTail(&Session->Conns, &Conn->Link);
    Session->NumConns++;
    // Timers count in units of 100 ns and ConnectTimeout is in milliseconds, hence the factor:
    // 15000 becomes 150,000,000, which is 15 seconds.
    Status =
        gBS->SetTimer(Conn->TimeoutEvent, TimerRelative, (UINT64)Attempt->ConnectTimeout * 10000);
    if (!EFI_ERROR(Status)) {
      Status = TcpIoConnectSocket(&Conn->TcpIo, Conn->TimeoutEvent);
      (VOID) gBS->SetTimer(Conn->TimeoutEvent, TimerCancel, 0);
    }
    if (!EFI_ERROR(Status)) {
      Status = RunLogin(Conn);
    }
    if (!EFI_ERROR(Status)) {
      Session->State = SESSION_STATE_LOGGED_IN;
      // Records the pass-thru handle as a child of the socket's TCP handle. IScsiAbortSession
      // closes this open again with the same agent and controller handles.
      if (Controller->ExtScsiPassThruHandle != nullptr) {
        VOID *Tcp;
        EFI_STATUS Opened = gBS->OpenProtocol(
            Conn->TcpIo.Handle, Conn->Ipv6Flag ? &gEfiTcp6ProtocolGuid : &gEfiTcp4ProtocolGuid,
            &Tcp, Controller->Image, Controller->ExtScsiPassThruHandle,
            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        ASSERT_EFI_ERROR(Opened);
      }
      return EFI_SUCCESS;
    }
    TcpIoAbort(&Conn->TcpIo);
    DetachConnection(Conn);
    IScsiFreeConnection(Conn);
    if (Status != EFI_TIMEOUT) {
      return Status;
    }
    RetryCount++;
    // The first try is not counted as a retry: with ConnectRetryCount at 2 the count reaches 3
    // after the third time-out, and that ends the login.
    if (RetryCount > Attempt->ConnectRetryCount) {
      return Status;
    }
  }
}

// The connection must already be off the session's list, because its link lies inside the record
// freed here.
VOID IScsiFreeConnection(ISCSI_CONNECTION_RECORD *Conn) {
  TcpIoCloseSocket(&Conn->TcpIo);
  NbufQueDiscardAll(&Conn->RspQue);
  (VOID) gBS->CloseEvent(Conn->TimeoutEvent);
  FreePool(Conn);
}

// Does nothing unless the session is logged in. It leaves the state at failed, so a second call
// returns at once.
VOID IScsiAbortSession(ISCSI_SESSION_RECORD *Session) {
  if (Session->State != SESSION_STATE_LOGGED_IN) {
    return;
  }
  ASSERT(!IsListEmpty(&Session->Conns));
  ISCSI_CONTROLLER_DATA *Controller = Session->ControllerData;
  // Each pass takes the first connection, since DetachConnection removes it from the list.
  while (!IsListEmpty(&Session->Conns)) {
    auto *Conn =
        CR(Session->Conns.ForwardLink, ISCSI_CONNECTION_RECORD, Link, ISCSI_CONNECTION_SIGNATURE);
    // Has to come before IScsiFreeConnection, which closes the socket that TcpIo.Handle belongs
    // to.
    if (Controller->ExtScsiPassThruHandle != nullptr) {
      (VOID) gBS->CloseProtocol(Conn->TcpIo.Handle,
                                Conn->Ipv6Flag ? &gEfiTcp6ProtocolGuid : &gEfiTcp4ProtocolGuid,
                                Controller->Image, Controller->ExtScsiPassThruHandle);
    }
    TcpIoAbort(&Conn->TcpIo);
    DetachConnection(Conn);
    IScsiFreeConnection(Conn);
  }
  Session->State = SESSION_STATE_FAILED;
}
