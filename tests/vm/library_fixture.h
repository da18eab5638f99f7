// SPDX-License-Identifier: MIT
// Tests of libkorvane.so (the libusb build) through its exports, against a
// device model served by korvane-gadget behind the kernel's USB stack.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "gadget_process.h"
#include "korvane.h"
#include "vm_devices.h"

namespace korvane::vm {

// Polls DeviceIsReady until it reports a device (the host may take a moment
// to pass a new device on to libusb); its last result.
inline uint8_t WaitUntilReady(uint32_t timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const uint8_t endpoints = DeviceIsReady();
    if (endpoints != 0 || std::chrono::steady_clock::now() >= deadline) return endpoints;
  }
}

// A file name of this process's own in /tmp, so that two test programs (one
// per link speed) may run side by side.
inline std::string ScratchPath(const std::string& name) {
  return "/tmp/korvane-" + std::to_string(getpid()) + "-" + name;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class LibraryOnGadget : public ::testing::Test {
 protected:
  // Serves `model` and waits until the library has opened it.
  void Serve(const std::string& model, const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(CatalogHas(model)) << model;
    ASSERT_TRUE(gadget_.Start(model, ProductIdOf(model), extra)) << "gadget for " << model << " did not enumerate";
    ASSERT_EQ(WaitUntilReady(), 4);
  }
  void TearDown() override {
    CloseDevice(0);
    gadget_.Stop();
  }

  GadgetProcess gadget_;
};

// One gadget serving a model for a whole suite, for tests that leave the
// device as they found it: a suite starts it with StartSharedGadget in its
// SetUpTestSuite.
class LibraryOnSharedGadget : public ::testing::Test {
 protected:
  static void StartSharedGadget(const std::string& model) {
    shared_ = new GadgetProcess;
    ASSERT_TRUE(shared_->Start(model, ProductIdOf(model))) << "gadget for " << model << " did not enumerate";
  }
  static void TearDownTestSuite() {
    CloseDevice(0);
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(WaitUntilReady(), 4); }

  static inline GadgetProcess* shared_ = nullptr;
};

}  // namespace korvane::vm
