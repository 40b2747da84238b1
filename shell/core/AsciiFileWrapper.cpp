// The wrapper that makes an 8-bit file read and write as UCS-2 text.
#include "shell/core/FileObjects.h"

#include "shell/core/NarrowText.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Presents an 8-bit file through the file protocol as UCS-2 text. AsciiFileWrap builds a wrapper
// around an open file and fills its function table; each call then recovers the wrapper from This
// and works on the inner file. Reads widen bytes and put a mark before the first character, writes
// narrow the text first, and the other calls pass straight through. Read and SetPosition share the
// MarkPending flag, which decides whether the mark is still owed. Close and Delete end the
// wrapper's life.
constexpr CHAR16 kMark = 0xFEFF;

// The cast works only while the protocol table sits at the very start of the wrapper, because
// AsciiFileWrap hands out the wrapper's own address.
ASCII_FILE_WRAPPER *From(EFI_FILE_PROTOCOL *This) {
  return reinterpret_cast<ASCII_FILE_WRAPPER *>(This);
}
EFI_FILE_PROTOCOL *Inner(EFI_FILE_PROTOCOL *This) { return From(This)->Inner; }

// The new handle comes from the inner file and is not wrapped here.
[[nodiscard]] EFI_STATUS EFIAPI AsciiFileOpen(EFI_FILE_PROTOCOL *This,
                                              EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                              UINT64 OpenMode, UINT64 Attributes) {
  return Inner(This)->Open(Inner(This), NewHandle, FileName, OpenMode, Attributes);
}

[[nodiscard]] EFI_STATUS EFIAPI AsciiFileClose(EFI_FILE_PROTOCOL *This) {
  // The inner pointer is fetched before the wrapper holding it is freed. The wrapper is gone
  // whatever status the inner close returns.
  EFI_FILE_PROTOCOL *File = Inner(This);
  FreePool(From(This));
  return File->Close(File);
}

[[nodiscard]] EFI_STATUS EFIAPI AsciiFileDelete(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *File = Inner(This);
  FreePool(From(This));
  return File->Delete(File);
}

// Bytes are widened one to one up to the first NUL. The mark comes first, once, at the start
// of the inner file; the count reports two bytes for it and two for each byte taken.
[[nodiscard]] EFI_STATUS EFIAPI AsciiFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                              VOID *Buffer) {
  ASCII_FILE_WRAPPER *Wrapper = From(This);
  *BufferSize &= ~static_cast<UINTN>(1);
  if (*BufferSize == 0) {
    // Passed on, so that asking with no room tells what the inner file holds.
    return Wrapper->Inner->Read(Wrapper->Inner, BufferSize, Buffer);
  }
  UINT64 Position = 0;
  EFI_STATUS Status = Wrapper->Inner->GetPosition(Wrapper->Inner, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Out = static_cast<CHAR16 *>(Buffer);
  // With 11 bytes of room, rounded down to 10, there is space for 5 characters. At the start the
  // mark takes one and up to 4 bytes are read; if the file holds just "ab", 3 characters are given
  // and the reported size is 6.
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  UINTN Given = 0;
  // Position alone is not enough: a 2-byte read returns only the mark and leaves the inner file at
  // 0, so without the flag the next read would give the mark again.
  if (Position == 0 && Wrapper->MarkPending) {
    Out[Given++] = kMark;
    Characters--;
  }
  Wrapper->MarkPending = FALSE;
  UINTN Taken = Characters;
  if (Taken != 0) {
    auto *Bytes = static_cast<UINT8 *>(AllocateZeroedPool(Taken + 1));
    if (Bytes == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = Wrapper->Inner->Read(Wrapper->Inner, &Taken, Bytes);
    if (!EFI_ERROR(Status)) {
      UINTN Index = 0;
      while (Index < Taken && Bytes[Index] != 0) {
        Out[Given + Index] = Bytes[Index];
        Index++;
      }
      Given += Index;
    }
    FreePool(Bytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  *BufferSize = Given * sizeof(CHAR16);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI AsciiFileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                               VOID *Buffer) {
  UINTN Length = 0;
  // Length is the narrowed byte count that the inner write takes and may update; the caller's
  // *BufferSize keeps its UCS-2 size.
  CHAR8 *Narrow = NarrowTextCreate(static_cast<const CHAR16 *>(Buffer), *BufferSize, &Length);
  if (Narrow == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Inner(This)->Write(Inner(This), &Length, Narrow);
  FreePool(Narrow);
  return Status;
}

// Positions count inner bytes, not the UCS-2 bytes a read reports: after a first read of the mark
// and 4 characters, reported as 10 bytes, the position is 4.
[[nodiscard]] EFI_STATUS EFIAPI AsciiFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  return Inner(This)->GetPosition(Inner(This), Position);
}

// Passed to the inner file; going back to the start gives the mark again.
[[nodiscard]] EFI_STATUS EFIAPI AsciiFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  EFI_STATUS Status = Inner(This)->SetPosition(Inner(This), Position);
  if (!EFI_ERROR(Status) && Position == 0) {
    From(This)->MarkPending = TRUE;
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI AsciiFileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                                 UINTN *BufferSize, VOID *Buffer) {
  return Inner(This)->GetInfo(Inner(This), InformationType, BufferSize, Buffer);
}

[[nodiscard]] EFI_STATUS EFIAPI AsciiFileSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                                 UINTN BufferSize, VOID *Buffer) {
  return Inner(This)->SetInfo(Inner(This), InformationType, BufferSize, Buffer);
}

[[nodiscard]] EFI_STATUS EFIAPI AsciiFileFlush(EFI_FILE_PROTOCOL *This) {
  return Inner(This)->Flush(Inner(This));
}

}  // namespace

// On NULL the caller still holds Inner untouched. On success, closing or deleting the result also
// closes or deletes Inner.
EFI_FILE_PROTOCOL *AsciiFileWrap(EFI_FILE_PROTOCOL *Inner) {
  auto *Wrapper = static_cast<ASCII_FILE_WRAPPER *>(AllocateZeroedPool(sizeof(ASCII_FILE_WRAPPER)));
  if (Wrapper == nullptr) {
    return nullptr;
  }
  Wrapper->File = {EFI_FILE_PROTOCOL_REVISION,
                   AsciiFileOpen,
                   AsciiFileClose,
                   AsciiFileDelete,
                   AsciiFileRead,
                   AsciiFileWrite,
                   AsciiFileGetPosition,
                   AsciiFileSetPosition,
                   AsciiFileGetInfo,
                   AsciiFileSetInfo,
                   AsciiFileFlush};
  Wrapper->Unicode = FALSE;
  Wrapper->Inner = Inner;
  Wrapper->MarkPending = TRUE;
  return reinterpret_cast<EFI_FILE_PROTOCOL *>(Wrapper);
}
