// SCSI disks over the extended SCSI pass-thru protocol.
#include "host/storage/ScsiDisks.h"

#include <algorithm>
#include <cstring>

#include "Protocol/BlockIo.h"
#include "Protocol/DiskIo.h"

namespace kest::storage {

namespace {

// Finds disks behind an extended SCSI pass-thru and gives each one a block I/O child. Start walks
// the targets and LUNs, and AddLun questions each of them; one that fails a step is left out
// without stopping the others. Block requests to a Lun are split into read or write commands, and
// these, like AddLun's questions, go through a Requester that holds the address and repeats a
// command after a unit attention. The controller is opened through Bus_ first, and Started ends
// the sequence.
constexpr dxe::DriverBindingInfo kBinding = {SIGNATURE_32('h', 's', 'c', 's'), 0x10, "SCSI disk"};
// Each request waits at most this long (100-ns units).
constexpr UINT64 kCommandTimeout = 300000000;  // 30 s
// A request carries at most this many bytes; longer transfers are split.
constexpr UINTN kMaxTransfer = 1 << 20;
// Unit attentions (a new session, a reset) are taken by repeating the request this often.
constexpr int kAttentionRetries = 3;

constexpr UINT8 kInquiry = 0x12;
constexpr UINT8 kTestUnitReady = 0x00;
constexpr UINT8 kReadCapacity10 = 0x25;
constexpr UINT8 kServiceActionIn16 = 0x9E;
// Not a command code of its own: it goes into byte 1 of a kServiceActionIn16 command to select the
// capacity request.
constexpr UINT8 kReadCapacity16 = 0x10;
constexpr UINT8 kRead10 = 0x28;
constexpr UINT8 kWrite10 = 0x2A;
constexpr UINT8 kRead16 = 0x88;
constexpr UINT8 kWrite16 = 0x8A;
constexpr UINT8 kSynchronizeCache10 = 0x35;
// A sense key, compared with the low four bits of sense byte 2.
constexpr UINT8 kSenseUnitAttention = 0x06;

// SCSI numbers are big-endian: 00 00 02 00 is 512.
UINT32 Be32(const UINT8 *Bytes) {
  return UINT32(Bytes[0]) << 24 | UINT32(Bytes[1]) << 16 | UINT32(Bytes[2]) << 8 | Bytes[3];
}

// One request to one target and LUN, with the unit-attention retries; EFI_DEVICE_ERROR for a
// status other than GOOD.
class Requester {
 public:
  // The target bytes are copied because Start's buffer is overwritten as it moves to the next
  // target, while a Lun keeps using its Requester.
  Requester(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, const UINT8 *Target, UINT64 LunId)
      : PassThru_(PassThru), LunId_(LunId) {
    std::memcpy(Target_, Target, sizeof(Target_));
  }
  [[nodiscard]] EFI_STATUS Run(const UINT8 *Cdb, UINT8 CdbLength, UINT8 Direction, VOID *Data,
                               UINT32 Length) {
    // One first attempt plus three repeats, so a command is sent at most four times.
    for (int Try = 0; Try <= kAttentionRetries; Try++) {
      // The packet and sense buffer are set up afresh for each attempt, since the pass-thru writes
      // lengths and statuses back into the packet.
      EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
      UINT8 Sense[32] = {};
      Packet.Timeout = kCommandTimeout;
      Packet.Cdb = const_cast<UINT8 *>(Cdb);
      Packet.CdbLength = CdbLength;
      Packet.DataDirection = Direction;
      // Commands without data also come through here, as a read with a null buffer and length 0.
      if (Direction == EFI_EXT_SCSI_DATA_DIRECTION_READ) {
        Packet.InDataBuffer = Data;
        Packet.InTransferLength = Length;
      } else {
        Packet.OutDataBuffer = Data;
        Packet.OutTransferLength = Length;
      }
      Packet.SenseData = Sense;
      Packet.SenseDataLength = sizeof(Sense);
      EFI_STATUS Status = PassThru_->PassThru(PassThru_, Target_, LunId_, &Packet, nullptr);
      // An error of the pass-thru itself is returned unchanged and not repeated; only a unit
      // attention leads to another attempt.
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (Packet.HostAdapterStatus != EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK) {
        return EFI_DEVICE_ERROR;
      }
      if (Packet.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD) {
        return EFI_SUCCESS;
      }
      // SenseDataLength now tells how much sense data came back, and at least three bytes are
      // needed for the key in byte 2. The mask drops the flag bits above the key, so 0x26 counts
      // as 0x06.
      bool Attention = Packet.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION &&
                       Packet.SenseDataLength >= 3 && (Sense[2] & 0x0F) == kSenseUnitAttention;
      if (!Attention) {
        return EFI_DEVICE_ERROR;
      }
    }
    return EFI_DEVICE_ERROR;
  }

