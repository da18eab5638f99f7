// SPDX-License-Identifier: MIT
// Downloading SD-card sectors into a file from the simulated logger: the
// file's bytes, the reads on the data pipe, the debugger texts, and how the
// download ends when the device or the file fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/device_table.h"
#include "support/library_access.h"
#include "korvane.h"
#include "logs/log_download.h"
#include "logs/sd_logger_fixture.h"
#include "support/case_names.h"
#include "support/known_fault.h"
#include "support/non_file_paths.h"

namespace korvane {
namespace {

using testing::CardSectors;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::SdLoggerTest;
using testing::WriteFileBytes;
using logs::kDownloadReadSize;
using logs::kDownloadReadsInFlight;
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

  // The download ends by aborting the data pipe and discarding what a read
  // left kept there.
  bool DataPipeAbortedLast() {
    const auto records = bus.Records();
    const std::size_t n = records.size();
    return n >= 2 && records[n - 2].kind == sim::RecordKind::Abort && records[n - 2].endpoint == kDataPipe &&
           records[n - 1].kind == sim::RecordKind::Flush && records[n - 1].endpoint == kDataPipe;
  }

  // Every read of the download has ended and its event is closed.
  void ExpectNothingInFlight() {
    EXPECT_EQ(bus.PendingTransfers(), 0);
    EXPECT_EQ(bus.OpenEvents(), 0);
  }

  uint64_t StreamSent() {
    return Card([](sim::SdCardState& card) { return card.streamSent; });
  }

  // The device ends every sector with a zero-length packet, so that each
  // sector is one read on the pipe: the cases that place a fault on a read by
  // its number need reads of a sector (sectors sent back to back merge into
  // reads of up to kDownloadReadSize bytes).
  void OneSectorPerRead() {
    Card([](sim::SdCardState& card) { card.pieceSizes = {512, 0}; });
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

// However the device cuts the stream, the file is the same, every read is
// reported with its own byte count in the order the reads were started,
// several reads are in flight at once, and no read ever asks for more than
// the bytes still announced (so the last read always completes).
struct PieceCase {
  const char* name;
  std::vector<uint32_t> pieces;
};
KORVANE_PRINT_ROW_AS_NAME(PieceCase)

const PieceCase kPieceCases[] = {
    {.name = "Sectors", .pieces = {512}},
    {.name = "SixtyFourBytes", .pieces = {64}},
    {.name = "Uneven", .pieces = {100, 7, 300, 4096, 33}},
    {.name = "WholeReads", .pieces = {kDownloadReadSize}},
    {.name = "LongerThanARead", .pieces = {kDownloadReadSize + 700}},
};

class DownloadPieces : public Download, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(DownloadPieces, GiveTheSameFileWithOneTextPerRead) {
  // Not a whole number of reads: the last read must ask for less.
  constexpr uint32_t kSectors = 161;
  constexpr uint32_t kBytes = kSectors * 512;
  Card([](sim::SdCardState& card) { card.pieceSizes = GetParam().pieces; });
  bus.SetAnswerLatencyMs(1);  // pieces arrive over time, so the reads overlap
  const std::string path = TempPath("pieces.bin");
  ASSERT_EQ(GetLogData(path.c_str(), 1000, 1000 + kSectors - 1), 0);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(1000, kSectors));

  const auto reads = DataReads();
  std::vector<std::string> texts;
  uint32_t received = 0;
  std::size_t mostInFlight = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    texts.push_back("LOG FILE " + std::to_string(reads[i].bytes.size()) + "\n");
    EXPECT_EQ(reads[i].outcome, sim::TransferOutcome::Completed) << "read " << i;
    // What the device owes at this read's start: the announced bytes less
    // those delivered, against every ask still open.
    uint64_t delivered = 0;
    uint64_t open = reads[i].requested;
    std::size_t inFlight = 1;
    for (std::size_t j = 0; j < i; ++j) {
      if (reads[j].endMs <= reads[i].startMs) {
        delivered += reads[j].bytes.size();
      } else {
        open += reads[j].requested;
        ++inFlight;
      }
    }
    EXPECT_LE(delivered + open, kBytes) << "read " << i << " asks beyond the announced bytes";
    // A read that ends inside a packet runs alone: the rest of its packet
    // would otherwise go to a read started after those queued behind it.
    if (reads[i].requested % 512 != 0) {
      for (std::size_t j = 0; j < reads.size(); ++j) {
        if (j == i) continue;
        EXPECT_TRUE(reads[j].endMs <= reads[i].startMs || reads[j].startMs >= reads[i].endMs)
            << "read " << j << " runs beside read " << i << " of part of a packet";
      }
    }
    EXPECT_LE(reads[i].requested, kDownloadReadSize);
    mostInFlight = std::max(mostInFlight, inFlight);
    received += static_cast<uint32_t>(reads[i].bytes.size());
  }
  EXPECT_EQ(received, kBytes);
  EXPECT_EQ(LogTexts(), texts);
  EXPECT_EQ(mostInFlight, kDownloadReadsInFlight);
  EXPECT_EQ(bus.PendingTransfers(), 0);
  EXPECT_EQ(bus.OpenEvents(), 0);
}

INSTANTIATE_TEST_SUITE_P(Patterns, DownloadPieces, ::testing::ValuesIn(kPieceCases), korvane::testing::RowName());

// Bytes a read left kept on the data pipe (a device sending more than it
// announced) do not start the next download.
TEST_F(Download, NothingOfTheStreamIsLeftForTheNextDownload) {
  bus.InjectFault(kDataPipe, 0, sim::Fault{.kind = sim::FaultKind::Longer, .length = 100});
  const std::string first = TempPath("first.bin");
  ASSERT_EQ(MxSDRequestSendData(first.c_str(), 3, 3), 0);
  EXPECT_EQ(ReadFileBytes(first), CardSectors(3, 1));
  const std::string next = TempPath("next.bin");
  ASSERT_EQ(MxSDRequestSendData(next.c_str(), 4, 4), 0);
  EXPECT_EQ(ReadFileBytes(next), CardSectors(4, 1));
}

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
  ExpectNothingInFlight();
}

