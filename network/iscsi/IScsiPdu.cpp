// Receiving one iSCSI PDU, and the sequence-number rules.
#include "network/iscsi/IScsiPdu.h"

#include "support/base/memory/Memory.h"

namespace {

// Receives a PDU in two reads, first the 48-byte header, then the padded data whose length the
// header gives, and compares sequence numbers that wrap at 32 bits. IScsiReadPdu picks the route
// by opcode: Data-In bytes go to the caller's buffer and the header alone is returned, while other
// accepted data comes back behind its header in one buffer. On success the caller owns the
// returned NBUF; on failure the output stays null.
UINT8 mZeroPad[4];

BOOLEAN HasResponseData(UINT8 Opcode) {
  switch (Opcode) {
    case ISCSI_OPCODE_NOP_IN:
    case ISCSI_OPCODE_SCSI_RSP:
    case ISCSI_OPCODE_LOGIN_RSP:
    case ISCSI_OPCODE_TEXT_RSP:
    case ISCSI_OPCODE_ASYNC_MSG:
    case ISCSI_OPCODE_VENDOR_T0:
    case ISCSI_OPCODE_VENDOR_T1:
    case ISCSI_OPCODE_VENDOR_T2:
    case ISCSI_OPCODE_REJECT:
      return TRUE;
    default:
      return FALSE;
  }
}

// The wrapped fragments are the caller's buffer and a stack array, so releasing the NBUF must free
// neither.
VOID EFIAPI IScsiNoRelease(VOID *) {}

// Data-In data straight into the caller's buffer, its padding into a scratch area.
[[nodiscard]] EFI_STATUS ReceiveDataIn(TCP_IO_CHANNEL *TcpIo, const UINT8 *Bhs, UINT32 Length,
                                       ISCSI_IN_BUFFER_CONTEXT *Context, EFI_EVENT TimeoutEvent) {
  if (Context == nullptr) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT32 Offset = IScsiGet32(Bhs + 40);
  // Subtracting after the first test avoids a sum that could wrap: with InDataLen 512 and Offset
  // 500, Length 12 passes and 13 is refused.
  if (Offset > Context->InDataLen || Length > Context->InDataLen - Offset) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT8 Scratch[4];
  NBUF_FRAGMENT Fragments[2] = {{Length, Context->InData + Offset},
                                {IScsiPadLength(Length), Scratch}};
  NBUF *Data =
      NbufWrapFragments(Fragments, Fragments[1].Len == 0 ? 1 : 2, 0, 0, IScsiNoRelease, nullptr);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = TcpIoReceivePacket(TcpIo, Data, FALSE, TimeoutEvent);
  NbufRelease(Data);
  return Status;
}

}  // namespace

EFI_STATUS IScsiReadPdu(TCP_IO_CHANNEL *TcpIo, NBUF **Pdu, ISCSI_IN_BUFFER_CONTEXT *Context,
                        EFI_EVENT TimeoutEvent) {
  *Pdu = nullptr;
  NBUF *Header = NbufCreate(ISCSI_BHS_LENGTH);
  if (Header == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Bhs = NbufExtend(Header, ISCSI_BHS_LENGTH, FALSE);
  EFI_STATUS Status = TcpIoReceivePacket(TcpIo, Header, FALSE, TimeoutEvent);
  if (EFI_ERROR(Status)) {
    NbufRelease(Header);
    return Status;
  }
  UINT32 Length = IScsiDataSegmentLength(Bhs);
  // Opcodes missing from HasResponseData, such as R2T, are accepted here as long as they carry no
  // data.
  if (Length == 0) {
    *Pdu = Header;
    return EFI_SUCCESS;
  }
  UINT8 Opcode = Bhs[0] & ISCSI_OPCODE_MASK;
  if (Opcode == ISCSI_OPCODE_SCSI_DATA_IN) {
    Status = ReceiveDataIn(TcpIo, Bhs, Length, Context, TimeoutEvent);
    if (EFI_ERROR(Status)) {
      NbufRelease(Header);
      return Status;
    }
    *Pdu = Header;
    return EFI_SUCCESS;
  }
  // A claimed segment longer than the initiator declared it takes is refused before anything
  // is allocated for it.
  if (!HasResponseData(Opcode) || Length > MAX_RECV_DATA_SEG_LEN_IN_FFP) {
    NbufRelease(Header);
    return EFI_PROTOCOL_ERROR;
  }
  // Length 5 becomes 8: the 3 pad bytes must be read too, or the next header would start inside
  // them.
  UINT32 Padded = Length + IScsiPadLength(Length);
  NBUF *Whole = NbufCreate(ISCSI_BHS_LENGTH + Padded);
  if (Whole == nullptr) {
    NbufRelease(Header);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(NbufExtend(Whole, ISCSI_BHS_LENGTH + Padded, FALSE), Bhs, ISCSI_BHS_LENGTH);
  NbufRelease(Header);
  // The data lands in place through a slice that shares the PDU's storage.
  NBUF *Data = NbufSlice(Whole, ISCSI_BHS_LENGTH, Padded, 0);
  if (Data == nullptr) {
    NbufRelease(Whole);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = TcpIoReceivePacket(TcpIo, Data, FALSE, TimeoutEvent);
  NbufRelease(Data);
  if (EFI_ERROR(Status)) {
    NbufRelease(Whole);
    return Status;
  }
  // The pad is cut off the tail, so for Length 5 the caller sees 53 bytes, not 56.
  NbufShrink(Whole, Padded - Length, FALSE);
  *Pdu = Whole;
  return EFI_SUCCESS;
}

EFI_STATUS IScsiPadSegment(NBUF *Pdu, UINT32 Length) {
  UINT32 Pad = IScsiPadLength(Length);
  if (Pad == 0) {
    return EFI_SUCCESS;
  }
  UINT8 *Bytes = NbufExtend(Pdu, Pad, FALSE);
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Bytes, mZeroPad, Pad);
  return EFI_SUCCESS;
}

BOOLEAN IScsiSequenceLess(UINT32 First, UINT32 Second) {
  // The difference wraps, so 0xFFFFFFFF is less than 1 (difference 2), but 1 is not less than
  // 0xFFFFFFFF (difference 0xFFFFFFFE).
  return First != Second && (UINT32)(Second - First) < 0x80000000U;
}

EFI_STATUS IScsiCheckSequence(UINT32 *Expected, UINT32 Received) {
  if (*Expected == Received) {
    (*Expected)++;
    return EFI_SUCCESS;
  }
  return IScsiSequenceLess(Received, *Expected) ? EFI_NOT_READY : EFI_PROTOCOL_ERROR;
}

VOID IScsiUpdateCmdWindow(ISCSI_SESSION_RECORD *Session, UINT32 MaxCmdSn, UINT32 ExpCmdSn) {
  // MaxCmdSn 9 with ExpCmdSn 10 is a closed window and accepted; MaxCmdSn 8 contradicts it, so
  // both values are dropped.
  if (IScsiSequenceLess(MaxCmdSn, ExpCmdSn - 1)) {
    return;
  }
  // Both numbers move forward only, so a late PDU can't shrink the window.
  if (IScsiSequenceLess(Session->MaxCmdSn, MaxCmdSn)) {
    Session->MaxCmdSn = MaxCmdSn;
  }
  if (IScsiSequenceLess(Session->ExpCmdSn, ExpCmdSn)) {
    Session->ExpCmdSn = ExpCmdSn;
  }
}
