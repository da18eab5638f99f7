// SPDX-License-Identifier: MIT
// The POSIX side of the libusb backend: clocks, local time, the executable's
// path and debugger output (stderr, only when KORVANE_DEBUG is set).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace korvane::libusb_backend {

WallClock SystemNow();
uint64_t SteadyMs();
std::string LocalCTimeText(int64_t secondsSinceEpoch);
std::string RunningExecutablePath();
void DebugText(const char* text);
void DebugTextWide(const char16_t* text);

}  // namespace korvane::libusb_backend
