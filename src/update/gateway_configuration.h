// SPDX-License-Identifier: MIT
// Sending a gateway a configuration image held in memory, on the caller's
// thread, with a log appended to "Configuration.log" in the "logs" folder
// beside the host executable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/library_state.h"
#include "core/status_code.h"

namespace korvane {

inline constexpr uint16_t kConfigurationBlockPayload = 16378;
// The block count travels in 16 bits.
inline constexpr uint32_t kMaxConfigurationFullBlocks = 0xFFFF;
inline constexpr std::size_t kConfigurationLogNameSize = 1000;

// 1 while an update job is held; 6 when the size does not fit the block
// count (nothing sent or logged), or when the prepare request or a block is
// refused or unanswered; 0 when every block was accepted.
StatusCode SendGatewayConfiguration(const UpdateJob& job, DeviceSlot& slot, uint32_t size, const uint8_t* data);

// The log's name: the executable's folder (its path cut after the last
// separator), then "logs", the separator and "Configuration.log". False
// when it does not fit `name`.
bool ConfigurationLogName(char (&name)[kConfigurationLogNameSize]);

}  // namespace korvane
