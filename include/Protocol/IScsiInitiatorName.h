// The iSCSI initiator name protocol (UEFI 2.10, 16.2): the system's iSCSI initiator name.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiIScsiInitiatorNameProtocolGuid = {
    0x59324945, 0xEC44, 0x4C0D, {0xB1, 0xCD, 0x9D, 0xB1, 0x39, 0xDF, 0x07, 0x0C}};

struct EFI_ISCSI_INITIATOR_NAME_PROTOCOL;

// *BufferSize: the buffer's size in, the name's size with its NUL out.
using EFI_ISCSI_INITIATOR_NAME_GET = EFI_STATUS(EFIAPI *)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL *This,
                                                          UINTN *BufferSize, VOID *Buffer);
using EFI_ISCSI_INITIATOR_NAME_SET = EFI_STATUS(EFIAPI *)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL *This,
                                                          UINTN *BufferSize, VOID *Buffer);

struct EFI_ISCSI_INITIATOR_NAME_PROTOCOL {
  [[nodiscard]] EFI_ISCSI_INITIATOR_NAME_GET Get;
  [[nodiscard]] EFI_ISCSI_INITIATOR_NAME_SET Set;
};
static_assert(sizeof(EFI_ISCSI_INITIATOR_NAME_PROTOCOL) == 16);
