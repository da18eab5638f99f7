// The simulated host's calendar text: the C runtime's ctime layout, in UTC,
// the same on every host the tests run on.
#include <gtest/gtest.h>

#include "sim_platform.h"

namespace korvane::sim {
namespace {

struct CalendarCase {
  int64_t seconds;
  const char* text;
};

class CalendarText : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarText, MatchesCtimeLayout) {
  SimPlatform bus(ClockMode::Virtual);
  EXPECT_EQ(bus.CTimeText(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Moments, CalendarText,
                         ::testing::Values(CalendarCase{0, "Thu Jan  1 00:00:00 1970\n"},
                                           CalendarCase{-1, "Wed Dec 31 23:59:59 1969\n"},
                                           CalendarCase{741476948, "Wed Jun 30 21:49:08 1993\n"},
                                           CalendarCase{951782400, "Tue Feb 29 00:00:00 2000\n"},
                                           CalendarCase{2147483648, "Tue Jan 19 03:14:08 2038\n"},
                                           CalendarCase{4102444800, "Fri Jan  1 00:00:00 2100\n"}));

}  // namespace
}  // namespace korvane::sim
