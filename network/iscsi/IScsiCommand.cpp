// SCSI requests over a logged-in session.
#include "network/iscsi/IScsiCommand.h"

#include "network/iscsi/IScsiPdu.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The padding of every data segment comes from here.
const UINT8 mZeroPad[4] = {};
// A CDB of up to 16 bytes fits the header; longer ones (at most 260) go to an AHS.
constexpr UINT32 kMaxAhsSize = 8 + 4 + 248;

// Unsigned minimum; besides sizing PDUs it caps what is subtracted from a transfer length, so a
// large residual gives 0 and not a wrapped value.
UINT32 Smaller(UINT32 First, UINT32 Second) { return First < Second ? First : Second; }

// Release callback for wrapped fragments. They point at stack headers, the caller's data and the
// constant padding, so there is nothing to free.
VOID EFIAPI IScsiNoRelease(VOID *) {}

// Sends a header and a data segment (over the caller's memory, not copied) with its padding.
[[nodiscard]] EFI_STATUS SendPdu(ISCSI_CONNECTION_RECORD *Conn, UINT8 *Header, UINT32 HeaderSize,
                                 const UINT8 *Data, UINT32 DataLength) {
  // At most three pieces go out in this order: header, data, padding. The wrapper only refers to
  // them, so their memory must outlive the send.
  NBUF_FRAGMENT Fragments[3];
  UINT32 Count = 0;
  Fragments[Count++] = {HeaderSize, Header};
  if (DataLength != 0) {
    Fragments[Count++] = {DataLength, (UINT8 *)Data};
    if (IScsiPadLength(DataLength) != 0) {
      // A data segment is filled up to a multiple of four bytes, while the length in the header
      // counts only the real data: 5 bytes of data are followed by 3 zero bytes.
      Fragments[Count++] = {IScsiPadLength(DataLength), (UINT8 *)mZeroPad};
    }
  }
  NBUF *Pdu = NbufWrapFragments(Fragments, Count, 0, 0, IScsiNoRelease, nullptr);
  if (Pdu == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = TcpIoSendPacket(&Conn->TcpIo, Pdu);
  // The wrapper is dropped whether or not the send worked; the memory behind the fragments stays
  // with its owners.
  NbufRelease(Pdu);
  return Status;
}

// The Data-Out PDUs of the TCB's current window, each at most the target's receive limit.
[[nodiscard]] EFI_STATUS SendDataOutSequence(const UINT8 *Data, const UINT8 *Lun,
                                             ISCSI_COMMAND_CONTROL *Tcb) {
  ISCSI_CONNECTION_RECORD *Conn = Tcb->Connection;
  // DataSN counts within one sequence, so it restarts at 0 for the unsolicited data and again for
  // each R2T.
  UINT32 DataSn = 0;
  while (Tcb->DesiredLength != 0) {
    // A window of 20000 bytes with a limit of 8192 goes out as 8192, 8192 and 3616 bytes, with
    // DataSN 0, 1 and 2.
    UINT32 Chunk = Smaller(Tcb->DesiredLength, Conn->MaxRecvDataSegmentLength);
    UINT8 Header[48] = {};
    Header[0] = ISCSI_OPCODE_SCSI_DATA_OUT;
    // The final bit marks the end of the sequence, not of the whole transfer, so only the last
    // chunk of the window carries it.
    if (Chunk == Tcb->DesiredLength) {
      Header[1] = ISCSI_CMD_FINAL;
    }
    IScsiSetDataSegmentLength(Header, Chunk);
    // The LUN accompanies a target transfer tag from an R2T. Unsolicited data carries the reserved
    // tag and leaves the field zero.
    if (Tcb->TargetTransferTag != ISCSI_RESERVED_TAG) {
      CopyMem(Header + 8, Lun, 8);
    }
    IScsiPut32(Header + 16, Tcb->InitiatorTaskTag);
    IScsiPut32(Header + 20, Tcb->TargetTransferTag);
    IScsiPut32(Header + 28, Conn->ExpStatSn);
    IScsiPut32(Header + 36, DataSn++);
    IScsiPut32(Header + 40, Tcb->XferOffset);
    EFI_STATUS Status = SendPdu(Conn, Header, sizeof(Header), Data, Chunk);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Data, XferOffset and DesiredLength move together: the pointer feeds the next PDU, the offset
    // goes into its header and the remaining length ends the loop.
    Data += Chunk;
    Tcb->XferOffset += Chunk;
    Tcb->DesiredLength -= Chunk;
  }
  return EFI_SUCCESS;
}

// Checks one Data-In PDU and, when it carries status, completes the command. The payload is not
// touched here: the buffer context given to IScsiReadPdu covers it.
[[nodiscard]] EFI_STATUS OnDataIn(ISCSI_SESSION_RECORD *Session, ISCSI_COMMAND_CONTROL *Tcb,
                                  const UINT8 *Bhs,
                                  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet) {
  // The TCB is allocated zeroed, so the first expected number is 0. OnR2t advances the same
  // counter, since Data-In and R2T PDUs share one numbering within a command.
  EFI_STATUS Status = IScsiCheckSequence(&Tcb->ExpDataSn, IScsiGet32(Bhs + 36));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IScsiGet32(Bhs + 16) != Tcb->InitiatorTaskTag) {
    return EFI_PROTOCOL_ERROR;
  }
  IScsiUpdateCmdWindow(Session, IScsiGet32(Bhs + 32), IScsiGet32(Bhs + 28));
  UINT8 Flags = Bhs[1];
  // Without the status bit this is only a piece of the data: StatSN is not looked at and the loop
  // in IScsiExecuteCommand reads on.
  if ((Flags & 0x01) == 0) {
    return EFI_SUCCESS;
  }
  // The status comes with the last Data-In.
  if ((Flags & ISCSI_CMD_FINAL) == 0 || (Flags & 0x06) == 0x06) {
    return EFI_PROTOCOL_ERROR;
  }
  Tcb->CompleteFlag = TRUE;
  Status = IScsiCheckSequence(&Tcb->Connection->ExpStatSn, IScsiGet32(Bhs + 24));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Packet->HostAdapterStatus = 0;
  Packet->TargetStatus = Bhs[3];
  UINT32 Residual = IScsiGet32(Bhs + 44);
  if ((Flags & 0x04) != 0) {
    // On overflow the length becomes what the target wanted to send: a 512-byte buffer with a
    // residual of 512 gives 1024 and EFI_BAD_BUFFER_SIZE.
    Packet->InTransferLength += Residual;
    return EFI_BAD_BUFFER_SIZE;
  }
  if ((Flags & 0x02) != 0) {
    // On underflow the length shrinks to what really came: 512 asked with a residual of 476 leaves
    // 36.
    Packet->InTransferLength -= Smaller(Residual, Packet->InTransferLength);
  }
  return EFI_SUCCESS;
}

