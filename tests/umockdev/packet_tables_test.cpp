// SPDX-License-Identifier: MIT
// The packet tables (support/packet_cases.h) on the libusb backend over the
// real libusb, the device behind umockdev's usbfs emulation: log downloads
// however the card cuts its stream, answers longer than their read at both
// speeds, a zero-length packet after a whole-packet piece, a stall with four
// reads queued and an unplug with reads queued on both IN pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/case_names.h"
#include "support/packet_table_checks.h"
#include "support/test_files.h"
#include "slot_zero.h"
#include "usbfs_device.h"
#include "usbfs_testbed.h"

namespace korvane::testing {

// Runs the shared packet checks against the emulated usbfs device, one gtest case per table row.
// Each suite pairs the bed, UsbfsPacketBed, with a row type; its body first consults the row's
// known faults for this stack and then hands itself to the check function. Through the bed a check
// serves a model, injects a fault, counts failed reads or pulls the device. TearDown closes slot 0
// and takes the device off the bus, so that rows do not share one.
KORVANE_PRINT_ROW_AS_NAME(DownloadPieceRow)
KORVANE_PRINT_ROW_AS_NAME(SurplusRow)
KORVANE_PRINT_ROW_AS_NAME(ZeroLengthPacketRow)
KORVANE_PRINT_ROW_AS_NAME(StallRow)
KORVANE_PRINT_ROW_AS_NAME(UnplugRow)

namespace {

using umockdev_bed::UsbfsDevice;

// Selects this stack's entry in each row's knownFaults; the rows themselves are not specific to
// it.
constexpr HostStack kStack = HostStack::Usbfs;

// The emulated usbfs device as a bed of the packet checks.
class UsbfsPacketBed : public ::testing::Test {
 public:
  // The model is shared with the device, so a check can read or change its state while the device
  // is being served.
  template <class Model>
  std::shared_ptr<Model> Open(uint16_t productId, uint8_t speed) {
    auto model = std::make_shared<Model>();
    Serve(productId, speed, model);
    return model;
  }
  // Blocks until slot 0 is open. ASSERT_TRUE returns from this function alone, so a caller that
  // must not go on after a failure has to test HasFatalFailure() itself.
  void Serve(uint16_t productId, uint8_t speed, std::shared_ptr<sim::DeviceModel> model) {
    umockdev_bed::UsbfsDeviceConfig config;
    config.productId = productId;
    config.serial = "TABLE1";
    config.highSpeed = speed == kHighSpeed;
    config.address = umockdev_bed::NextAddress();
    device_ = std::make_unique<UsbfsDevice>(umockdev_bed::Testbed(), config, std::move(model));
    ASSERT_TRUE(umockdev_bed::WaitUntilOpen()) << "the emulated device did not open";
  }
  void SetAnswerLatencyMs(uint32_t milliseconds) { device_->SetAnswerLatencyMs(milliseconds); }
  // The surplus goes onto the next piece queued on the response pipe and is then used up; later
  // answers have their normal length.
  void InjectLongerAnswer(uint32_t surplus) { device_->InjectLongerAnswer(packet_checks::kResponsePipe, surplus); }
  // The read is counted from those already submitted on the pipe: 0 is the next one, 3 the fourth
  // from now.
  void InjectStall(uint8_t pipe, uint32_t read) { device_->InjectFault(pipe, read, umockdev_bed::UrbFault::Stall); }
  int FailedReads(uint8_t pipe) { return device_->FailedUrbs(pipe); }
  int Resets(uint8_t pipe) { return device_->ClearHalts(pipe); }
  void Unplug() { device_->Unplug(); }
  static std::string TempPath(const std::string& name) { return TestFilePath(name); }

 protected:
  // Also runs after a failed assertion, and copes with a test that never served a device, as
  // resetting a null pointer does nothing.
  void TearDown() override { umockdev_bed::CloseAndRemove(device_); }

 private:
  std::unique_ptr<UsbfsDevice> device_;
};

class UsbfsDownloadPieces : public UsbfsPacketBed, public ::testing::WithParamInterface<DownloadPieceRow> {};
TEST_P(UsbfsDownloadPieces, FileHoldsWhatTheCardSentInOrder) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::DownloadPieces(*this, GetParam());
}
// gtest needs the generated names to be unique within a suite, so two rows of one table must not
// share a name.
INSTANTIATE_TEST_SUITE_P(Table, UsbfsDownloadPieces, ::testing::ValuesIn(kDownloadPieceRows), RowName());

class UsbfsSurplus : public UsbfsPacketBed, public ::testing::WithParamInterface<SurplusRow> {};
TEST_P(UsbfsSurplus, DoesNotReachTheNextCommands) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::Surplus(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, UsbfsSurplus, ::testing::ValuesIn(kSurplusRows), RowName());

class UsbfsZeroLengthPacket : public UsbfsPacketBed, public ::testing::WithParamInterface<ZeroLengthPacketRow> {};
TEST_P(UsbfsZeroLengthPacket, IsNoAnswer) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::ZeroLengthPacket(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, UsbfsZeroLengthPacket, ::testing::ValuesIn(kZeroLengthPacketRows), RowName());

class UsbfsStallWithReadsQueued : public UsbfsPacketBed, public ::testing::WithParamInterface<StallRow> {};
TEST_P(UsbfsStallWithReadsQueued, FailsThemAllAndIsResetOnce) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::StallWithReadsQueued(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, UsbfsStallWithReadsQueued, ::testing::ValuesIn(kStallRows), RowName());

class UsbfsUnplugWithReadsQueued : public UsbfsPacketBed, public ::testing::WithParamInterface<UnplugRow> {};
TEST_P(UsbfsUnplugWithReadsQueued, EndsEveryReadAsTheDeviceGone) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::UnplugWithReadsQueued(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, UsbfsUnplugWithReadsQueued, ::testing::ValuesIn(kUnplugRows), RowName());

}  // namespace
}  // namespace korvane::testing
