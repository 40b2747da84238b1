// cls: clears the console, optionally with new colours, or reports them in standard format.
#include "Protocol/SimpleTextOut.h"
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Reads and changes the console's colour attribute, which holds the foreground in bits 0 to 3 and
// the background in bits 4 to 6. Clear does the work: -sfo only reports the two colours, no word
// clears the screen as it is, and one or two words set the background and foreground first. Words
// are read by ReadColour, which refuses what is no number in range.
constexpr OPTION_TABLE_ENTRY kClsOptions[] = {{u"-sfo", OptionFlag}, {nullptr, OptionEnd}};

constexpr UINTN kBackgroundLimit = 8;  // black to light gray
constexpr UINTN kForegroundLimit = 16;

BOOLEAN IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

// A colour word: a number below Limit, at most MaxLength characters, starting with a digit.
BOOLEAN ReadColour(const CHAR16 *Word, UINTN Limit, UINTN MaxLength, UINTN *Colour) {
  *Colour = ShellTextToUintn(Word);
  // The length limit refuses padded numbers: with MaxLength 1, "07" fails although 7 is below the
  // limit. The digit test refuses words that do not start as a number, whatever the conversion
  // made of them.
  return *Colour < Limit && StrLen(Word) <= MaxLength && IsDecimalDigit(Word[0]);
}

SHELL_STATUS InvalidArgument(const CHAR16 *Word) {
  (VOID)
      ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"cls", Word);
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS TooMany() {
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"cls");
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS Clear(const PARSED_OPTION_LIST *Package) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Attribute = (UINTN)ConOut->Mode->Attribute;
  if (ShellOptionIsPresent(Package, u"-sfo")) {
    if (ShellOptionPositional(Package, 1) != nullptr) {
      return TooMany();
    }
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_SFO_HEADER, gShellLevel3HiiHandle, u"cls");
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_CLS_SFO, gShellLevel3HiiHandle, (INT32)Attribute,
                              (INT32)(Attribute & 0xF), (INT32)((Attribute >> 4) & 0x7));
    return SHELL_SUCCESS;
  }
  const CHAR16 *BackgroundWord = ShellOptionPositional(Package, 1);
  if (BackgroundWord == nullptr) {
    return EFI_ERROR(ConOut->ClearScreen(ConOut)) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  }
  if (ShellOptionPositional(Package, 3) != nullptr) {
    return TooMany();
  }
  UINTN Background = 0;
  if (!ReadColour(BackgroundWord, kBackgroundLimit, 1, &Background)) {
    return InvalidArgument(BackgroundWord);
  }
  // Without a second word the current foreground stays.
  UINTN Foreground = Attribute & 0xF;
  if (const CHAR16 *ForegroundWord = ShellOptionPositional(Package, 2); ForegroundWord != nullptr) {
    if (!ReadColour(ForegroundWord, kForegroundLimit, 2, &Foreground)) {
      return InvalidArgument(ForegroundWord);
    }
  }
  // Background 4 with foreground 7 gives 0x47.
  UINTN NewAttribute = Background != 0 ? Foreground | Background << 4 : Foreground;
  // Both words have been checked by now, so a bad one changes nothing. The attribute goes first
  // because ClearScreen fills the screen with the current background.
  if (EFI_ERROR(ConOut->SetAttribute(ConOut, NewAttribute)) ||
      EFI_ERROR(ConOut->ClearScreen(ConOut))) {
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdCls(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"cls", kClsOptions, FALSE, Clear);
}
