/*
 * Checks the clock text in three ways: chosen times against their exact text, every hour of the
 * day against a written-out table, and the length at every second. The formatter is then called
 * directly with patterns other than the clock's own, to show that the pattern alone decides the
 * layout and the hour's range.
 */
#include "clocktext.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

namespace clockwatch {
namespace {

struct ClockTextCase {
  const char* name;
  TimeOfDay time;
  const char* text;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
  // instead of its raw bytes.
  friend void PrintTo(const ClockTextCase& c, std::ostream* os) { *os << c.name; }
};

class ClockTextTest : public testing::TestWithParam<ClockTextCase> {};

TEST_P(ClockTextTest, FormatsTheTimeOfDay) {
  const std::string text = ClockText(GetParam().time);
  EXPECT_EQ(text, GetParam().text);
  // Eight characters for the digits and colons, one space, and two for am or pm.
  EXPECT_EQ(text.size(), 11u);
}

// The cases sit on both sides of midnight and noon, where the hour's reading or the half of the
// day changes. Their names become part of the test names, so each must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, ClockTextTest,
    testing::Values(ClockTextCase{"midnight_is_12_am", {0, 0, 0}, "12:00:00 am"},
                    ClockTextCase{"just_after_midnight", {0, 5, 9}, "12:05:09 am"},
                    ClockTextCase{"morning", {9, 30, 15}, "09:30:15 am"},
                    ClockTextCase{"last_second_of_the_morning", {11, 59, 59}, "11:59:59 am"},
                    ClockTextCase{"noon_is_12_pm", {12, 0, 0}, "12:00:00 pm"},
                    ClockTextCase{"last_second_of_the_noon_hour", {12, 59, 59}, "12:59:59 pm"},
                    ClockTextCase{"afternoon", {13, 45, 0}, "01:45:00 pm"},
                    ClockTextCase{"last_second_of_the_day", {23, 59, 59}, "11:59:59 pm"},
                    ClockTextCase{"one_digit_hour_am_keeps_its_zero", {1, 2, 3}, "01:02:03 am"},
                    ClockTextCase{"one_digit_hour_pm_keeps_its_zero", {21, 2, 3}, "09:02:03 pm"}),
    [](const testing::TestParamInfo<ClockTextCase>& info) { return info.param.name; });

// The hour is the index into the table: entries 0 and 12 both read 12, and entry 13 reads 01.
TEST(ClockText, MapsEveryHourOntoTheTwelveHourClock) {
  constexpr std::array<const char*, 24> kExpected = {
      "12:34:56 am", "01:34:56 am", "02:34:56 am", "03:34:56 am", "04:34:56 am", "05:34:56 am",
      "06:34:56 am", "07:34:56 am", "08:34:56 am", "09:34:56 am", "10:34:56 am", "11:34:56 am",
      "12:34:56 pm", "01:34:56 pm", "02:34:56 pm", "03:34:56 pm", "04:34:56 pm", "05:34:56 pm",
      "06:34:56 pm", "07:34:56 pm", "08:34:56 pm", "09:34:56 pm", "10:34:56 pm", "11:34:56 pm"};
  for (int hour = 0; hour < 24; ++hour) {
    SCOPED_TRACE(hour);
    EXPECT_EQ(ClockText({hour, 34, 56}), kExpected[hour]);
  }
}

TEST(ClockText, IsElevenCharactersAtEverySecondOfTheDay) {
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute = 0; minute < 60; ++minute) {
      for (int second = 0; second < 60; ++second) {
        // ASSERT ends the test at the first wrong length, where EXPECT could report up to 86,400
        // of them.
        ASSERT_EQ(ClockText({hour, minute, second}).size(), 11u)
            << hour << ":" << minute << ":" << second;
      }
    }
  }
}

TEST(FormatTime, ReadsThePatternTokenByToken) {
  EXPECT_EQ(FormatTime("hh:nn:ss am/pm", {13, 4, 5}), "01:04:05 pm");
  // Without am/pm the hour is on the 24-hour clock; other characters stand for themselves.
  EXPECT_EQ(FormatTime("hh.nn.ss", {13, 4, 5}), "13.04.05");
  // The marker comes first here and still governs the hour after it, so hour 0 reads 12.
  EXPECT_EQ(FormatTime("am/pm hh", {0, 0, 0}), "am 12");
}

}  // namespace
}  // namespace clockwatch
