// SCSI commands through the pass-thru protocol of a session logged in to tgt on loopback:
// READ CAPACITY, WRITE and READ (10 and 16) against the backing file byte for byte, the
// enumeration and device path members, and the recovery after a broken connection.
#include "network/iscsi/IScsiExtScsiPassThru.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "network/iscsi/IScsiLogin.h"
#include "network/iscsi/IScsiMisc.h"
#include "tests/network/iscsi/TgtPassThru.h"

namespace {

using Bytes = std::vector<UINT8>;
using kest::test::TgtPassThru;
using kest::test::TgtTarget;

// Sends SCSI commands through a real iSCSI login to tgt and compares the outcome with the target's
// backing file, read directly. SetUp gives each test a fresh session and uses up the pending unit
// attention, which would otherwise answer the test's first command. The helpers build command
// blocks, make data patterns and read the file, while Run leaves sense data in the shared Sense
// buffer, so it must be examined before the next command. Two results matter for each command: the
// returned EFI status for the transport and TargetStatus for the SCSI outcome.
class PassThruTgt : public testing::Test, public TgtPassThru {
 protected:
  using TgtPassThru::Run;  // not the test's own
  // A fatal failure in here makes the framework skip the test body, so tests may rely on a
  // logged-in session.
  void SetUp() override {
    ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
    ASSERT_TRUE(Login());
    // A new session's first command meets the target's unit attention (power on, reset);
    // TEST UNIT READY takes it, as a disk driver's first commands do.
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Done;
    // TEST UNIT READY is six zero bytes and moves no data, so the buffer is null with length 0 and
    // the direction is only nominal.
    ASSERT_EQ(Run({0, 0, 0, 0, 0, 0}, EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0, &Done),
              EFI_SUCCESS);
    ASSERT_EQ(Done.TargetStatus, EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION);
    // The low four bits of byte 2 are the sense key in fixed-format sense data.
    EXPECT_EQ(Sense[2] & 0x0F, 0x06);  // UNIT ATTENTION
    ASSERT_EQ(Run({0, 0, 0, 0, 0, 0}, EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0, &Done),
              EFI_SUCCESS);
    ASSERT_EQ(Done.TargetStatus, EFI_EXT_SCSI_STATUS_TARGET_GOOD);
  }

  // Builds a 16-byte command: the block address goes big-endian into bytes 2 to 9 and the block
  // count into bytes 10 to 13. For Lba 4096 (0x1000) byte 8 becomes 0x10; for 2048 blocks (0x800)
  // byte 12 becomes 0x08.
  static Bytes Rw16(UINT8 Opcode, UINT64 Lba, UINT32 Blocks) {
    Bytes Cdb(16, 0);
    Cdb[0] = Opcode;
    for (int Index = 0; Index < 8; Index++) {
      Cdb[2 + Index] = UINT8(Lba >> (56 - 8 * Index));
    }
    for (int Index = 0; Index < 4; Index++) {
      Cdb[10 + Index] = UINT8(Blocks >> (24 - 8 * Index));
    }
    return Cdb;
  }
  // Opens the file anew for each call, so it sees what the target has written by then. A short
  // read leaves zeros at the end.
  Bytes DiskBytes(size_t Offset, size_t Length) {
    std::ifstream File(Target.Disk(), std::ios::binary);
    File.seekg(static_cast<std::streamoff>(Offset));
    Bytes Out(Length);
    File.read(reinterpret_cast<char *>(Out.data()), static_cast<std::streamsize>(Length));
    return Out;
  }
  static Bytes Pattern(size_t Length, UINT8 Seed) {
    Bytes Out(Length);
    for (size_t Index = 0; Index < Length; Index++) {
      // Index * 7 alone repeats every 256 bytes and would make all 512-byte blocks alike. The
      // Index / 509 term shifts neighbouring blocks against each other, so swapped or repeated
      // blocks show up.
      Out[Index] = static_cast<UINT8>(Index * 7 + Seed + Index / 509);
    }
    return Out;
  }
};

TEST_F(PassThruTgt, ReadCapacityOfTheBackingFile) {
  UINT8 Capacity[8] = {};
  ASSERT_EQ(Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, EFI_EXT_SCSI_DATA_DIRECTION_READ, Capacity, 8),
            EFI_SUCCESS);
  // The first byte is widened before the shift, as 0x80 or more shifted by 24 would not fit a
  // signed int.
  UINT32 LastLba = UINT32(Capacity[0]) << 24 | Capacity[1] << 16 | Capacity[2] << 8 | Capacity[3];
  UINT32 BlockSize = UINT32(Capacity[4]) << 24 | Capacity[5] << 16 | Capacity[6] << 8 | Capacity[7];
  EXPECT_EQ(BlockSize, kBlock);
  // The command reports the last block's address, not the count, hence the + 1: 64 MiB / 512 =
  // 131072 blocks, the last being 131071.
  EXPECT_EQ(UINT64(LastLba + 1) * kBlock, 64ull << 20);
}

