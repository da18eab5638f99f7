#include "core/additive_sum.h"

namespace korvane {

uint8_t AdditiveSum8(const uint8_t* bytes, uint16_t count) {
  return static_cast<uint8_t>(AdditiveSum16(bytes, count));
}

uint16_t AdditiveSum16(const uint8_t* bytes, uint16_t count) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += bytes[i];
  return static_cast<uint16_t>(total);
}

}  // namespace korvane
