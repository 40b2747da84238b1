// Loading a file into the buffer: ASCII bytes or UCS-2 after the FF FE mark, split into lines at
// LF, CR, CR LF and LF CR, each line keeping the end it had.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/lib/ShellLib.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"

namespace {

constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

[[nodiscard]] EFI_STATUS Fail(const CHAR16 *Message, EFI_STATUS Status) {
  (VOID) StatusBarSetText(Message);
  return Status;
}

// The buffer takes Name over when it is not its name already.
[[nodiscard]] EFI_STATUS TakeName(const CHAR16 *Name) {
  if (FileBuffer.FileName != nullptr && StrCompare(Name, FileBuffer.FileName) == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = FileBufferSetName(Name);
  return Status == EFI_INVALID_PARAMETER ? EFI_SUCCESS : Status;
}

// The directory part of Name (before its last '\') when it names a directory that is not there
// yet, in new pool memory; else NULL.
CHAR16 *MissingParent(const CHAR16 *Name) {
  const CHAR16 *Last = nullptr;
  for (const CHAR16 *Char = Name; *Char != u'\0'; Char++) {
    if (*Char == u'\\') {
      Last = Char;
    }
  }
  if (Last == nullptr || Last == Name || Last[-1] == u':') {
    return nullptr;
  }
  UINTN Length = (UINTN)(Last - Name);
  auto *Parent = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  if (Parent == nullptr) {
    return nullptr;
  }
  CopyMem(Parent, Name, Length * sizeof(CHAR16));
  // Opened by its name, not looked up as a pattern: "x[1]" is a name here.
  SHELL_FILE_HANDLE Directory = nullptr;
  EFI_STATUS Status = ShellFileOpenByName(Parent, &Directory, EFI_FILE_MODE_READ, 0);
  if (Status != EFI_NOT_FOUND) {
    if (!EFI_ERROR(Status)) {
      (VOID) ShellFileClose(&Directory);
    }
    FreePool(Parent);
    return nullptr;
  }
  return Parent;
}

// The probe's create also made the file's directory: it goes with the file, as nothing was
// stored yet.
VOID RemoveMadeDirectory(const CHAR16 *Parent) {
  SHELL_FILE_HANDLE Directory = nullptr;
  if (Parent != nullptr && !EFI_ERROR(ShellFileOpenByName(
                               Parent, &Directory, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    (VOID) ShellFileDelete(&Directory);
  }
}

// The message and status of a failed create of the probe.
[[nodiscard]] EFI_STATUS CreateFailure(EFI_STATUS Status) {
  switch (Status) {
    case EFI_WRITE_PROTECTED:
    case EFI_ACCESS_DENIED:
    case EFI_NO_MEDIA:
    case EFI_MEDIA_CHANGED:
      return Fail(u"Access Denied", Status);
    case EFI_VOLUME_CORRUPTED:
    case EFI_VOLUME_FULL:
    case EFI_DEVICE_ERROR:
      return Fail(u"Disk Error", Status);
    default:
      return Fail(u"Invalid File Name or Current-working-directory", Status);
  }
}

// A file that is not there yet: made and deleted again to prove that it can be written.
[[nodiscard]] EFI_STATUS ProveWritable(const CHAR16 *Name) {
  CHAR16 *Parent = MissingParent(Name);
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellFileOpenByName(Name, &Handle, kReadWriteCreate, 0);
  if (EFI_ERROR(Status)) {
    Status = CreateFailure(Status);
  } else {
    Status = ShellFileDelete(&Handle);
    if (Status == EFI_WARN_DELETE_FAILURE) {
      Status = EFI_ACCESS_DENIED;
    }
    if (EFI_ERROR(Status)) {
      (VOID) StatusBarSetText(u"Access Denied");
    }
  }
  RemoveMadeDirectory(Parent);
  Debug1FreePool(Parent);
  return Status;
}

// The kind of line end at Text[Index] (a CR or LF) and how many characters it takes.
TEXT_LINE_END LineEndAt(const CHAR16 *Text, UINTN Index, UINTN Count, UINTN *Width) {
  BOOLEAN Pair = Index + 1 < Count && (Text[Index + 1] == u'\r' || Text[Index + 1] == u'\n') &&
                 Text[Index + 1] != Text[Index];
  *Width = Pair ? 2 : 1;
  if (Text[Index] == u'\r') {
    return Pair ? LineEndCrLf : LineEndCr;
  }
  return Pair ? LineEndLfCr : LineEndLf;
}

[[nodiscard]] EFI_STATUS AppendLine(const CHAR16 *Text, UINTN Length, TEXT_LINE_END End) {
  TEXT_LINE *Line = FileBufferNewLine();
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Length > 0) {
    auto *Copy = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
    FreePool(Line->Text);
    Line->Text = Copy;
  }
  Line->Length = Length;
  Line->Capacity = Length;
  Line->LineEnd = End;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SplitLines(const CHAR16 *Text, UINTN Count) {
  UINTN Start = 0;
  BOOLEAN EndedOnLineEnd = FALSE;
  for (UINTN Index = 0; Index < Count;) {
    if (Text[Index] != u'\r' && Text[Index] != u'\n') {
      Index++;
      continue;
    }
    UINTN Width = 0;
    TEXT_LINE_END End = LineEndAt(Text, Index, Count, &Width);
    EFI_STATUS Status = AppendLine(Text + Start, Index - Start, End);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Index += Width;
    Start = Index;
    EndedOnLineEnd = Index == Count;
  }
  // A tail without a line end is the last line; a file ending in a line end shows an empty one.
  if (Start < Count || EndedOnLineEnd) {
    return AppendLine(Text + Start, Count - Start, LineEndNone);
  }
  return EFI_SUCCESS;
}

// Reads the whole file: its bytes in new pool memory.
[[nodiscard]] EFI_STATUS ReadWhole(SHELL_FILE_HANDLE Handle, UINT64 Size, UINT8 **Bytes) {
  *Bytes = (UINT8 *)AllocatePool(Size == 0 ? 1 : (UINTN)Size);
  if (*Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = (UINTN)Size;
  EFI_STATUS Status = Read == 0 ? EFI_SUCCESS : ShellFileRead(Handle, &Read, *Bytes);
  if (EFI_ERROR(Status) || Read != Size) {
    FreePool(*Bytes);
    *Bytes = nullptr;
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// The text of the file's bytes, in new pool memory; EFI_LOAD_ERROR for an odd UCS-2 file.
[[nodiscard]] EFI_STATUS Decode(const UINT8 *Bytes, UINTN Size, CHAR16 **Text, UINTN *Count,
                                TEXT_FILE_TYPE *Type) {
  if (Size > 1 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
    if (Size % 2 != 0) {
      return Fail(u"File Format Wrong", EFI_LOAD_ERROR);
    }
    *Type = FileTypeUnicode;
    *Count = (Size - 2) / 2;
    *Text = (CHAR16 *)AllocatePool((*Count + 1) * sizeof(CHAR16));
    if (*Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(*Text, Bytes + 2, *Count * sizeof(CHAR16));
    return EFI_SUCCESS;
  }
  *Type = FileTypeAscii;
  *Count = Size;
  *Text = (CHAR16 *)AllocatePool((*Count + 1) * sizeof(CHAR16));
  if (*Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    (*Text)[Index] = Bytes[Index];
  }
  return EFI_SUCCESS;
}

// Reads an opened file (and closes it) into the buffer; the buffer changes only once it is read.
[[nodiscard]] EFI_STATUS LoadOpened(const CHAR16 *Name, SHELL_FILE_HANDLE Handle) {
  EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
  if (Info == nullptr) {
    (VOID) ShellFileClose(&Handle);
    return Fail(u"Read File Failed", EFI_LOAD_ERROR);
  }
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  BOOLEAN ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  UINT64 Size = Info->FileSize;
  FreePool(Info);
  if (Directory) {
    (VOID) ShellFileClose(&Handle);
    return Fail(u"Directory Can Not Be Edited", EFI_INVALID_PARAMETER);
  }
  if (Size > (UINT64)(UINTN)-1 / 2) {
    (VOID) ShellFileClose(&Handle);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Bytes = nullptr;
  EFI_STATUS Status = ReadWhole(Handle, Size, &Bytes);
  (VOID) ShellFileClose(&Handle);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (EFI_ERROR(Status)) {
    return Fail(u"Read File Failed", EFI_LOAD_ERROR);
  }
  CHAR16 *Text = nullptr;
  UINTN Count = 0;
  TEXT_FILE_TYPE Type = FileTypeAscii;
  Status = Size == 0 ? EFI_SUCCESS : Decode(Bytes, (UINTN)Size, &Text, &Count, &Type);
  FreePool(Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = TakeName(Name);
  if (!EFI_ERROR(Status)) {
    FileBufferFreeLines();
    FileBuffer.FileType = Type;
    FileBuffer.ReadOnly = ReadOnly;
    Status = Count == 0 ? EFI_SUCCESS : SplitLines(Text, Count);
  }
  Debug1FreePool(Text);
  return Status;
}

}  // namespace

EFI_STATUS FileBufferLoad(const CHAR16 *Name, BOOLEAN Recover) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    if (Handle == nullptr) {
      return Fail(u"Disk Error", EFI_LOAD_ERROR);
    }
    Status = LoadOpened(Name, Handle);
  } else if (Status == EFI_NOT_FOUND) {
    Status = ProveWritable(Name);
    if (!EFI_ERROR(Status)) {
      Status = TakeName(Name);
    }
    if (!EFI_ERROR(Status)) {
      FileBuffer.ReadOnly = FALSE;
      FileBufferFreeLines();
    }
  } else {
    return Fail(u"Read File Failed", EFI_LOAD_ERROR);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileBuffer.ScreenCursor = {2, 1};
  FileBuffer.TopLeft = {1, 1};
  FileBuffer.Cursor = {1, 1};
  FileBuffer.MouseCell = {2, 1};
  if (!Recover) {
    CHAR16 *Message = StrCatPrint(nullptr, u"%d Lines Read", (INT32)FileBuffer.LineCount);
    if (Message == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = StatusBarSetText(Message);
    FreePool(Message);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (FileBuffer.LineCount == 0 && FileBufferNewLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FileBuffer.CurrentLine = FileBuffer.FirstLine;
  LineNeedsDraw = FALSE;
  TextNeedsDraw = TRUE;
  MouseNeedsDraw = TRUE;
  FileBuffer.Modified = FALSE;
  return EFI_SUCCESS;
}
