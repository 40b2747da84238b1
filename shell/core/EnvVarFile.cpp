// The variable file: reads and writes a shell environment variable as UCS-2 text.
#include "shell/core/FileObjects.h"

#include "shell/core/Environment.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Presents one shell environment variable as an open file, so that redirected output and file
// readers can use it. EnvVarFileCreate picks the write function by the variable's volatility and
// fills the protocol table; the other functions get their state back from the protocol pointer.
// Reads see a byte-order mark followed by the value and move Position, while writes append to the
// variable and leave Position alone. Writes go to UEFI storage and to the cached variable list
// together. EnvVarFileClose trims the last line end and frees the object, so it must be the last
// call.
constexpr CHAR16 kMark = 0xFEFF;

EFI_GUID gEnvGuid = gShellVariableGuid;

// The cast holds only while the protocol is the first member of ENV_VAR_FILE, so that both share
// one address.
ENV_VAR_FILE *From(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<ENV_VAR_FILE *>(This); }

// A variable has no children, so opening a name relative to it finds nothing.
[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *,
                                               UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileFlush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}

// The value's size in bytes; a missing variable is empty.
[[nodiscard]] EFI_STATUS ValueSize(CHAR16 *Name, UINTN *Size) {
  *Size = 0;
  // With a size of 0 and no buffer, EFI_BUFFER_TOO_SMALL is the normal answer for a variable that
  // exists, and Size then holds its length.
  EFI_STATUS Status = gRT->GetVariable(Name, &gEnvGuid, nullptr, Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  return Status == EFI_BUFFER_TOO_SMALL || !EFI_ERROR(Status) ? EFI_SUCCESS : Status;
}

// The size of the text the file reads: the mark and the value. A missing variable has no text
// to read, not an empty one: a reader is refused.
[[nodiscard]] EFI_STATUS TextSize(CHAR16 *Name, UINT64 *Total) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gEnvGuid, nullptr, &Size, nullptr);
  // EFI_BUFFER_TOO_SMALL means the size was delivered. A value of 4 bytes gives a Total of 6 with
  // the mark.
  if (Status != EFI_BUFFER_TOO_SMALL && EFI_ERROR(Status)) {
    return Status;
  }
  *Total = sizeof(kMark) + Size;
  return EFI_SUCCESS;
}

// The file reads the mark and then the value, and keeps its place in that text, so a reader
// reaches an end instead of getting the value again and again.
[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                               VOID *Buffer) {
  // The request is rounded down to whole characters: 7 bytes become 6, and 1 becomes 0, which is
  // answered with the size still to be read.
  ENV_VAR_FILE *File = From(This);
  *BufferSize &= ~static_cast<UINTN>(1);
  UINT64 Total = 0;
  EFI_STATUS Status = TextSize(File->Name, &Total);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // This test comes before the one for an empty buffer, so a reader at the end gets success with 0
  // bytes and not EFI_BUFFER_TOO_SMALL.
  if (File->Position >= Total) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  if (*BufferSize == 0) {
    *BufferSize = Total - File->Position;
    return EFI_BUFFER_TOO_SMALL;
  }
  // GetVariable can't start in the middle of a value, so each read builds the whole text and
  // copies a part of it. For the value "ab", Total is 6: a first read of 4 bytes gives the mark
  // and 'a', the second gives the 2 bytes of 'b', the third gives 0.
  auto *Text = static_cast<UINT8 *>(AllocateZeroedPool(Total));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Text, &kMark, sizeof(kMark));
  UINTN Size = Total - sizeof(kMark);
  if (Size != 0) {
    Status = gRT->GetVariable(File->Name, &gEnvGuid, nullptr, &Size, Text + sizeof(kMark));
  }
  if (!EFI_ERROR(Status)) {
    UINT64 Left = Total - File->Position;
    if (*BufferSize > Left) {
      *BufferSize = Left;
    }
    CopyMem(Buffer, Text + File->Position, *BufferSize);
    File->Position += *BufferSize;
  }
  FreePool(Text);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = From(This)->Position;
  return EFI_SUCCESS;
}

// All bits set goes to the end, as for any file.
[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  ENV_VAR_FILE *File = From(This);
  UINT64 Total = 0;
  EFI_STATUS Status = TextSize(File->Name, &Total);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Position == ~0ULL) {
    Position = Total;
  }
  // Position may equal Total, where the next read reports the end, but may not pass it.
  if (Position > Total) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileGetInfo(EFI_FILE_PROTOCOL *This,
                                                  EFI_GUID *InformationType, UINTN *BufferSize,
                                                  VOID *Buffer) {
  UINT64 Total = 0;
  EFI_STATUS Status = TextSize(From(This)->Name, &Total);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The size reported includes the mark, so a buffer made from it holds all that EnvVarFileRead
  // delivers.
  return ShellFileObjectInfo(InformationType, BufferSize, Buffer, Total);
}

