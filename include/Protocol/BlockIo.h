// The block I/O protocol of a disk or a partition and the media it describes (UEFI 2.10, 13.9).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiBlockIoProtocolGuid = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = (2ull << 16) | 31u;

struct EFI_BLOCK_IO_MEDIA {
  // Changes whenever the media changes; a request for another id answers EFI_MEDIA_CHANGED.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  // TRUE for a partition's block I/O, FALSE for the whole device's.
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // Buffers must be aligned to this many bytes; 0 and 1 mean any address.
  UINT32 IoAlign;
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4 &&
              offsetof(EFI_BLOCK_IO_MEDIA, WriteCaching) == 8);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12 &&
              offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24 &&
              offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44);

struct EFI_BLOCK_IO_PROTOCOL;

using EFI_BLOCK_RESET = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This,
                                             BOOLEAN ExtendedVerification);
// BufferSize is a multiple of the block size; 0 reads or writes nothing and succeeds.
using EFI_BLOCK_READ = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                            EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                             EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS(EFIAPI *)(EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  [[nodiscard]] EFI_BLOCK_RESET Reset;
  [[nodiscard]] EFI_BLOCK_READ ReadBlocks;
  [[nodiscard]] EFI_BLOCK_WRITE WriteBlocks;
  [[nodiscard]] EFI_BLOCK_FLUSH FlushBlocks;
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8 &&
              offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40);
