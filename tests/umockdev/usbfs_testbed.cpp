// SPDX-License-Identifier: MIT
#include "usbfs_testbed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::umockdev_bed {

UMockdevTestbed* Testbed() {
  static UMockdevTestbed* testbed = [] {
    // umockdev_in_mock_environment() says no under umockdev-wrapper (0.17):
    // the preload library's name in LD_PRELOAD is what counts.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
      std::fprintf(stderr, "umockdev: not in a mock environment: run under umockdev-wrapper\n");
      std::abort();
    }
    return umockdev_testbed_new();
  }();
  return testbed;
}

namespace {
UMockdevTestbed* const testbedAtStart = Testbed();
}  // namespace

uint8_t NextAddress() {
  static uint8_t next = 2;
  return next++;
}

}  // namespace korvane::umockdev_bed