[[nodiscard]] EFI_STATUS AppendToVariable(ENV_VAR_FILE *File, const UINTN *BufferSize,
                                          const VOID *Buffer, UINT32 Attributes) {
  UINTN OldSize = 0;
  EFI_STATUS Status = ValueSize(File->Name, &OldSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Storage holds the value without a NUL, the cache holds it with one. Appending 4 bytes to a
  // value of 4 gives a NewSize of 8: 10 bytes are allocated and cached, 8 are stored.
  UINTN NewSize = OldSize + *BufferSize;
  auto *Value = static_cast<UINT8 *>(AllocateZeroedPool(NewSize + sizeof(CHAR16)));
  if (Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (OldSize != 0) {
    Status = gRT->GetVariable(File->Name, &gEnvGuid, nullptr, &OldSize, Value);
  }
  if (!EFI_ERROR(Status)) {
    CopyMem(Value + OldSize, Buffer, *BufferSize);
    // The cache is set first. If storage then refuses the value, the entry is removed, and the
    // next EfiShellGetEnv misses the cache and fetches what storage still holds.
    Status = EnvVarListSet(File->Name, reinterpret_cast<CHAR16 *>(Value), NewSize + sizeof(CHAR16),
                           Attributes);
  }
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(File->Name, &gEnvGuid, Attributes, NewSize, Value);
    if (EFI_ERROR(Status)) {
      (VOID) EnvVarListRemove(File->Name);
    }
  }
  FreePool(Value);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileWriteVolatile(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                                        VOID *Buffer) {
  return AppendToVariable(From(This), BufferSize, Buffer, ENV_VOLATILE_ATTRIBUTES);
}

[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileWriteNonVolatile(EFI_FILE_PROTOCOL *This,
                                                           UINTN *BufferSize, VOID *Buffer) {
  return AppendToVariable(From(This), BufferSize, Buffer, ENV_NON_VOLATILE_ATTRIBUTES);
}

// Cuts a final CR LF, which a redirected command's last line leaves behind.
[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileClose(EFI_FILE_PROTOCOL *This) {
  ENV_VAR_FILE *File = From(This);
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = EnvVarIsVolatile(File->Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The value is rewritten with the volatility it already has, since UEFI refuses to overwrite a
  // variable with different attributes.
  UINT32 Attributes = Volatile ? ENV_VOLATILE_ATTRIBUTES : ENV_NON_VOLATILE_ATTRIBUTES;
  UINTN Size = 0;
  Status = gRT->GetVariable(File->Name, &gEnvGuid, nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    auto *Value = static_cast<CHAR16 *>(AllocateZeroedPool(Size + sizeof(CHAR16)));
    Status = Value == nullptr ? EFI_OUT_OF_RESOURCES
                              : gRT->GetVariable(File->Name, &gEnvGuid, nullptr, &Size, Value);
    if (!EFI_ERROR(Status)) {
      UINTN Length = Size / sizeof(CHAR16);
      // The length test keeps the index from running below 0. "hi" with CR LF has Length 4 and is
      // cut to 2, so 4 bytes are stored and 6 are cached. Only one line end is cut.
      if (Length >= 2 && Value[Length - 2] == u'\r' && Value[Length - 1] == u'\n') {
        Length -= 2;
        Value[Length] = u'\0';
      }
      if (Length == 0) {
        // Nothing but the line end: writing no bytes would delete the variable behind the
        // cache's back, so it is deleted in both.
        Status = gRT->SetVariable(File->Name, &gEnvGuid, 0, 0, nullptr);
        (VOID) EnvVarListRemove(File->Name);
      } else {
        Status =
            gRT->SetVariable(File->Name, &gEnvGuid, Attributes, Length * sizeof(CHAR16), Value);
        if (!EFI_ERROR(Status)) {
          Status = EnvVarListSet(File->Name, Value, (Length + 1) * sizeof(CHAR16), Attributes);
        }
      }
    }
    if (Value != nullptr) {
      FreePool(Value);
    }
  }
  // The name lives in the same allocation, so neither it nor the handle may be used after this.
  FreePool(File);
  return Status;
}

// The variable goes first, while File->Name is still valid. EnvVarFileClose then finds nothing to
// trim and only frees the object; its status is dropped because the missing variable makes it
// EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS EFIAPI EnvVarFileDelete(EFI_FILE_PROTOCOL *This) {
  ENV_VAR_FILE *File = From(This);
  EFI_STATUS Status = gRT->SetVariable(File->Name, &gEnvGuid, 0, 0, nullptr);
  if (!EFI_ERROR(Status)) {
    (VOID) EnvVarListRemove(File->Name);
  }
  (VOID) EnvVarFileClose(This);
  // The handle is closed even when the deletion fails, which the file protocol reports as a
  // warning and not as an error.
  return EFI_ERROR(Status) ? EFI_WARN_DELETE_FAILURE : EFI_SUCCESS;
}

}  // namespace

EFI_FILE_PROTOCOL *EnvVarFileCreate(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  // A variable that doesn't exist yet counts as volatile, so output redirected to a new name
  // creates a volatile variable.
  BOOLEAN Volatile = TRUE;
  if (EFI_ERROR(EnvVarIsVolatile(Name, &Volatile))) {
    return nullptr;
  }
  // One block holds the object and its name, so a single FreePool releases both. Zeroing it starts
  // Position at 0.
  auto *File =
      static_cast<ENV_VAR_FILE *>(AllocateZeroedPool(sizeof(ENV_VAR_FILE) + StrSize(Name)));
  if (File == nullptr) {
    return nullptr;
  }
  // The order must follow the fields of EFI_FILE_PROTOCOL. Close and Delete have the same
  // signature, so the compiler would not notice them swapped.
  File->File = {EFI_FILE_PROTOCOL_REVISION,
                EnvVarFileOpen,
                EnvVarFileClose,
                EnvVarFileDelete,
                EnvVarFileRead,
                Volatile ? EnvVarFileWriteVolatile : EnvVarFileWriteNonVolatile,
                EnvVarFileGetPosition,
                EnvVarFileSetPosition,
                EnvVarFileGetInfo,
                EnvVarFileSetInfo,
                EnvVarFileFlush};
  CopyMem(File->Name, Name, StrSize(Name));
  return reinterpret_cast<EFI_FILE_PROTOCOL *>(File);
}
