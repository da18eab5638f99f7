// SPDX-License-Identifier: MIT
// What opening a device and asking whether it is ready put on the bus: the
// libusb backend takes the serial number from sysfs and presence from the
// handle's usbfs file, so neither sends a control request to the device.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "device_catalog.h"
#include "korvane.h"
#include "slot_zero.h"
#include "usbfs_device.h"
#include "usbfs_testbed.h"

namespace korvane::umockdev_bed {
namespace {

// Polls DeviceIsReady every 5 ms until it gives a nonzero endpoint count or the limit passes. The
// call comes before the clock check, so even a zero limit makes one attempt; 0 means the device
// never became ready.
uint8_t ReadyWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  uint8_t endpoints = 0;
  while ((endpoints = DeviceIsReady()) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return endpoints;
}

class BusTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CatalogDevice catalog;
    ASSERT_TRUE(sim::MakeCatalogDevice("logger", 0, &catalog));
    UsbfsDeviceConfig config;
    config.productId = 0x0D7C;
    config.serial = "TRAFFIC1";
    config.address = NextAddress();
    device_ = std::make_unique<UsbfsDevice>(Testbed(), config, catalog.model);
  }
  void TearDown() override { CloseAndRemove(device_); }
  std::unique_ptr<UsbfsDevice> device_;
};

TEST_F(BusTraffic, OpeningSendsNoControlRequest) {
  ASSERT_EQ(ReadyWithin(std::chrono::seconds(5)), 4);
  // The device is new for each test, so this absolute count includes whatever the open itself
  // sent.
  EXPECT_EQ(device_->ControlTransfers(), 0);
  DeviceListEntry record;
  ASSERT_EQ(GetConnected(&record), 0);
  EXPECT_EQ(device_->ControlTransfers(), 0);
}

TEST_F(BusTraffic, ReadinessChecksOfAnOpenDeviceSendNothing) {
  ASSERT_EQ(ReadyWithin(std::chrono::seconds(5)), 4);
  // Counting from here leaves out the open, so a difference can come only from the twenty checks.
  const int before = device_->ControlTransfers();
  for (int check = 0; check < 20; ++check) ASSERT_EQ(DeviceIsReady(), 4) << "check " << check;
  EXPECT_EQ(device_->ControlTransfers(), before);
  // Unlike the difference above, this covers the device's whole life, the open included.
  EXPECT_TRUE(device_->Writes(0x02).empty()) << "nor a bulk request";
}

TEST_F(BusTraffic, AReopenSendsNoControlRequest) {
  ASSERT_EQ(ReadyWithin(std::chrono::seconds(5)), 4);
  CloseDevice(0);
  // No polling here: the first call after the close must itself reopen the device and find all 4
  // endpoints.
  ASSERT_EQ(DeviceIsReady(), 4);
  EXPECT_EQ(device_->ControlTransfers(), 0);
}

TEST_F(BusTraffic, AnUnpluggedDeviceIsNotReadyAtTheNextCheck) {
  ASSERT_EQ(ReadyWithin(std::chrono::seconds(5)), 4);
  device_->Unplug();
  const auto start = std::chrono::steady_clock::now();
  // A single call must notice the unplug; retrying would hide a stale ready answer.
  EXPECT_EQ(DeviceIsReady(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace korvane::umockdev_bed
