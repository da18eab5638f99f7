// SPDX-License-Identifier: MIT
// Reprogramming a logger through its bootloader: a start request, the image
// in blocks of 59 bytes, and after a complete transfer the end request and,
// once the device is back, the final request. The device is closed at the
// end in every case.
#pragma once

#include <cstdint>

namespace korvane {

inline constexpr uint16_t kLoggerBlockSize = 59;
// Progress is counted in units of 64 bytes.
inline constexpr uint32_t kLoggerProgressUnit = 64;
// How long the logger takes to come back after the end request, and how
// long it is given after the job's last request before it is closed.
inline constexpr uint32_t kLoggerRestartWaitMs = 5000;
inline constexpr uint32_t kLoggerSettleWaitMs = 2000;

// The worker of UpdateLoggerFirmware, given the library state; returns 0.
uint32_t LoggerUpdateWorker(void* library);

}  // namespace korvane
