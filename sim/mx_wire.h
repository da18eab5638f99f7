// SPDX-License-Identifier: MIT
// The logger's sequenced frame as it travels in both directions: sequence,
// length (16 bits, the whole frame), code, 0, payload, then the 8-bit sum of
// every byte before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::sim {

uint8_t MxSum(std::span<const uint8_t> bytes);
std::vector<uint8_t> MxFrame(uint8_t sequence, uint8_t code, std::span<const uint8_t> payload = {});

}  // namespace korvane::sim
