// reset: a cold or warm reset or a shutdown with an optional reset text, optionally into the
// firmware's user interface on the next boot.
#include "Guid/GlobalVariable.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Parses the options, refuses conflicting ones, if asked sets a bit in the firmware's
// OsIndications variable, and then calls the runtime service ResetSystem. CmdReset keeps that
// order because the variable is non-volatile and would outlast a command that was refused later.
// RequestFirmwareUi reads and writes the variable, and TextSize measures the text that goes along
// with the reset. A successful ResetSystem does not return, so the code after it runs only when no
// reset took place.
constexpr OPTION_TABLE_ENTRY kResetOptions[] = {
    {u"-w", OptionValue},   {u"-s", OptionValue}, {u"-c", OptionValue},
    {u"-fwui", OptionFlag}, {nullptr, OptionEnd},
};

constexpr UINT64 kBootToFirmwareUi = 0x1;
constexpr UINT32 kOsIndicationsAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

BOOLEAN ReadUint64(const CHAR16 *Name, UINT64 *Value) {
  UINTN Size = sizeof(*Value);
  EFI_GUID Vendor = gEfiGlobalVariableGuid;
  // A variable of another size is refused: a longer one fails with a buffer-too-small error, and a
  // shorter one succeeds but lowers Size, which the comparison catches.
  return !EFI_ERROR(gRT->GetVariable((CHAR16 *)Name, &Vendor, nullptr, &Size, Value)) &&
         Size == sizeof(*Value);
}

// Asks for the firmware's user interface on the next boot when the firmware offers it.
BOOLEAN RequestFirmwareUi() {
  UINT64 Supported = 0;
  if (!ReadUint64(u"OsIndicationsSupported", &Supported)) {
    return FALSE;
  }
  // Without the bit nothing is written and TRUE is returned, so CmdReset goes on to an ordinary
  // reset. Only an unreadable variable or a failed write makes it stop.
  if ((Supported & kBootToFirmwareUi) == 0) {
    return TRUE;
  }
  UINT64 Indications = 0;
  // An unreadable variable counts as 0. Bits that are already set survive the OR below, so 0x4
  // becomes 0x5.
  if (!ReadUint64(u"OsIndications", &Indications)) {
    Indications = 0;
  }
  Indications |= kBootToFirmwareUi;
  EFI_GUID Vendor = gEfiGlobalVariableGuid;
  return !EFI_ERROR(gRT->SetVariable((CHAR16 *)u"OsIndications", &Vendor, kOsIndicationsAttributes,
                                     sizeof(Indications), &Indications));
}

// In bytes with the terminator, as ResetSystem expects: u"ab" gives 6, and no text gives 0.
UINTN TextSize(const CHAR16 *Text) { return Text == nullptr ? 0 : StrSize(Text); }

}  // namespace

SHELL_STATUS EFIAPI CmdReset(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"reset", kResetOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN Warm = ShellOptionIsPresent(Package, u"-w");
  BOOLEAN Shutdown = ShellOptionIsPresent(Package, u"-s");
  // The sum below counts how many of the three were given; more than one is refused.
  BOOLEAN Cold = ShellOptionIsPresent(Package, u"-c");
  // Every option is checked before OsIndications changes: a refused command leaves it alone.
  if (ShellOptionPositional(Package, 1) != nullptr || Warm + Shutdown + Cold > 1) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"reset");
    ShellOptionListFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellOptionIsPresent(Package, u"-fwui") && !RequestFirmwareUi()) {
    ShellOptionListFree(Package);
    return SHELL_UNSUPPORTED;
  }
  if (Warm) {
    const CHAR16 *Text = ShellOptionValue(Package, u"-w");
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, TextSize(Text), (VOID *)Text);
  } else if (Shutdown) {
    const CHAR16 *Text = ShellOptionValue(Package, u"-s");
    if (IsDebugCodeOn()) {
      (VOID) ShellPrintFormatted(-1, -1, u"Reset with %s (%d bytes)", Text == nullptr ? u"" : Text,
                                 (INT32)TextSize(Text));
    }
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, TextSize(Text), (VOID *)Text);
  } else {
    // Also reached when none of the three options was given, which makes the cold reset the
    // default.
    const CHAR16 *Text = ShellOptionValue(Package, u"-c");
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, TextSize(Text), (VOID *)Text);
  }
  ShellOptionListFree(Package);
  return SHELL_SUCCESS;
}
