// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "support/library_access.h"
#include "core/device_table.h"
#include "korvane.h"
#include "mx/mx_fixture.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;

// The tests fetch live-data blocks from a simulated logger over a simulated bus and measure waits
// on the bus clock, so each expected wait is a number rather than a guess at real time. A test
// usually starts the stream, places a fault on the next read of endpoint 0x83, fetches into the
// shared block and compares it with the simulator's LiveBlock for that position in the stream. The
// debug texts and the transfer records then show which path the library took. Stopping is covered
// too, since a successful stop also reads the data pipe once more to drain it.
class LiveDataTest : public MxFixture {
 protected:
  // Matches any record on the data endpoint, aborts and cancels as well as reads, since the last
  // start or since ClearRecords.
  bool DataPipeTouched() {
    const auto records = bus.Records();
    return std::any_of(records.begin(), records.end(),
                       [](const sim::TransferRecord& r) { return r.endpoint == 0x83; });
  }
  // Larger than the 512 bytes a fetch writes, so an overrun shows up in the bytes behind them.
  std::array<uint8_t, 600> block{};
};

// Entry and failure texts are wide while the success text is narrow, so each test checks two
// separate lists.
const std::u16string kIn = u"GetLiveData In\n";
const std::u16string kFail = u"GetLiveData Fail\n";

TEST_F(LiveDataTest, AFetchWithoutDataFailsWithinItsSecondAndSaysSo) {
  block.fill(kSentinel);
  bus.AdvanceMs(300);  // 300 ms into the current calendar second
  const uint64_t start = bus.NowMs();
  // The window ends at a second boundary, not a full second after the call: starting at 300 ms
  // leaves 1000 - 300 = 700 ms.
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.NowMs() - start, 700u) << "the window ends with the next whole second";
  EXPECT_EQ(bus.DebugWideTexts(), (std::vector<std::u16string>{kIn, kFail}));
  EXPECT_TRUE(bus.DebugTexts().empty());
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == kSentinel; }));
  const auto records = bus.Records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const sim::TransferRecord& r) {
    return r.kind == sim::RecordKind::Abort && r.endpoint == 0x83;
  })) << "the read still pending at the window's end is aborted";
}

TEST_F(LiveDataTest, AFetchDeliversTheNextBlockOfTheStream) {
  ASSERT_EQ(MxUSBStartLiveData(1), KORVANE_SUCCESS);
  block.fill(kSentinel);
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_SUCCESS);
  const auto first = sim::MxLogger::LiveBlock(0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), block.begin()));
  EXPECT_EQ(block[512], kSentinel) << "exactly 512 bytes are written";
  // The second fetch must return block 1, which shows that each fetch moves the stream on by one.
  EXPECT_EQ(GetLiveData(0xFF, block.data()), KORVANE_SUCCESS) << "the first argument has no effect";
  const auto second = sim::MxLogger::LiveBlock(1);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), block.begin()));
  EXPECT_EQ(bus.DebugTexts(), (std::vector<std::string>{"GetLiveData Out 512\n", "GetLiveData Out 512\n"}));
  EXPECT_EQ(bus.DebugWideTexts(), (std::vector<std::u16string>{kIn, kIn}));
}

TEST_F(LiveDataTest, ABlockThatLandsAtTheAbortIsStillDelivered) {
  ASSERT_EQ(InitLiveData(1), KORVANE_SUCCESS);
  // The fault goes in after the start command, and index 0 means the next read on that pipe, here
  // the fetch's own.
  bus.InjectFault(0x83, 0, Fault{FaultKind::LandsAtAbort});
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_SUCCESS);
  const auto first = sim::MxLogger::LiveBlock(0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), block.begin()));
}

TEST_F(LiveDataTest, AReadThatCompletesAtOnceCountsEvenWhenShort) {
  ASSERT_EQ(MxUSBStartLiveData(1), KORVANE_SUCCESS);
  logger->WithState([](sim::MxLogger::State& s) { s.live.blockLength = 100; });
  // Gives the response area a known content, because the fetch copies 512 bytes even when only 100
  // arrived.
  std::memset(Buffer0().response, 0x3C, 512);
  bus.InjectFault(0x83, 0, Fault{FaultKind::CompletesAtOnce});
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_SUCCESS);
  const auto first = sim::MxLogger::LiveBlock(0);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 100, block.begin()));
  EXPECT_EQ(block[100], 0x3C) << "the rest is what the response area held";
  EXPECT_EQ(block[511], 0x3C);
}

