// The NVM Express pass-through protocol of an NVMe controller: admin and I/O commands sent as
// they are (UEFI 2.10, 13.19).
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/BaseType.h"

// Describes how a caller hands a raw command to an NVMe controller and gets the raw completion
// back. The packet ties together the command, the completion and the data buffer, and PassThru
// submits it to the queue it names. With a null Event the call blocks until the command ends;
// otherwise the packet and its buffers must outlive the call.
inline constexpr EFI_GUID gEfiNvmExpressPassThruProtocolGuid = {
    0x52C78312, 0x8EDC, 0x4233, {0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5}};

struct EFI_NVM_EXPRESS_PASS_THRU_MODE {
  UINT32 Attributes;
  // Required alignment of the transfer buffer in bytes; 0 and 1 both mean no restriction.
  UINT32 IoAlign;
  UINT32 NvmeVersion;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_MODE) == 12);

// Which of the command dwords below carry a value.
inline constexpr UINT32 CDW10_VALID = 0x04;

inline constexpr UINT8 NVME_ADMIN_QUEUE = 0;
inline constexpr UINT8 NVME_ADMIN_IDENTIFY_CMD = 0x06;

struct EFI_NVM_EXPRESS_COMMAND {
  UINT32 Cdw0;  // opcode in bits 0-7, fused operation in 8-9
  // Flags takes validity bits such as CDW10_VALID; a dword whose bit is clear is not passed on.
  // Three bytes of padding follow, which puts Nsid at 8.
  UINT8 Flags;
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMMAND) == 44 &&
              offsetof(EFI_NVM_EXPRESS_COMMAND, Nsid) == 8);

struct EFI_NVM_EXPRESS_COMPLETION {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  // The NVMe status field sits in the upper half, above the phase bit.
  UINT32 DW3;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMPLETION) == 16);

struct EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET {
  // One second is 10,000,000; 0 means no time limit.
  UINT64 CommandTimeout;  // 100 ns units
  VOID *TransferBuffer;
  UINT32 TransferLength;
  VOID *MetadataBuffer;
  UINT32 MetadataLength;
  UINT8 QueueType;
  EFI_NVM_EXPRESS_COMMAND *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION *NvmeCompletion;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56);
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, QueueType) == 36 &&
              offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCmd) == 40);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL;

using EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU =
    EFI_STATUS(EFIAPI *)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                         EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE *Mode;
  [[nodiscard]] EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU PassThru;
  // Untyped placeholders for the remaining slots keep the table at its full 40 bytes.
  VOID *GetNextNamespace;
  VOID *BuildDevicePath;
  VOID *GetNamespace;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL) == 40);
