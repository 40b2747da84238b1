// time: shows the real-time clock's time with its zone and daylight flags, or sets them.
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/TimeText.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Reads the real-time clock with GetTime and either prints it or writes a changed copy back with
// SetTime. CmdTime decides which: no arguments print the time, a bare -d adds the daylight line,
// and anything else goes to SetClock. SetClock checks the option values first, then reads the
// clock again and replaces only the requested fields, so the date stays as it was. Users type and
// see offsets east of UTC as positive while EFI_TIME counts them as negative, so the sign is
// turned both when printing and when setting.
constexpr OPTION_TABLE_ENTRY kTimeOptions[] = {
    {u"-d", OptionValue},
    {u"-tz", OptionValue},
    {nullptr, OptionEnd},
};

// One above the largest offset that ReadZone accepts, and different from the unspecified zone, so
// it cannot be mistaken for a result.
constexpr INTN kBadZone = 1441;

VOID Report(EFI_STRING_ID Id, const CHAR16 *First = nullptr, const CHAR16 *Second = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, u"time", First, Second);
}

VOID PrintTimeLine(const EFI_TIME &Time) {
  // The unspecified zone is the marker 2047, which would otherwise be printed as an offset of
  // 34:07.
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_TIME_FORMAT_LOCAL, gShellLevel2HiiHandle,
                              (INT32)Time.Hour, (INT32)Time.Minute, (INT32)Time.Second);
    return;
  }
  // A stored -330 is shown as "+" with 5 and 30; a stored 60 as "-" with 1 and 0.
  INT32 Magnitude = Time.TimeZone < 0 ? -Time.TimeZone : Time.TimeZone;
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_TIME_FORMAT, gShellLevel2HiiHandle,
                            (INT32)Time.Hour, (INT32)Time.Minute, (INT32)Time.Second,
                            Time.TimeZone > 0 ? u"-" : u"+", Magnitude / 60, Magnitude % 60);
}

VOID PrintDaylight(const EFI_TIME &Time) {
  static constexpr EFI_STRING_ID kLines[] = {STR_TIME_DST0, STR_TIME_DST1, STR_TIME_DST2,
                                             STR_TIME_DST3};
  // Values 0 to 3 index the table directly; a larger one is reported with its number instead of
  // reading past the end.
  if (Time.Daylight < 4) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, kLines[Time.Daylight], gShellLevel2HiiHandle);
  } else {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_UEFI_FUNC_ERROR, gShellLevel2HiiHandle,
                              u"time", u"gRT->GetTime", u"TheTime.Daylight", (UINTN)Time.Daylight);
  }
}

// The user's offset in minutes east of UTC, or the unspecified zone; kBadZone when refused.
INTN ReadZone(const CHAR16 *Value) {
  if (IsLocalZoneText(Value)) {
    return EFI_UNSPECIFIED_TIMEZONE;
  }
  BOOLEAN Negative = *Value == u'-';
  // One leading sign is skipped, so only the digits are converted and the sign is put back at the
  // end. Value must not be null; SetClock checks that first.
  const CHAR16 *Digits = (*Value == u'-' || *Value == u'+') ? Value + 1 : Value;
  UINTN Number = ShellTextToUintn(Digits);
  if (Number > 1440) {
    return kBadZone;
  }
  return Negative ? -(INTN)Number : (INTN)Number;
}

