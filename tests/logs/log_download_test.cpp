// Downloading SD-card sectors into a file from the simulated logger: the
// file's bytes, the reads on the data pipe, the debugger texts, and how the
// download ends when the device or the file fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/device_table.h"
#include "core/library_values.h"
#include "korvane.h"
#include "logs/sd_logger_fixture.h"
#include "support/case_names.h"

namespace korvane {
namespace {

using testing::CardSectors;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::SdLoggerTest;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

class Download : public SdLoggerTest {
 protected:
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const std::string& text : bus.DebugTexts()) {
      if (text.rfind("LOG FILE", 0) == 0) texts.push_back(text);
    }
    return texts;
  }

  std::vector<sim::TransferRecord> DataReads() {
    std::vector<sim::TransferRecord> reads;
    for (const auto& record : bus.Records()) {
      if (record.kind == sim::RecordKind::Read && record.endpoint == kDataPipe) reads.push_back(record);
    }
    return reads;
  }

  bool DataPipeAbortedLast() {
    const auto records = bus.Records();
    return !records.empty() && records.back().kind == sim::RecordKind::Abort && records.back().endpoint == kDataPipe;
  }

  uint64_t StreamSent() {
    return Card([](sim::SdCardState& card) { return card.streamSent; });
  }
};

TEST_F(Download, OneSectorIsOneReadOf512Bytes) {
  const std::string path = TempPath("one.bin");
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 77, 77), 0);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(77, 1));
  const auto reads = DataReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].requested, 512u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"LOG FILE 512\n"});
  EXPECT_TRUE(DataPipeAbortedLast());
}

// However the device cuts the stream, the file is the same and every read
// is reported with its own byte count.
struct PieceCase {
  const char* name;
  std::vector<uint32_t> pieces;
  std::vector<uint32_t> readCounts;  // for two sectors
};
KORVANE_PRINT_ROW_AS_NAME(PieceCase)

std::vector<uint32_t> Repeat(uint32_t count, std::size_t times) { return std::vector<uint32_t>(times, count); }

const PieceCase kPieceCases[] = {
    {.name = "Sectors", .pieces = {512}, .readCounts = {512, 512}},
    {.name = "SixtyFourBytes", .pieces = {64}, .readCounts = Repeat(64, 16)},
    {.name = "Uneven", .pieces = {100, 7, 300}, .readCounts = {100, 7, 300, 100, 7, 300, 100, 7, 103}},
    {.name = "LongerThanASector", .pieces = {700}, .readCounts = {512, 188, 324}},
};

class DownloadPieces : public Download, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(DownloadPieces, GiveTheSameFileWithOneTextPerRead) {
  Card([](sim::SdCardState& card) { card.pieceSizes = GetParam().pieces; });
  const std::string path = TempPath("pieces.bin");
  ASSERT_EQ(GetLogData(path.c_str(), 1000, 1001), 0);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(1000, 2));

  std::vector<std::string> texts;
  for (uint32_t count : GetParam().readCounts) texts.push_back("LOG FILE " + std::to_string(count) + "\n");
  EXPECT_EQ(LogTexts(), texts);
  // Each read asks for the rest, one sector at most.
  uint32_t received = 0;
  for (const auto& read : DataReads()) {
    EXPECT_EQ(read.requested, std::min<uint32_t>(1024 - received, 512));
    received += static_cast<uint32_t>(read.bytes.size());
  }
  EXPECT_EQ(received, 1024u);
}

INSTANTIATE_TEST_SUITE_P(Patterns, DownloadPieces, ::testing::ValuesIn(kPieceCases), korvane::testing::RowName());

TEST_F(Download, AnEmptyRangeReplacesTheFileWithAnEmptyOne) {
  const std::string path = TempPath("empty.bin");
  WriteFileBytes(path, Bytes(3000, 0x5E));
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 50, 49), 0);
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(ReadFileBytes(path).empty());
  EXPECT_TRUE(DataReads().empty());
  EXPECT_TRUE(LogTexts().empty());
  ASSERT_EQ(bus.Writes(kRequestPipe).size(), 1u) << "the request is still sent";
  EXPECT_EQ(bus.Writes(kRequestPipe)[0][3], 0x13);
}

