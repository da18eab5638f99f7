// SPDX-License-Identifier: MIT
// Logger reprogramming against the simulated bootloader: progress values,
// request bytes, the log texts and the closing sequence on the clock.
#include <algorithm>
#include <string>
#include <vector>

#include "support/library_access.h"
#include "../support/pipe_ids.h"
#include "core/device_table.h"
#include "korvane.h"
#include "support/case_names.h"
#include "update/update_fixture.h"

namespace korvane::testing {
namespace {

// Runs logger firmware jobs to their end on a virtual clock and compares what they leave behind:
// progress values, log text, requests on the bus and the state of slot 0. A test opens the
// simulated logger, sets its misbehaviour if it needs one, and calls Run, which starts the worker
// and waits for it. Only then are the log, the recorded writes and the clock read, so exact times
// can be expected. Head and Tail build the expected log from the image path and time text that Run
// stored, so they are valid only after it.
const std::vector<uint8_t> kStart{0x04, 0x84, 0x00, 0x00};
const std::vector<uint8_t> kEnd{0x04, 0x88, 0x00, 0x00};
const std::vector<uint8_t> kFinal{0x04, 0x7C, 0x00, 0x62};

class UpdateLogger : public UpdateFixture {
 protected:
  // The asserts here leave only Run, not the test that called it: if the job does not start,
  // WaitForJob is skipped and the caller's own checks still run.
  void Run(std::size_t imageSize) {
    image = WriteImage(imageSize).string();
    // Taken before the job starts, while the virtual clock stands still, so it equals the time the
    // worker writes in its first line.
    timeText = TimeTextNow();
    ASSERT_EQ(UpdateLoggerFirmware(image.c_str(), LogPath().string().c_str()), 0);
    WaitForJob();
  }
  std::string Head(uint32_t size) {
    return Banner() + Filled("Korvane Ostrel reprogramming started at ") + timeText +
           Filled(std::to_string(size) + " bytes") + image + "\r\n";
  }
  // The texts are compared byte for byte, spelling included. bytesSent counts a block that was
  // sent but refused: a refusal of block 3 gives 3 * 59 = 177.
  std::string Tail(uint32_t bytesSent, bool succeeded) {
    return Filled(std::to_string(bytesSent) + " bytes") + "Transfered data\r\n" +
           (succeeded ? "Firmware update is finished successfully.\r\n"
                      : "Firmware update is not finished successfuly.\r\n");
  }
  // The start times of the completed writes of `bytes` on the request pipe.
  std::vector<uint64_t> WriteTimes(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> times;
    for (const auto& record : bus.Records()) {
      // Failed writes are left out, and the whole request must match, so a block whose data
      // happens to contain the same bytes is not counted.
      if (record.kind == sim::RecordKind::Write && record.endpoint == kRequestPipe &&
          record.outcome == sim::TransferOutcome::Completed && record.bytes == bytes) {
        times.push_back(record.startMs);
      }
    }
    return times;
  }

