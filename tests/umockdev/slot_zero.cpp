// SPDX-License-Identifier: MIT
#include "slot_zero.h"

#include <chrono>
#include <thread>

#include "korvane.h"

namespace korvane::umockdev_bed {

namespace {

// Polls DeviceIsReady every 2 ms for at most this long, first until slot 0 is open and later until
// it reads 0 again. WaitUntilOpen reports a timeout as false, while CloseAndRemove returns nothing
// and goes on to its last close either way.
constexpr auto kLimit = std::chrono::seconds(5);

}  // namespace

bool WaitUntilOpen() {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (DeviceIsReady() != 4) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void CloseAndRemove(std::unique_ptr<UsbfsDevice>& device) {
  CloseDevice(0);
  // Destroying the device unplugs it; a null pointer is accepted.
  device.reset();
  // The backend sees the device go through udev's event.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (DeviceIsReady() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  CloseDevice(0);
}

}  // namespace korvane::umockdev_bed