TEST_F(Download, AnEarlierFileOfTheSameNameIsReplaced) {
  const std::string path = TempPath("replace.bin");
  WriteFileBytes(path, Bytes(5000, 0x5E));
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 3, 3), 0);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(3, 1));
}

TEST_F(Download, ADeviceThatFallsSilentEndsWith6After5000msKeepingWhatArrived) {
  Card([](sim::SdCardState& card) {
    card.pieceSizes = {256};
    card.silentAfterBytes = 1280;
  });
  const std::string path = TempPath("silent.bin");
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 20, 23), 6);
  EXPECT_EQ(bus.NowMs() - start, 5000u);
  const Bytes expected = CardSectors(20, 4);
  EXPECT_EQ(ReadFileBytes(path), Bytes(expected.begin(), expected.begin() + 1280));
  EXPECT_EQ(LogTexts().back(), "LOG FILE 0\n");
  EXPECT_TRUE(DataPipeAbortedLast());
}

TEST_F(Download, DataLandingAtTheAbortOfASilentReadIsKept) {
  const std::string path = TempPath("landing.bin");
  bus.InjectFault(kDataPipe, 1, sim::Fault{.kind = sim::FaultKind::LandsAtAbort});
  const uint64_t start = bus.NowMs();
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 8, 10), 0);
  EXPECT_EQ(bus.NowMs() - start, 5000u);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(8, 3));
}

TEST_F(Download, AReadThatFailsIsTriedAgain) {
  const std::string path = TempPath("retry.bin");
  bus.InjectFault(kDataPipe, 1, sim::Fault{.kind = sim::FaultKind::FailsOnCompletion});
  bus.InjectFault(kDataPipe, 3, sim::Fault{.kind = sim::FaultKind::StartFailsOther});
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 8, 10), 0);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(8, 3));
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"LOG FILE 512\n", "LOG FILE 0\n", "LOG FILE 512\n",
                                                  "LOG FILE 0\n", "LOG FILE 512\n"}));
}

TEST_F(Download, ReadsThatKeepFailingEndWith6WithinTheSilenceBound) {
  for (uint32_t occurrence = 0; occurrence < 2000; ++occurrence) {
    bus.InjectFault(kDataPipe, occurrence, sim::Fault{.kind = sim::FaultKind::StartFailsOther});
  }
  const std::string path = TempPath("failing.bin");
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 0, 0), 6);
  const uint64_t elapsed = bus.NowMs() - start;
  EXPECT_GE(elapsed, 4900u);
  EXPECT_LE(elapsed, 5000u);
  EXPECT_TRUE(ReadFileBytes(path).empty());
  bus.ClearFaults();
}

TEST_F(Download, UnpluggedMidwayEndsWith6AtOnce) {
  const std::string path = TempPath("unplug.bin");
  bus.InjectFault(kDataPipe, 2, sim::Fault{.kind = sim::FaultKind::Unplug, .delayMs = 3});
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 0, 9), 6);
  EXPECT_LT(bus.NowMs() - start, 100u);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(0, 2));
  EXPECT_EQ(Slot0().present, 0) << "the device has gone";
}

TEST_F(Download, AnOutputFileThatCannotBeCreatedGives10AfterReadingAllData) {
  const std::string path = ::testing::TempDir() + "korvane_no_such_folder/sub/out.bin";
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 40, 47), 10);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(StreamSent(), 8u * 512) << "every announced byte was taken from the pipe";
  EXPECT_EQ(LogTexts().size(), 8u);
  EXPECT_TRUE(DataPipeAbortedLast());

  // The pipes are in step: the next commands work.
  Card([](sim::SdCardState& card) { card.logs.resize(2); });
  EXPECT_EQ(GetLogCount(), 2);
  const std::string next = TempPath("next.bin");
  ASSERT_EQ(MxSDRequestSendData(next.c_str(), 5, 5), 0);
  EXPECT_EQ(ReadFileBytes(next), CardSectors(5, 1));
}

// Ranges whose byte count would not fit 32 bits: refused, nothing sent.
struct RangeCase {
  const char* name;
  uint32_t first;
  uint32_t last;
};
KORVANE_PRINT_ROW_AS_NAME(RangeCase)

