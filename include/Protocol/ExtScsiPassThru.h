// The extended SCSI pass-thru protocol (UEFI 2.10, 15.7): SCSI requests to the targets and
// LUNs of one SCSI channel.
#pragma once

#include <stddef.h>

#include "Protocol/DevicePath.h"

// Declares the interface to one SCSI channel: a caller finds a target and LUN, describes a command
// in a request packet and sends it with PassThru. The GetNext calls walk the devices, each taking
// the previous answer as its starting point. BuildDevicePath and GetTargetLun convert between an
// address and a device path node.
inline constexpr EFI_GUID gEfiExtScsiPassThruProtocolGuid = {
    0x143B7632, 0xB81B, 0x4CB7, {0xAB, 0xD3, 0xB6, 0x25, 0xA5, 0xB9, 0xBF, 0xFE}};

// Size of the array behind a Target pointer; filling it with 0xFF starts a walk from the first
// target.
inline constexpr UINTN TARGET_MAX_BYTES = 0x10;

// These are bits and combine: logical with non-blocking is 0x2 | 0x4 = 0x6.
inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL = 0x0001;
inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL = 0x0002;
inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_NONBLOCKIO = 0x0004;

// Directions are compared for equality; READ is 0, so a bit test would miss it.
inline constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_READ = 0;
inline constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_WRITE = 1;
inline constexpr UINT8 EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL = 2;

// Both good values are 0 but belong to different packet bytes: HostAdapterStatus covers the
// transport, TargetStatus the device's answer.
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK = 0x00;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_GOOD = 0x00;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION = 0x02;

struct EFI_EXT_SCSI_PASS_THRU_MODE {
  UINT32 AdapterId;
  UINT32 Attributes;
  // 0 and 1 ask for no alignment; with 4, a buffer at 0x1002 would not do.
  UINT32 IoAlign;
};

struct EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET {
  // 100-ns units; 0 waits for ever.
  UINT64 Timeout;
  VOID *InDataBuffer;
  VOID *OutDataBuffer;
  VOID *SenseData;
  VOID *Cdb;
  // The transfer lengths are in bytes and are updated to what was moved, so set them again before
  // reusing a packet.
  UINT32 InTransferLength;
  UINT32 OutTransferLength;
  UINT8 CdbLength;
  UINT8 DataDirection;
  UINT8 HostAdapterStatus;
  UINT8 TargetStatus;
  // Room in SenseData on input, bytes written on output; one byte limits it to 255.
  UINT8 SenseDataLength;
};
// Five pointer-sized fields reach 40, two lengths 48 and five single bytes 53, which tail padding
// rounds up to 56.
static_assert(offsetof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, InTransferLength) == 40 &&
              offsetof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, CdbLength) == 48 &&
              offsetof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, SenseDataLength) == 52 &&
              sizeof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET) == 56);

struct EFI_EXT_SCSI_PASS_THRU_PROTOCOL;

using EFI_EXT_SCSI_PASS_THRU_PASSTHRU =
    EFI_STATUS(EFIAPI *)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                         EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, EFI_EVENT Event);
using EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN =
    EFI_STATUS(EFIAPI *)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target, UINT64 *Lun);
using EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH =
    EFI_STATUS(EFIAPI *)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                         EFI_DEVICE_PATH_PROTOCOL **DevicePath);
using EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN =
    EFI_STATUS(EFIAPI *)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                         EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT8 **Target, UINT64 *Lun);
using EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL =
    EFI_STATUS(EFIAPI *)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This);
using EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN =
    EFI_STATUS(EFIAPI *)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun);
using EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET =
    EFI_STATUS(EFIAPI *)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target);

struct EFI_EXT_SCSI_PASS_THRU_PROTOCOL {
  EFI_EXT_SCSI_PASS_THRU_MODE *Mode;
  // With an Event and non-blocking support, the call can return before the command ends; the
  // packet and its buffers must then stay valid until the event is signalled.
  [[nodiscard]] EFI_EXT_SCSI_PASS_THRU_PASSTHRU PassThru;
  [[nodiscard]] EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN GetNextTargetLun;
  [[nodiscard]] EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH BuildDevicePath;
  [[nodiscard]] EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN GetTargetLun;
  [[nodiscard]] EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL ResetChannel;
  [[nodiscard]] EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN ResetTargetLun;
  [[nodiscard]] EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET GetNextTarget;
};
static_assert(sizeof(EFI_EXT_SCSI_PASS_THRU_PROTOCOL) == 64);
