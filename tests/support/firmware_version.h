// SPDX-License-Identifier: MIT
// The firmware version checks the suites of every toolchain make: the
// sequenced family's four numbers against a device model's identity, and
// the length-prefixed family's version text. Header only; it needs nothing
// but the public header and GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "korvane.h"

namespace korvane::testing {

// MxGetFirmwareVersion succeeds with the numbers of `identity` (a model's
// identity record: firmwareMajor, firmwareMinor, firmwareBuild,
// firmwareVariant).
template <class Identity>
::testing::AssertionResult ReportsMxFirmwareVersionOf(const Identity& identity) {
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  const ::StatusCode status = MxGetFirmwareVersion(&major, &minor, &build, &variant);
  if (status != KORVANE_SUCCESS) return ::testing::AssertionFailure() << "MxGetFirmwareVersion gave " << int{status};
  if (major != identity.firmwareMajor || minor != identity.firmwareMinor || build != identity.firmwareBuild ||
      variant != identity.firmwareVariant) {
    return ::testing::AssertionFailure() << "version " << major << "." << int{minor} << "." << int{build} << "."
                                         << int{variant};
  }
  return ::testing::AssertionSuccess();
}

// GetFirmwareVersion succeeds and writes a text that ends within its 14 bytes.
inline ::testing::AssertionResult ReportsAFirmwareVersion() {
  char version[14];
  std::memset(version, 0x7F, sizeof version);
  const ::StatusCode status = GetFirmwareVersion(version);
  if (status != KORVANE_SUCCESS) return ::testing::AssertionFailure() << "GetFirmwareVersion gave " << int{status};
  if (std::memchr(version, '\0', sizeof version) == nullptr) {
    return ::testing::AssertionFailure() << "the version text has no end within 14 bytes";
  }
  return ::testing::AssertionSuccess() << version;
}

// GetFirmwareVersion on a gateway succeeds with the model's five characters
// `text`, ended at byte 5, and leaves byte 13 alone.
inline ::testing::AssertionResult ReportsGatewayFirmwareVersion(const char* text) {
  char version[14];
  std::memset(version, 0x55, sizeof version);
  const ::StatusCode status = GetFirmwareVersion(version);
  if (status != KORVANE_SUCCESS) return ::testing::AssertionFailure() << "GetFirmwareVersion gave " << int{status};
  if (std::memcmp(version, text, 5) != 0 || version[5] != '\0') {
    return ::testing::AssertionFailure() << "version text \"" << std::string(version, 5) << "\"";
  }
  if (version[13] != 0x55) return ::testing::AssertionFailure() << "byte 13 was written";
  return ::testing::AssertionSuccess();
}

}  // namespace korvane::testing
