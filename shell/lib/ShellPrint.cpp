// The print routine of the shell library: format, then walk the text for colour codes, which
// go to the console while the text goes to standard output.
#include "shell/lib/ShellPrint.h"

#include "Protocol/SimpleTextOut.h"
#include "shell/lib/HexDumpRow.h"
#include "shell/lib/ShellLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINTN kAttributeBackground = 0x70;

struct COLOUR_CODE {
  CHAR16 Letter;
  UINTN Foreground;  // 0 for %N, the initial attribute
};

constexpr COLOUR_CODE kColourCodes[] = {
    {u'N', 0}, {u'E', 0x0E}, {u'H', 0x0F}, {u'B', 0x09}, {u'V', 0x0A},
};

const COLOUR_CODE *FindColourCode(CHAR16 Letter) {
  for (const COLOUR_CODE &Code : kColourCodes) {
    if (Code.Letter == Letter) {
      return &Code;
    }
  }
  return nullptr;
}

// The colour codes and caret escapes of the format become marks that no formatted argument
// brings (two Unicode noncharacters), so that only the format's own codes colour the text and a
// "%H" that arrives in an argument is printed as it is.
constexpr CHAR16 kColourMark = 0xFDD0;
constexpr CHAR16 kCaretMark = 0xFDD1;

// Formatted marks the codes of a format for the format engine (whose "%%" is one percent
// sign); without it, those of a text printed as it is.
[[nodiscard]] EFI_STATUS MarkColourCodes(const CHAR16 *Format, CHAR16 *Marked, UINTN Size,
                                         BOOLEAN Formatted = TRUE) {
  UINTN Room = Size / sizeof(CHAR16) - 1;
  UINTN Out = 0;
  auto Put = [&](CHAR16 Char) {
    if (Out < Room) {
      Marked[Out++] = Char;
    }
  };
  for (const CHAR16 *Walk = Format; *Walk != u'\0'; Walk++) {
    if (Walk[0] == u'^' && Walk[1] == u'%' && FindColourCode(Walk[2]) != nullptr) {
      // "^%N" prints "%N": the caret is drawn and the percent sign goes over it.
      Put(kCaretMark);
      Put(u'%');
      if (Formatted) {
        Put(u'%');
      }
      Walk++;
    } else if (Formatted && Walk[0] == u'%' && Walk[1] == u'%') {
      Put(u'%');
      Put(u'%');
      Walk++;
    } else if (Walk[0] == u'%' && FindColourCode(Walk[1]) != nullptr) {
      Put(kColourMark);
      Put(Walk[1]);
      Walk++;
    } else {
      Put(*Walk);
    }
  }
  Marked[Out] = u'\0';
  return EFI_SUCCESS;
}

// Writes Text up to (not including) End to standard output.
[[nodiscard]] EFI_STATUS WriteSpan(CHAR16 *Text, CHAR16 *End) {
  if (End == Text) {
    return EFI_SUCCESS;
  }
  CHAR16 Saved = *End;
  *End = u'\0';
  EFI_STATUS Status = ShellWriteStdOut(Text);
  *End = Saved;
  return Status;
}

[[nodiscard]] EFI_STATUS WriteColouredText(CHAR16 *Text, UINTN InitialAttribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 *Walk = Text;
  while (*Walk != u'\0') {
    CHAR16 *Mark = Walk;
    while (*Mark != u'\0' && *Mark != kColourMark && *Mark != kCaretMark) {
      Mark++;
    }
    Status = WriteSpan(Walk, Mark);
    if (EFI_ERROR(Status) || *Mark == u'\0') {
      break;
    }
    if (*Mark == kCaretMark) {
      // The caret is drawn; the percent sign that follows goes over it.
      Status = ShellWriteStdOut(u"^");
      if (ConOut->Mode->CursorColumn > 0) {
        (VOID) ConOut->SetCursorPosition(ConOut, ConOut->Mode->CursorColumn - 1,
                                         ConOut->Mode->CursorRow);
      }
      Walk = Mark + 1;
    } else {
      const COLOUR_CODE *Code = FindColourCode(Mark[1]);
      if (Code != nullptr) {
        UINTN Attribute = Code->Foreground == 0
                              ? InitialAttribute
                              : (InitialAttribute & kAttributeBackground) + Code->Foreground;
        (VOID) ConOut->SetAttribute(ConOut, Attribute);
      }
      Walk = Mark + (Mark[1] == u'\0' ? 1 : 2);
    }
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  return Status;
}

}  // namespace