  std::string image;
  std::string timeText;
};

struct LoggerCase {
  const char* name;
  std::size_t imageSize;
  // The image size divided by 59 data bytes, rounded up: 1,000 bytes give 16 full blocks (944
  // bytes) and one of 56, so 17.
  std::size_t blocks;
  // One value per block, the last being 100.
  std::vector<int> values;
};
KORVANE_PRINT_ROW_AS_NAME(LoggerCase)

// The values the callback gets: `first` up to block n, as the table of
// the procedure lists them.
std::vector<int> Climbing(std::size_t blocks, std::size_t blocksPerRaise, int first) {
  std::vector<int> values;
  // Stops one short of the last block, whose value is pushed separately; a single block therefore
  // yields just 100.
  for (std::size_t b = 1; b < blocks; ++b) {
    // The division drops the remainder, so with 2 blocks per raise, blocks 1 to 5 give 0, 1, 1, 2,
    // 2. The cap keeps 100 for the completing block: with 21 per raise, block 2,100 would
    // otherwise reach it.
    values.push_back(std::min<int>(first + static_cast<int>(b / blocksPerRaise), 99));
  }
  values.push_back(100);
  return values;
}

class UpdateLoggerProgress : public UpdateLogger, public ::testing::WithParamInterface<LoggerCase> {};

TEST_P(UpdateLoggerProgress, ValuesAndBlocks) {
  const LoggerCase& c = GetParam();
  auto logger = OpenLogger();
  Run(c.imageSize);
  const std::vector<int> values = Progress();
  EXPECT_EQ(values, c.values);
  logger->WithState([&](auto& s) {
    EXPECT_EQ(s.blocksAccepted, c.blocks);
    EXPECT_EQ(s.image, ImageBytes(c.imageSize));
    // The last block may be shorter and is left out. Writing i + 1 < size() rather than i < size()
    // - 1 keeps the unsigned bound from wrapping when no block arrived.
    for (std::size_t i = 0; i + 1 < s.blockSizes.size(); ++i) EXPECT_EQ(s.blockSizes[i], 59u);
  });
  EXPECT_EQ(ReadText(LogPath()), Head(static_cast<uint32_t>(c.imageSize)) +
                                     Tail(static_cast<uint32_t>(c.imageSize), true));
}

INSTANTIATE_TEST_SUITE_P(
    UpdateLoggerTables, UpdateLoggerProgress,
    ::testing::Values(
        LoggerCase{.name = "OneBlock", .imageSize = 59, .blocks = 1, .values = {100}},
        // 16 units of 64 bytes, a raise with every block.
        LoggerCase{.name = "SixteenUnits",
                   .imageSize = 1000,
                   .blocks = 17,
                   .values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 100}},
        // 100 units: a raise every second block, from 0.
        LoggerCase{.name = "HundredUnits", .imageSize = 6400, .blocks = 109, .values = Climbing(109, 2, 0)},
        // 2,048 units: a raise every 21 blocks, 99 from block 2,079.
        LoggerCase{.name = "LargestUnitCount", .imageSize = 131072, .blocks = 2222, .values = Climbing(2222, 21, 0)}),
    korvane::testing::RowName());

TEST_F(UpdateLogger, ProgressHitsTheListedPoints) {
  OpenLogger();
  Run(6400);
  const auto small = Progress();
  // Guards the fixed indexes below: 6,400 bytes are 108 full blocks and one of 28.
  ASSERT_EQ(small.size(), 109u);
  EXPECT_EQ(std::vector<int>(small.begin(), small.begin() + 5), (std::vector<int>{0, 1, 1, 2, 2}));
  // Index 107 is block 108: 108 / 2 = 54, so the value jumps straight from 54 to 100.
  EXPECT_EQ(small[107], 54);
  EXPECT_EQ(small[108], 100);
}

TEST_F(UpdateLogger, RequestBytes) {
  OpenLogger();
  Run(1000);
  const auto requests = bus.Writes(kRequestPipe);
  ASSERT_EQ(requests.size(), 20u) << "start, 17 blocks, end, final";
  EXPECT_EQ(requests[0], kStart);
  const std::vector<uint8_t> bytes = ImageBytes(1000);
  // The first byte is the length of the whole request, 5 + 59 = 64 = 0x40, and the fifth is the
  // number of data bytes, 59 = 0x3B.
  std::vector<uint8_t> first{0x40, 0x78, 0x00, 0x00, 0x3B};
  first.insert(first.end(), bytes.begin(), bytes.begin() + 59);
  EXPECT_EQ(requests[1], first);
  // The short block is not padded: 1,000 - 944 = 56 = 0x38 data bytes, and 56 + 5 = 61 = 0x3D in
  // all.
  std::vector<uint8_t> last{0x3D, 0x78, 0x00, 0x00, 0x38};
  last.insert(last.end(), bytes.begin() + 944, bytes.end());
  EXPECT_EQ(requests[17], last) << "56 bytes";
  EXPECT_EQ(requests[18], kEnd);
  EXPECT_EQ(requests[19], kFinal);
}

TEST_F(UpdateLogger, CompleteUpdateEndsWaitsReopensFinalisesAndCloses) {
  auto logger = OpenLogger();
  // 590 bytes are exactly ten full blocks.
  Run(590);
  const auto ends = WriteTimes(kEnd);
  const auto finals = WriteTimes(kFinal);
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0] - ends[0], 5000u) << "5 s after the end request (answered at once)";
  // The clock has stood still since the worker ended, so reading it after Run gives the closing
  // time.
  EXPECT_EQ(bus.NowMs() - finals[0], 2000u) << "closed 2 s after the final request";
  EXPECT_FALSE(SlotIsOpen(Slot0())) << "slot 0 is empty";
  // Checked besides the slot, since an empty slot alone would not show a handle left open on the
  // bus.
  EXPECT_EQ(bus.OpenFiles(), 0);
  logger->WithState([](auto& s) {
    EXPECT_EQ(s.restarts, 1u);
    EXPECT_EQ(s.finalRequestsAfterRestart, 1u) << "the final request went to the device as it came back";
  });
}

struct LoggerOffBusCase {
  const char* name;
  uint32_t offBusMs;  // the logger leaves the bus 100 ms after the end request
  bool returns;
  uint64_t finalAfterEnd;  // ms from the end request to the final request
  uint64_t closedAfterEnd; // ms from the end request to the worker's end
};
KORVANE_PRINT_ROW_AS_NAME(LoggerOffBusCase)