TEST_F(PassThruTgt, WritesAndReadsMatchTheBackingFile) {
  struct Case {
    const char *What;
    bool Sixteen;
    UINT64 Lba;
    UINT32 Blocks;
  } const Cases[] = {
      {"one block, 10", false, 0, 1},
      {"4 KiB, 10", false, 8, 8},
      {"128 KiB, 10: immediate data then R2T windows", false, 1000, 256},
      {"1 MiB, 16", true, 4096, 2048},
      {"last block, 16", true, (64ull << 20) / kBlock - 1, 1},
  };
  UINT8 Seed = 1;
  for (const auto &Each : Cases) {
    // A new seed for each case keeps data left by an earlier case from passing as this one's.
    Bytes Data = Pattern(Each.Blocks * kBlock, Seed++);
    Bytes Write = Each.Sixteen ? Rw16(0x8A, Each.Lba, Each.Blocks)
                               : Rw10(0x2A, UINT32(Each.Lba), UINT16(Each.Blocks));
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Done;
    ASSERT_EQ(
        Run(Write, EFI_EXT_SCSI_DATA_DIRECTION_WRITE, Data.data(), UINT32(Data.size()), &Done),
        EFI_SUCCESS)
        << Each.What;
    EXPECT_EQ(Done.TargetStatus, 0) << Each.What;
    EXPECT_EQ(Done.OutTransferLength, Data.size()) << Each.What;
    // tgt writes through to the file before it answers.
    EXPECT_TRUE(DiskBytes(Each.Lba * kBlock, Data.size()) == Data) << Each.What;
    // The marker fill makes bytes that the read never delivered differ from the pattern.
    Bytes Read(Data.size(), 0xEE);
    Bytes ReadCdb = Each.Sixteen ? Rw16(0x88, Each.Lba, Each.Blocks)
                                 : Rw10(0x28, UINT32(Each.Lba), UINT16(Each.Blocks));
    ASSERT_EQ(
        Run(ReadCdb, EFI_EXT_SCSI_DATA_DIRECTION_READ, Read.data(), UINT32(Read.size()), &Done),
        EFI_SUCCESS)
        << Each.What;
    EXPECT_EQ(Done.InTransferLength, Data.size()) << Each.What;
    EXPECT_TRUE(Read == Data) << Each.What;
  }
}

TEST_F(PassThruTgt, CheckConditionCarriesSense) {
  // A read past the end: CHECK CONDITION with sense data, copied no further than asked.
  Bytes Read(kBlock);
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Done;
  // Block 2^40 lies far past the disk's 131072 blocks and needs the 16-byte form, since it does
  // not fit a 32-bit address.
  EFI_STATUS Status =
      Run(Rw16(0x88, 1ull << 40, 1), EFI_EXT_SCSI_DATA_DIRECTION_READ, Read.data(), kBlock, &Done);
  // No data comes back for the block asked for, so a bad buffer size is accepted as well as
  // success; other errors would mean the target's answer was lost.
  EXPECT_FALSE(EFI_ERROR(Status) && Status != EFI_BAD_BUFFER_SIZE) << Status;
  EXPECT_EQ(Done.TargetStatus, EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION);
  ASSERT_GE(Done.SenseDataLength, 14);
  EXPECT_EQ(Sense[2] & 0x0F, 0x05);  // ILLEGAL REQUEST
}

