// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "core/millisecond_clock.h"
#include "support/sim_fixture.h"

namespace korvane {
namespace {

using MillisecondClockTest = testing::SimFixture;

TEST_F(MillisecondClockTest, IsWallClockMillisecondsModulo2To32) {
  bus.SetWallClockBase(1767225600);
  bus.AdvanceMs(1234);
  // Worked out, 1,767,225,601,234 ms less 411 times 2^32 leaves 1,994,042,578.
  const uint64_t expected = (1767225600ull * 1000 + 1234) % (1ull << 32);
  EXPECT_EQ(MillisecondClock(), expected);
}

TEST_F(MillisecondClockTest, DifferencesSurviveTheWrap) {
  // 4,294,967 s after 1970 the millisecond count is 296 ms short of 2^32.
  bus.SetWallClockBase(4294967);
  const uint32_t before = MillisecondClock();
  bus.AdvanceMs(1000);
  // The count goes from 4,294,967,000 past 2^32 to 704. Unsigned subtraction wraps in the same
  // way, so 704 minus 4,294,967,000 still gives 1,000, and callers can measure time spans across
  // the wrap.
  const uint32_t after = MillisecondClock();
  EXPECT_LT(after, before) << "the reading should have wrapped";
  EXPECT_EQ(static_cast<uint32_t>(after - before), 1000u);
}

}  // namespace
}  // namespace korvane
