// Block I/O and block I/O 2 of a RAM disk: plain copies to and from its memory.
#include "drivers/ram-disk/RamDisk.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// CR steps back from the embedded BlockIo member to the record around it, so This must point into
// a live record whose Signature is set; a copy of the protocol structure held elsewhere would not
// work.
RAM_DISK_RECORD *FromBlockIo(EFI_BLOCK_IO_PROTOCOL *This) {
  return CR(This, RAM_DISK_RECORD, BlockIo, RAM_DISK_RECORD_SIGNATURE);
}
RAM_DISK_RECORD *FromBlockIo2(EFI_BLOCK_IO2_PROTOCOL *This) {
  return CR(This, RAM_DISK_RECORD, BlockIo2, RAM_DISK_RECORD_SIGNATURE);
}

// Lets reads and writes share one set of checks; only the write protection test and the copy's
// direction differ.
enum class Direction { Read, Write };

// The checks both directions share, in their order; the copy when they pass.
[[nodiscard]] EFI_STATUS Transfer(RAM_DISK_RECORD *Record, Direction Way, UINT32 MediaId,
                                  EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  const EFI_BLOCK_IO_MEDIA &Media = Record->Media;
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Way == Direction::Write && Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Leaves before the range check, where a block count of 0 minus 1 would wrap. An empty request
  // therefore succeeds whatever its Lba.
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Lba is at most LastBlock here, so the subtraction cannot wrap.
  if (Lba > Media.LastBlock || BufferSize / Media.BlockSize - 1 > Media.LastBlock - Lba) {
    // On a 4096-byte disk with 512-byte blocks LastBlock is 7. For 1024 bytes at Lba 6 the test is
    // 1 > 1, so the request passes; at Lba 7 it is 1 > 0, so it is refused.
    return EFI_INVALID_PARAMETER;
  }
  // The range check has to come first: it keeps this offset inside the disk. Lba 6 with 512-byte
  // blocks starts 3072 bytes after BaseAddress.
  auto *Disk = (UINT8 *)(UINTN)(Record->BaseAddress + Lba * Media.BlockSize);
  if (Way == Direction::Read) {
    CopyMem(Buffer, Disk, BufferSize);
  } else {
    CopyMem(Disk, Buffer, BufferSize);
  }
  return EFI_SUCCESS;
}

// The status is set before the event is signalled, because a notification may read the token at
// once. Without a token or event, the caller has only the return value.
VOID Complete(EFI_BLOCK_IO2_TOKEN *Token) {
  if (Token != nullptr && Token->Event != nullptr) {
    Token->TransactionStatus = EFI_SUCCESS;
    (void)gBS->SignalEvent(Token->Event);
  }
}

[[nodiscard]] EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

[[nodiscard]] EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, VOID *Buffer) {
  return Transfer(FromBlockIo(This), Direction::Read, MediaId, Lba, BufferSize, Buffer);
}

[[nodiscard]] EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                            EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  return Transfer(FromBlockIo(This), Direction::Write, MediaId, Lba, BufferSize, Buffer);
}

// Nothing to flush: a write is already in the disk's memory when WriteBlocks returns.
[[nodiscard]] EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

[[nodiscard]] EFI_STATUS EFIAPI ResetEx(EFI_BLOCK_IO2_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// Synchronous: the token, when it has an event, completes before the call returns; a failed
// request leaves the token alone.
[[nodiscard]] EFI_STATUS TransferEx(EFI_BLOCK_IO2_PROTOCOL *This, Direction Way, UINT32 MediaId,
                                    EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize,
                                    VOID *Buffer) {
  EFI_STATUS Status = Transfer(FromBlockIo2(This), Way, MediaId, Lba, BufferSize, Buffer);
  // After a failure the event is not signalled, so a caller must look at the returned status
  // before waiting on it.
  if (!EFI_ERROR(Status)) {
    Complete(Token);
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId,
                                             EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                             UINTN BufferSize, VOID *Buffer) {
  return TransferEx(This, Direction::Read, MediaId, Lba, Token, BufferSize, Buffer);
}

[[nodiscard]] EFI_STATUS EFIAPI WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId,
                                              EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                              UINTN BufferSize, VOID *Buffer) {
  return TransferEx(This, Direction::Write, MediaId, Lba, Token, BufferSize, Buffer);
}

// Unlike FlushBlocks, it refuses read-only media, and then leaves the token unsignalled. Otherwise
// it completes at once, since TransferEx leaves no copy pending.
[[nodiscard]] EFI_STATUS EFIAPI FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This,
                                              EFI_BLOCK_IO2_TOKEN *Token) {
  if (FromBlockIo2(This)->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  Complete(Token);
  return EFI_SUCCESS;
}

// Must be a power of two, so that the halving in RamDiskInitBlockIo passes through each smaller
// power and ends at 1 at the latest.
constexpr UINT32 kLargestBlockSize = 512;

}  // namespace

// Needs Record->Size set beforehand. Both protocols point at the record's own Media, so the record
// must not move or be copied to another address afterwards.
VOID RamDiskInitBlockIo(RAM_DISK_RECORD *Record) {
  Record->BlockIo = {
      EFI_BLOCK_IO_PROTOCOL_REVISION, &Record->Media, Reset, ReadBlocks, WriteBlocks, FlushBlocks};
  Record->BlockIo2 = {&Record->Media, ResetEx, ReadBlocksEx, WriteBlocksEx, FlushBlocksEx};
  EFI_BLOCK_IO_MEDIA &Media = Record->Media;
  // Clearing leaves MediaId 0 and ReadOnly FALSE, the values Transfer compares against.
  Media = {};
  Media.MediaPresent = TRUE;
  // The largest power of two up to 512 that divides the size; 1 divides every size.
  Media.BlockSize = kLargestBlockSize;
  // A size of 4096 keeps 512. A size of 1000 leaves a remainder for each step down to 16 and
  // settles on 8, which gives 125 blocks and a LastBlock of 124.
  while (Record->Size % Media.BlockSize != 0) {
    Media.BlockSize /= 2;
  }
  ASSERT(Media.BlockSize != 0);
  // LastBlock is an index, not a count. Size must be non-zero, or the subtraction wraps to the
  // largest value.
  Media.LastBlock = Record->Size / Media.BlockSize - 1;
}
