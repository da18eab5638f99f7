// SPDX-License-Identifier: MIT
// A test on the simulated bus: the library's platform is a fresh virtual-clock
// bus, the library state as at load, and at the end nothing may stay open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/library_access.h"
#include "scripted_model.h"
#include "sim_platform.h"
#include "platform/platform.h"

namespace korvane::testing {

inline constexpr uint16_t kGatewayProductId = 0x0D97;
inline constexpr uint16_t kLoggerProductId = 0x0D7C;

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPlatform(&bus);
    Library().ResetToLoadState();
  }

  void TearDown() override {
    bus.JoinThreads();
    Library().ResetToLoadState();
    EXPECT_EQ(bus.OpenFiles(), 0) << "device file handle left open";
    EXPECT_EQ(bus.OpenUsbHandles(), 0) << "WinUSB handle left open";
    EXPECT_EQ(bus.OpenEvents(), 0) << "event left open";
    EXPECT_EQ(bus.PendingTransfers(), 0) << "transfer left pending";
    EXPECT_EQ(bus.Hangs(), 0) << "a call waited for a transfer that could never end";
    InstallPlatform(nullptr);
  }

  // Attaches a device; its interface path is unique unless given.
  sim::DeviceId Attach(uint16_t productId, std::shared_ptr<sim::DeviceModel> model,
                       uint8_t speed = kHighSpeed, std::string path = "") {
    const int n = ++attached_;
    sim::DeviceConfig config;
    config.instanceId = sim::InstanceIdFor(productId, "SIM" + std::to_string(n));
    config.interfacePath = path.empty() ? "\\\\?\\usb#sim" + std::to_string(n) : path;
    config.speed = speed;
    return bus.Attach(config, std::move(model));
  }

  // A scripted device of `productId`, opened into slot 0.
  std::shared_ptr<sim::ScriptedModel> OpenScripted(uint16_t productId = kLoggerProductId,
                                                   uint8_t speed = kHighSpeed) {
    auto model = std::make_shared<sim::ScriptedModel>();
    Attach(productId, model, speed);
    OpenSlot0();
    return model;
  }

  void OpenSlot0();

  sim::SimPlatform bus;

 private:
  int attached_ = 0;
};

}  // namespace korvane::testing
