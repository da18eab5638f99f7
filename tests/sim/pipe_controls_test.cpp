// SPDX-License-Identifier: MIT
// The simulated bus's pipe controls as the host driver has them: a flush
// discards only what a read left kept, a halted endpoint fails until it is
// reset, and one transfer can be cancelled from any thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "../support/pipe_ids.h"
#include "scripted_model.h"
#include "sim_platform.h"

namespace korvane::sim {
namespace {

class PipeControls : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_shared<ScriptedModel>();
    bus_.Attach(DeviceConfig{InstanceIdFor(0x0D97, "P1"), "/sim/p1"}, model_);
    file_ = bus_.OpenDeviceFile("/sim/p1");
    ASSERT_EQ(bus_.UsbInitialize(file_, &usb_), IoError::None);
  }
  void TearDown() override {
    bus_.UsbFree(usb_);
    bus_.CloseFile(file_);
    EXPECT_EQ(bus_.PendingTransfers(), 0);
  }
  void Send(std::vector<uint8_t> answer) {
    model_->AnswerNext(std::move(answer));
    const uint8_t request[1] = {0x01};
    ASSERT_TRUE(bus_.WritePipe(usb_, kRequestPipe, request, 1, nullptr).Done());
  }
  std::vector<uint8_t> Read(uint32_t length) {
    std::vector<uint8_t> into(length);
    const TransferResult read = bus_.ReadPipe(usb_, kResponsePipe, into.data(), length, nullptr);
    if (!read.Done()) return {};
    into.resize(read.transferred);
    return into;
  }

  SimPlatform bus_;
  std::shared_ptr<ScriptedModel> model_;
  FileHandle file_ = FileHandle::Invalid;
  UsbHandle usb_ = UsbHandle::Invalid;
};

TEST_F(PipeControls, FlushDiscardsTheRestOfAPartlyReadAnswerOnly) {
  Send({1, 2, 3, 4, 5});
  EXPECT_EQ(Read(2), (std::vector<uint8_t>{1, 2}));
  ASSERT_EQ(bus_.FlushPipe(usb_, kResponsePipe), IoError::None);
  Send({9, 8});
  EXPECT_EQ(Read(8), (std::vector<uint8_t>{9, 8}));

  // An answer nothing has read yet is the device's, not the driver's: it stays.
  Send({7, 6});
  ASSERT_EQ(bus_.FlushPipe(usb_, kResponsePipe), IoError::None);
  EXPECT_EQ(Read(8), (std::vector<uint8_t>{7, 6}));
}

TEST_F(PipeControls, AStalledEndpointFailsUntilItIsReset) {
  bus_.InjectFault(kResponsePipe, 0, Fault{FaultKind::Stall});
  Send({1, 2});
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint8_t into[4];
    const TransferResult read = bus_.ReadPipe(usb_, kResponsePipe, into, 4, nullptr);
    EXPECT_EQ(read.error, IoError::Stalled);
    EXPECT_EQ(read.transferred, 0u);
  }
  ASSERT_EQ(bus_.ResetPipe(usb_, kResponsePipe), IoError::None);
  EXPECT_EQ(Read(4), (std::vector<uint8_t>{1, 2}));
}

TEST_F(PipeControls, CancelTransferEndsThatTransferFromAnotherThread) {
  Overlapped first;
  first.event = bus_.CreateEvent(true, false);
  Overlapped second;
  second.event = bus_.CreateEvent(true, false);
  uint8_t a[4];
  uint8_t b[4];
  ASSERT_EQ(bus_.ReadPipe(usb_, kResponsePipe, a, 4, &first).error, IoError::Pending);
  ASSERT_EQ(bus_.ReadPipe(usb_, kResponsePipe, b, 4, &second).error, IoError::Pending);

  IoError cancelled = IoError::Other;
  std::thread([&] { cancelled = bus_.CancelTransfer(file_, &second); }).join();
  EXPECT_EQ(cancelled, IoError::None);
  EXPECT_FALSE(bus_.GetOverlappedResult(file_, &second, true).Done());
  EXPECT_EQ(bus_.GetOverlappedResult(file_, &first, false).error, IoError::Pending);  // it runs on
  // Cancelling what has already ended is refused, as CancelIoEx does.
  EXPECT_EQ(bus_.CancelTransfer(file_, &second), IoError::Other);

  ASSERT_EQ(bus_.AbortPipe(usb_, kResponsePipe), IoError::None);
  EXPECT_FALSE(bus_.GetOverlappedResult(file_, &first, true).Done());
  bus_.CloseEvent(first.event);
  bus_.CloseEvent(second.event);
}

TEST_F(PipeControls, TheMonotonicClockFollowsTheBusClockNotTheWallClock) {
  const uint64_t before = bus_.MonotonicMs();
  bus_.SetWallClockBase(0);
  bus_.AdvanceMs(250);
  EXPECT_EQ(bus_.MonotonicMs(), before + 250);
}

}  // namespace
}  // namespace korvane::sim
