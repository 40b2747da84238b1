// A session of the driver's logged in to a tgt of its own, driven through its extended SCSI
// pass-thru protocol as a disk driver drives it: block READ and WRITE (10) of LUN 1.
#pragma once

#include <vector>

#include "Protocol/ExtScsiPassThru.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"
#include "tests/network/iscsi/TgtTarget.h"

namespace kest::test {

class TgtPassThru {
 public:
  static constexpr UINT32 kBlock = 512;

  // Logs in without authentication (to the target's port, or to Port: a relay in front of it;
  // a session already logged in is ended first); TRUE with the pass-thru ready for requests.
  [[nodiscard]] bool Login(unsigned short Port = 0);
  // Login, then the new session's unit attention (power on, reset) taken with TEST UNIT READY,
  // as a disk driver's first commands do; TRUE when the LUN is then ready.
  [[nodiscard]] bool Start(unsigned short Port = 0);
  // One request on LUN 1 with a 10-second time-out; Out (optional) receives the packet.
  [[nodiscard]] EFI_STATUS Run(const std::vector<UINT8> &Cdb, UINT8 Direction, void *Data,
                               UINT32 Length,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Out = nullptr);
  // READ (0x28) or WRITE (0x2A) of Blocks blocks from Lba; TRUE when it ends with GOOD status.
  [[nodiscard]] bool ReadWrite10(UINT8 Opcode, UINT32 Lba, UINT16 Blocks, void *Data);
  static std::vector<UINT8> Rw10(UINT8 Opcode, UINT32 Lba, UINT16 Blocks);

  TgtTarget Target;
  IScsiLoginMachine Machine;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru = nullptr;
  UINT64 Lun = 0;
  UINT8 Sense[64] = {};
};

}  // namespace kest::test
