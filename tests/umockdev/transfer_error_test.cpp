// SPDX-License-Identifier: MIT
// A transaction error (-EPROTO) on a device that is still there: the
// command fails, the backend clears the endpoint's halt (so both ends'
// data toggles start again in step), and the next command works. On a
// device that has just left the bus it is the device gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>

#include "device_catalog.h"
#include "korvane.h"
#include "slot_zero.h"
#include "usbfs_device.h"
#include "usbfs_testbed.h"

namespace korvane::umockdev_bed {
namespace {

class TransferError : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::CatalogDevice catalog;
    ASSERT_TRUE(sim::MakeCatalogDevice("logger", 0, &catalog));
    UsbfsDeviceConfig config;
    config.productId = 0x0D7C;
    config.serial = "PROTO1";
    config.address = NextAddress();
    device_ = std::make_unique<UsbfsDevice>(Testbed(), config, catalog.model);
    ASSERT_TRUE(WaitUntilOpen());
  }
  void TearDown() override { CloseAndRemove(device_); }
  std::unique_ptr<UsbfsDevice> device_;
};

TEST_F(TransferError, OnAPresentDeviceClearsTheHaltAndTheNextCommandWorks) {
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  const int before = device_->ControlTransfers();
  device_->InjectFault(0x82, 0, UrbFault::ProtocolError);
  EXPECT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), 6);
  EXPECT_EQ(device_->ControlTransfers(), before + 1) << "one clear-halt request";
  EXPECT_EQ(DeviceIsReady(), 4) << "the device is still there";
  ASSERT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), 0);
  EXPECT_EQ(major, 0x0312);
}

// The read's trace line tells how the backend classified the error.
std::string TraceOfFirmwareVersionQuery() {
  setenv("KORVANE_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  uint16_t major = 0;
  uint8_t minor = 0, build = 0, variant = 0;
  EXPECT_EQ(MxGetFirmwareVersion(&major, &minor, &build, &variant), 6);
  std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("KORVANE_DEBUG");
  return trace;
}

TEST_F(TransferError, OnAPresentDeviceIsAFailedTransfer) {
  device_->InjectFault(0x82, 0, UrbFault::ProtocolError);
  EXPECT_NE(TraceOfFirmwareVersionQuery().find("TimedPipeRead: pipe 0x82: 0 bytes: the transfer failed"),
            std::string::npos);
}

TEST_F(TransferError, AsTheDeviceLeavesIsTheDeviceGone) {
  const int before = device_->ControlTransfers();
  device_->InjectFault(0x82, 0, UrbFault::ProtocolErrorAsItLeaves);
  const std::string trace = TraceOfFirmwareVersionQuery();
  EXPECT_NE(trace.find("TimedPipeRead: pipe 0x82: 0 bytes: the device has gone"), std::string::npos) << trace;
  EXPECT_EQ(device_->ControlTransfers(), before) << "no clear-halt for a device that has gone";
}

}  // namespace
}  // namespace korvane::umockdev_bed
