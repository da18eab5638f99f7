// The progress an update job reports through its callback, recorded for the
// suites of every toolchain (the simulated library, the Windows device path
// under Wine, the kernel's USB stack in the virtual machine). Header only;
// it needs nothing but the public header.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "korvane.h"

namespace korvane::testing {

// The values, in the order the worker reported them. One recorder per
// process: the library holds one callback.
class ProgressRecorder {
 public:
  // Clears what an earlier job reported and registers the callback.
  static void Start() {
    {
      std::lock_guard lock(mutex_);
      values_.clear();
    }
    ReflashStatusCallBack(Record);
  }
  static std::vector<int32_t> Values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  static void KORVANE_CALL Record(int32_t percent) {
    std::lock_guard lock(mutex_);
    values_.push_back(percent);
  }
  static inline std::mutex mutex_;
  static inline std::vector<int32_t> values_;
};

// A gateway update of a 100,000-byte image: seven blocks of 16 KiB or less,
// one report after each.
inline const std::vector<int32_t> kGatewayUpdateProgress{14, 28, 42, 56, 70, 84, 100};

}  // namespace korvane::testing