 private:
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru_;
  UINT8 Target_[TARGET_MAX_BYTES];
  UINT64 LunId_;
};

}  // namespace

// A disk child whose raw reads, writes and flushes become SCSI commands. It holds its own copy of
// the Requester, so it does not depend on AddLun's local one. Long_ is set when the capacity
// needed the 16-byte request, and then every transfer uses 16-byte commands.
class ScsiDisks::Lun final : public BlockChild {
 public:
  Lun(const EFI_BLOCK_IO_MEDIA &Media, EFI_HANDLE Controller,
      const EFI_DEVICE_PATH_PROTOCOL *ControllerPath, const EFI_DEVICE_PATH_PROTOCOL *Node,
      const Requester &Requests, bool Long)
      : BlockChild(Media, Controller, ControllerPath, Node), Requests_(Requests), Long_(Long) {}

 protected:
  [[nodiscard]] EFI_STATUS ReadRaw(EFI_LBA Lba, UINTN Size, VOID *Buffer) override {
    return Transfer(false, Lba, Size, static_cast<UINT8 *>(Buffer));
  }
  [[nodiscard]] EFI_STATUS WriteRaw(EFI_LBA Lba, UINTN Size, const VOID *Buffer) override {
    return Transfer(true, Lba, Size, static_cast<UINT8 *>(const_cast<VOID *>(Buffer)));
  }
  [[nodiscard]] EFI_STATUS FlushRaw() override {
    // The remaining bytes are zero: starting at block 0 with a count of 0 covers the whole medium.
    const UINT8 Cdb[10] = {kSynchronizeCache10};
    return Requests_.Run(Cdb, sizeof(Cdb), EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0);
  }

 private:
  // Size must be a whole number of blocks, because each command carries a block count. When a
  // later piece fails, the earlier ones have already been transferred.
  [[nodiscard]] EFI_STATUS Transfer(bool Write, EFI_LBA Lba, UINTN Size, UINT8 *Buffer) {
    UINT32 BlockSize = Media().BlockSize;
    while (Size > 0) {
      // The limit is rounded down to whole blocks: with 1536-byte blocks it is 1048576 - 1024 =
      // 1047552 bytes, or 682 blocks. AddLun refuses blocks larger than kMaxTransfer, so the limit
      // is never zero and the loop advances.
      UINTN Chunk = std::min(Size, kMaxTransfer - kMaxTransfer % BlockSize);
      UINT64 Blocks = Chunk / BlockSize;
      UINT8 Cdb[16] = {};
      UINT8 CdbLength;
      // The 10-byte commands have room for a 32-bit block address and a 16-bit count; whatever
      // does not fit takes the 16-byte form. A full piece of 512-byte blocks is 2048 blocks and
      // fits.
      if (!Long_ && Lba + Blocks <= 0xFFFFFFFFull && Blocks <= 0xFFFF) {
        Cdb[0] = Write ? kWrite10 : kRead10;
        for (int Index = 0; Index < 4; Index++) {
          // Most significant byte first: address 0x12345678 is stored as 12 34 56 78 in bytes 2 to
          // 5.
          Cdb[2 + Index] = UINT8(Lba >> (24 - 8 * Index));
        }
        Cdb[7] = UINT8(Blocks >> 8);
        Cdb[8] = UINT8(Blocks);
        CdbLength = 10;
      } else {
        // Here the address takes eight bytes from byte 2 and the count four bytes from byte 10.
        Cdb[0] = Write ? kWrite16 : kRead16;
        for (int Index = 0; Index < 8; Index++) {
          Cdb[2 + Index] = UINT8(Lba >> (56 - 8 * Index));
        }
        for (int Index = 0; Index < 4; Index++) {
          Cdb[10 + Index] = UINT8(Blocks >> (24 - 8 * Index));
        }
        CdbLength = 16;
      }
      EFI_STATUS Status = Requests_.Run(
          Cdb, CdbLength,
          Write ? EFI_EXT_SCSI_DATA_DIRECTION_WRITE : EFI_EXT_SCSI_DATA_DIRECTION_READ, Buffer,
          static_cast<UINT32>(Chunk));
      // Whatever the cause, block I/O callers get a device error.
      if (EFI_ERROR(Status)) {
        return EFI_DEVICE_ERROR;
      }
      Lba += Blocks;
      Buffer += Chunk;
      Size -= Chunk;
    }
    return EFI_SUCCESS;
  }

