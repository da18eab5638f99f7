// SPDX-License-Identifier: MIT
#include "core/millisecond_clock.h"

#include "platform/platform.h"

namespace korvane {

// Seconds are widened to 64 bits before the multiplication, and unsigned differences survive the
// wrap: 5 minus 4294967291 gives 10.
uint32_t MillisecondClock() {
  const WallClock now = CurrentPlatform().Now();
  return static_cast<uint32_t>(static_cast<uint64_t>(now.seconds) * 1000u + now.milliseconds);
}

}  // namespace korvane