class RefusedRange : public Download, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RefusedRange, SendsNothingAndLeavesTheFile) {
  const std::string path = TempPath("refused.bin");
  WriteFileBytes(path, Bytes(10, 0x42));
  const uint8_t counter = sequenceCounter;
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), GetParam().first, GetParam().last), 6);
  EXPECT_TRUE(bus.Records().empty());
  EXPECT_EQ(sequenceCounter, counter);
  EXPECT_EQ(ReadFileBytes(path), Bytes(10, 0x42));
}

INSTANTIATE_TEST_SUITE_P(
    TooLongOrReversed, RefusedRange,
    ::testing::Values(RangeCase{.name = "ReversedByTwo", .first = 5, .last = 3},
                      RangeCase{.name = "ReversedFromTheLastSector", .first = 0xFFFFFFFF, .last = 0},
                      RangeCase{.name = "OneSectorTooManyFromZero", .first = 0, .last = 8388607},
                      RangeCase{.name = "OneSectorTooManyFrom100", .first = 100, .last = 100 + 8388607},
                      RangeCase{.name = "EverySector", .first = 0, .last = 0xFFFFFFFF}),
    korvane::testing::RowName());

TEST_F(Download, TheLongestRangeIsRequested) {
  // 8,388,607 sectors: the device falls silent after one sector.
  Card([](sim::SdCardState& card) { card.silentAfterBytes = 512; });
  const std::string path = TempPath("longest.bin");
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 1, 8388607), 6);
  ASSERT_EQ(bus.Writes(kRequestPipe).size(), 1u);
  const Bytes frame = bus.Writes(kRequestPipe)[0];
  EXPECT_EQ(Bytes(frame.begin() + 5, frame.begin() + 15),
            (Bytes{0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ReadFileBytes(path), CardSectors(1, 1));
}

// A request or acknowledgement that fails: 6, and the file is not touched.
struct ExchangeFault {
  const char* name;
  uint8_t endpoint;
  sim::FaultKind kind;
};
KORVANE_PRINT_ROW_AS_NAME(ExchangeFault)

class FailedRequest : public Download, public ::testing::WithParamInterface<ExchangeFault> {};

TEST_P(FailedRequest, Gives6AndLeavesTheFile) {
  const std::string path = TempPath("untouched.bin");
  WriteFileBytes(path, Bytes(10, 0x42));
  bus.InjectFault(GetParam().endpoint, 0, sim::Fault{.kind = GetParam().kind});
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 1, 2), 6);
  EXPECT_EQ(ReadFileBytes(path), Bytes(10, 0x42));
  EXPECT_TRUE(DataReads().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedRequest,
    ::testing::Values(
        ExchangeFault{.name = "RequestNotSent", .endpoint = kRequestPipe, .kind = sim::FaultKind::StartFailsOther},
        ExchangeFault{.name = "RequestTimesOut", .endpoint = kRequestPipe, .kind = sim::FaultKind::NeverCompletes},
        ExchangeFault{.name = "NoAcknowledgement", .endpoint = kResponsePipe, .kind = sim::FaultKind::NeverCompletes},
        ExchangeFault{
            .name = "AcknowledgementFails", .endpoint = kResponsePipe, .kind = sim::FaultKind::FailsOnCompletion}),
    korvane::testing::RowName());

TEST_F(Download, WithoutADeviceGives7AndTouchesNothing) {
  CloseDevice(0);
  const std::string path = TempPath("nodevice.bin");
  WriteFileBytes(path, Bytes(10, 0x42));
  const uint8_t counter = sequenceCounter;
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 1, 1), 7);
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 5, 1), 7) << "no device comes before the range";
  EXPECT_EQ(MxSDStopSendData(), 7);
  EXPECT_EQ(sequenceCounter, counter);
  EXPECT_EQ(ReadFileBytes(path), Bytes(10, 0x42));
}

TEST_F(Download, StopIsOneExchangeThatTheDeviceObeys) {
  EXPECT_EQ(StopLogData(), 0);
  EXPECT_EQ(Card([](sim::SdCardState& card) { return card.stopRequests; }), 1u);
  bus.InjectFault(kResponsePipe, 0, sim::Fault{.kind = sim::FaultKind::NeverCompletes});
  EXPECT_EQ(MxSDStopSendData(), 6);
  bus.InjectFault(kRequestPipe, 0, sim::Fault{.kind = sim::FaultKind::StartFailsOther});
  EXPECT_EQ(MxSDStopSendData(), 6);
}

}  // namespace
}  // namespace korvane