TEST_F(LiveDataTest, AShortBlockThatDoesNotCompleteAtOnceFails) {
  ASSERT_EQ(MxUSBStartLiveData(1), KORVANE_SUCCESS);
  logger->WithState([](sim::MxLogger::State& s) { s.live.blockLength = 100; });
  // The same 100-byte block as in the test above, but this read has to be waited for, and on that
  // path a short length counts as failure.
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.DebugWideTexts().back(), kFail);
}

TEST_F(LiveDataTest, AFetchOnAnUnpluggedDeviceFails) {
  ASSERT_EQ(MxUSBStartLiveData(1), KORVANE_SUCCESS);
  bus.InjectFault(0x83, 0, Fault{FaultKind::Unplug, 100});
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_NO_ANSWER);
  EXPECT_LE(bus.NowMs() - start, 1000u);
}

TEST_F(LiveDataTest, AReadThatTheAbortCannotEndIsCancelledAtTheWindowsEnd) {
  bus.AdvanceMs(400);
  bus.InjectFault(0x83, 0, Fault{FaultKind::AbortFails});
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_NO_ANSWER);
  EXPECT_EQ(bus.NowMs() - start, 600u);
  // Reads are left out so that the order stands alone: the abort comes first, and the cancel
  // follows because the abort did not end the read.
  std::vector<sim::RecordKind> after;
  for (const auto& record : bus.Records()) {
    if (record.kind != sim::RecordKind::Read) after.push_back(record.kind);
  }
  EXPECT_EQ(after, (std::vector<sim::RecordKind>{sim::RecordKind::Abort, sim::RecordKind::CancelTransfer}));
  EXPECT_EQ(bus.PendingTransfers(), 0);
  EXPECT_EQ(bus.OpenEvents(), 0);
}

TEST_F(LiveDataTest, AFetchWithoutADeviceGives7AfterItsEntryText) {
  Library().ResetDeviceTable();
  // The entry text is written before the device is looked up, and this early return writes no
  // failure text.
  EXPECT_EQ(MxUSBGetLiveData(0, block.data()), KORVANE_NO_DEVICE);
  EXPECT_EQ(bus.DebugWideTexts(), (std::vector<std::u16string>{kIn}));
}

TEST_F(LiveDataTest, AStopDrainsTheLastBlock) {
  ASSERT_EQ(MxUSBStartLiveData(1), KORVANE_SUCCESS);
  EXPECT_EQ(MxUSBStopLiveData(1), KORVANE_SUCCESS);
  EXPECT_TRUE(DataPipeTouched());
  EXPECT_EQ(bus.DebugTexts(), (std::vector<std::string>{"ClearLiveData Out 512\n"}));
  EXPECT_FALSE(logger->WithState([](sim::MxLogger::State& s) { return s.live.running; }));
}

TEST_F(LiveDataTest, AStopSucceedsWhenTheDrainFindsNothing) {
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(StopLiveData(1), KORVANE_SUCCESS);
  const uint64_t waited = bus.NowMs() - start;
  // The wait depends on where in a second the drain starts: from 0 ms it lasts 2000 ms, from 999
  // ms only 1001 ms.
  EXPECT_GT(waited, 1000u);
  EXPECT_LE(waited, 2000u) << "the drain's window is two whole seconds";
  EXPECT_TRUE(bus.DebugTexts().empty());
}

TEST_F(LiveDataTest, AFailedStopLeavesTheDataPipeAlone) {
  ASSERT_EQ(MxUSBStartLiveData(1), KORVANE_SUCCESS);
  bus.ClearRecords();
  // Endpoint 0x82 carries the command's answer. Without it the stop returns before its drain, so
  // 0x83 must show no record.
  bus.InjectFault(0x82, 0, Fault{FaultKind::NeverCompletes});
  EXPECT_EQ(MxUSBStopLiveData(1), KORVANE_NO_ANSWER);
  EXPECT_FALSE(DataPipeTouched());
}

}  // namespace
}  // namespace korvane::testing
