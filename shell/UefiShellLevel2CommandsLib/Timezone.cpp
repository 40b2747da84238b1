// timezone: shows the clock's time zone, lists the known zones, or sets the zone by offset.
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/TimeText.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Shows the clock's zone, lists the known zones, or writes a new zone back to the clock.
// CmdTimezone lets one action through: -s goes to SetZone, -l walks the table, and otherwise
// ShowZone prints. Zones are kept as EFI_TIME holds them, positive west of UTC, so typed and
// printed offsets carry the opposite sign. FindTimeZone decides in SetZone which offsets are
// accepted, and in ShowZone whether a full text exists.
constexpr UINTN kRefused = ~(UINTN)0;

constexpr OPTION_TABLE_ENTRY kTimezoneOptions[] = {
    {u"-l", OptionFlag},
    {u"-f", OptionFlag},
    {u"-s", OptionDashValue},
    {nullptr, OptionEnd},
};

VOID Print(EFI_STRING_ID Id) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle);
}

VOID Report(EFI_STRING_ID Id, const CHAR16 *Text = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, u"timezone", Text);
}

// hh:mm east of UTC (-hh:mm west), or _local; only a zone of the table is taken.
SHELL_STATUS SetZone(const CHAR16 *Value) {
  BOOLEAN Local = IsLocalZoneText(Value);
  // Apart from the local zone, the text needs exactly one ':', so "5" and "5:30:00" are refused
  // before the clock is read.
  if (Local || IsTimeLikeText(Value, u':', 1, 1, TRUE)) {
    EFI_TIME Time = {};
    // The whole time is read first because SetTime writes it all back; only TimeZone is changed in
    // between.
    EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
    if (EFI_ERROR(Status)) {
      ReportGetTimeFailure(u"timezone", Status);
    } else {
      INTN Zone = EFI_UNSPECIFIED_TIMEZONE;
      if (!Local) {
        BOOLEAN West = *Value == u'-';
        const CHAR16 *Cursor = West ? Value + 1 : Value;
        // A field out of range is refused rather than wrapped into a zone of the table.
        UINTN Hours = TakeTimeField(&Cursor, u':', 24, kRefused);
        UINTN Minutes = TakeTimeField(&Cursor, u':', 59, kRefused);
        Zone = (INTN)Hours * (West ? 60 : -60);
        // Minutes move the offset further from zero: "05:30" gives -300 and then -330, "-03:30"
        // gives 180 and then 210.
        Zone = Zone < 0 ? Zone - (INTN)Minutes : Zone + (INTN)Minutes;
        // A refused field has to be replaced explicitly. As a signed number kRefused is -1, so
        // "25:00" would come out as 60, a zone of the table; 0x7FFF is not in it.
        if (Hours == kRefused || Minutes == kRefused) {
          Zone = 0x7FFF;
        }
      }
      if (FindTimeZone(static_cast<INT16>(Zone)) != nullptr) {
        Time.TimeZone = static_cast<INT16>(Zone);
        if (!EFI_ERROR(gRT->SetTime(&Time))) {
          return SHELL_SUCCESS;
        }
      }
    }
  }
  // Every failure above ends here, also a failed GetTime, which has then already printed its own
  // message.
  Report(STR_GEN_PARAM_INV, Value);
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS ShowZone(BOOLEAN Full) {
  EFI_TIME Time = {};
  EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTimeFailure(u"timezone", Status);
    return SHELL_DEVICE_ERROR;
  }
  const TIME_ZONE_ENTRY *Entry = FindTimeZone(Time.TimeZone);
  // The local zone is in the table as well, so with -f it gets its table text and without -f the
  // short one.
  if (Full && Entry != nullptr) {
    Print(Entry->Text);
  } else if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    Print(STR_TIMEZONE_SIMPLE_LOCAL);
  } else {
    // A stored -330 prints as "+" with 5 and 30.
    INT32 Magnitude = Time.TimeZone < 0 ? -Time.TimeZone : Time.TimeZone;
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_TIMEZONE_SIMPLE, gShellLevel2HiiHandle,
                              Time.TimeZone > 0 ? u"-" : u"+", Magnitude / 60, Magnitude % 60);
    // With -f, an offset that the table does not know, such as 90, is still printed as a number,
    // followed by this extra line.
    if (Full && Entry == nullptr) {
      Print(STR_TIMEZONE_NI);
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdTimezone(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"timezone", kTimezoneOptions, TRUE, &Package, TRUE);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN List = ShellOptionIsPresent(Package, u"-l");
  BOOLEAN Full = ShellOptionIsPresent(Package, u"-f");
  if (ShellOptionPositional(Package, 1) != nullptr) {
    Report(STR_GEN_TOO_MANY);
    Result = SHELL_INVALID_PARAMETER;
  } else if (ShellOptionIsPresent(Package, u"-s")) {
    const CHAR16 *Value = ShellOptionValue(Package, u"-s");
    // -s changes the clock and cannot be combined with the options that only display.
    if (List || Full) {
      Report(STR_GEN_PARAM_INV, u"-l or -f");
      Result = SHELL_INVALID_PARAMETER;
    } else if (Value == nullptr) {
      Report(STR_GEN_NO_VALUE, u"-s");
      Result = SHELL_INVALID_PARAMETER;
    } else {
      Result = SetZone(Value);
    }
  } else if (List) {
    // -l wins over -f, which has no effect beside it.
    UINTN Count = 0;
    const TIME_ZONE_ENTRY *Table = TimeZoneTable(&Count);
    for (UINTN Index = 0; Index < Count; ++Index) {
      Print(Table[Index].Text);
    }
  } else {
    Result = ShowZone(Full);
  }
  ShellOptionListFree(Package);
  return Result;
}
