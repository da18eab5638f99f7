// The packet tables (support/packet_cases.h) on the libusb backend over the
// real libusb, the device behind umockdev's usbfs emulation: log downloads
// however the card cuts its stream, answers longer than their read at both
// speeds, a zero-length packet after a whole-packet piece, a stall with four
// reads queued and an unplug with reads queued on both IN pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/device_table.h"
#include "korvane.h"
#include "logs/sd_logger_fixture.h"
#include "mx_logger.h"
#include "platform/platform.h"
#include "support/case_names.h"
#include "support/known_fault.h"
#include "support/packet_cases.h"
#include "usbfs_device.h"
#include "usbfs_testbed.h"
#include "zent_gateway.h"

namespace korvane::testing {

KORVANE_PRINT_ROW_AS_NAME(DownloadPieceRow)
KORVANE_PRINT_ROW_AS_NAME(SurplusRow)
KORVANE_PRINT_ROW_AS_NAME(ZeroLengthPacketRow)
KORVANE_PRINT_ROW_AS_NAME(StallRow)
KORVANE_PRINT_ROW_AS_NAME(UnplugRow)

namespace {

using Bytes = std::vector<uint8_t>;
using sim::MxLogger;
using sim::ZentGateway;
using umockdev_bed::UsbfsDevice;
using umockdev_bed::UsbfsDeviceConfig;

constexpr HostStack kStack = HostStack::Usbfs;
constexpr uint8_t kResponsePipe = 0x82;
constexpr uint8_t kDataPipe = 0x83;
constexpr uint32_t kFirstSector = 1000;

class UsbfsPacketBed : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseDevice(0);
    device.reset();
    // The backend sees the device go through udev's event.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (DeviceIsReady() != 0 && std::chrono::steady_clock::now() < deadline) CloseDevice(0);
    CloseDevice(0);
  }

  void Serve(uint16_t productId, uint8_t speed, std::shared_ptr<sim::DeviceModel> model) {
    UsbfsDeviceConfig config;
    config.productId = productId;
    config.serial = "TABLE1";
    config.highSpeed = speed == kHighSpeed;
    config.address = umockdev_bed::NextAddress();
    device = std::make_unique<UsbfsDevice>(umockdev_bed::Testbed(), config, std::move(model));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (DeviceIsReady() != 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(DeviceIsReady(), 4) << "the emulated device did not open";
  }

  template <class Model>
  std::shared_ptr<Model> Open(uint16_t productId, uint8_t speed) {
    auto model = std::make_shared<Model>();
    Serve(productId, speed, model);
    return model;
  }

  static void ExpectCardSectors(const std::string& path, uint32_t sectors) {
    const Bytes file = ReadFileBytes(path);
    const Bytes want = CardSectors(kFirstSector, sectors);
    EXPECT_EQ(file.size(), want.size()) << "file size";
    EXPECT_EQ(FirstWrongByte(file, want), -1) << "first wrong byte of " << want.size();
  }

  std::unique_ptr<UsbfsDevice> device;
};

// ---- the log download, however the card cuts its stream ----

class UsbfsDownloadPieces : public UsbfsPacketBed, public ::testing::WithParamInterface<DownloadPieceRow> {};

TEST_P(UsbfsDownloadPieces, FileHoldsWhatTheCardSentInOrder) {
  const DownloadPieceRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  auto logger = Open<MxLogger>(kLoggerProductId, kHighSpeed);
  logger->WithState([&](MxLogger::State& state) {
    state.sdCard.pieceSizes = row.pieces;
    state.sdCard.pieceIntervalMs = row.pieceIntervalMs;
    if (row.stopsAfterSectors != 0) state.sdCard.silentAfterBytes = uint64_t{row.stopsAfterSectors} * 512;
  });
  device->SetAnswerLatencyMs(1);  // pieces arrive over time, so the reads overlap
  const std::string path = SdLoggerTest::TempPath("pieces.bin");
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), kFirstSector, kFirstSector + row.sectors - 1), row.status);
  ExpectCardSectors(path, row.fileSectors);
}

INSTANTIATE_TEST_SUITE_P(Table, UsbfsDownloadPieces, ::testing::ValuesIn(kDownloadPieceRows), RowName());

// ---- an answer longer than its read ----

class UsbfsSurplus : public UsbfsPacketBed, public ::testing::WithParamInterface<SurplusRow> {};

TEST_P(UsbfsSurplus, DoesNotReachTheNextCommands) {
  const SurplusRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  Open<MxLogger>(kLoggerProductId, row.speed);
  device->InjectLongerAnswer(kResponsePipe, row.surplus);
  const MxLogger::Identity identity;
  for (int command = 0; command < 2; ++command) {
    uint16_t version1 = 0;
    uint8_t version2 = 0, version3 = 0, version4 = 0;
    ASSERT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 0) << "command " << command;
    EXPECT_EQ(version1, identity.firmwareMajor) << "command " << command;
    EXPECT_EQ(version2, identity.firmwareMinor) << "command " << command;
  }
  uint8_t serial[128];
  std::memset(serial, 0x5A, sizeof serial);
  ASSERT_EQ(MxGetSerialNumber(serial), 0);
  EXPECT_EQ(0, std::memcmp(serial, identity.serial.data(), sizeof serial));
}

INSTANTIATE_TEST_SUITE_P(Table, UsbfsSurplus, ::testing::ValuesIn(kSurplusRows), RowName());

// ---- a zero-length packet after a whole-packet piece ----

