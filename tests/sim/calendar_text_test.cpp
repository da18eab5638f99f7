// SPDX-License-Identifier: MIT
// The simulated host's calendar text: the C runtime's ctime layout, in UTC,
// the same on every host the tests run on.
#include <gtest/gtest.h>

#include "sim_platform.h"
#include "support/case_names.h"

namespace korvane::sim {
namespace {

struct CalendarCase {
  const char* name;
  int64_t seconds;
  const char* text;
};
KORVANE_PRINT_ROW_AS_NAME(CalendarCase)

class CalendarText : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarText, MatchesCtimeLayout) {
  SimPlatform bus(ClockMode::Virtual);
  EXPECT_EQ(bus.CTimeText(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CalendarText,
    ::testing::Values(
        CalendarCase{.name = "Epoch", .seconds = 0, .text = "Thu Jan  1 00:00:00 1970\n"},
        CalendarCase{.name = "OneSecondBeforeTheEpoch", .seconds = -1, .text = "Wed Dec 31 23:59:59 1969\n"},
        CalendarCase{.name = "Summer1993", .seconds = 741476948, .text = "Wed Jun 30 21:49:08 1993\n"},
        CalendarCase{.name = "LeapDay2000", .seconds = 951782400, .text = "Tue Feb 29 00:00:00 2000\n"},
        CalendarCase{.name = "Past32BitSignedIn2038", .seconds = 2147483648, .text = "Tue Jan 19 03:14:08 2038\n"},
        CalendarCase{.name = "Year2100", .seconds = 4102444800, .text = "Fri Jan  1 00:00:00 2100\n"}),
    korvane::testing::RowName());

}  // namespace
}  // namespace korvane::sim
