// The block I/O 2 protocol: block I/O whose requests may complete through an event
// (UEFI 2.10, 13.10).
#pragma once

#include "Protocol/BlockIo.h"
#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiBlockIo2ProtocolGuid = {
    0xA77B2472, 0xE282, 0x4E9F, {0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1}};

// A request's completion: Event is signalled once TransactionStatus holds the outcome; a NULL
// token or Event asks for the request to complete before the call returns.
struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS TransactionStatus;
};
static_assert(sizeof(EFI_BLOCK_IO2_TOKEN) == 16 &&
              offsetof(EFI_BLOCK_IO2_TOKEN, TransactionStatus) == 8);

struct EFI_BLOCK_IO2_PROTOCOL;

using EFI_BLOCK_RESET_EX = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO2_PROTOCOL *This,
                                                BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ_EX = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId,
                                               EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                               UINTN BufferSize, VOID *Buffer);
using EFI_BLOCK_WRITE_EX = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId,
                                                EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                                UINTN BufferSize, VOID *Buffer);
using EFI_BLOCK_FLUSH_EX = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO2_PROTOCOL *This,
                                                EFI_BLOCK_IO2_TOKEN *Token);

struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA *Media;
  [[nodiscard]] EFI_BLOCK_RESET_EX Reset;
  [[nodiscard]] EFI_BLOCK_READ_EX ReadBlocksEx;
  [[nodiscard]] EFI_BLOCK_WRITE_EX WriteBlocksEx;
  [[nodiscard]] EFI_BLOCK_FLUSH_EX FlushBlocksEx;
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40);
static_assert(offsetof(EFI_BLOCK_IO2_PROTOCOL, ReadBlocksEx) == 16 &&
              offsetof(EFI_BLOCK_IO2_PROTOCOL, FlushBlocksEx) == 32);