// Takes the window the target asks for from an R2T, checks it against the caller's buffer and the
// negotiated burst, and sends it at once as one Data-Out sequence.
[[nodiscard]] EFI_STATUS OnR2t(ISCSI_SESSION_RECORD *Session, ISCSI_COMMAND_CONTROL *Tcb,
                               const UINT8 *Bhs, const UINT8 *Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet) {
  // An R2T carries the next StatSN without using it up, so the number is compared here and
  // ExpStatSn is not advanced.
  if (IScsiGet32(Bhs + 16) != Tcb->InitiatorTaskTag ||
      IScsiGet32(Bhs + 24) != Tcb->Connection->ExpStatSn) {
    return EFI_PROTOCOL_ERROR;
  }
  EFI_STATUS Status = IScsiCheckSequence(&Tcb->ExpDataSn, IScsiGet32(Bhs + 36));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IScsiUpdateCmdWindow(Session, IScsiGet32(Bhs + 32), IScsiGet32(Bhs + 28));
  Tcb->TargetTransferTag = IScsiGet32(Bhs + 20);
  Tcb->XferOffset = IScsiGet32(Bhs + 40);
  Tcb->DesiredLength = IScsiGet32(Bhs + 44);
  // The offset is tested first so that the subtraction cannot wrap. With 4096 bytes to write,
  // offset 4096 and length 1 are refused because 1 exceeds the 0 bytes left.
  if (Tcb->XferOffset > Packet->OutTransferLength ||
      Tcb->DesiredLength > Packet->OutTransferLength - Tcb->XferOffset ||
      Tcb->DesiredLength > Session->MaxBurstLength) {
    return EFI_PROTOCOL_ERROR;
  }
  return SendDataOutSequence((const UINT8 *)Packet->OutDataBuffer + Tcb->XferOffset, Lun, Tcb);
}