TEST_F(PassThruTgt, EnumerationAndDevicePath) {
  UINT8 TargetId[TARGET_MAX_BYTES];
  // An id of all 0xFF asks for the first target; passing back the one found asks for the next, and
  // there is just one.
  std::memset(TargetId, 0xFF, sizeof(TargetId));
  UINT8 *Pointer = TargetId;
  UINT64 Found = 0;
  ASSERT_EQ(PassThru->GetNextTargetLun(PassThru, &Pointer, &Found), EFI_SUCCESS);
  EXPECT_EQ(TargetId[0], 0);
  EXPECT_EQ(Found, Lun);
  EXPECT_EQ(PassThru->GetNextTargetLun(PassThru, &Pointer, &Found), EFI_NOT_FOUND);
  std::memset(TargetId, 0xFF, sizeof(TargetId));
  ASSERT_EQ(PassThru->GetNextTarget(PassThru, &Pointer), EFI_SUCCESS);
  EXPECT_EQ(PassThru->GetNextTarget(PassThru, &Pointer), EFI_NOT_FOUND);
  // An id that is neither the starting value nor the enumerated target is refused, even if a
  // single byte differs.
  TargetId[3] = 7;
  EXPECT_EQ(PassThru->GetNextTarget(PassThru, &Pointer), EFI_INVALID_PARAMETER);
  TargetId[3] = 0xFF;

  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EXPECT_EQ(PassThru->BuildDevicePath(PassThru, TargetId, Lun + 1, &Path), EFI_NOT_FOUND);
  ASSERT_EQ(PassThru->BuildDevicePath(PassThru, TargetId, Lun, &Path), EFI_SUCCESS);
  const auto *Node = reinterpret_cast<const ISCSI_DEVICE_PATH *>(Path);
  size_t NameLength = std::strlen(TgtTarget::kTargetName);
  EXPECT_EQ(Node->Header.Type, MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Node->Header.SubType, MSG_ISCSI_DP);
  // The length is stored low byte first: 18 bytes of fixed fields, the name, and 1 for its
  // terminator, which the string comparison below relies on.
  EXPECT_EQ(Node->Header.Length[0] | Node->Header.Length[1] << 8, 19 + NameLength);
  EXPECT_EQ(Node->LoginOption, ISCSI_LOGIN_OPTION_AUTHMETHOD_NON);
  EXPECT_EQ(Node->Lun, Lun);
  EXPECT_STREQ(reinterpret_cast<const char *>(Node + 1), TgtTarget::kTargetName);
  UINT64 Back = 0;
  // Filled with another value so that the zero expected in byte 0 must come from the call.
  std::memset(TargetId, 0x11, sizeof(TargetId));
  ASSERT_EQ(PassThru->GetTargetLun(PassThru, Path, &Pointer, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, Lun);
  EXPECT_EQ(TargetId[0], 0);
  // Another target's name, or a node too short to hold one.
  reinterpret_cast<char *>(Path)[sizeof(ISCSI_DEVICE_PATH) + 4] ^= 1;
  EXPECT_EQ(PassThru->GetTargetLun(PassThru, Path, &Pointer, &Back), EFI_UNSUPPORTED);
  // Shrinks the node to its fixed part, leaving no room for a name.
  Path->Length[0] = sizeof(ISCSI_DEVICE_PATH);
  Path->Length[1] = 0;
  EXPECT_EQ(PassThru->GetTargetLun(PassThru, Path, &Pointer, &Back), EFI_UNSUPPORTED);
  // The path was allocated from the platform's pool and belongs to the caller, who frees it.
  EXPECT_EQ(Machine.Host.Memory.FreePool(Path), EFI_SUCCESS);
  EXPECT_EQ(PassThru->ResetChannel(PassThru), EFI_UNSUPPORTED);
  EXPECT_EQ(PassThru->ResetTargetLun(PassThru, TargetId, Lun), EFI_UNSUPPORTED);
}

TEST_F(PassThruTgt, BrokenConnectionLogsInAgain) {
  UINT16 FirstTsih = Machine.Session.Tsih;
  // The list links point at the Link member inside each record, so its offset is subtracted to
  // reach the record. This needs a non-empty list, which a logged-in session provides: the link of
  // an empty one leads back to the list head.
  auto *Conn = reinterpret_cast<ISCSI_CONNECTION_RECORD *>(
      reinterpret_cast<UINT8 *>(Machine.Session.Conns.ForwardLink) -
      offsetof(ISCSI_CONNECTION_RECORD, Link));
  // The connection goes away under the session, as a target restart would make it.
  TcpIoAbort(&Conn->TcpIo);
  Bytes Data = Pattern(4 * kBlock, 42);
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Done;
  // The write must succeed at the transport level although its connection is gone: the new login
  // happens inside this call.
  ASSERT_EQ(
      Run(Rw10(0x2A, 77, 4), EFI_EXT_SCSI_DATA_DIRECTION_WRITE, Data.data(), 4 * kBlock, &Done),
      EFI_SUCCESS);
  EXPECT_EQ(Machine.Session.State, SESSION_STATE_LOGGED_IN);
  // A different handle proves that a new session was made, not that the old one survived.
  EXPECT_NE(Machine.Session.Tsih, FirstTsih);
  // The new session's unit attention answers the repeated request; the disk driver repeats it.
  if (Done.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION) {
    EXPECT_EQ(Sense[2] & 0x0F, 0x06);
    ASSERT_EQ(
        Run(Rw10(0x2A, 77, 4), EFI_EXT_SCSI_DATA_DIRECTION_WRITE, Data.data(), 4 * kBlock, &Done),
        EFI_SUCCESS);
  }
  // Done holds the result of whichever write ran last, the first or the repeated one.
  EXPECT_EQ(Done.TargetStatus, EFI_EXT_SCSI_STATUS_TARGET_GOOD);
  EXPECT_TRUE(DiskBytes(77 * kBlock, Data.size()) == Data);
}

TEST_F(PassThruTgt, RefusedArguments) {
  // A zeroed packet describes no command: its CDB pointer is null and its length 0.
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
  UINT8 TargetId[TARGET_MAX_BYTES] = {1};
  EXPECT_EQ(PassThru->PassThru(PassThru, TargetId, Lun, &Packet, nullptr), EFI_INVALID_PARAMETER);
  TargetId[0] = 0;
  EXPECT_EQ(PassThru->PassThru(PassThru, TargetId, Lun, &Packet, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PassThru->PassThru(PassThru, TargetId, Lun, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