SHELL_STATUS SetClock(const PARSED_OPTION_LIST *Package, const CHAR16 *Argument) {
  BOOLEAN Failed = FALSE;
  BOOLEAN ChangeZone = ShellOptionIsPresent(Package, u"-tz");
  INTN Zone = 0;
  const CHAR16 *ZoneText = ShellOptionValue(Package, u"-tz");
  if (ChangeZone) {
    if (ZoneText == nullptr) {
      Report(STR_GEN_NO_VALUE, u"-tz");
      return SHELL_INVALID_PARAMETER;
    }
    Zone = ReadZone(ZoneText);
    if (Zone == kBadZone) {
      Report(STR_GEN_PROBLEM_VAL,
             (*ZoneText == u'-' || *ZoneText == u'+') ? ZoneText + 1 : ZoneText, u"-tz");
      // Only noted for now, so that a bad -d value is also reported in the same run before the
      // command gives up.
      Failed = TRUE;
    }
  }
  const CHAR16 *DaylightText = ShellOptionValue(Package, u"-d");
  UINTN Daylight = 0;
  // A -d without a value, next to a time or -tz, leaves the daylight flags alone.
  if (DaylightText != nullptr) {
    Daylight = ShellTextToUintn(DaylightText);
    // 2 is refused: it would mean that daylight time is in effect on a clock that is not adjusted
    // for it.
    if (*DaylightText == u'-' || (Daylight != 0 && Daylight != 1 && Daylight != 3)) {
      Report(STR_GEN_PROBLEM_VAL, DaylightText, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Failed) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time = {};
  if (Argument != nullptr && !IsTimeLikeText(Argument, u':', 1, 2, FALSE)) {
    Failed = TRUE;
  } else {
    // SetTime takes a complete EFI_TIME, so the fields the user did not name are filled from the
    // current clock.
    EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
    if (EFI_ERROR(Status)) {
      ReportGetTimeFailure(u"time", Status);
      Failed = TRUE;
    }
  }
  if (!Failed) {
    if (Argument != nullptr) {
      const CHAR16 *Cursor = Argument;
      // The limit 0xFF keeps the cast from wrapping: in "12:300" the minutes become 255, which
      // SetTime refuses, and not 44. A value such as 25 hours passes unchanged and is left for
      // SetTime to judge.
      Time.Hour = static_cast<UINT8>(TakeTimeField(&Cursor, u':', 0xFF, 0xFF));
      Time.Minute = static_cast<UINT8>(TakeTimeField(&Cursor, u':', 0xFF, 0xFF));
      // The argument holds one or two ':'; without a second one the seconds are 0.
      BOOLEAN HasSeconds = StrStr(StrStr(Argument, u":") + 1, u":") != nullptr;
      // "12:30" sets 0 seconds, but "12:30:" has an empty third field, which becomes 0xFF and is
      // refused.
      Time.Second = HasSeconds ? static_cast<UINT8>(TakeTimeField(&Cursor, u':', 0xFF, 0xFF)) : 0;
    }
    if (ChangeZone) {
      // The user's 60 is stored as -60. The unspecified zone is a marker and not an offset, so it
      // must not be negated.
      Time.TimeZone =
          Zone == EFI_UNSPECIFIED_TIMEZONE ? EFI_UNSPECIFIED_TIMEZONE : static_cast<INT16>(-Zone);
    }
    if (DaylightText != nullptr) {
      Time.Daylight = static_cast<UINT8>(Daylight);
    }
    Failed = EFI_ERROR(gRT->SetTime(&Time));
  }
  if (Failed) {
    Report(STR_GEN_PARAM_INV, Argument == nullptr ? u"" : Argument);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdTime(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"time", kTimeOptions, TRUE, &Package, TRUE);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  EFI_TIME Time = {};
  // Read before the arguments are looked at, so a failing clock gives SHELL_DEVICE_ERROR whatever
  // was typed.
  EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
  const CHAR16 *Argument = ShellOptionPositional(Package, 1);
  BOOLEAN Daylight = ShellOptionIsPresent(Package, u"-d");
  BOOLEAN Zone = ShellOptionIsPresent(Package, u"-tz");
  if (EFI_ERROR(Status)) {
    ReportGetTimeFailure(u"time", Status);
    Result = SHELL_DEVICE_ERROR;
  } else if (ShellOptionPositional(Package, 2) != nullptr) {
    Report(STR_GEN_TOO_MANY);
    Result = SHELL_INVALID_PARAMETER;
  } else if (Argument == nullptr && !Daylight && !Zone) {
    PrintTimeLine(Time);
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_CRLF, gShellLevel2HiiHandle);
  } else if (Argument == nullptr && Daylight && ShellOptionValue(Package, u"-d") == nullptr &&
             !Zone) {
    PrintTimeLine(Time);
    PrintDaylight(Time);
  } else {
    // Argument may be null here: with "-tz 60" alone the hour, minute and second just read from
    // the clock are written back.
    Result = SetClock(Package, Argument);
  }
  ShellOptionListFree(Package);
  return Result;
}