// Handles the SCSI Response, which ends the command: it uses up a StatSN, then yields the adapter
// status, the target status, the residual counts and the sense data.
[[nodiscard]] EFI_STATUS OnScsiResponse(ISCSI_SESSION_RECORD *Session, ISCSI_COMMAND_CONTROL *Tcb,
                                        NBUF *Pdu,
                                        EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet) {
  UINT8 Bhs[48];
  NbufCopyOut(Pdu, 0, sizeof(Bhs), Bhs);
  if (IScsiGet32(Bhs + 16) != Tcb->InitiatorTaskTag) {
    return EFI_PROTOCOL_ERROR;
  }
  EFI_STATUS Status = IScsiCheckSequence(&Tcb->Connection->ExpStatSn, IScsiGet32(Bhs + 24));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IScsiUpdateCmdWindow(Session, IScsiGet32(Bhs + 32), IScsiGet32(Bhs + 28));
  Tcb->CompleteFlag = TRUE;
  Packet->HostAdapterStatus = Bhs[2];
  // With a nonzero response code the function still returns EFI_SUCCESS; the caller learns of the
  // failure from HostAdapterStatus, and the remaining fields of the PDU are not evaluated.
  if (Packet->HostAdapterStatus != 0) {
    return EFI_SUCCESS;
  }
  Packet->TargetStatus = Bhs[3];
  UINT8 Flags = Bhs[1];
  // Overflow and underflow exclude each other, both for the read part of a bidirectional command
  // (0x10, 0x08) and for the ordinary residual (0x04, 0x02).
  if ((Flags & 0x18) == 0x18 || (Flags & 0x06) == 0x06) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT32 BidiResidual = IScsiGet32(Bhs + 40);
  UINT32 Residual = IScsiGet32(Bhs + 44);
  BOOLEAN Read = Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_READ;
  // The ordinary residual belongs to the read length for a read and to the write length otherwise;
  // the read side of a bidirectional command has its own count at offset 40.
  UINT32 *Length = Read ? &Packet->InTransferLength : &Packet->OutTransferLength;
  Status = EFI_SUCCESS;
  if ((Flags & 0x10) != 0) {
    Packet->InTransferLength += BidiResidual;
    // An overflow is remembered but does not return yet, so the sense data below still reaches the
    // caller.
    Status = EFI_BAD_BUFFER_SIZE;
  } else if ((Flags & 0x08) != 0) {
    Packet->InTransferLength -= Smaller(BidiResidual, Packet->InTransferLength);
  }
  if ((Flags & 0x04) != 0) {
    *Length += Residual;
    Status = EFI_BAD_BUFFER_SIZE;
  } else if ((Flags & 0x02) != 0) {
    *Length -= Smaller(Residual, *Length);
  }
  // Sense data: a 16-bit length, then the bytes; no more than the segment holds nor the
  // caller's buffer takes.
  UINT32 DataLength = Pdu->TotalSize - ISCSI_BHS_LENGTH;
  if (DataLength < 2) {
    Packet->SenseDataLength = 0;
    return Status;
  }
  UINT8 LengthBytes[2];
  NbufCopyOut(Pdu, ISCSI_BHS_LENGTH, 2, LengthBytes);
  // A length field of 18 in a 20-byte segment with room for 252 bytes gives 18. The result fits
  // the 8-bit SenseDataLength because it never exceeds that field's old value.
  UINT32 SenseLength =
      Smaller(Smaller(IScsiGet16(LengthBytes), Packet->SenseDataLength), DataLength - 2);
  if (Packet->SenseData == nullptr) {
    SenseLength = 0;
  }
  NbufCopyOut(Pdu, ISCSI_BHS_LENGTH + 2, SenseLength, (UINT8 *)Packet->SenseData);
  Packet->SenseDataLength = (UINT8)SenseLength;
  return Status;
}

