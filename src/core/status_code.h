// SPDX-License-Identifier: MIT
// The one-byte result of the exported operations.
#pragma once

#include <cstdint>

namespace korvane {

enum class StatusCode : uint8_t {
  Success = 0,
  JobHeld = 1,  // also the failure result of the file transfers
  PathMissing = 2,
  ImageUnreadable = 3,
  LogUnwritable = 4,
  NoProgressCallback = 5,
  NoAnswer = 6,
  NoDevice = 7,
  ChecksumMismatch = 9,
  OutputFileFailed = 10,
};

// Any other value is a device status byte passed through unchanged.
inline StatusCode DeviceStatus(uint8_t byte) { return static_cast<StatusCode>(byte); }

inline constexpr uint8_t ToByte(StatusCode code) { return static_cast<uint8_t>(code); }

}  // namespace korvane