[[nodiscard]] EFI_STATUS ShellWriteStdOut(const CHAR16 *String) {
  ASSERT(gEfiShellProtocol != nullptr && gEfiShellParametersProtocol != nullptr);
  if (gEfiShellProtocol == nullptr || gEfiShellParametersProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINTN Size = StrSize(String) - sizeof(CHAR16);
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  return gEfiShellProtocol->WriteFile(gEfiShellParametersProtocol->StdOut, &Size, (VOID *)String);
}

[[nodiscard]] EFI_STATUS ShellPrintWorker(INT32 Col, INT32 Row, const CHAR16 *Format,
                                          VA_LIST Marker) {
  if (Format[0] == u'\0') {
    return EFI_SUCCESS;
  }
  // The marked format is written NUL-terminated before it is read, so it needs no clearing.
  auto *First = (CHAR16 *)AllocatePool(SHELL_PRINT_BUFFER_SIZE);
  if (First == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN InitialAttribute = (UINTN)ConOut->Mode->Attribute;
  EFI_STATUS Status = MarkColourCodes(Format, First, SHELL_PRINT_BUFFER_SIZE);
  if (!EFI_ERROR(Status)) {
    // The text gets the room it needs: a fixed buffer cut long values (a variable's value
    // redirected to a file) without a word.
    CHAR16 *Second = StrCatVPrint(nullptr, First, Marker);
    if (Second == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      if (Col != -1 && Row != -1) {
        (VOID) ConOut->SetCursorPosition(ConOut, (UINTN)Col, (UINTN)Row);
      }
      Status = WriteColouredText(Second, InitialAttribute);
      (VOID) ConOut->SetAttribute(ConOut, InitialAttribute);
      FreePool(Second);
    }
  }
  FreePool(First);
  return Status;
}

[[nodiscard]] EFI_STATUS ShellPrintColouredText(const CHAR16 *Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = (StrLen(Text) * 2 + 1) * sizeof(CHAR16);
  auto *Marked = (CHAR16 *)AllocatePool(Size);
  if (Marked == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN InitialAttribute = (UINTN)ConOut->Mode->Attribute;
  EFI_STATUS Status = MarkColourCodes(Text, Marked, Size, FALSE);
  if (!EFI_ERROR(Status)) {
    Status = WriteColouredText(Marked, InitialAttribute);
    (VOID) ConOut->SetAttribute(ConOut, InitialAttribute);
  }
  FreePool(Marked);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI ShellPrintFormatted(INT32 Col, INT32 Row, const CHAR16 *Format,
                                                    ...) {
  if (Format == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  EFI_STATUS Status = ShellPrintWorker(Col, Row, Format, Marker);
  VA_END(Marker);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI ShellPrintStringId(INT32 Col, INT32 Row, const CHAR8 *Language,
                                                   EFI_STRING_ID HiiFormatStringId,
                                                   EFI_HII_HANDLE HiiFormatHandle, ...) {
  CHAR16 *Format = HiiGetStringById(HiiFormatHandle, HiiFormatStringId, Language);
  if (Format == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Marker;
  VA_START(Marker, HiiFormatHandle);
  EFI_STATUS Status = ShellPrintWorker(Col, Row, Format, Marker);
  VA_END(Marker);
  FreePool(Format);
  return Status;
}

[[nodiscard]] EFI_STATUS StrCopyReplacing(const CHAR16 *SourceString, CHAR16 *NewString,
                                          UINTN NewSize, const CHAR16 *FindTarget,
                                          const CHAR16 *ReplaceWith, BOOLEAN SkipPreCaret) {
  if (SourceString == nullptr || NewString == nullptr || FindTarget == nullptr ||
      ReplaceWith == nullptr || FindTarget[0] == u'\0' || SourceString[0] == u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  auto *Replace = (CHAR16 *)AllocatePoolCopy(StrSize(ReplaceWith), ReplaceWith);
  if (Replace == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(NewString, NewSize);
  UINTN FindLength = StrLen(FindTarget);
  UINTN ReplaceLength = StrLen(Replace);
  UINTN Length = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHAR16 *Walk = SourceString; *Walk != u'\0';) {
    BOOLEAN Escaped = SkipPreCaret && Walk != SourceString && Walk[-1] == u'^';
    const CHAR16 *Addition = Walk;
    UINTN AdditionLength = 1;
    UINTN Consumed = 1;
    if (!Escaped && StrnCompare(Walk, FindTarget, FindLength) == 0) {
      Addition = Replace;
      AdditionLength = ReplaceLength;
      Consumed = FindLength;
    }
    if ((Length + 1 + AdditionLength) * sizeof(CHAR16) > NewSize) {
      Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    CopyMem(NewString + Length, Addition, AdditionLength * sizeof(CHAR16));
    Length += AdditionLength;
    Walk += Consumed;
  }
  FreePool(Replace);
  return Status;
}

[[nodiscard]] EFI_STATUS ShellPrintCommandHelp(const CHAR16 *CommandName, const CHAR16 *Sections,
                                               BOOLEAN PrintCommandText) {
  if (gEfiShellProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *HelpText = nullptr;
  EFI_STATUS Status = gEfiShellProtocol->GetHelpText(CommandName, Sections, &HelpText);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HelpText == nullptr || HelpText[0] == u'\0') {
    if (HelpText != nullptr) {
      FreePool(HelpText);
    }
    return EFI_NOT_FOUND;
  }
  for (UINTN Length = StrLen(HelpText); Length > 0; Length--) {
    CHAR16 Last = HelpText[Length - 1];
    if (Last != u'\r' && Last != u'\n' && Last != u' ') {
      break;
    }
    HelpText[Length - 1] = u'\0';
  }
  // A page is our own text: its colour codes set the attribute, so it is not printed as a "%s".
  if (PrintCommandText) {
    (VOID) ShellPrintFormatted(-1, -1, u"%H%-14s%N- ", CommandName);
  }
  (VOID) ShellPrintColouredText(HelpText);
  (VOID) ShellWriteStdOut(u"\r\n");
  FreePool(HelpText);
  return EFI_SUCCESS;
}

VOID PrintHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *UserData) {
  const auto *Data = (const UINT8 *)UserData;
  while (DataSize > 0) {
    UINTN RowSize = MIN(DataSize, kHexDumpRowBytes);
    HEX_DUMP_ROW Row;
    HexDumpRowText(Data, RowSize, 0x20, 0x7E, &Row);
    (VOID) ShellPrintFormatted(-1, -1, u"%*a%08X: %-48a *%a*\r\n", Indent, "", Offset, Row.Hex,
                               Row.Characters);
    Data += RowSize;
    Offset += RowSize;
    DataSize -= RowSize;
  }
}
