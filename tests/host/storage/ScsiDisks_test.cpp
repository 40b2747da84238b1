// The SCSI disk driver over an iSCSI session to tgt on loopback whose backing file is a sparse
// file over 2 TiB (more than 2^32 blocks of 512 bytes): the LUN's size comes from READ CAPACITY
// 16, and blocks on both sides of 2^32 are written and read through its block I/O, checked
// against the file.
#include "host/storage/ScsiDisks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "tests/network/iscsi/IScsiLoginMachine.h"
#include "tests/network/iscsi/TgtTarget.h"

namespace {

using Bytes = std::vector<UINT8>;
using kest::test::IScsiLoginMachine;
using kest::test::TgtTarget;

constexpr UINT32 kBlock = 512;
constexpr UINT64 k2To32 = 1ull << 32;
// 2 TiB and 4 MiB: the last block lies past 2^32.
constexpr UINT64 kDiskBlocks = k2To32 + 8192;

class LargeScsiDisk : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
    ASSERT_EQ(Machine.LoginWithPassThru(Target.Port(), TgtTarget::kTargetName), EFI_SUCCESS);
    // The session on a handle of its own, with a path of its own, as the driver publishes it.
    ASSERT_EQ(
        Machine.Host.Handles.InstallMultipleProtocolInterfaces(
            &Child, {{&gEfiDevicePathProtocolGuid, ChildPath},
                     {&gEfiExtScsiPassThruProtocolGuid, &Machine.Controller.ExtScsiPassThru}}),
        EFI_SUCCESS);
    ASSERT_EQ(Machine.Host.Handles.ConnectController(Child, nullptr, nullptr, TRUE), EFI_SUCCESS);
    EFI_HANDLE Disks[4] = {};
    UINTN Size = sizeof(Disks);
    ASSERT_EQ(Machine.Host.Handles.LocateHandle(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr,
                                                &Size, Disks),
              EFI_SUCCESS);
    ASSERT_EQ(Size, sizeof(EFI_HANDLE)) << "one disk";
    ASSERT_EQ(Machine.Host.Handles.HandleProtocol(Disks[0], &gEfiBlockIoProtocolGuid,
                                                  reinterpret_cast<VOID **>(&BlockIo)),
              EFI_SUCCESS);
    File = open(Target.Disk().c_str(), O_RDWR);
    ASSERT_GE(File, 0);
  }
  void TearDown() override {
    if (File >= 0) {
      close(File);
    }
  }

  Bytes FileBytes(UINT64 Lba, size_t Size) {
    Bytes Data(Size);
    EXPECT_EQ(pread(File, Data.data(), Size, off_t(Lba * kBlock)), ssize_t(Size));
    return Data;
  }
  static Bytes Pattern(size_t Size, unsigned Seed) {
    std::mt19937 Random(Seed);
    Bytes Data(Size);
    for (UINT8 &Byte : Data) {
      Byte = UINT8(Random());
    }
    return Data;
  }

  TgtTarget Target{kDiskBlocks * kBlock};
  IScsiLoginMachine Machine;
  kest::storage::ScsiDisks Driver{Machine.Host};
  EFI_HANDLE Child = nullptr;
  // VenHw(5343534B-...) and the end node.
  UINT8 ChildPath[24] = {HARDWARE_DEVICE_PATH,
                         HW_VENDOR_DP,
                         20,
                         0,
                         'K',
                         'S',
                         'C',
                         'S',
                         1,
                         2,
                         3,
                         4,
                         5,
                         6,
                         7,
                         8,
                         9,
                         10,
                         11,
                         12,
                         END_DEVICE_PATH_TYPE,
                         END_ENTIRE_DEVICE_PATH_SUBTYPE,
                         4,
                         0};
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  int File = -1;
};

TEST_F(LargeScsiDisk, BlocksPast2To32AreReadAndWrittenWhereTheyLie) {
  EXPECT_EQ(BlockIo->Media->BlockSize, kBlock);
  EXPECT_EQ(BlockIo->Media->LastBlock, kDiskBlocks - 1);
  struct Case {
    const char *Where;
    UINT64 Lba;
    size_t Blocks;
  } const kCases[] = {
      {"the last block below 2^32", k2To32 - 1, 1},
      {"across 2^32", k2To32 - 3, 8},
      {"block 2^32", k2To32, 1},
      {"more than one request past 2^32", k2To32 + 5, 2048 + 16},
      {"the last block", kDiskBlocks - 1, 1},
  };
  unsigned Seed = 1;
  for (const Case &Each : kCases) {
    // Written through the disk, found in the file at the block's own offset.
    Bytes Written = Pattern(Each.Blocks * kBlock, Seed++);
    ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, Each.Lba, Written.size(),
                                   Written.data()),
              EFI_SUCCESS)
        << Each.Where;
    EXPECT_EQ(FileBytes(Each.Lba, Written.size()), Written) << Each.Where;
    // Written into the file, read back through the disk.
    Bytes Stored = Pattern(Each.Blocks * kBlock, Seed++);
    ASSERT_EQ(pwrite(File, Stored.data(), Stored.size(), off_t(Each.Lba * kBlock)),
              ssize_t(Stored.size()));
    Bytes Read(Stored.size());
    ASSERT_EQ(
        BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Each.Lba, Read.size(), Read.data()),
        EFI_SUCCESS)
        << Each.Where;
    EXPECT_EQ(Read, Stored) << Each.Where;
  }
  // A block address cut to 32 bits would have landed at the start of the disk.
  EXPECT_EQ(FileBytes(0, 64 * 1024), Bytes(64 * 1024, 0));
  // Past the end: refused, nothing sent.
  Bytes Block(kBlock);
  EXPECT_EQ(
      BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, kDiskBlocks, kBlock, Block.data()),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, kDiskBlocks - 1, 2 * kBlock,
                                Bytes(2 * kBlock).data()),
            EFI_INVALID_PARAMETER);
}

}  // namespace
