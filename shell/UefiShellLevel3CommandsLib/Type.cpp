// type: writes files to standard output as 8-bit or UCS-2 text, control characters as '.',
// line ends as CR LF.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/Memory.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr OPTION_TABLE_ENTRY kTypeOptions[] = {
    {u"-a", OptionFlag}, {u"-u", OptionFlag}, {nullptr, OptionEnd}};

constexpr UINTN kReadBufferSize = 0x20000;
constexpr CHAR16 kByteOrderMark = 0xFEFF;
constexpr CHAR16 kCarriageReturn = u'\r';
constexpr CHAR16 kLineFeed = u'\n';

// Printed characters gather here and go to standard output in one write each time it fills.
class TextOut {
 public:
  EFI_STATUS Put(CHAR16 Char) {
    if (Used_ == kCapacity) {
      EFI_STATUS Status = Flush();
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Text_[Used_++] = Char;
    return EFI_SUCCESS;
  }

  EFI_STATUS Flush() {
    if (Used_ == 0) {
      return EFI_SUCCESS;
    }
    Text_[Used_] = u'\0';
    Used_ = 0;
    return ShellWriteStdOut(Text_);
  }

 private:
  static constexpr UINTN kCapacity = 2048;
  CHAR16 Text_[kCapacity + 1];
  UINTN Used_ = 0;
};

// One character of the file. The previous character is the one before it in the file, across
// chunk borders, so a CR LF split by a border is still one line end.
EFI_STATUS PutCharacter(TextOut &Out, CHAR16 Char, CHAR16 Previous, BOOLEAN Ascii) {
  if (Char == kCarriageReturn || (Char == kLineFeed && Previous == kCarriageReturn)) {
    return Out.Put(Char);
  }
  if (Char == kLineFeed) {
    EFI_STATUS Status = Out.Put(kCarriageReturn);
    return EFI_ERROR(Status) ? Status : Out.Put(kLineFeed);
  }
  BOOLEAN Shown = Ascii ? Char >= 32 && Char <= 126 : Char >= 32;
  return Out.Put(Shown ? Char : u'.');
}

enum class TextForm { Undecided, Ascii, Ucs2 };


EFI_STATUS TypeFileByHandle(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, BOOLEAN Ucs2, BOOLEAN *Aborted) {
  auto *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(kReadBufferSize));
  auto *Out = static_cast<TextOut *>(AllocateZeroedPool(sizeof(TextOut)));
  if (Buffer == nullptr || Out == nullptr) {
    if (Buffer != nullptr) {
      FreePool(Buffer);
    }
    if (Out != nullptr) {
      FreePool(Out);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  TextForm Form = Ascii ? TextForm::Ascii : Ucs2 ? TextForm::Ucs2 : TextForm::Undecided;
  EFI_STATUS Status = gEfiShellProtocol->SetFilePosition(Handle, 0);
  CHAR16 Previous = 0;
  BOOLEAN FirstChunk = TRUE;
  UINTN ReadSize = kReadBufferSize;
  while (!EFI_ERROR(Status) && ReadSize == kReadBufferSize && !Level3BreakSeen(Aborted)) {
    ZeroMem(Buffer, kReadBufferSize);
    ReadSize = kReadBufferSize;
    Status = gEfiShellProtocol->ReadFile(Handle, &ReadSize, Buffer);
    if (EFI_ERROR(Status)) {
      break;
    }
    BOOLEAN Marked = ReadSize >= 2 && (CHAR16)(Buffer[0] | Buffer[1] << 8) == kByteOrderMark;
    if (Form == TextForm::Undecided) {
      Form = Marked ? TextForm::Ucs2 : TextForm::Ascii;
    }
    // Only the file's first character can be its byte-order mark; one at a later chunk's start
    // is text.
    UINTN Start = Form == TextForm::Ucs2 && FirstChunk && Marked ? 2 : 0;
    FirstChunk = FALSE;
    if (Form == TextForm::Ascii) {
      for (UINTN Index = Start; Index < ReadSize && !EFI_ERROR(Status); Index++) {
        Status = PutCharacter(*Out, Buffer[Index], Previous, TRUE);
        Previous = Buffer[Index];
      }
    } else {
      // An odd last byte is printed as the character it starts.
      for (UINTN Index = Start; Index < ReadSize && !EFI_ERROR(Status); Index += 2) {
        CHAR16 Char = (CHAR16)(Buffer[Index] | Buffer[Index + 1] << 8);
        Status = PutCharacter(*Out, Char, Previous, FALSE);
        Previous = Char;
      }
    }
  }
  EFI_STATUS OutputStatus = Out->Flush();
  if (!EFI_ERROR(OutputStatus)) {
    OutputStatus = ShellWriteStdOut(u"\r\n");
  }
  FreePool(Out);
  FreePool(Buffer);
  return EFI_ERROR(Status) ? Status : OutputStatus;
}

struct TYPE_FORMS {
  BOOLEAN Ascii;
  BOOLEAN Ucs2;
};

SHELL_STATUS TypeEntry(EFI_SHELL_FILE_INFO *Entry, VOID *Context, BOOLEAN *Aborted) {
  const auto *Forms = static_cast<const TYPE_FORMS *>(Context);
  EFI_STRING_ID Message = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Entry->Status)) {
    Message = STR_GEN_FILE_OPEN_FAIL;
    Result = SHELL_NOT_FOUND;
  } else if (Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Message = STR_GEN_DIR;
    Result = SHELL_NOT_FOUND;
  } else if (EFI_ERROR(TypeFileByHandle(Entry->Handle, Forms->Ascii, Forms->Ucs2, Aborted))) {
    Message = STR_GEN_ERR_FILE;
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Message != 0) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, Message, gShellLevel3HiiHandle, u"type", Entry->FileName);
  }
  return Result;
}

SHELL_STATUS Type(const PARSED_OPTION_LIST *Package) {
  TYPE_FORMS Forms = {ShellOptionIsPresent(Package, u"-a"), ShellOptionIsPresent(Package, u"-u")};
  if (Forms.Ascii && Forms.Ucs2) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"type",
                              u"-a & -u");
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionPositional(Package, 1) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"type");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Aborted = FALSE;
  SHELL_STATUS Result = Level3ForEachFile(Package, u"type", EFI_FILE_MODE_READ, STR_GEN_FILE_OPEN_FAIL, TypeEntry,
                                          &Forms, &Aborted);
  return Aborted ? SHELL_ABORTED : Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdType(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"type", kTypeOptions, FALSE, Type);
}
