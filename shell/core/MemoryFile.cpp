// The in-memory file that carries a pipe's data, UCS-2 or 8-bit.
#include "shell/core/FileObjects.h"

#include "Guid/FileInfo.h"
#include "shell/core/NarrowText.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr UINT64 kGrowth = 1024;

MEMORY_FILE *From(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<MEMORY_FILE *>(This); }

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *,
                                               UINT64, UINT64) {
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileClose(EFI_FILE_PROTOCOL *This) {
  MEMORY_FILE *File = From(This);
  if (File->Buffer != nullptr) {
    FreePool(File->Buffer);
  }
  FreePool(File);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileNothing(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                               VOID *Buffer) {
  MEMORY_FILE *File = From(This);
  UINT64 Left = File->Position < File->FileSize ? File->FileSize - File->Position : 0;
  if (*BufferSize > Left) {
    *BufferSize = Left;
  }
  CopyMem(Buffer, static_cast<UINT8 *>(File->Buffer) + File->Position, *BufferSize);
  File->Position += *BufferSize;
  return EFI_SUCCESS;
}

// Makes room for Needed bytes at the position: the buffer grows by Growth beyond what it has,
// and at least doubles, so a pipe's many small writes cost time in proportion to their bytes
// rather than to their square. Only the new room is left as it is, not zeroed: no byte past the
// file's size is ever read, and a pipe's buffer grows to the size of the whole stream.
[[nodiscard]] EFI_STATUS Reserve(MEMORY_FILE *File, UINT64 Needed, UINT64 Growth) {
  if (File->Position + Needed <= File->BufferSize) {
    return EFI_SUCCESS;
  }
  UINT64 NewSize = File->BufferSize + (Growth > File->BufferSize ? Growth : File->BufferSize);
  VOID *Grown = AllocatePool(NewSize);
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (File->Buffer != nullptr) {
    CopyMem(Grown, File->Buffer, File->BufferSize);
    FreePool(File->Buffer);
  }
  File->Buffer = Grown;
  File->BufferSize = NewSize;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                                VOID *Buffer) {
  MEMORY_FILE *File = From(This);
  UINTN Count = *BufferSize;
  if (File->Unicode) {
    EFI_STATUS Status = Reserve(File, Count, Count + kGrowth);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CopyMem(static_cast<UINT8 *>(File->Buffer) + File->Position, Buffer, Count);
    File->Position += Count;
    File->FileSize = File->Position;
    return EFI_SUCCESS;
  }

  UINTN Length = 0;
  CHAR8 *Narrow = NarrowTextCreate(static_cast<const CHAR16 *>(Buffer), Count, &Length);
  if (Narrow == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Reserve(File, Length + 1, Length + 1 + kGrowth);
  if (!EFI_ERROR(Status)) {
    CopyMem(static_cast<UINT8 *>(File->Buffer) + File->Position, Narrow, Length + 1);
    // One byte for each character narrowed, so the next write overwrites the NUL; a count
    // beyond the text's NUL never moves past the bytes written.
    File->Position += Length;
    File->FileSize = File->Position;
  }
  FreePool(Narrow);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  *Position = From(This)->Position;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  MEMORY_FILE *File = From(This);
  if (Position > File->FileSize) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileGetInfo(EFI_FILE_PROTOCOL *This,
                                                  EFI_GUID *InformationType, UINTN *BufferSize,
                                                  VOID *Buffer) {
  return ShellFileObjectInfo(InformationType, BufferSize, Buffer, From(This)->FileSize);
}

[[nodiscard]] EFI_STATUS EFIAPI MemoryFileSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_FILE_PROTOCOL *MemoryFileCreate(BOOLEAN Unicode) {
  auto *File = static_cast<MEMORY_FILE *>(AllocateZeroedPool(sizeof(MEMORY_FILE)));
  if (File == nullptr) {
    return nullptr;
  }
  File->File = {EFI_FILE_PROTOCOL_REVISION, MemoryFileOpen,        MemoryFileClose,
                MemoryFileNothing,          MemoryFileRead,        MemoryFileWrite,
                MemoryFileGetPosition,      MemoryFileSetPosition, MemoryFileGetInfo,
                MemoryFileSetInfo,          MemoryFileNothing};
  File->Unicode = Unicode;
  if (Unicode) {
    static constexpr CHAR16 kMark = 0xFEFF;
    File->Buffer = AllocatePoolCopy(sizeof(kMark), &kMark);
    if (File->Buffer == nullptr) {
      FreePool(File);
      return nullptr;
    }
    File->BufferSize = sizeof(kMark);
    File->Position = sizeof(kMark);
  }
  return reinterpret_cast<EFI_FILE_PROTOCOL *>(File);
}

[[nodiscard]] EFI_STATUS ShellFileObjectInfo(const EFI_GUID *InformationType, UINTN *BufferSize,
                                             VOID *Buffer, UINT64 FileSize) {
  constexpr UINTN kInfoSize = 88;
  if (!CompareGuid(InformationType, &gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  if (*BufferSize < kInfoSize) {
    *BufferSize = kInfoSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Buffer, kInfoSize);
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  Info->Size = kInfoSize;
  Info->FileSize = FileSize;
  Info->PhysicalSize = FileSize;
  return EFI_SUCCESS;
}
