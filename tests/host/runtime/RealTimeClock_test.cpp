// GetTime and SetTime over a wall time the test moves.
#include "host/runtime/RealTimeClock.h"

#include <gtest/gtest.h>

namespace {

using kest::runtime::RealTimeClock;

// Wall time is counted in nanoseconds, so this is one second of it.
constexpr int64_t kSecond = 1000000000;

class RealTimeClockTest : public testing::Test {
 protected:
  // The lambda reads this member at every call, so a test moves the clock's time by adding to
  // Wall. It is declared before Clock and so exists first.
  int64_t Wall = 1704067200 * kSecond;  // 2024-01-01 00:00:00 UTC
  RealTimeClock Clock{[this] { return Wall; }};
};

EFI_TIME Time(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0,
              UINT8 Second = 0) {
  // Zeroing first leaves Nanosecond and Daylight at 0, so a row that spoils one field has no other
  // fault.
  EFI_TIME Value{};
  Value.Year = Year;
  Value.Month = Month;
  Value.Day = Day;
  Value.Hour = Hour;
  Value.Minute = Minute;
  Value.Second = Second;
  Value.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Value;
}

TEST_F(RealTimeClockTest, ReadsTheWallTimeAndKeepsWhatSetTimeGave) {
  EFI_TIME Now{};
  EFI_TIME_CAPABILITIES Capabilities{};
  ASSERT_EQ(Clock.GetTime(&Now, &Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2024);
  EXPECT_EQ(Now.Month, 1);
  EXPECT_EQ(Now.Day, 1);
  EXPECT_EQ(Now.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  EXPECT_EQ(Capabilities.Resolution, 1u);

  EFI_TIME Set = Time(2000, 2, 29, 23, 59, 58);
  Set.TimeZone = 480;
  Set.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  ASSERT_EQ(Clock.SetTime(&Set), EFI_SUCCESS);
  // 2.5 s after 23:59:58 on 29 February 2000 is 00:00:00.5 on 1 March. The step crosses second,
  // minute, hour, day and month at once, and the zone and daylight flag have to come through
  // unchanged.
  Wall += 2 * kSecond + kSecond / 2;
  ASSERT_EQ(Clock.GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2000);
  EXPECT_EQ(Now.Month, 3);
  EXPECT_EQ(Now.Day, 1);
  EXPECT_EQ(Now.Hour, 0);
  EXPECT_EQ(Now.Second, 0);
  EXPECT_EQ(Now.Nanosecond, 500000000u);
  EXPECT_EQ(Now.TimeZone, 480);
  EXPECT_EQ(Now.Daylight, EFI_TIME_ADJUST_DAYLIGHT);
  EXPECT_EQ(Clock.GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RealTimeClockTest, SetTimeRefusesImpossibleTimes) {
  struct Row {
    const char *Name;
    EFI_TIME Value;
    EFI_STATUS Expected;
  };
  // Takes the time by value and returns the changed copy, so a row can spoil one field in place.
  auto With = [](EFI_TIME Value, auto Change) {
    Change(Value);
    return Value;
  };
  // The rows sit on both sides of the limits: years 1900 to 9999, zones -1440 to 1440. 1900
  // divides by 100 but not by 400, so it has no 29 February.
  const Row kRows[] = {
      {"leap day", Time(2024, 2, 29), EFI_SUCCESS},
      {"no leap day", Time(2023, 2, 29), EFI_INVALID_PARAMETER},
      {"century without leap day", Time(1900, 2, 29), EFI_INVALID_PARAMETER},
      {"April 31", Time(2024, 4, 31), EFI_INVALID_PARAMETER},
      {"month 13", Time(2024, 13, 1), EFI_INVALID_PARAMETER},
      {"day 0", Time(2024, 1, 0), EFI_INVALID_PARAMETER},
      {"hour 24", Time(2024, 1, 1, 24), EFI_INVALID_PARAMETER},
      {"second 60", Time(2024, 1, 1, 0, 0, 60), EFI_INVALID_PARAMETER},
      {"year 1899", Time(1899, 12, 31), EFI_INVALID_PARAMETER},
      {"year 9999", Time(9999, 12, 31), EFI_SUCCESS},
      {"zone -1440", With(Time(2024, 1, 1), [](EFI_TIME &T) { T.TimeZone = -1440; }), EFI_SUCCESS},
      {"zone 1441", With(Time(2024, 1, 1), [](EFI_TIME &T) { T.TimeZone = 1441; }),
       EFI_INVALID_PARAMETER},
      {"daylight bit 2", With(Time(2024, 1, 1), [](EFI_TIME &T) { T.Daylight = 4; }),
       EFI_INVALID_PARAMETER},
      {"nanosecond 1e9", With(Time(2024, 1, 1), [](EFI_TIME &T) { T.Nanosecond = 1000000000; }),
       EFI_INVALID_PARAMETER},
  };
  // One clock serves every row; an accepted time does not affect how the next is judged.
  for (const Row &Row : kRows) {
    EXPECT_EQ(Clock.SetTime(&Row.Value), Row.Expected) << Row.Name;
  }
  EXPECT_EQ(Clock.SetTime(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