class UpdateLoggerOffBus : public UpdateLogger, public ::testing::WithParamInterface<LoggerOffBusCase> {};

// After the 5 s pause the worker looks for the logger every 100 ms, for up
// to 10 s, and sends the final request once it is back.
TEST_P(UpdateLoggerOffBus, FinalRequestGoesToTheDeviceThatCameBack) {
  const LoggerOffBusCase& c = GetParam();
  auto logger = OpenLogger();
  // Has to be set before Run, which returns only when the whole job is over.
  logger->WithState([&](auto& s) { s.offBusMs = c.offBusMs; });
  Run(590);
  EXPECT_EQ(ReadText(LogPath()), Head(590) + Tail(590, true));
  const auto ends = WriteTimes(kEnd);
  const auto finals = WriteTimes(kFinal);
  // Both branches end in checks that use ends[0], so the test must stop here if the end request is
  // missing.
  ASSERT_EQ(ends.size(), 1u);
  if (c.returns) {
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0] - ends[0], c.finalAfterEnd);
    EXPECT_EQ(logger->WithState([](auto& s) { return s.finalRequestsAfterRestart; }), 1u);
  } else {
    EXPECT_TRUE(finals.empty()) << "no device to finalise";
  }
  // The 2 s before closing pass even without a final request: NeverBack takes the 5 s pause, 10 s
  // of looking and those 2 s, 17,000 ms in all.
  EXPECT_EQ(bus.NowMs() - ends[0], c.closedAfterEnd);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

INSTANTIATE_TEST_SUITE_P(UpdateLoggerTables, UpdateLoggerOffBus,
                         ::testing::Values(LoggerOffBusCase{.name = "BackWithinThePause",
                                                            .offBusMs = 1000,
                                                            .returns = true,
                                                            .finalAfterEnd = 5000,
                                                            .closedAfterEnd = 7000},
                                           // Leaves at 100 ms, back at 6,100 ms: found by the scan then.
                                           LoggerOffBusCase{.name = "BackAfterThePause",
                                                            .offBusMs = 6000,
                                                            .returns = true,
                                                            .finalAfterEnd = 6100,
                                                            .closedAfterEnd = 8100},
                                           LoggerOffBusCase{.name = "NeverBack",
                                                            .offBusMs = 3600000,
                                                            .returns = false,
                                                            .finalAfterEnd = 0,
                                                            .closedAfterEnd = 5000 + 10000 + 2000}),
                         korvane::testing::RowName());

TEST_F(UpdateLogger, RefusedStartLogsItsLineAndClosesAfterTwoSeconds) {
  auto logger = OpenLogger();
  logger->WithState([](auto& s) { s.refuseStart = true; });
  const uint64_t start = bus.NowMs();
  Run(1000);
  EXPECT_EQ(ReadText(LogPath()), Head(1000) + "Reprogramming  start - Failed\r\n");
  EXPECT_TRUE(Progress().empty());
  EXPECT_EQ(bus.Writes(kRequestPipe), (std::vector<std::vector<uint8_t>>{kStart}));
  // Only the closing wait passes: a refused start skips the blocks and the 5 s pause.
  EXPECT_EQ(bus.NowMs() - start, 2000u);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

TEST_F(UpdateLogger, RefusedBlockIsLoggedNoEndRequest) {
  auto logger = OpenLogger();
  logger->WithState([](auto& s) { s.refuseBlock = 3; });
  Run(1000);
  // The refused block still reports its progress, so block 3 adds a value although the job ends
  // there.
  EXPECT_EQ(Progress(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ReadText(LogPath()), Head(1000) + "Block 3 bytes    59  CRC - Failed\r\n" + Tail(177, false));
  EXPECT_TRUE(WriteTimes(kEnd).empty());
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

TEST_F(UpdateLogger, UnansweredBlockFailsAfterTheReadTimeOut) {
  auto logger = OpenLogger();
  logger->WithState([](auto& s) { s.silentBlock = 1; });
  const uint64_t start = bus.NowMs();
  Run(1000);
  EXPECT_EQ(ReadText(LogPath()), Head(1000) + "Block 1 bytes    59  CRC - Failed\r\n" + Tail(59, false));
  // The read time-out of 5,000 ms and then the 2,000 ms before closing; a lower bound only.
  EXPECT_GE(bus.NowMs() - start, 5000u + 2000u);
}

TEST_F(UpdateLogger, NoDeviceFailsTheStartAndClearsTheSlot) {
  // No logger is opened, so the job itself starts and the failure shows only in the log, with the
  // same line as a refused start.
  Run(100);
  EXPECT_EQ(ReadText(LogPath()), Head(100) + "Reprogramming  start - Failed\r\n");
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

}  // namespace
}  // namespace korvane::testing
