// SPDX-License-Identifier: MIT
// Reprogramming a gateway through its bootloader: a prepare request with
// the image size, the image in data blocks that each request exactly
// 16,384 bytes when full, and after a complete transfer the start request
// to the device as it comes back.
#pragma once

#include <cstdint>

namespace korvane {

// Data bytes of a full block: a full request is 16,384 bytes either way.
inline constexpr uint16_t kGatewayPayloadWithPreamble = 16374;
inline constexpr uint16_t kGatewayPayload = 16378;
// Progress is counted in units of whole requests.
inline constexpr uint32_t kGatewayProgressUnit = 16384;

// The worker of UpdateFirmware, given the library state; returns 0.
uint32_t GatewayUpdateWorker(void* library);

}  // namespace korvane
