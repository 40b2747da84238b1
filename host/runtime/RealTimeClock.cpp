// The time of day kept as an offset from the platform's wall time.
#include "host/runtime/RealTimeClock.h"

namespace kest::runtime {

namespace {

// Keeps a settable clock without touching the wall time: SetTime checks a date, turns it into
// seconds since 1970 and stores its distance from Wall_, and GetTime adds that distance back and
// splits the sum into date and time of day. The time zone and daylight flags are stored and
// returned as given, without shifting the time.
constexpr int64_t kNanoseconds = 1000000000;

bool IsLeap(int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int64_t Year, int Month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeap(Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t Year, int Month, int Day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  Year -= Month <= 2;
  int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  int64_t YearOfEra = Year - Era * 400;
  // With March as month 0, the formula gives the days before a month: for May, (153 * 2 + 2) / 5 =
  // 61, which is 31 + 30.
  int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

void CivilFromDays(int64_t Days, int64_t *Year, int *Month, int *Day) {
  Days += 719468;
  int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  int64_t DayOfEra = Days - Era * 146097;
  // The corrections take out the leap days before dividing by 365. On the last day of an era,
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, not 400.
  int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  *Day = static_cast<int>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  *Month = static_cast<int>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  *Year = YearOfEra + Era * 400 + (*Month <= 2);
}

int64_t ToSeconds(const EFI_TIME &Time) {
  return DaysFromCivil(Time.Year, Time.Month, Time.Day) * 86400 + Time.Hour * 3600 +
         Time.Minute * 60 + Time.Second;
}

// Seconds and nanoseconds apart: years up to 9999 do not fit 64 bits of nanoseconds.
void Split(int64_t Nanoseconds, int64_t *Seconds, int64_t *Fraction) {
  *Seconds = Nanoseconds / kNanoseconds;
  *Fraction = Nanoseconds % kNanoseconds;
  // Division truncates toward zero, so -1 ns first gives 0 s and -1 ns; this makes it -1 s and
  // 999999999 ns.
  if (*Fraction < 0) {
    *Fraction += kNanoseconds;
    (*Seconds)--;
  }
}

}  // namespace

bool RealTimeClock::IsValid(const EFI_TIME &Time) {
  // The month's range is tested before DaysInMonth, which uses it as an array index.
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 ||
      Time.Day > DaysInMonth(Time.Year, Time.Month) || Time.Hour > 23 || Time.Minute > 59 ||
      Time.Second > 59 || Time.Nanosecond > 999999999) {
    return false;
  }
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE &&
      (Time.TimeZone < -1440 || Time.TimeZone > 1440)) {
    return false;
  }
  return (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

EFI_STATUS RealTimeClock::GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) const {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  int64_t Seconds;
  int64_t Fraction;
  Split(Wall_(), &Seconds, &Fraction);
  Seconds += OffsetSeconds_;
  Fraction += OffsetNanoseconds_;
  // Both parts are below one second, so one carry is enough.
  if (Fraction >= kNanoseconds) {
    Fraction -= kNanoseconds;
    Seconds++;
  }
  int64_t Days = Seconds / 86400;
  int64_t InDay = Seconds % 86400;
  // Times before 1970 need a day borrowed: -1 s becomes day -1 at 86399 s, or 23:59:59.
  if (InDay < 0) {
    InDay += 86400;
    Days--;
  }
  int64_t Year;
  int Month;
  int Day;
  CivilFromDays(Days, &Year, &Month, &Day);
  *Time = {};
  Time->Year = static_cast<UINT16>(Year);
  Time->Month = static_cast<UINT8>(Month);
  Time->Day = static_cast<UINT8>(Day);
  Time->Hour = static_cast<UINT8>(InDay / 3600);
  Time->Minute = static_cast<UINT8>(InDay / 60 % 60);
  Time->Second = static_cast<UINT8>(InDay % 60);
  Time->Nanosecond = static_cast<UINT32>(Fraction);
  Time->TimeZone = TimeZone_;
  Time->Daylight = Daylight_;
  if (Capabilities != nullptr) {
    // A battery-backed clock of one-second resolution, as on a PC.
    Capabilities->Resolution = 1;
    // The unit is a millionth of a part per million, so this means 50 parts per million.
    Capabilities->Accuracy = 50000000;
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RealTimeClock::SetTime(const EFI_TIME *Time) {
  // A refused time leaves the stored offset, zone and daylight flags as they were.
  if (Time == nullptr || !IsValid(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  int64_t WallSeconds;
  int64_t WallFraction;
  Split(Wall_(), &WallSeconds, &WallFraction);
  OffsetSeconds_ = ToSeconds(*Time) - WallSeconds;
  OffsetNanoseconds_ = static_cast<int64_t>(Time->Nanosecond) - WallFraction;
  // Setting .2 s against a wall fraction of .5 s gives -.3 s, stored as .7 s with one second less.
  // GetTime's single carry relies on this range.
  if (OffsetNanoseconds_ < 0) {
    OffsetNanoseconds_ += kNanoseconds;
    OffsetSeconds_--;
  }
  TimeZone_ = Time->TimeZone;
  Daylight_ = Time->Daylight;
  return EFI_SUCCESS;
}

}  // namespace kest::runtime
