// The text form type prints a file in: 8-bit or UCS-2 by the byte-order mark or by force,
// control characters as '.', line ends as CR LF, read in chunks with nothing seen at their
// borders.
#include "shell/UefiShellLevel3CommandsLib/TypeFile.h"

#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr UINTN kReadBufferSize = 0x20000;
constexpr CHAR16 kByteOrderMark = 0xFEFF;
constexpr CHAR16 kCarriageReturn = u'\r';
constexpr CHAR16 kLineFeed = u'\n';

// Printed characters gather here and go to standard output in one write each time it fills.
class TextOut {
 public:
  [[nodiscard]] EFI_STATUS Put(CHAR16 Char) {
    if (Used_ == kCapacity) {
      EFI_STATUS Status = Flush();
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Text_[Used_++] = Char;
    return EFI_SUCCESS;
  }

  [[nodiscard]] EFI_STATUS Flush() {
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
[[nodiscard]] EFI_STATUS PutCharacter(TextOut &Out, CHAR16 Char, CHAR16 Previous, BOOLEAN Ascii) {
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

}  // namespace

[[nodiscard]] EFI_STATUS TypeFileByHandle(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, BOOLEAN Ucs2,
                                          BOOLEAN *Aborted) {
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
