// date: shows the real-time clock's date, as text or as standard-format records, or sets it.
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/TimeText.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Runs one command from parsed options to exit code. CmdDate has Level2CommandStart parse the
// arguments, then lets their number choose the path: none shows the clock through ShowDate, one
// goes to SetDate, more are refused. Both paths begin by reading the clock with GetTime, and the
// option list stays allocated until the chosen one has returned.
constexpr OPTION_TABLE_ENTRY kDateOptions[] = {
    {u"-sfo", OptionFlag},
    {nullptr, OptionEnd},
};

SHELL_STATUS ShowDate(BOOLEAN Sfo) {
  EFI_TIME Time = {};
  EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTimeFailure(u"date", Status);
    return SHELL_DEVICE_ERROR;
  }
  if (Sfo) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_SFO_HEADER, gShellLevel2HiiHandle, u"date");
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_DATE_SFO_FORMAT, gShellLevel2HiiHandle,
                              (INT32)Time.Day, (INT32)Time.Month, (INT32)Time.Year);
  } else {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_DATE_FORMAT, gShellLevel2HiiHandle,
                              (INT32)Time.Month, (INT32)Time.Day, (INT32)Time.Year);
  }
  return SHELL_SUCCESS;
}

// mm/dd/yy or mm/dd/yyyy; a two-digit year is 1998 to 2097.
SHELL_STATUS SetDate(const CHAR16 *Argument) {
  if (IsTimeLikeText(Argument, u'/', 2, 2, FALSE)) {
    // SetTime takes a complete EFI_TIME, so the current one is read first and just the date fields
    // are replaced; without this the time of day would be set to zero along with the new date.
    EFI_TIME Time = {};
    EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
    if (EFI_ERROR(Status)) {
      ReportGetTimeFailure(u"date", Status);
    } else {
      const CHAR16 *Cursor = Argument;
      Time.Month = static_cast<UINT8>(TakeTimeField(&Cursor, u'/', 0xFF, 0xFF));
      Time.Day = static_cast<UINT8>(TakeTimeField(&Cursor, u'/', 0xFF, 0xFF));
      Time.Year = static_cast<UINT16>(TakeTimeField(&Cursor, u'/', 0xFFFF, 0xFFFF));
      // Years below 100 get a century: 98 becomes 1998, 97 becomes 2097 and 0 becomes 2000. A year
      // of 100 or more is kept as given.
      if (Time.Year < 100) {
        Time.Year = static_cast<UINT16>(Time.Year + (Time.Year >= 98 ? 1900 : 2000));
      }
      if (!EFI_ERROR(gRT->SetTime(&Time))) {
        return SHELL_SUCCESS;
      }
    }
  }
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"date",
                            Argument);
  // Reached by text of the wrong form, by a failed GetTime (already reported above) and by a date
  // that SetTime refuses.
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDate(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"date", kDateOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const CHAR16 *Argument = ShellOptionPositional(Package, 1);
  if (ShellOptionPositional(Package, 2) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"date");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Argument == nullptr) {
    Result = ShowDate(ShellOptionIsPresent(Package, u"-sfo"));
  } else {
    // With a date argument -sfo is not looked at.
    Result = SetDate(Argument);
  }
  ShellOptionListFree(Package);
  return Result;
}
