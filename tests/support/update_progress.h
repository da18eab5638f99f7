// SPDX-License-Identifier: MIT
// The progress an update job reports through its callback, recorded for the
// suites of every toolchain (the simulated library, the Windows device path
// under Wine, the kernel's USB stack in the virtual machine). Header only;
// it needs nothing but the public header.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvane.h"

namespace korvane::testing {

// The values, in the order the worker reported them. One recorder per
// process: the library holds one callback, and one job's worker at a time
// calls it. Without a lock, so that recording makes no kernel object (the
// Windows device path compares the process's handles around each test, and
// a contended mutex makes one the first time).
class ProgressRecorder {
 public:
  // Clears what an earlier job reported and registers the callback; call it
  // before the job starts.
  static void Start() {
    count_.store(0, std::memory_order_release);
    ReflashStatusCallBack(Record);
  }
  static std::vector<int32_t> Values() {
    const std::size_t count = std::min(count_.load(std::memory_order_acquire), kRoom);
    std::vector<int32_t> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = values_[i].load(std::memory_order_relaxed);
    return values;
  }

 private:
  // More than any job reports (a 1 MB gateway image gives 62 values).
  static constexpr std::size_t kRoom = 4096;
  static void KORVANE_CALL Record(int32_t percent) {
    const std::size_t at = count_.load(std::memory_order_relaxed);
    if (at < kRoom) values_[at].store(percent, std::memory_order_relaxed);
    count_.store(at + 1, std::memory_order_release);
  }
  static inline std::array<std::atomic<int32_t>, kRoom> values_{};
  static inline std::atomic<std::size_t> count_{0};
};

// A gateway update of a 100,000-byte image: seven blocks of 16 KiB or less,
// one report after each.
inline const std::vector<int32_t> kGatewayUpdateProgress{14, 28, 42, 56, 70, 84, 100};

}  // namespace korvane::testing
