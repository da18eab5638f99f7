// SPDX-License-Identifier: MIT
// The packet tables (support/packet_cases.h) on korvane.dll's Win32 backend
// over the WinUSB doubles, whose IN pipes move packets as WinUSB does: log
// downloads however the card cuts its stream, answers longer than their read
// at both speeds, a zero-length packet after a whole-packet piece and a stall
// with four reads queued. The device models live inside the winusb double,
// so the rows set them through its control calls, and the checks are
// support/packet_table_checks.h's, written for korvane.dll's exports. The
// unplug rows start reads on the seam directly, which this suite (the DLL's
// exports only) cannot reach; the unplugs of UnplugMidTransfer cover a
// device that leaves with transfers pending on this bed.
#include <cstring>
#include <string>

#include "device_path_fixture.h"
#include "mx_logger.h"
#include "mx_logger_sd_card.h"
#include "support/case_names.h"
#include "support/known_fault.h"
#include "support/packet_cases.h"
#include "zent_gateway.h"

namespace korvane::testing {

KORVANE_PRINT_ROW_AS_NAME(DownloadPieceRow)
KORVANE_PRINT_ROW_AS_NAME(SurplusRow)
KORVANE_PRINT_ROW_AS_NAME(ZeroLengthPacketRow)
KORVANE_PRINT_ROW_AS_NAME(StallRow)

namespace {

using windows::DevicePath;

constexpr HostStack kStack = HostStack::WinUsb;
constexpr uint8_t kResponsePipe = 0x82;
constexpr uint8_t kDataPipe = 0x83;
constexpr uint32_t kFirstSector = 1000;

// The doubles' bus as a bed of the packet rows: device 0, opened into slot 0.
class DoublesPacketBed : public DevicePath {
 protected:
  void Open(const char* device, uint8_t speed) {
    const std::string name = std::string(device) + (speed == kFullSpeedLink ? ":full" : "");
    Attach(name.c_str());
  }
  void Set(int kind, uint32_t value, uint8_t pipe = 0) {
    ASSERT_EQ(KorvaneDoubleFault(0, kind, pipe, value), 1) << "control kind " << kind;
  }
  KorvaneDoublePipeCounters PipeCounts(uint8_t pipe) {
    KorvaneDoublePipeCounters counts{};
    EXPECT_EQ(KorvaneDoublePipeCount(0, pipe, &counts), 1);
    return counts;
  }
  void ExpectCardSectors(const std::string& path, uint32_t sectors) {
    const std::vector<uint8_t> file = windows::ReadFileBytes(path);
    std::vector<uint8_t> want;
    for (uint32_t s = 0; s < sectors; ++s) {
      for (uint32_t offset = 0; offset < sim::kSdSectorSize; ++offset) {
        want.push_back(sim::SdSectorByte(kFirstSector + s, offset));
      }
    }
    EXPECT_EQ(file.size(), want.size()) << "file size";
    EXPECT_EQ(FirstWrongByte(file, want), -1) << "first wrong byte of " << want.size();
  }
};

class DoublesDownloadPieces : public DoublesPacketBed, public ::testing::WithParamInterface<DownloadPieceRow> {};
TEST_P(DoublesDownloadPieces, FileHoldsWhatTheCardSentInOrder) {
  const DownloadPieceRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  Open("logger", kHighSpeedLink);
  if (HasFatalFailure()) return;
  Set(kDoubleSdPieceSize, 0);
  for (uint32_t size : row.pieces) Set(kDoubleSdPieceSize, size);
  Set(kDoubleSdPieceIntervalMs, row.pieceIntervalMs);
  if (row.stopsAfterSectors != 0) Set(kDoubleSdStopsAfterBytes, row.stopsAfterSectors * sim::kSdSectorSize);
  Set(kDoubleAnswerLatencyMs, 1);  // pieces arrive over time, so the reads overlap
  const std::string path = File("pieces.bin").string();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), kFirstSector, kFirstSector + row.sectors - 1), row.status);
  ExpectCardSectors(path, row.fileSectors);
}
INSTANTIATE_TEST_SUITE_P(Table, DoublesDownloadPieces, ::testing::ValuesIn(kDownloadPieceRows), RowName());

class DoublesSurplus : public DoublesPacketBed, public ::testing::WithParamInterface<SurplusRow> {};
TEST_P(DoublesSurplus, DoesNotReachTheNextCommands) {
  const SurplusRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  Open("logger", row.speed);
  if (HasFatalFailure()) return;
  Set(kDoubleSurplus, row.surplus, kResponsePipe);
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
INSTANTIATE_TEST_SUITE_P(Table, DoublesSurplus, ::testing::ValuesIn(kSurplusRows), RowName());

class DoublesZeroLengthPacket : public DoublesPacketBed, public ::testing::WithParamInterface<ZeroLengthPacketRow> {};
TEST_P(DoublesZeroLengthPacket, IsNoAnswer) {
  const ZeroLengthPacketRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  Open("gateway", row.speed);
  if (HasFatalFailure()) return;
  Set(kDoubleZeroLengthPacketAfterPieces, 1);
  const std::string path = File("zlp.bin").string();
  ASSERT_EQ(ZentGetFirstLogFile(0x100, row.size, path.c_str()), 0);
  std::vector<uint8_t> want(row.size);
  for (uint32_t i = 0; i < row.size; ++i) want[i] = sim::ZentGateway::LogFileByte(0x100, i);
  const std::vector<uint8_t> file = windows::ReadFileBytes(path);
  EXPECT_EQ(file.size(), want.size());
  EXPECT_EQ(FirstWrongByte(file, want), -1);
}
INSTANTIATE_TEST_SUITE_P(Table, DoublesZeroLengthPacket, ::testing::ValuesIn(kZeroLengthPacketRows), RowName());

class DoublesStallWithReadsQueued : public DoublesPacketBed, public ::testing::WithParamInterface<StallRow> {};
TEST_P(DoublesStallWithReadsQueued, FailsThemAllAndIsResetOnce) {
  const StallRow& row = GetParam();
  KORVANE_SKIP_IF_KNOWN_FAULT(row.knownFaults.For(kStack));
  Open("logger", kHighSpeedLink);
  if (HasFatalFailure()) return;
  Set(kDoubleAnswerLatencyMs, row.pieceIntervalMs);
  Set(kDoubleStallAtRead, row.stallAtRead, kDataPipe);
  const std::string path = File("stall.bin").string();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), kFirstSector, kFirstSector + row.sectors - 1), 0);
  ExpectCardSectors(path, row.sectors);
  const KorvaneDoublePipeCounters counts = PipeCounts(kDataPipe);
  EXPECT_EQ(counts.failedReads, 4) << "the three reads queued and the one started on the halted pipe";
  EXPECT_EQ(counts.resets, static_cast<int>(row.resets));
}
INSTANTIATE_TEST_SUITE_P(Table, DoublesStallWithReadsQueued, ::testing::ValuesIn(kStallRows), RowName());

}  // namespace
}  // namespace korvane::testing
