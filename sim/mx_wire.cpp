// SPDX-License-Identifier: MIT
#include "mx_wire.h"

namespace korvane::sim {

uint8_t MxSum(std::span<const uint8_t> bytes) {
  unsigned total = 0;
  for (uint8_t byte : bytes) total += byte;
  return static_cast<uint8_t>(total);
}

std::vector<uint8_t> MxFrame(uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) {
  const std::size_t length = payload.size() + 6;
  // Byte by byte: GCC 12 sees an out-of-bounds copy in an insert after
  // the header's pushes.
  std::vector<uint8_t> frame;
  frame.reserve(length);
  frame.push_back(sequence);
  frame.push_back(static_cast<uint8_t>(length));
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(code);
  frame.push_back(0);
  for (uint8_t byte : payload) frame.push_back(byte);
  frame.push_back(MxSum(frame));
  return frame;
}

}  // namespace korvane::sim
