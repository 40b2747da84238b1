// Storing the buffer: each line with the line end in force (a line's own end, else the one
// before it, CR LF at first), ASCII as low bytes, UCS-2 after the FF FE mark. The text goes to
// a new file beside the old one, which it replaces only once it is written whole.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/FileReplace.h"
#include "shell/lib/ShellLib.h"
#include "support/base/list/List.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"

namespace {

// Output is collected in this much memory before it is written.
constexpr UINTN kStagingSize = 0x200000;

struct STAGING {
  UINT8 *Bytes;
  UINTN Used;
  BOOLEAN Unicode;
  SHELL_FILE_HANDLE File;
};

[[nodiscard]] EFI_STATUS Flush(STAGING *Staging) {
  UINTN Size = Staging->Used;
  EFI_STATUS Status =
      Size == 0 ? EFI_SUCCESS : ShellFileWrite(Staging->File, &Size, Staging->Bytes);
  if (!EFI_ERROR(Status) && Size != Staging->Used) {
    Status = EFI_DEVICE_ERROR;
  }
  Staging->Used = 0;
  return Status;
}

// One character as the file holds it; a full buffer is written first, so that no line,
// however long, overruns it.
[[nodiscard]] EFI_STATUS Put(STAGING *Staging, CHAR16 Char) {
  if (Staging->Used + 2 > kStagingSize) {
    EFI_STATUS Status = Flush(Staging);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Staging->Bytes[Staging->Used++] = (UINT8)Char;
  if (Staging->Unicode) {
    Staging->Bytes[Staging->Used++] = (UINT8)(Char >> 8);
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS PutLineEnd(STAGING *Staging, TEXT_LINE_END End) {
  static constexpr CHAR16 kEnds[][3] = {u"", u"\n", u"\r", u"\r\n", u"\n\r"};
  for (const CHAR16 *Char = kEnds[End]; *Char != u'\0'; Char++) {
    EFI_STATUS Status = Put(Staging, *Char);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS WriteLines(SHELL_FILE_HANDLE File, VOID *Context) {
  auto *Staging = (STAGING *)Context;
  Staging->File = File;
  Staging->Used = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Staging->Unicode) {
    Staging->Bytes[Staging->Used++] = 0xFF;
    Staging->Bytes[Staging->Used++] = 0xFE;
  }
  TEXT_LINE_END InForce = LineEndCrLf;
  for (LIST_LINK *Link = GetFirstNode(FileBuffer.LineList);
       !EFI_ERROR(Status) && Link != FileBuffer.LineList; Link = Link->ForwardLink) {
    TEXT_LINE *Line = TextLineOf(Link);
    if (Line->LineEnd != LineEndNone) {
      InForce = Line->LineEnd;
    }
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Line->Length; Index++) {
      Status = Put(Staging, Line->Text[Index]);
    }
    if (!EFI_ERROR(Status) && Link->ForwardLink != FileBuffer.LineList) {
      Status = PutLineEnd(Staging, InForce);
    }
  }
  return EFI_ERROR(Status) ? Status : Flush(Staging);
}

// What the old file under Name gives the new one: its attributes without read-only. A
// directory is refused.
[[nodiscard]] EFI_STATUS OldAttributes(const CHAR16 *Name, UINT64 *Attributes) {
  *Attributes = 0;
  SHELL_FILE_HANDLE Old = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(Name, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    return EFI_SUCCESS;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo(Old);
  (VOID) ShellFileClose(&Old);
  if (Info == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    (VOID) StatusBarSetText(u"Directory Can Not Be Saved");
    Status = EFI_LOAD_ERROR;
  }
  *Attributes = Info->Attribute & ~EFI_FILE_READ_ONLY;
  FreePool(Info);
  return Status;
}

}  // namespace

EFI_STATUS FileBufferSave(const CHAR16 *Name) {
  BOOLEAN SameName = FileBuffer.FileName != nullptr && StrCompare(Name, FileBuffer.FileName) == 0;
  if (SameName && !FileBuffer.Modified) {
    return EFI_SUCCESS;
  }
  if (SameName && FileBuffer.ReadOnly) {
    (VOID) StatusBarSetText(u"Read Only File Can Not Be Saved");
    return EFI_SUCCESS;
  }
  UINT64 Attributes = 0;
  EFI_STATUS Status = OldAttributes(Name, &Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  STAGING Staging = {};
  Staging.Unicode = FileBuffer.FileType == FileTypeUnicode;
  Staging.Bytes = (UINT8 *)AllocateZeroedPool(kStagingSize);
  if (Staging.Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  DEBUG1_REPLACE_STEP Step = ReplaceStepCreate;
  Status = Debug1ReplaceFileBy(Name, Attributes, WriteLines, &Staging, &Step);
  FreePool(Staging.Bytes);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (EFI_ERROR(Status)) {
    // A failed write leaves no message of its own: the editor shows "Disk Error. Try Again".
    if (Step == ReplaceStepCreate) {
      (VOID) StatusBarSetText(u"Create File Failed");
    } else if (Step == ReplaceStepSwap) {
      (VOID) StatusBarSetText(u"Write File Failed");
    }
    return EFI_LOAD_ERROR;
  }
  FileBuffer.Modified = FALSE;
  CHAR16 *Message = StrCatPrint(nullptr, u"%d Lines Written", (INT32)FileBuffer.LineCount);
  if (Message == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = StatusBarSetText(Message);
  FreePool(Message);
  if (!EFI_ERROR(Status) && !SameName) {
    Status = FileBufferSetName(Name);
    if (Status == EFI_INVALID_PARAMETER) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  FileBuffer.ReadOnly = FALSE;
  return Status;
}
