// date, time and timezone against the host's real-time clock: set and read back, the two-digit
// years, zones and daylight flags, the zone table, and the refusals that leave the clock alone.
#include <gtest/gtest.h>

#include <string>

#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

// Each test drives a shell command through Run, then checks the result twice: in the text the
// command printed and in the clock itself, read back through gRT. The clock is shared and keeps
// what a command set, so later steps in a test build on earlier ones.
class ClockTest : public Level2Test {
 protected:
  ClockTest() {
    // Far from midnight, so no test sees the date roll over.
    EFI_TIME Time = Now();
    // DateSetAndShown and TimeRefusalsChangeNothing compare the hour with 10, so the date tests
    // lean on this value too.
    Time.Hour = 10;
    Time.Minute = 0;
    EXPECT_EQ(gRT->SetTime(&Time), EFI_SUCCESS);
  }
  static EFI_TIME Now() {
    EFI_TIME Time = {};
    EXPECT_EQ(gRT->GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
  // For commands that must succeed. Taking the output also empties it, so the next check sees only
  // its own command's text.
  std::u16string Line(const std::u16string &Command) {
    EXPECT_EQ(Run(Command), SHELL_SUCCESS) << std::string(Command.begin(), Command.end());
    return TakeOutput();
  }
};

TEST_F(ClockTest, DateSetAndShown) {
  // Years below 100 get a century by value, not by digit count: 98 becomes 1998, 97 becomes 2097,
  // and 0099 is still 99, so 1999.
  const struct {
    const char16_t *Argument;
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
  } Cases[] = {
      {u"12/25/98", 1998, 12, 25},
      {u"01/02/97", 2097, 1, 2},
      {u"2/29/2024", 2024, 2, 29},
      {u"7/4/0099", 1999, 7, 4},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(std::u16string(u"date ") + Case.Argument), SHELL_SUCCESS) << Case.Year;
    EFI_TIME Time = Now();
    EXPECT_EQ(Time.Year, Case.Year);
    EXPECT_EQ(Time.Month, Case.Month);
    EXPECT_EQ(Time.Day, Case.Day);
    // Setting the date must leave the time of day alone.
    EXPECT_EQ(Time.Hour, 10);
  }
  // Reads back the last case, 7/4/0099, with month and day padded to two digits. The -sfo form
  // puts the day before the month.
  EXPECT_EQ(Line(u"date"), u"07/04/1999\r\n");
  EXPECT_EQ(Line(u"date -sfo"), u"ShellCommand,\"date\"\r\nDate,\"04\",\"07\",\"1999\"\r\n");
}

TEST_F(ClockTest, DateRefusals) {
  EXPECT_EQ(Run(u"date 12/25/2026"), SHELL_SUCCESS);
  // 257 would wrap to a month of 1 in eight bits.
  for (const char16_t *Argument : {u"12/25", u"13/01/2026", u"2/30/2026", u"x/1/2026", u"12//2026",
                                   u"257/01/2026", u"1/2/3/4"}) {
    EXPECT_EQ(Run(std::u16string(u"date ") + Argument), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(TakeOutput(), u"date: Invalid argument - '" + std::u16string(Argument) + u"'\r\n");
  }
  // The first argument is a valid date, so setting it before counting arguments would show up
  // below as the year 2020.
  EXPECT_EQ(Run(u"date 1/1/2020 2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"date: Too many arguments.\r\n");
  EFI_TIME Time = Now();
  EXPECT_EQ(Time.Year, 2026);
  EXPECT_EQ(Time.Month, 12);
  EXPECT_EQ(Time.Day, 25);
}

TEST_F(ClockTest, TimeZoneAndDaylight) {
  // The argument counts minutes east of UTC, while EFI_TIME stores UTC minus local time, so the
  // sign flips: -480 is stored as 480 and shown as UTC-08:00.
  EXPECT_EQ(Run(u"time 10:20 -tz -480"), SHELL_SUCCESS);
  EFI_TIME Time = Now();
  EXPECT_EQ(Time.TimeZone, 480);
  EXPECT_EQ(Time.Hour, 10);
  EXPECT_EQ(Time.Minute, 20);
  // Seconds left out start at 0; one tick may pass before the read.
  EXPECT_LE(Time.Second, 1);
  std::u16string Shown = Line(u"time");
  EXPECT_EQ(Shown.substr(0, 6), u"10:20:");
  // The first eight characters are HH:MM:SS. The running seconds are skipped and the rest must
  // match exactly.
  EXPECT_EQ(Shown.substr(8), u" (UTC-08:00)\r\n");

  EXPECT_EQ(Run(u"time -tz 330"), SHELL_SUCCESS);
  EXPECT_EQ(Now().TimeZone, -330);
  EXPECT_EQ(Line(u"time").substr(8), u" (UTC+05:30)\r\n");

  // 3 is both daylight bits together, adjust (1) and in daylight (2). The zone set before must
  // survive.
  EXPECT_EQ(Run(u"time -d 3"), SHELL_SUCCESS);
  EXPECT_EQ(Now().Daylight, 3);
  EXPECT_EQ(Line(u"time -d").substr(8), u" (UTC+05:30) DST: Affected and Adjusted\r\n");

  EXPECT_EQ(Run(u"time -tz _LOCAL"), SHELL_SUCCESS);
  EXPECT_EQ(Now().TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  EXPECT_EQ(Line(u"time").substr(8), u" (LOCAL)\r\n");

  EXPECT_EQ(Run(u"time 23:59:58"), SHELL_SUCCESS);
  EXPECT_EQ(Now().Minute, 59);
}

TEST_F(ClockTest, TimeRefusalsChangeNothing) {
  // Gives zone, daylight flag and hour known values, which the checks after the loop expect
  // unchanged.
  EXPECT_EQ(Run(u"time 10:00:00 -tz 60 -d 1"), SHELL_SUCCESS);
  // Zones may reach 1440 minutes either way, so -1441 is just outside. A daylight value of 257 cut
  // to eight bits would be 1, which is allowed.
  const struct {
    const char16_t *Line;
    const char16_t *Output;
  } Cases[] = {
      {u"time -tz 2000", u"time: Bad value - '2000' for flag - '-tz'\r\n"},
      {u"time -tz -1441", u"time: Bad value - '1441' for flag - '-tz'\r\n"},
      {u"time -tz east", u"time: Bad value - 'east' for flag - '-tz'\r\n"},
      {u"time -tz", u"time: Missing argument for flag - '-tz'\r\n"},
      {u"time -d 2", u"time: Bad value - '2' for flag - '-d'\r\n"},
      {u"time -d 257", u"time: Bad value - '257' for flag - '-d'\r\n"},
      {u"time -d -1", u"time: Bad value - '-1' for flag - '-d'\r\n"},
      {u"time 10:", u"time: Invalid argument - '10:'\r\n"},
      {u"time 25:00", u"time: Invalid argument - '25:00'\r\n"},
      {u"time 1:2:3:4", u"time: Invalid argument - '1:2:3:4'\r\n"},
      {u"time 10.20", u"time: Invalid argument - '10.20'\r\n"},
      {u"time 1:00 2:00", u"time: Too many arguments.\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), SHELL_INVALID_PARAMETER) << std::u16string(Case.Line).size();
    EXPECT_EQ(TakeOutput(), Case.Output);
  }
  EFI_TIME Time = Now();
  EXPECT_EQ(Time.TimeZone, -60);
  EXPECT_EQ(Time.Daylight, 1);
  EXPECT_EQ(Time.Hour, 10);
}

TEST_F(ClockTest, TimezoneSetByOffset) {
  // Stored is the negated total in minutes: 05:45 is 5 * 60 + 45 = 345, stored as -345.
  const struct {
    const char16_t *Value;
    INT16 Stored;
    const char16_t *Shown;
  } Cases[] = {
      {u"-05:00", 300, u"UTC-05:00\r\n"},
      {u"05:30", -330, u"UTC+05:30\r\n"},
      {u"05:45", -345, u"UTC+05:45\r\n"},
      {u"00:00", 0, u"UTC+00:00\r\n"},
      {u"-12:00", 720, u"UTC-12:00\r\n"},
      {u"14:00", -840, u"UTC+14:00\r\n"},
      {u"_local", EFI_UNSPECIFIED_TIMEZONE, u"LOCAL\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(std::u16string(u"timezone -s ") + Case.Value), SHELL_SUCCESS) << Case.Stored;
    EXPECT_EQ(Now().TimeZone, Case.Stored);
    EXPECT_EQ(Line(u"timezone"), Case.Shown);
  }
  EXPECT_EQ(Run(u"timezone -s 01:00"), SHELL_SUCCESS);
  EXPECT_EQ(Line(u"timezone -f"),
            u"UTC+01:00, Amsterdam, Berlin, Bern, Rome, Paris, West Central Africa\r\n");
  // LOCAL is padded to nine characters, the width of UTC+01:00, so the names line up.
  EXPECT_EQ(Run(u"timezone -s _local"), SHELL_SUCCESS);
  EXPECT_EQ(Line(u"timezone -f"), u"LOCAL    , Local Time\r\n");

  // A zone outside the table is shown by offset, with -f saying no more is known.
  EFI_TIME Time = Now();
  // Set through gRT because timezone -s refuses offsets outside its table. The hour part is zero,
  // so the minus must come from the whole offset.
  Time.TimeZone = 17;
  ASSERT_EQ(gRT->SetTime(&Time), EFI_SUCCESS);
  EXPECT_EQ(Line(u"timezone -f"), u"UTC-00:17\r\nNo additional information known.");
}

TEST_F(ClockTest, TimezoneRefusals) {
  EXPECT_EQ(Run(u"timezone -s 09:00"), SHELL_SUCCESS);
  // 05:15 is well formed but has no table entry. The wrapped 05:286 would be 05:30, which has one.
  const struct {
    const char16_t *Line;
    const char16_t *Output;
  } Cases[] = {
      {u"timezone -s 05:15", u"timezone: Invalid argument - '05:15'\r\n"},
      // 286 minutes would wrap to 30 in eight bits.
      {u"timezone -s 05:286", u"timezone: Invalid argument - '05:286'\r\n"},
      {u"timezone -s 5", u"timezone: Invalid argument - '5'\r\n"},
      {u"timezone -s 1:2:3", u"timezone: Invalid argument - '1:2:3'\r\n"},
      {u"timezone -s", u"timezone: Missing argument for flag - '-s'\r\n"},
      {u"timezone -s 01:00 -l", u"timezone: Invalid argument - '-l or -f'\r\n"},
      {u"timezone -s 01:00 -f", u"timezone: Invalid argument - '-l or -f'\r\n"},
      {u"timezone now", u"timezone: Too many arguments.\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), SHELL_INVALID_PARAMETER) << std::u16string(Case.Line).size();
    EXPECT_EQ(TakeOutput(), Case.Output);
  }
  // 09:00 is stored as -540. The refused lines with a valid 01:00 would have left -60.
  EXPECT_EQ(Now().TimeZone, -540);
}

TEST_F(ClockTest, TimezoneListsTheTable) {
  std::u16string List = Line(u"timezone -l");
  size_t Lines = 0;
  for (size_t At = List.find(u"\r\n"); At != std::u16string::npos;
       At = List.find(u"\r\n", At + 2)) {
    ++Lines;
  }
  // One line per table entry, LOCAL included; adding or removing a zone changes this count.
  EXPECT_EQ(Lines, 36u);
  // The first row and its line end take 41 characters; the U after them shows the next row follows
  // at once.
  EXPECT_EQ(List.substr(0, 42), u"UTC-12:00, International Date Line West\r\nU");
  EXPECT_NE(List.find(u"UTC+14:00, Line Islands\r\nLOCAL    , Local Time\r\n"),
            std::u16string::npos);
  // The 05:30 row is 48 characters with its line end, so 05:45 must start right after it.
  EXPECT_EQ(List.find(u"UTC+05:45"),
            List.find(u"UTC+05:30, Chennai, Kolkata, Mumbai, New Delhi\r\n") + 48);
}

}  // namespace
}  // namespace kest::shell::test