// Keeps the sequence numbers and the command window current when a NOP-In arrives between the PDUs
// of a command.
[[nodiscard]] EFI_STATUS OnNopIn(ISCSI_SESSION_RECORD *Session, ISCSI_CONNECTION_RECORD *Conn,
                                 const UINT8 *Bhs) {
  UINT32 StatSn = IScsiGet32(Bhs + 24);
  // A NOP-In with a real task tag answers a request and uses up a StatSN; one with the reserved
  // tag comes from the target itself and only shows the next number.
  if (IScsiGet32(Bhs + 16) != ISCSI_RESERVED_TAG) {
    EFI_STATUS Status = IScsiCheckSequence(&Conn->ExpStatSn, StatSn);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (StatSn != Conn->ExpStatSn) {
    return EFI_PROTOCOL_ERROR;
  }
  IScsiUpdateCmdWindow(Session, IScsiGet32(Bhs + 32), IScsiGet32(Bhs + 28));
  return EFI_SUCCESS;
}

// The command PDU's header and additional header segments; returns their size.
UINT32 BuildCommandHeader(ISCSI_SESSION_RECORD *Session, ISCSI_COMMAND_CONTROL *Tcb,
                          const UINT8 *Lun, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet,
                          UINT8 *Header) {
  // The buffer must hold 48 + kMaxAhsSize bytes. Clearing it also supplies the reserved bytes and
  // the padding of the additional segments.
  ZeroMem(Header, 48 + kMaxAhsSize);
  Header[0] = ISCSI_OPCODE_SCSI_CMD;
  switch (Packet->DataDirection) {
    case EFI_EXT_SCSI_DATA_DIRECTION_READ:
      Header[1] = ISCSI_CMD_READ | ISCSI_TASK_ATTR_SIMPLE;
      IScsiPut32(Header + 20, Packet->InTransferLength);
      break;
    case EFI_EXT_SCSI_DATA_DIRECTION_WRITE:
      Header[1] = ISCSI_CMD_WRITE | ISCSI_TASK_ATTR_SIMPLE;
      IScsiPut32(Header + 20, Packet->OutTransferLength);
      break;
    default:
      Header[1] = ISCSI_CMD_READ | ISCSI_CMD_WRITE | ISCSI_TASK_ATTR_SIMPLE;
      // For a bidirectional command the header holds the write length; the read length follows in
      // an additional segment below.
      IScsiPut32(Header + 20, Packet->OutTransferLength);
      break;
  }
  CopyMem(Header + 8, Lun, 8);
  IScsiPut32(Header + 16, Tcb->InitiatorTaskTag);
  IScsiPut32(Header + 24, Tcb->CmdSn);
  IScsiPut32(Header + 28, Tcb->Connection->ExpStatSn);
  const UINT8 *Cdb = (const UINT8 *)Packet->Cdb;
  CopyMem(Header + 32, Cdb, Smaller(Packet->CdbLength, 16));
  UINT32 Size = 48;
  if (Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL) {
    // The segment's length field leaves out its own two bytes and the type byte: one reserved byte
    // and the four-byte read length make 5.
    IScsiPut16(Header + Size, 5);
    Header[Size + 2] = 2;
    IScsiPut32(Header + Size + 4, Packet->InTransferLength);
    Size += 8;
  }
  if (Packet->CdbLength > 16) {
    UINT32 Extra = Packet->CdbLength - 16u;
    // The length counts the reserved byte plus the rest of the CDB. A 32-byte CDB has 16 bytes
    // left over, so the field holds 17 and the segment takes 20 bytes.
    IScsiPut16(Header + Size, (UINT16)(Packet->CdbLength - 15));
    Header[Size + 2] = 1;
    CopyMem(Header + Size + 4, Cdb + 16, Extra);
    Size += 4 + Extra + IScsiPadLength(Extra);
  }
  // The total length of the additional segments is given in four-byte words: a Size of 68 gives
  // (68 - 48) / 4 = 5.
  Header[4] = (UINT8)((Size - 48) / 4);
  return Size;
}

}  // namespace

