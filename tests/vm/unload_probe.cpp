// SPDX-License-Identifier: MIT
// A host program of the library that returns from main while the library is
// busy: "idle" with the gateway open, "update" with a gateway firmware
// update running (after its first progress report). The exit then unloads
// the library. Prints "returning <ms>" (the monotonic clock) just before.
//
// usage: korvane-unload-probe idle|update IMAGE LOG
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "korvane.h"

namespace {

std::atomic<int> reports{0};

void KORVANE_CALL OnProgress(int32_t) { ++reports; }

long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WaitFor(bool (*done)(), int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (!WaitFor([] { return DeviceIsReady() == 4; }, 10)) return 3;
  if (std::strcmp(argv[1], "update") == 0) {
    ReflashStatusCallBack(OnProgress);
    if (UpdateFirmware(argv[2], argv[3]) != 0) return 4;
    if (!WaitFor([] { return reports.load() > 0; }, 20)) return 5;
  }
  std::printf("returning %lld\n", MonotonicMs());
  std::fflush(stdout);
  return 0;
}
