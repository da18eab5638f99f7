// SPDX-License-Identifier: MIT
// Every request of the length-prefixed family that the library sends.
#pragma once

#include "zent/zent_request.h"

namespace korvane::zent {

using enum ZentForm;
using enum ZentChecksum;
using enum ZentPreamble;

// Zent commands: long form, preamble on every device type, 8-bit sum.
inline constexpr ZentRequest kLogCount{Long, 0x01, 0x00, 0, Always, Sum8, 10, 2000};
inline constexpr ZentRequest kFirstLogSection{Long, 0x02, 0x00, 0, Always, Sum8, 14, 2000};
inline constexpr ZentRequest kActiveLogSection{Long, 0x03, 0x00, 0, Always, Sum8, 22, 2000};
inline constexpr ZentRequest kDescriptorInfo{Long, 0x04, 0x00, 0, Always, Sum8, 38, 2000};
inline constexpr ZentRequest kLogFileCheck{Long, 0x05, 0x00, 0, Always, Sum8, 8, 5000};
inline constexpr ZentRequest kFirstLogFile{Long, 0x0F, 0x00, 0, Always, Sum8, 6, 5000};

// Firmware version: long form with preamble on device type 1, short form
// on every other type.
inline constexpr ZentRequest kFirmwareVersionGateway{Long, 0xDC, 0x00, 0, GatewayOnly, Sum8, 23, 5000};
inline constexpr ZentRequest kFirmwareVersionShort{Short, 0xDC, 0x00, 0x00, Never, None, 23, 5000};

inline constexpr ZentRequest kConfigurationInfo{.form = Long,
                                                .command = 0x14,
                                                .subCommand = 0x00,
                                                .secondParameter = 0,
                                                .preamble = Never,
                                                .checksum = Sum8,
                                                .readLength = 29,
                                                .timeoutMs = 5000,
                                                .lengthFieldShortByOne = true};

// Gateway bootloader: preamble on device type 1 only, exchange areas
// cleared before each request is built.
inline constexpr ZentRequest kGatewayPrepare{Long, 0x10, 0x13, 0, GatewayOnly, Sum8, 5, 2000, true};
inline constexpr ZentRequest kGatewayDataBlock{Long, 0x13, 0x00, 0, GatewayOnly, Sum16, 5, 2000, true};
inline constexpr ZentRequest kGatewayStart{Long, 0x61, 0x01, 0, GatewayOnly, Sum8, 0, 100, true};

// Gateway configuration: never a preamble.
inline constexpr ZentRequest kConfigurationPrepare{Long, 0x10, 0x12, 0, Never, Sum16, 5, 500};
inline constexpr ZentRequest kConfigurationBlock{Long, 0x12, 0x02, 0, Never, Sum16, 5, 200};

// Logger bootloader: short form.
inline constexpr ZentRequest kLoggerStart{Short, 0x84, 0x00, 0x00, Never, None, 7, 5000};
inline constexpr ZentRequest kLoggerDataBlock{.form = Short,
                                              .command = 0x78,
                                              .subCommand = 0x00,
                                              .secondParameter = 0x00,
                                              .preamble = Never,
                                              .checksum = None,
                                              .readLength = 5,
                                              .timeoutMs = 5000,
                                              .countedData = true};
inline constexpr ZentRequest kLoggerEnd{Short, 0x88, 0x00, 0x00, Never, None, 7, 5000};
inline constexpr ZentRequest kLoggerFinal{Short, 0x7C, 0x00, 0x62, Never, None, 0, 500};

}  // namespace korvane::zent