  Requester Requests_;
  bool Long_;
};

ScsiDisks::ScsiDisks(dxe::Platform &Platform)
    : Platform_(Platform),
      Handles_(Platform.Handles),
      Binding_(Handles_, kBinding, this, Supported, Start, Stop),
      Bus_(Handles_, Binding_.Handle(), gEfiExtScsiPassThruProtocolGuid, "a SCSI disk") {}

EFI_STATUS EFIAPI ScsiDisks::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *) {
  auto &Self = dxe::DriverBindingRecord::OwnerOf<ScsiDisks>(This, kBinding);
  VOID *Interface = nullptr;
  EFI_STATUS Status = Self.Bus_.Open(Controller, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The open was only a trial; it is given back so that Start can open the protocol itself.
  Self.Bus_.Close(Controller);
  // Only tests that a device path is there, so no interface is asked for, and the status is the
  // answer.
  return Self.Handles_.OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, nullptr,
                                    Self.DriverHandle(), Controller,
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

void ScsiDisks::AddLun(EFI_HANDLE Controller, EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru,
                       const EFI_DEVICE_PATH_PROTOCOL *ControllerPath, const UINT8 *Target,
                       UINT64 LunId) {
  Requester Requests(PassThru, Target, LunId);
  UINT8 Inquiry[36] = {};
  const UINT8 InquiryCdb[6] = {kInquiry, 0, 0, 0, sizeof(Inquiry), 0};
  // The low five bits of the first byte are the device type and the top three the qualifier, and
  // both must be zero. A CD drive (0x05) or an absent unit (0x7F) is passed over.
  if (EFI_ERROR(Requests.Run(InquiryCdb, sizeof(InquiryCdb), EFI_EXT_SCSI_DATA_DIRECTION_READ,
                             Inquiry, sizeof(Inquiry))) ||
      (Inquiry[0] & 0x1F) != 0 || (Inquiry[0] >> 5) != 0) {
    return;  // not a direct-access device that is there
  }
  const UINT8 Ready[6] = {kTestUnitReady};
  // A unit that is not ready is left out, while a pending unit attention is used up by the repeats
  // in Run.
  if (EFI_ERROR(Requests.Run(Ready, sizeof(Ready), EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0))) {
    return;
  }
  UINT8 Capacity[32] = {};
  const UINT8 Capacity10[10] = {kReadCapacity10};
  if (EFI_ERROR(Requests.Run(Capacity10, sizeof(Capacity10), EFI_EXT_SCSI_DATA_DIRECTION_READ,
                             Capacity, 8))) {
    return;
  }
  // The reply names the last block, not the number of blocks, followed by the block size.
  UINT64 LastBlock = Be32(Capacity);
  UINT32 BlockSize = Be32(Capacity + 4);
  bool Long = false;
  // This value says that the last block does not fit in 32 bits, so the 16-byte request must be
  // made for the real one.
  if (LastBlock == 0xFFFFFFFF) {
    // The reply length is a big-endian number in bytes 10 to 13, so the 32 bytes of Capacity fit
    // in byte 13 alone.
    const UINT8 Capacity16[16] = {kServiceActionIn16,
                                  kReadCapacity16,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  sizeof(Capacity),
                                  0,
                                  0};
    if (EFI_ERROR(Requests.Run(Capacity16, sizeof(Capacity16), EFI_EXT_SCSI_DATA_DIRECTION_READ,
                               Capacity, sizeof(Capacity)))) {
      return;
    }
    // The longer reply has a 64-bit last block, which moves the block size to byte 8.
    LastBlock = UINT64(Be32(Capacity)) << 32 | Be32(Capacity + 4);
    BlockSize = Be32(Capacity + 8);
    Long = true;
  }
  // Transfer divides by the block size and needs at least one block per piece. 4096 passes; 520
  // does not, being no multiple of 512.
  if (BlockSize == 0 || BlockSize % 512 != 0 || BlockSize > kMaxTransfer) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  // The pass-thru allocates the node and the caller has to free it. Asking for it after all the
  // checks means the early returns have nothing to free, and it must live until the Lun has been
  // built from it.
  if (EFI_ERROR(PassThru->BuildDevicePath(PassThru, const_cast<UINT8 *>(Target), LunId, &Node))) {
    return;
  }
  EFI_BLOCK_IO_MEDIA Media = {};
  Media.MediaPresent = TRUE;
  Media.BlockSize = BlockSize;
  // Transfer hands the caller's buffer straight to the pass-thru, so the disk has to ask for the
  // same alignment.
  Media.IoAlign = PassThru->Mode->IoAlign;
  Media.LastBlock = LastBlock;
  Media.LogicalBlocksPerPhysicalBlock = 1;
  auto Added = std::make_unique<Lun>(Media, Controller, ControllerPath, Node, Requests, Long);
  (void)Platform_.Memory.FreePool(Node);
  Bus_.Add(std::move(Added));
}

EFI_STATUS EFIAPI ScsiDisks::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *) {
  auto &Self = dxe::DriverBindingRecord::OwnerOf<ScsiDisks>(This, kBinding);
  VOID *Interface = nullptr;
  EFI_STATUS Status = Self.Bus_.Open(Controller, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *PassThru = static_cast<EFI_EXT_SCSI_PASS_THRU_PROTOCOL *>(Interface);
  VOID *PathInterface = nullptr;
  (void)Self.Handles_.OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &PathInterface,
                                   Self.DriverHandle(), Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  const auto *ControllerPath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathInterface);
  UINT8 Target[TARGET_MAX_BYTES];
  // A target of all 0xFF bytes asks the pass-thru for the first target and LUN.
  std::memset(Target, 0xFF, sizeof(Target));
  // GetNextTargetLun takes the address of a pointer to the target bytes and updates them in place,
  // so Target holds the current address in each round.
  UINT8 *Cursor = Target;
  UINT64 LunId = 0;
  // Every target and LUN the pass-thru lists, at most a few hundred of them.
  for (int Count = 0; Count < 512; Count++) {
    // An error is the normal end of the list and does not make Start fail.
    if (EFI_ERROR(PassThru->GetNextTargetLun(PassThru, &Cursor, &LunId))) {
      break;
    }
    Self.AddLun(Controller, PassThru, ControllerPath, Target, LunId);
  }
  return Self.Bus_.Started(Controller);
}

EFI_STATUS EFIAPI ScsiDisks::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  auto &Self = dxe::DriverBindingRecord::OwnerOf<ScsiDisks>(This, kBinding);
  return Self.Bus_.Stop(Controller, NumberOfChildren, ChildHandleBuffer);
}

}  // namespace kest::storage
