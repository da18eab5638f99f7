// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace korvane {

// Wall-clock milliseconds since 1970 modulo 2^32; callers use differences.
uint32_t MillisecondClock();

}  // namespace korvane