class UsbfsZeroLengthPacket : public UsbfsPacketBed, public ::testing::WithParamInterface<ZeroLengthPacketRow> {};

TEST_P(UsbfsZeroLengthPacket, IsNoAnswer) {
  const ZeroLengthPacketRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  auto gateway = Open<ZentGateway>(kGatewayProductId, row.speed);
  gateway->WithState([](ZentGateway::State& state) { state.behaviour.zeroLengthPacketAfterPieces = true; });
  const std::string path = SdLoggerTest::TempPath("zlp.bin");
  ASSERT_EQ(ZentGetFirstLogFile(0x100, row.size, path.c_str()), 0);
  Bytes want(row.size);
  for (uint32_t i = 0; i < row.size; ++i) want[i] = ZentGateway::LogFileByte(0x100, i);
  const Bytes file = ReadFileBytes(path);
  EXPECT_EQ(file.size(), want.size());
  EXPECT_EQ(FirstWrongByte(file, want), -1);
}

INSTANTIATE_TEST_SUITE_P(Table, UsbfsZeroLengthPacket, ::testing::ValuesIn(kZeroLengthPacketRows), RowName());

// ---- a stall with reads queued ----

class UsbfsStallWithReadsQueued : public UsbfsPacketBed, public ::testing::WithParamInterface<StallRow> {};

TEST_P(UsbfsStallWithReadsQueued, FailsThemAllAndIsResetOnce) {
  const StallRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  Open<MxLogger>(kLoggerProductId, kHighSpeed);
  device->SetAnswerLatencyMs(row.pieceIntervalMs);
  device->InjectFault(kDataPipe, row.stallAtRead, umockdev_bed::UrbFault::Stall);
  const std::string path = SdLoggerTest::TempPath("stall.bin");
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), kFirstSector, kFirstSector + row.sectors - 1), 0);
  ExpectCardSectors(path, row.sectors);
  EXPECT_EQ(device->FailedUrbs(kDataPipe), 4) << "the three reads queued and the one started on the halted pipe";
  EXPECT_EQ(device->ClearHalts(kDataPipe), static_cast<int>(row.resets));
}

INSTANTIATE_TEST_SUITE_P(Table, UsbfsStallWithReadsQueued, ::testing::ValuesIn(kStallRows), RowName());

// ---- an unplug with reads queued on both IN pipes ----

// A device that answers any request with whole packets on both IN pipes.
class TwoPipeDevice final : public sim::DeviceModel {
 public:
  explicit TwoPipeDevice(uint32_t bytes) : bytes_(bytes) {}
  void OnOut(uint8_t /*endpoint*/, std::span<const uint8_t> /*bytes*/, sim::DeviceIo& io) override {
    if (bytes_ == 0) return;
    const Bytes packets(bytes_, 0xA5);
    io.QueueIn(kResponsePipe, packets);
    io.QueueIn(kDataPipe, packets);
  }

 private:
  uint32_t bytes_;
};

class UsbfsUnplugWithReadsQueued : public UsbfsPacketBed, public ::testing::WithParamInterface<UnplugRow> {};

TEST_P(UsbfsUnplugWithReadsQueued, EndsEveryReadAsTheDeviceGone) {
  const UnplugRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  Serve(kLoggerProductId, kHighSpeed, std::make_shared<TwoPipeDevice>(row.bytesBeforeOnEachPipe));
  Platform& platform = CurrentPlatform();
  const DeviceSlot& slot = Slot0();
  struct QueuedRead {
    uint8_t pipe;
    Overlapped record;
    Bytes buffer;
  };
  std::vector<std::unique_ptr<QueuedRead>> reads;
  for (uint8_t pipe : {kResponsePipe, kDataPipe}) {
    for (uint32_t i = 0; i < row.readsPerPipe; ++i) {
      auto read = std::make_unique<QueuedRead>();
      read->pipe = pipe;
      read->buffer.resize(row.readLength);
      read->record.event = platform.CreateEvent(true, false);
      ASSERT_EQ(platform.ReadPipe(slot.usbHandle, pipe, read->buffer.data(), row.readLength, &read->record).error,
                IoError::Pending);
      reads.push_back(std::move(read));
    }
  }
  const uint8_t request[6] = {1, 6, 0, 0x15, 0, 0x1C};
  ASSERT_TRUE(platform.WritePipe(slot.usbHandle, 0x02, request, sizeof request, nullptr).Done());
  for (const auto& read : reads) {
    EXPECT_EQ(platform.GetOverlappedResult(slot.fileHandle, &read->record, false).error, IoError::Pending)
        << "whole packets leave the read open";
  }

  device->Unplug();
  for (std::size_t i = 0; i < reads.size(); ++i) {
    QueuedRead& read = *reads[i];
    EXPECT_EQ(platform.WaitForEvent(read.record.event, 2000), WaitResult::Signalled) << "read " << i;
    const TransferResult ended = platform.GetOverlappedResult(slot.fileHandle, &read.record, true);
    EXPECT_EQ(ended.error, IoError::DeviceGone) << "read " << i << " on " << int{read.pipe};
    const bool first = i % row.readsPerPipe == 0;
    EXPECT_EQ(ended.transferred, first ? row.bytesBeforeOnEachPipe : 0u) << "read " << i;
    platform.CloseEvent(read.record.event);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UsbfsUnplugWithReadsQueued, ::testing::ValuesIn(kUnplugRows), RowName());

}  // namespace
}  // namespace korvane::testing
