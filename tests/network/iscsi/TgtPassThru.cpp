// The driver's pass-thru over a tgt session.
#include "tests/network/iscsi/TgtPassThru.h"

#include <cstring>

namespace kest::test {

// Ends the old session before starting the new one. Port 0 means the target's own port. PassThru
// and Lun are set only on success, and Run uses both, so a login must succeed before any request.
bool TgtPassThru::Login(unsigned short Port) {
  if (!Target.Ready()) {
    return false;
  }
  Machine.Logout();
  if (Machine.LoginWithPassThru(Port != 0 ? Port : Target.Port(), TgtTarget::kTargetName) !=
      EFI_SUCCESS) {
    return false;
  }
  PassThru = &Machine.Controller.ExtScsiPassThru;
  // The eight LUN bytes are copied as they stand, with no byte swap, because Run passes them on in
  // the same layout.
  std::memcpy(&Lun, Machine.Attempt.BootLun, sizeof(Lun));
  return true;
}

bool TgtPassThru::Start(unsigned short Port) {
  if (!Login(Port)) {
    return false;
  }
  // The all-zero CDB is TEST UNIT READY. A pending unit attention fails the first try and is
  // cleared by being reported, so the second try can end with GOOD.
  for (int Try = 0; Try < 2; Try++) {
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Done;
    if (Run({0, 0, 0, 0, 0, 0}, EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0, &Done) ==
            EFI_SUCCESS &&
        Done.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD) {
      return true;
    }
  }
  return false;
}

EFI_STATUS TgtPassThru::Run(const std::vector<UINT8> &Cdb, UINT8 Direction, void *Data,
                            UINT32 Length, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Out) {
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
  Packet.Timeout = 100000000;  // 10 s
  Packet.Cdb = const_cast<UINT8 *>(Cdb.data());
  Packet.CdbLength = static_cast<UINT8>(Cdb.size());
  Packet.DataDirection = Direction;
  if (Direction == EFI_EXT_SCSI_DATA_DIRECTION_READ) {
    Packet.InDataBuffer = Data;
    Packet.InTransferLength = Length;
  } else {
    Packet.OutDataBuffer = Data;
    Packet.OutTransferLength = Length;
  }
  Packet.SenseData = Sense;
  Packet.SenseDataLength = sizeof(Sense);
  UINT8 TargetId[TARGET_MAX_BYTES];
  std::memset(TargetId, 0xFF, sizeof(TargetId));
  TargetId[0] = 0;
  // With no event the call blocks until the request ends, so the packet and the buffers may live
  // on the caller's stack.
  EFI_STATUS Status = PassThru->PassThru(PassThru, TargetId, Lun, &Packet, nullptr);
  if (Out != nullptr) {
    *Out = Packet;
  }
  return Status;
}

bool TgtPassThru::ReadWrite10(UINT8 Opcode, UINT32 Lba, UINT16 Blocks, void *Data) {
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Done;
  // Only 0x28 reads; any other opcode is sent as a write.
  UINT8 Direction =
      Opcode == 0x28 ? EFI_EXT_SCSI_DATA_DIRECTION_READ : EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
  return Run(Rw10(Opcode, Lba, Blocks), Direction, Data, Blocks * kBlock, &Done) == EFI_SUCCESS &&
         Done.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD;
}

std::vector<UINT8> TgtPassThru::Rw10(UINT8 Opcode, UINT32 Lba, UINT16 Blocks) {
  // SCSI fields are big-endian: Lba 0x12345 fills bytes 2 to 5 with 00 01 23 45.
  return {Opcode,     0, UINT8(Lba >> 24),   UINT8(Lba >> 16), UINT8(Lba >> 8),
          UINT8(Lba), 0, UINT8(Blocks >> 8), UINT8(Blocks),    0};
}

}  // namespace kest::test
