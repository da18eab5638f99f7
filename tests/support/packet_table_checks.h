// SPDX-License-Identifier: MIT
// The checks of the packet tables (support/packet_cases.h), written once for
// every test bed. A bed is a fixture with:
//   template <class Model> std::shared_ptr<Model> Open(uint16_t productId, uint8_t speed);
//   void Serve(uint16_t productId, uint8_t speed, std::shared_ptr<sim::DeviceModel> model);
//   void SetAnswerLatencyMs(uint32_t);           // pieces reach the wire this much later
//   void InjectLongerAnswer(uint32_t surplus);   // the next answer on 0x82
//   void InjectStall(uint8_t pipe, uint32_t read);  // the pipe halts as that read starts
//   int FailedReads(uint8_t pipe);  int Resets(uint8_t pipe);
//   void Unplug();
//   static std::string TempPath(const std::string& name);
// The checks reach the seam (CurrentPlatform) and slot 0 for the unplug rows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/library_access.h"
#include "core/device_table.h"
#include "korvane.h"
#include "logs/sd_logger_fixture.h"
#include "mx_logger.h"
#include "platform/platform.h"
#include "support/known_fault.h"
#include "support/packet_cases.h"
#include "zent_gateway.h"

namespace korvane::testing::packet_checks {

inline constexpr uint8_t kResponsePipe = 0x82;
inline constexpr uint8_t kDataPipe = 0x83;
inline constexpr uint32_t kFirstSector = 1000;

inline void ExpectCardSectors(const std::string& path, uint32_t sectors) {
  const std::vector<uint8_t> file = ReadFileBytes(path);
  const std::vector<uint8_t> want = CardSectors(kFirstSector, sectors);
  EXPECT_EQ(file.size(), want.size()) << "file size";
  EXPECT_EQ(FirstWrongByte(file, want), -1) << "first wrong byte of " << want.size();
}

// The log download: the file holds what the card sent, in order.
template <class Bed>
void DownloadPieces(Bed& bed, const DownloadPieceRow& row) {
  auto logger = bed.template Open<sim::MxLogger>(kLoggerProductId, kHighSpeed);
  if (::testing::Test::HasFatalFailure()) return;
  logger->WithState([&](sim::MxLogger::State& state) {
    state.sdCard.pieceSizes = row.pieces;
    state.sdCard.pieceIntervalMs = row.pieceIntervalMs;
    if (row.stopsAfterSectors != 0) state.sdCard.silentAfterBytes = uint64_t{row.stopsAfterSectors} * 512;
  });
  bed.SetAnswerLatencyMs(1);  // pieces arrive over time, so the reads overlap
  const std::string path = Bed::TempPath("pieces.bin");
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), kFirstSector, kFirstSector + row.sectors - 1), row.status);
  ExpectCardSectors(path, row.fileSectors);
}

// An answer longer than its read does not reach the next commands.
template <class Bed>
void Surplus(Bed& bed, const SurplusRow& row) {
  bed.template Open<sim::MxLogger>(kLoggerProductId, row.speed);
  if (::testing::Test::HasFatalFailure()) return;
  bed.InjectLongerAnswer(row.surplus);
  const sim::MxLogger::Identity identity;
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

// A zero-length packet after a whole-packet piece is no answer.
template <class Bed>
void ZeroLengthPacket(Bed& bed, const ZeroLengthPacketRow& row) {
  auto gateway = bed.template Open<sim::ZentGateway>(kGatewayProductId, row.speed);
  if (::testing::Test::HasFatalFailure()) return;
  gateway->WithState([](sim::ZentGateway::State& state) { state.behaviour.zeroLengthPacketAfterPieces = true; });
  const std::string path = Bed::TempPath("zlp.bin");
  ASSERT_EQ(ZentGetFirstLogFile(0x100, row.size, path.c_str()), 0);
  std::vector<uint8_t> want(row.size);
  for (uint32_t i = 0; i < row.size; ++i) want[i] = sim::ZentGateway::LogFileByte(0x100, i);
  const std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(file.size(), want.size());
  EXPECT_EQ(FirstWrongByte(file, want), -1);
}

// A stall with reads queued fails them all; the pipe is reset once.
template <class Bed>
void StallWithReadsQueued(Bed& bed, const StallRow& row) {
  bed.template Open<sim::MxLogger>(kLoggerProductId, kHighSpeed);
  if (::testing::Test::HasFatalFailure()) return;
  bed.SetAnswerLatencyMs(row.pieceIntervalMs);
  bed.InjectStall(kDataPipe, row.stallAtRead);
  const std::string path = Bed::TempPath("stall.bin");
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), kFirstSector, kFirstSector + row.sectors - 1), 0);
  ExpectCardSectors(path, row.sectors);
  EXPECT_EQ(bed.FailedReads(kDataPipe), 4) << "the three reads queued and the one started on the halted pipe";
  EXPECT_EQ(bed.Resets(kDataPipe), static_cast<int>(row.resets));
}

// A device that answers any request with whole packets on both IN pipes.
class TwoPipeDevice final : public sim::DeviceModel {
 public:
  explicit TwoPipeDevice(uint32_t bytes) : bytes_(bytes) {}
  void OnOut(uint8_t /*endpoint*/, std::span<const uint8_t> /*bytes*/, sim::DeviceIo& io) override {
    if (bytes_ == 0) return;
    const std::vector<uint8_t> packets(bytes_, 0xA5);
    io.QueueIn(kResponsePipe, packets);
    io.QueueIn(kDataPipe, packets);
  }

 private:
  uint32_t bytes_;
};

// An unplug with reads queued on both IN pipes ends every one as the
// device gone, with the bytes that arrived in each first read's count.
template <class Bed>
void UnplugWithReadsQueued(Bed& bed, const UnplugRow& row) {
  bed.Serve(kLoggerProductId, kHighSpeed, std::make_shared<TwoPipeDevice>(row.bytesBeforeOnEachPipe));
  if (::testing::Test::HasFatalFailure()) return;
  Platform& platform = CurrentPlatform();
  const DeviceSlot& slot = Slot0();
  struct QueuedRead {
    uint8_t pipe;
    Overlapped record;
    std::vector<uint8_t> buffer;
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

  bed.Unplug();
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

}  // namespace korvane::testing::packet_checks
