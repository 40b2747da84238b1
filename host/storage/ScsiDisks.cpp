// SCSI disks over the extended SCSI pass-thru protocol.
#include "host/storage/ScsiDisks.h"

#include <algorithm>
#include <cstring>

#include "Protocol/BlockIo.h"
#include "Protocol/DiskIo.h"
#include "host/dxe/DevicePathBytes.h"
#include "host/dxe/Fault.h"
#include "host/storage/BlockDevice.h"
#include "host/storage/DiskIo.h"

namespace kest::storage {

namespace {

constexpr UINT32 kDriverSignature = SIGNATURE_32('h', 's', 'c', 's');
constexpr UINT32 kDriverVersion = 0x10;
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
constexpr UINT8 kReadCapacity16 = 0x10;
constexpr UINT8 kRead10 = 0x28;
constexpr UINT8 kWrite10 = 0x2A;
constexpr UINT8 kRead16 = 0x88;
constexpr UINT8 kWrite16 = 0x8A;
constexpr UINT8 kSynchronizeCache10 = 0x35;
constexpr UINT8 kSenseUnitAttention = 0x06;

UINT32 Be32(const UINT8 *Bytes) {
  return UINT32(Bytes[0]) << 24 | UINT32(Bytes[1]) << 16 | UINT32(Bytes[2]) << 8 | Bytes[3];
}

// One request to one target and LUN, with the unit-attention retries; EFI_DEVICE_ERROR for a
// status other than GOOD.
class Requester {
 public:
  Requester(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, const UINT8 *Target, UINT64 LunId)
      : PassThru_(PassThru), LunId_(LunId) {
    std::memcpy(Target_, Target, sizeof(Target_));
  }
  [[nodiscard]] EFI_STATUS Run(const UINT8 *Cdb, UINT8 CdbLength, UINT8 Direction, VOID *Data,
                               UINT32 Length) {
    for (int Try = 0; Try <= kAttentionRetries; Try++) {
      EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
      UINT8 Sense[32] = {};
      Packet.Timeout = kCommandTimeout;
      Packet.Cdb = const_cast<UINT8 *>(Cdb);
      Packet.CdbLength = CdbLength;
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
      EFI_STATUS Status = PassThru_->PassThru(PassThru_, Target_, LunId_, &Packet, nullptr);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (Packet.HostAdapterStatus != EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK) {
        return EFI_DEVICE_ERROR;
      }
      if (Packet.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD) {
        return EFI_SUCCESS;
      }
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

class ScsiDisks::Lun final : public BlockDevice {
 public:
  Lun(const EFI_BLOCK_IO_MEDIA &Media, const Requester &Requests, bool Long)
      : BlockDevice(Media), Requests_(Requests), Long_(Long), Bytes(BlockIo()) {}

  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Handle = nullptr;
  std::vector<UINT8> Path;

 protected:
  [[nodiscard]] EFI_STATUS ReadRaw(EFI_LBA Lba, UINTN Size, VOID *Buffer) override {
    return Transfer(false, Lba, Size, static_cast<UINT8 *>(Buffer));
  }
  [[nodiscard]] EFI_STATUS WriteRaw(EFI_LBA Lba, UINTN Size, const VOID *Buffer) override {
    return Transfer(true, Lba, Size, static_cast<UINT8 *>(const_cast<VOID *>(Buffer)));
  }
  [[nodiscard]] EFI_STATUS FlushRaw() override {
    const UINT8 Cdb[10] = {kSynchronizeCache10};
    return Requests_.Run(Cdb, sizeof(Cdb), EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0);
  }

 private:
  [[nodiscard]] EFI_STATUS Transfer(bool Write, EFI_LBA Lba, UINTN Size, UINT8 *Buffer) {
    UINT32 BlockSize = Media().BlockSize;
    while (Size > 0) {
      UINTN Chunk = std::min(Size, kMaxTransfer - kMaxTransfer % BlockSize);
      UINT64 Blocks = Chunk / BlockSize;
      UINT8 Cdb[16] = {};
      UINT8 CdbLength;
      if (!Long_ && Lba + Blocks <= 0xFFFFFFFFull && Blocks <= 0xFFFF) {
        Cdb[0] = Write ? kWrite10 : kRead10;
        for (int Index = 0; Index < 4; Index++) {
          Cdb[2 + Index] = UINT8(Lba >> (24 - 8 * Index));
        }
        Cdb[7] = UINT8(Blocks >> 8);
        Cdb[8] = UINT8(Blocks);
        CdbLength = 10;
      } else {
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

 public:
  DiskIo Bytes;
  dxe::HandleDatabase::ProtocolPairs Protocols;
};

ScsiDisks::ScsiDisks(dxe::Platform &Platform) : Platform_(Platform), Handles_(Platform.Handles) {
  Instance_.Binding.Supported = Supported;
  Instance_.Binding.Start = Start;
  Instance_.Binding.Stop = Stop;
  Instance_.Binding.Version = kDriverVersion;
  Instance_.Signature = kDriverSignature;
  Instance_.Owner = this;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Handles_.InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &Instance_.Binding))) {
    dxe::PlatformFault("the SCSI disk driver binding cannot be installed");
  }
  Instance_.Binding.ImageHandle = Handle;
  Instance_.Binding.DriverBindingHandle = Handle;
}

ScsiDisks::~ScsiDisks() {
  while (!Luns_.empty()) {
    EFI_HANDLE Controller = Luns_.back()->Controller;
    if (EFI_ERROR(Handles_.DisconnectController(Controller, DriverHandle(), nullptr))) {
      dxe::PlatformFault("a SCSI disk cannot be stopped");
    }
  }
  (void)Handles_.UninstallProtocolInterface(DriverHandle(), &gEfiDriverBindingProtocolGuid,
                                            &Instance_.Binding);
  Instance_.Signature = 0;
}

ScsiDisks &ScsiDisks::From(EFI_DRIVER_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<Instance *>(This);
  if (This == nullptr || Record->Signature != kDriverSignature) {
    dxe::PlatformFault("a SCSI disk driver call on another driver binding");
  }
  return *Record->Owner;
}

EFI_STATUS EFIAPI ScsiDisks::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *) {
  ScsiDisks &Self = From(This);
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Self.Handles_.OpenProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid, &Interface,
                                 Self.DriverHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (void)Self.Handles_.CloseProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid,
                                    Self.DriverHandle(), Controller);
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
  if (EFI_ERROR(Requests.Run(InquiryCdb, sizeof(InquiryCdb), EFI_EXT_SCSI_DATA_DIRECTION_READ,
                             Inquiry, sizeof(Inquiry))) ||
      (Inquiry[0] & 0x1F) != 0 || (Inquiry[0] >> 5) != 0) {
    return;  // not a direct-access device that is there
  }
  const UINT8 Ready[6] = {kTestUnitReady};
  if (EFI_ERROR(Requests.Run(Ready, sizeof(Ready), EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0))) {
    return;
  }
  UINT8 Capacity[32] = {};
  const UINT8 Capacity10[10] = {kReadCapacity10};
  if (EFI_ERROR(Requests.Run(Capacity10, sizeof(Capacity10), EFI_EXT_SCSI_DATA_DIRECTION_READ,
                             Capacity, 8))) {
    return;
  }
  UINT64 LastBlock = Be32(Capacity);
  UINT32 BlockSize = Be32(Capacity + 4);
  bool Long = false;
  if (LastBlock == 0xFFFFFFFF) {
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
    LastBlock = UINT64(Be32(Capacity)) << 32 | Be32(Capacity + 4);
    BlockSize = Be32(Capacity + 8);
    Long = true;
  }
  if (BlockSize == 0 || BlockSize % 512 != 0 || BlockSize > kMaxTransfer) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  if (EFI_ERROR(PassThru->BuildDevicePath(PassThru, const_cast<UINT8 *>(Target), LunId, &Node))) {
    return;
  }
  EFI_BLOCK_IO_MEDIA Media = {};
  Media.MediaPresent = TRUE;
  Media.BlockSize = BlockSize;
  Media.IoAlign = PassThru->Mode->IoAlign;
  Media.LastBlock = LastBlock;
  Media.LogicalBlocksPerPhysicalBlock = 1;
  auto Added = std::make_unique<Lun>(Media, Requests, Long);
  Added->Controller = Controller;
  Added->Path = dxe::PathNodes(ControllerPath);
  const auto *NodeBytes = reinterpret_cast<const UINT8 *>(Node);
  Added->Path.insert(Added->Path.end(), NodeBytes, NodeBytes + dxe::NodeLength(Node));
  dxe::AppendEnd(&Added->Path);
  (void)Platform_.Memory.FreePool(Node);
  Added->Protocols = {{&gEfiDevicePathProtocolGuid, Added->Path.data()},
                      {&gEfiBlockIoProtocolGuid, Added->BlockIo()},
                      {&gEfiDiskIoProtocolGuid, Added->Bytes.Protocol()}};
  if (EFI_ERROR(Handles_.InstallMultipleProtocolInterfaces(&Added->Handle, Added->Protocols))) {
    return;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Handles_.OpenProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid, &Interface,
                                      DriverHandle(), Added->Handle,
                                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))) {
    (void)Handles_.UninstallMultipleProtocolInterfaces(Added->Handle, Added->Protocols);
    return;
  }
  Luns_.push_back(std::move(Added));
}

EFI_STATUS EFIAPI ScsiDisks::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *) {
  ScsiDisks &Self = From(This);
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Self.Handles_.OpenProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid, &Interface,
                                 Self.DriverHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *PassThru = static_cast<EFI_EXT_SCSI_PASS_THRU_PROTOCOL *>(Interface);
  VOID *PathInterface = nullptr;
  (void)Self.Handles_.OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &PathInterface,
                                   Self.DriverHandle(), Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  const auto *ControllerPath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathInterface);
  UINT8 Target[TARGET_MAX_BYTES];
  std::memset(Target, 0xFF, sizeof(Target));
  UINT8 *Cursor = Target;
  UINT64 LunId = 0;
  size_t Before = Self.Luns_.size();
  // Every target and LUN the pass-thru lists, at most a few hundred of them.
  for (int Count = 0; Count < 512; Count++) {
    if (EFI_ERROR(PassThru->GetNextTargetLun(PassThru, &Cursor, &LunId))) {
      break;
    }
    Self.AddLun(Controller, PassThru, ControllerPath, Target, LunId);
  }
  if (Self.Luns_.size() == Before) {
    (void)Self.Handles_.CloseProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid,
                                      Self.DriverHandle(), Controller);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ScsiDisks::StopChild(EFI_HANDLE Controller, EFI_HANDLE Child) {
  auto Found = std::find_if(Luns_.begin(), Luns_.end(),
                            [&](const auto &Each) { return Each->Handle == Child; });
  if (Found == Luns_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  (void)Handles_.CloseProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid, DriverHandle(), Child);
  EFI_STATUS Status = Handles_.UninstallMultipleProtocolInterfaces(Child, (*Found)->Protocols);
  if (EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    (void)Handles_.OpenProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid, &Interface,
                                DriverHandle(), Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  Luns_.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScsiDisks::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  ScsiDisks &Self = From(This);
  if (NumberOfChildren == 0) {
    return Self.Handles_.CloseProtocol(Controller, &gEfiExtScsiPassThruProtocolGuid,
                                       Self.DriverHandle(), Controller);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    if (EFI_ERROR(Self.StopChild(Controller, ChildHandleBuffer[Index]))) {
      Result = EFI_DEVICE_ERROR;
    }
  }
  return Result;
}

}  // namespace kest::storage
