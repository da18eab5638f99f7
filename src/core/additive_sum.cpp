// SPDX-License-Identifier: MIT
#include "core/additive_sum.h"

namespace korvane {

uint8_t AdditiveSum8(const uint8_t* bytes, uint16_t count) {
  return static_cast<uint8_t>(ByteTotal(bytes, count));
}

uint16_t AdditiveSum16(const uint8_t* bytes, uint16_t count) {
  return static_cast<uint16_t>(ByteTotal(bytes, count));
}

uint32_t ByteTotal(const uint8_t* bytes, std::size_t count) {
  // Every frame and every reflashed image is summed: totals of 64-byte
  // chunks fit 16 bits (64 x 255), which lets the compiler add 16 bytes at
  // a time.
  constexpr std::size_t kChunk = 64;
  uint32_t total = 0;
  std::size_t i = 0;
  for (; i + kChunk <= count; i += kChunk) {
    uint16_t chunk = 0;
    for (std::size_t j = 0; j < kChunk; ++j) chunk = static_cast<uint16_t>(chunk + bytes[i + j]);
    total += chunk;
  }
  for (; i < count; ++i) total += bytes[i];
  return total;
}

}  // namespace korvane