// The bound is time without data, however many reads end empty meanwhile.
TEST_F(Download, ADeviceSendingOnlyEmptyPacketsEndsWith6After5000ms) {
  Card([](sim::SdCardState& card) { card.pieceSizes = {0}; });
  bus.SetAnswerLatencyMs(1000);  // one zero-length packet a second
  const std::string path = TempPath("empty-packets.bin");
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 20, 23), 6);
  EXPECT_EQ(bus.NowMs() - start, 1000u + 5000u) << "the acknowledgement took 1000 ms";
  EXPECT_TRUE(ReadFileBytes(path).empty());
  EXPECT_GE(LogTexts().size(), 4u) << "the empty reads are reported";
  ExpectNothingInFlight();
}

// When the data pipe cannot be aborted, each read still in flight is
// cancelled on its own, and the download still ends within its bound.
TEST_F(Download, ReadsThatTheAbortCannotEndAreCancelled) {
  Card([](sim::SdCardState& card) { card.silentAfterBytes = 512; });
  bus.InjectFault(kDataPipe, 1, sim::Fault{.kind = sim::FaultKind::AbortFails});
  const std::string path = TempPath("abort-fails.bin");
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 0, 99), 6);
  // The sector fills no read: it is seen at the first check, when the reads
  // are ended for their bytes, and the silence bound counts from there.
  EXPECT_EQ(bus.NowMs() - start, logs::kDataProgressCheckMs + logs::kDataSilenceMs);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(0, 1));
  int cancels = 0;
  for (const auto& record : bus.Records()) cancels += record.kind == sim::RecordKind::CancelTransfer ? 1 : 0;
  EXPECT_EQ(cancels, static_cast<int>(kDownloadReadsInFlight));
  ExpectNothingInFlight();
}

