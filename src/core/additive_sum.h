// SPDX-License-Identifier: MIT
// The additive sums of the device frames: plain byte totals, no complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

uint8_t AdditiveSum8(const uint8_t* bytes, uint16_t count);
uint16_t AdditiveSum16(const uint8_t* bytes, uint16_t count);
// The total of `count` bytes, modulo 2^32.
uint32_t ByteTotal(const uint8_t* bytes, std::size_t count);

}  // namespace korvane
