// ver: the shell protocol's version and the firmware's.
#include "Protocol/SimpleTextOut.h"
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Reports version numbers read from the shell protocol and the system table. CmdVer has
// Level3CommandRun parse the options and call Ver, which picks the simple form, the terse form or
// the full form with supplier and firmware lines. The address width is a separate addition that
// can follow any of them.
constexpr OPTION_TABLE_ENTRY kVerOptions[] = {
    {u"-s", OptionFlag},   {u"-terse", OptionFlag}, {u"-t", OptionFlag},
    {u"-_pa", OptionFlag}, {nullptr, OptionEnd},
};

constexpr CHAR16 kSupplier[] = u"QUEND II";
// Every image of this machine runs in 64-bit mode.
constexpr INT32 kAddressWidth = 64;

// Read from the live console mode at each call, so that output placed at column 0 starts on the
// row the cursor is on now.
INT32 CursorRow() { return gST->ConOut->Mode->CursorRow; }

SHELL_STATUS Ver(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Simple = ShellOptionIsPresent(Package, u"-s");
  // Two spellings of one option; giving both is no conflict.
  BOOLEAN Terse = ShellOptionIsPresent(Package, u"-terse") || ShellOptionIsPresent(Package, u"-t");
  if (ShellOptionPositional(Package, 1) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"ver");
    return SHELL_INVALID_PARAMETER;
  }
  if (Simple && Terse) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FLAG_CONFLICT, gShellLevel3HiiHandle, u"ver",
                              u"-t or -terse", u"-s");
    // The conflict sets the result without returning, so -_pa below still prints its number. An
    // extra word, in contrast, returned at once.
    Result = SHELL_INVALID_PARAMETER;
  } else if (Simple) {
    (VOID) ShellPrintStringId(0, CursorRow(), nullptr, STR_VER_OUTPUT_SIMPLE, gShellLevel3HiiHandle,
                              gEfiShellProtocol->MajorVersion, gEfiShellProtocol->MinorVersion);
  } else {
    (VOID) ShellPrintStringId(0, CursorRow(), nullptr, STR_VER_OUTPUT_SHELL, gShellLevel3HiiHandle,
                              u"Interactive", gEfiShellProtocol->MajorVersion,
                              gEfiShellProtocol->MinorVersion);
    if (!Terse) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_VER_OUTPUT_SUPPLIER, gShellLevel3HiiHandle,
                                kSupplier);
      // The major number is in the upper 16 bits and the minor in the lower 16: 0x00020046 is
      // passed on as 2 and 70.
      UINT32 Revision = gST->Hdr.Revision;
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_VER_OUTPUT_UEFI, gShellLevel3HiiHandle,
                                Revision >> 16, Revision & 0xFFFF, gST->FirmwareVendor,
                                gST->FirmwareRevision);
    }
  }
  if (ShellOptionIsPresent(Package, u"-_pa")) {
    (VOID) ShellPrintFormatted(-1, -1, u"%d\r\n", kAddressWidth);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdVer(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"ver", kVerOptions, FALSE, Ver);
}
