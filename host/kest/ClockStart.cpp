// Reading --time.
#include "host/kest/ClockStart.h"

#include <cstdio>

#include "host/runtime/RealTimeClock.h"

namespace kest::program {

// Scans the text into numbers, fills *Time from them and only then judges the result, so *Time is
// overwritten on failure too.
bool ParseClockStart(const std::string &Text, EFI_TIME *Time, std::string *Error) {
  unsigned Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  int Used = 0;
  int Fields = std::sscanf(Text.c_str(), "%4u-%2u-%2u %2u:%2u%n:%2u%n", &Year, &Month, &Day, &Hour,
                           &Minute, &Used, &Second, &Used);
  *Time = {};
  Time->Year = static_cast<UINT16>(Year);
  Time->Month = static_cast<UINT8>(Month);
  Time->Day = static_cast<UINT8>(Day);
  Time->Hour = static_cast<UINT8>(Hour);
  Time->Minute = static_cast<UINT8>(Minute);
  Time->Second = static_cast<UINT8>(Second);
  Time->TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  // Used is the position after the last complete field: "2024-05-01 10:30" gives 5 fields and 16,
  // its full length, while an "x" added at the end makes the length 17 and is refused.
  if (Fields < 5 || static_cast<size_t>(Used) != Text.size() ||
      !runtime::RealTimeClock::IsValid(*Time)) {
    *Error = "--time wants a date and time as YYYY-MM-DD HH:MM[:SS], not '" + Text + "'";
    return false;
  }
  return true;
}

}  // namespace kest::program