// Runs one command from start to end: sends the header with immediate data, then any unsolicited
// data, and reads PDUs until a handler sets CompleteFlag or an error occurs. The TCB lives only
// for this call.
EFI_STATUS IScsiExecuteCommand(ISCSI_SESSION_RECORD *Session, const UINT8 *Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet) {
  if (Session == nullptr || Session->State != SESSION_STATE_LOGGED_IN ||
      IsListEmpty(&Session->Conns)) {
    return EFI_DEVICE_ERROR;
  }
  auto *Conn =
      CR(Session->Conns.ForwardLink, ISCSI_CONNECTION_RECORD, Link, ISCSI_CONNECTION_SIGNATURE);
  // The window is closed once CmdSn has passed MaxCmdSn. The test comes before the task tag and
  // CmdSN are taken, so a refused command leaves no gap in the numbering.
  if (IScsiSequenceLess(Session->MaxCmdSn, Session->CmdSn)) {
    return EFI_NOT_READY;
  }
  auto *Tcb = (ISCSI_COMMAND_CONTROL *)AllocateZeroedPool(sizeof(ISCSI_COMMAND_CONTROL));
  if (Tcb == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Tcb->InitiatorTaskTag = Session->InitiatorTaskTag++;
  Tcb->CmdSn = Session->CmdSn++;
  Tcb->Connection = Conn;
  Tcb->SoFarInOrder = TRUE;
  InsertNodeAtTail(&Session->TcbList, &Tcb->Link);

  UINT8 Header[48 + kMaxAhsSize];
  UINT32 HeaderSize = BuildCommandHeader(Session, Tcb, Lun, Packet, Header);
  UINT32 Immediate = 0;
  BOOLEAN Writes = Packet->DataDirection != EFI_EXT_SCSI_DATA_DIRECTION_READ;
  UINT32 OutLength = Writes ? Packet->OutTransferLength : 0;
  if (Session->ImmediateData && OutLength != 0) {
    // Immediate data is bounded by the write length, the target's segment limit and the first
    // burst.
    Immediate =
        Smaller(Smaller(OutLength, Conn->MaxRecvDataSegmentLength), Session->FirstBurstLength);
    IScsiSetDataSegmentLength(Header, Immediate);
  }
  // The final bit says that no unsolicited Data-Out follows. With 65536 bytes to write, an equal
  // first burst, a limit of 8192 and no initial R2T, 8192 go out here and the bit stays clear.
  if (Session->InitialR2T || Immediate == Session->FirstBurstLength || Immediate == OutLength) {
    Header[1] |= ISCSI_CMD_FINAL;
  }
  EFI_STATUS Status =
      SendPdu(Conn, Header, HeaderSize, (const UINT8 *)Packet->OutDataBuffer, Immediate);
  Tcb->XferOffset = Immediate;
  if (!EFI_ERROR(Status) && !Session->InitialR2T && Tcb->XferOffset < Session->FirstBurstLength &&
      Tcb->XferOffset < OutLength) {
    Tcb->TargetTransferTag = ISCSI_RESERVED_TAG;
    // The first burst includes the immediate data, so only its remainder may go unsolicited: 65536
    // - 8192 = 57344 in that example. Anything beyond it waits for an R2T.
    Tcb->DesiredLength =
        Smaller(OutLength - Tcb->XferOffset, Session->FirstBurstLength - Tcb->XferOffset);
    Status = SendDataOutSequence((const UINT8 *)Packet->OutDataBuffer + Tcb->XferOffset, Lun, Tcb);
  }

  // The context is filled before any response is handled, because residual counts later change
  // InTransferLength.
  ISCSI_IN_BUFFER_CONTEXT Context = {(UINT8 *)Packet->InDataBuffer, Packet->InTransferLength};
  BOOLEAN Timed = Packet->Timeout != 0;
  while (!EFI_ERROR(Status) && !Tcb->CompleteFlag) {
    if (Timed) {
      // The timer is restarted for each PDU, so it limits the wait for the next one and not the
      // whole command. A zero timeout passes no event and sets no limit.
      Status = gBS->SetTimer(Conn->TimeoutEvent, TimerRelative, 4 * Packet->Timeout);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    NBUF *Pdu;
    Status = IScsiReadPdu(&Conn->TcpIo, &Pdu, &Context, Timed ? Conn->TimeoutEvent : nullptr);
    if (EFI_ERROR(Status)) {
      break;
    }
    UINT8 Bhs[48];
    NbufCopyOut(Pdu, 0, sizeof(Bhs), Bhs);
    switch (Bhs[0] & ISCSI_OPCODE_MASK) {
      case ISCSI_OPCODE_SCSI_DATA_IN:
        Status = OnDataIn(Session, Tcb, Bhs, Packet);
        break;
      case ISCSI_OPCODE_R2T:
        Status = OnR2t(Session, Tcb, Bhs, Lun, Packet);
        break;
      case ISCSI_OPCODE_NOP_IN:
        Status = OnNopIn(Session, Conn, Bhs);
        break;
      case ISCSI_OPCODE_SCSI_RSP:
        Status = OnScsiResponse(Session, Tcb, Pdu, Packet);
        break;
      // Vendor-specific PDUs are skipped and do not end the command.
      case ISCSI_OPCODE_VENDOR_T0:
      case ISCSI_OPCODE_VENDOR_T1:
      case ISCSI_OPCODE_VENDOR_T2:
        break;
      default:
        Status = EFI_PROTOCOL_ERROR;
        break;
    }
    // Every case falls through to this release; a return inside the switch would leak the PDU.
    NbufRelease(Pdu);
  }
  // The event belongs to the connection and serves later commands too, so it must not stay armed.
  if (Timed) {
    (VOID) gBS->SetTimer(Conn->TimeoutEvent, TimerCancel, 0);
  }
  // Everything after the insertion leads here, since the list must not keep a link into freed
  // memory.
  RemoveListNode(&Tcb->Link);
  FreePool(Tcb);
  return Status;
}
