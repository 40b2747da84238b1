// Open files through the UEFI file protocol.
#include "support/uefi/FileHandle.h"

#include "support/uefi/MemoryAllocation.h"

namespace {

// The protocol's members take the GUID without const.
EFI_GUID FileInfoGuid() { return gEfiFileInfoGuid; }

// Reads one directory entry into *Buffer, which holds at least DIRECTORY_ENTRY_BUFFER_SIZE
// bytes. A name too long for it does not end the walk: the file system says how much it needs
// and keeps its position, so the buffer is replaced by one of that size and the read repeated.
[[nodiscard]] EFI_STATUS ReadDirEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer,
                                      UINTN *BufferSize) {
  // Capacity remembers the room in *Buffer, because Read overwrites *BufferSize with the bytes
  // used or needed. It starts at 602 even when an earlier call left a larger buffer, which costs
  // at most another replacement.
  UINTN Capacity = DIRECTORY_ENTRY_BUFFER_SIZE;
  for (;;) {
    *BufferSize = Capacity;
    EFI_STATUS Status = DirHandle->Read(DirHandle, BufferSize, *Buffer);
    // A needed size that is no larger than the buffer would repeat the same read forever, so that
    // status goes back to the caller. An entry of 700 bytes fails at 602, gets a 700-byte buffer
    // and is read again.
    if (Status != EFI_BUFFER_TOO_SMALL || *BufferSize <= Capacity) {
      return Status;
    }
    // The new buffer is obtained before the old one is freed, so on failure *Buffer is still valid
    // and still the caller's.
    auto *Larger = (EFI_FILE_INFO *)AllocateZeroedPool(*BufferSize);
    if (Larger == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    FreePool(*Buffer);
    *Buffer = Larger;
    Capacity = *BufferSize;
  }
}

}  // namespace

[[nodiscard]] EFI_STATUS SetFileInfo(EFI_FILE_HANDLE FileHandle, EFI_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Guid = FileInfoGuid();
  // The record's own Size field gives the length to write, so the caller must have set it to cover
  // the name as well.
  return FileHandle->SetInfo(FileHandle, &Guid, (UINTN)FileInfo->Size, FileInfo);
}

[[nodiscard]] EFI_STATUS ReadFile(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // *BufferSize goes in as the room in Buffer and comes back as the bytes read; 0 with success
  // means the end of the file.
  return FileHandle->Read(FileHandle, BufferSize, Buffer);
}

[[nodiscard]] EFI_STATUS WriteFile(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Write(FileHandle, BufferSize, Buffer);
}

[[nodiscard]] EFI_STATUS CloseFileHandle(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Close(FileHandle);
}

[[nodiscard]] EFI_STATUS DeleteFile(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The protocol closes the handle even when the file could not be deleted, so it must not be used
  // or closed again. That case is a warning status, which EFI_ERROR does not catch.
  return FileHandle->Delete(FileHandle);
}

[[nodiscard]] EFI_STATUS SetFilePosition(EFI_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->SetPosition(FileHandle, Position);
}

[[nodiscard]] EFI_STATUS GetFilePosition(EFI_FILE_HANDLE FileHandle, UINT64 *Position) {
  if (FileHandle == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->GetPosition(FileHandle, Position);
}

[[nodiscard]] EFI_STATUS FlushFile(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Flush(FileHandle);
}

EFI_FILE_INFO *GetFileInfo(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return nullptr;
  }
  EFI_GUID Guid = FileInfoGuid();
  UINTN Size = 0;
  // With no room offered, the expected answer is EFI_BUFFER_TOO_SMALL with the needed size in
  // Size. Any other status, success included, gives no size to allocate and ends in NULL.
  if (FileHandle->GetInfo(FileHandle, &Guid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *FileInfo = (EFI_FILE_INFO *)AllocateZeroedPool(Size);
  if (FileInfo == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(FileHandle->GetInfo(FileHandle, &Guid, &Size, FileInfo))) {
    FreePool(FileInfo);
    return nullptr;
  }
  return FileInfo;
}

[[nodiscard]] EFI_STATUS GetFileSize(EFI_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *FileInfo = GetFileInfo(FileHandle);
  // GetFileInfo gives no reason for its NULL, so an exhausted pool is reported as EFI_DEVICE_ERROR
  // too.
  if (FileInfo == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  *Size = FileInfo->FileSize;
  FreePool(FileInfo);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CheckDirectoryHandle(EFI_FILE_HANDLE DirHandle) {
  if (DirHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *FileInfo = GetFileInfo(DirHandle);
  // Unreadable information gets a different status from EFI_NOT_FOUND, which is left to mean a
  // file that is not a directory.
  if (FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The attribute bit is taken out before the record that holds it is freed.
  bool Directory = (FileInfo->Attribute & EFI_FILE_DIRECTORY) != 0;
  FreePool(FileInfo);
  return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS ReadFirstDirEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer) {
  if (DirHandle == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // This runs before anything is allocated, so a failure here leaves *Buffer as the caller had it.
  EFI_STATUS Status = CheckDirectoryHandle(DirHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = (EFI_FILE_INFO *)AllocateZeroedPool(DIRECTORY_ENTRY_BUFFER_SIZE);
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The handle may have been read before; position 0 restarts the directory at its first entry.
  Status = SetFilePosition(DirHandle, 0);
  UINTN BufferSize = 0;
  if (!EFI_ERROR(Status)) {
    Status = ReadDirEntry(DirHandle, Buffer, &BufferSize);
    // A directory signals its end by a successful read of zero bytes; on the first read that means
    // there are no entries.
    if (!EFI_ERROR(Status) && BufferSize != 0) {
      return EFI_SUCCESS;
    }
    if (!EFI_ERROR(Status)) {
      Status = EFI_NOT_FOUND;
    }
  }
  // ReadDirEntry may have replaced the buffer, so the free goes through *Buffer and not through a
  // pointer saved earlier.
  FreePool(*Buffer);
  *Buffer = nullptr;
  return Status;
}

[[nodiscard]] EFI_STATUS ReadNextDirEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer,
                                          BOOLEAN *NoFile) {
  // *Buffer must come from ReadFirstDirEntry or an earlier call here, as it is taken to hold at
  // least 602 bytes. After the end it is NULL, so a further call is refused.
  if (DirHandle == nullptr || Buffer == nullptr || *Buffer == nullptr || NoFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN BufferSize = 0;
  EFI_STATUS Status = ReadDirEntry(DirHandle, Buffer, &BufferSize);
  // On an error the buffer stays allocated for the caller to free. *NoFile is written only at the
  // end of the walk, so the caller sets it to FALSE beforehand.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (BufferSize == 0) {
    FreePool(*Buffer);
    *Buffer = nullptr;
    *NoFile = TRUE;
  }
  return EFI_SUCCESS;
}