// A stalled data pipe is cleared once and the download goes on.
TEST_F(Download, AStalledDataPipeIsClearedAndTheDownloadCompletes) {
  OneSectorPerRead();
  bus.InjectFault(kDataPipe, 2, sim::Fault{.kind = sim::FaultKind::Stall});
  const std::string path = TempPath("stall.bin");
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 0, 9), 0);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(0, 10));
  int resets = 0;
  for (const auto& record : bus.Records()) resets += record.kind == sim::RecordKind::ResetPipe ? 1 : 0;
  EXPECT_GE(resets, 1);
  ExpectNothingInFlight();
}

TEST_F(Download, DataLandingAtTheAbortOfASilentReadIsKept) {
  OneSectorPerRead();
  const std::string path = TempPath("landing.bin");
  bus.InjectFault(kDataPipe, 1, sim::Fault{.kind = sim::FaultKind::LandsAtAbort});
  const uint64_t start = bus.NowMs();
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 8, 10), 0);
  EXPECT_EQ(bus.NowMs() - start, logs::kDataProgressCheckMs) << "the read that never ends is aborted for its bytes";
  EXPECT_EQ(ReadFileBytes(path), CardSectors(8, 3));
}

TEST_F(Download, AReadThatFailsIsTriedAgain) {
  OneSectorPerRead();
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
  OneSectorPerRead();
  const std::string path = TempPath("unplug.bin");
  bus.InjectFault(kDataPipe, 2, sim::Fault{.kind = sim::FaultKind::Unplug, .delayMs = 3});
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 0, 9), 6);
  EXPECT_LT(bus.NowMs() - start, 100u);
  EXPECT_EQ(ReadFileBytes(path), CardSectors(0, 2));
  EXPECT_EQ(Slot0().present, 0) << "the device has gone";
  ExpectNothingInFlight();
}

TEST_F(Download, AnOutputFileThatCannotBeCreatedGives10AfterReadingAllData) {
  OneSectorPerRead();
  const std::string path = ::testing::TempDir() + "korvane_no_such_folder/sub/out.bin";
  ASSERT_EQ(MxSDRequestSendData(path.c_str(), 40, 47), 10);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(StreamSent(), 8u * 512) << "every announced byte was taken from the pipe";
  EXPECT_EQ(LogTexts().size(), 8u);
  EXPECT_TRUE(DataPipeAbortedLast());
  ExpectNothingInFlight();

  // The pipes are in step: the next commands work.
  Card([](sim::SdCardState& card) { card.logs.resize(2); });
  EXPECT_EQ(GetLogCount(), 2);
  const std::string next = TempPath("next.bin");
  ASSERT_EQ(MxSDRequestSendData(next.c_str(), 5, 5), 0);
  EXPECT_EQ(ReadFileBytes(next), CardSectors(5, 1));
}

class DownloadToNonFile : public Download, public ::testing::WithParamInterface<testing::NonFileCase> {};

// A folder or a pipe at the path is not a place for the data: it is left as
// it was, the data are still taken from the pipe, and the result is 10.
TEST_P(DownloadToNonFile, Gives10AndLeavesThePathAsItWas) {
  const std::string path = TempPath("not_a_file");
  ASSERT_TRUE(testing::MakeNonFile(path, GetParam().kind));
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 40, 47), 10);
  EXPECT_TRUE(testing::NonFileKept(path, GetParam().kind));
  EXPECT_EQ(StreamSent(), 8u * 512) << "every announced byte was taken from the pipe";
  ExpectNothingInFlight();
  std::filesystem::remove_all(path);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DownloadToNonFile, ::testing::ValuesIn(testing::NonFileCases()),
                         korvane::testing::RowName());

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
  const uint8_t counter = Library().sequenceCounter;
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), GetParam().first, GetParam().last), 6);
  EXPECT_TRUE(bus.Records().empty());
  EXPECT_EQ(Library().sequenceCounter, counter);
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
  const uint8_t counter = Library().sequenceCounter;
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 1, 1), 7);
  EXPECT_EQ(MxSDRequestSendData(path.c_str(), 5, 1), 7) << "no device comes before the range";
  EXPECT_EQ(MxSDStopSendData(), 7);
  EXPECT_EQ(Library().sequenceCounter, counter);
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
