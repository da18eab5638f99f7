// SPDX-License-Identifier: MIT
// The checks of one Mx answer read from the gadget, shared by the VM suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvane::vm {

// The answer checks out: sequence echoed, code echoed, length field equal
// to the bytes received, sum over all bytes before the last.
inline void ExpectAnswer(const std::vector<uint8_t>& answer, uint8_t sequence, uint8_t code) {
  ASSERT_GE(answer.size(), 6u);
  EXPECT_EQ(answer[0], sequence);
  EXPECT_EQ(answer[1] | (answer[2] << 8), static_cast<int>(answer.size()));
  EXPECT_EQ(answer[3], code);
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < answer.size(); ++i) sum += answer[i];
  EXPECT_EQ(answer.back(), static_cast<uint8_t>(sum));
}

}  // namespace korvane::vm
