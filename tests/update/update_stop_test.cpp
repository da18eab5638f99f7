// SPDX-License-Identifier: MIT
// Stopping a job, the job held until its worker has ended, and the races
// between start, stop and a worker that ends by itself.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/library_access.h"
#include "../support/pipe_ids.h"
#include "core/device_table.h"
#include "core/update_job.h"
#include "korvane.h"
#include "update/update_fixture.h"

namespace korvane::testing {
namespace {

// Runs real jobs over the simulated bus and calls StopFirmwareUpdate at chosen moments, so that
// what was sent, reported and logged can be compared with the point of the stop. Tests that need a
// fixed point stop from inside the progress callback, at a given value, which puts the stop
// between two blocks. Answers gathered in a callback are kept in locals and compared only after
// WaitForJob has returned. The last two tests stop from a second thread instead, so they check
// what must hold wherever the stop lands.
class UpdateStop : public UpdateFixture {
 protected:
  // The first search finds the line end that closes the text, so count + 1 searches are needed:
  // for 2 lines, the third hit is the end of the line before them. Each search starts one before
  // the last hit, or it would find the same line end again. When a search finds none, the whole
  // text is returned.
  std::string LastLines(const std::string& text, int count) {
    std::size_t at = text.size();
    for (int i = 0; i <= count && at != std::string::npos && at > 0; ++i) at = text.rfind("\r\n", at - 1);
    return at == std::string::npos ? text : text.substr(at + 2);
  }
};

TEST_F(UpdateStop, WithoutJobIs0AndDoesNothing) {
  OpenGateway();
  EXPECT_EQ(StopFirmwareUpdate(), 0);
  EXPECT_EQ(StopFirmwareUpdate(), 0);
  EXPECT_FALSE(Library().updateJob.Held());
  EXPECT_EQ(bus.OpenEvents(), 0);
  EXPECT_TRUE(bus.Records().empty());
}

// 100,000 bytes go out in blocks of 16,374, which makes 7, and the progress is the share of blocks
// sent: 100/7 gives 14, 200/7 gives 28. The stop at 28 thus falls after the second block, and
// device and log must both show 2 x 16,374 = 32,748 bytes.
TEST_F(UpdateStop, DuringTransferTheNextBlockIsNotSent) {
  auto gateway = OpenGateway(true);
  const auto image = WriteImage(100000);
  std::vector<int> stopResults;
  OnProgress([&](int percent) {
    if (percent == 28) stopResults.push_back(StopFirmwareUpdate());
  });
  const std::string timeText = TimeTextNow();
  ASSERT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(stopResults, (std::vector<int>{0}));
  EXPECT_EQ(Progress(), (std::vector<int>{14, 28})) << "no progress call after the stop";
  EXPECT_EQ(bus.Writes(kRequestPipe).size(), 3u) << "prepare and the two blocks before the stop";
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.image.size(); }), 32748u);
  EXPECT_EQ(ReadText(LogPath()), Banner() + Filled("Korvane Gateway reprogramming started at ") + timeText +
                                     Filled("100000 bytes") + image.string() + "\r\n" + Filled("32748 bytes") +
                                     "Transfered data\r\n" + "Firmware update is not finished successfuly.\r\n");
  EXPECT_TRUE(SlotIsOpen(Slot0())) << "no epilogue after a stop";
}

// The logger takes 59 bytes a block, so five blocks make 295 of the 1,000 bytes. The value
// reported here rises by one per block and is no share of the image: with 17 blocks in all, the
// first would already be 5 percent. Unlike the gateway, the logger is closed after a stop too.
TEST_F(UpdateStop, StoppedLoggerGetsNoEndRequestAndIsClosed) {
  auto logger = OpenLogger();
  const auto image = WriteImage(1000);
  OnProgress([&](int percent) {
    if (percent == 5) StopFirmwareUpdate();
  });
  ASSERT_EQ(UpdateLoggerFirmware(image.string().c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(Progress(), (std::vector<int>{1, 2, 3, 4, 5}));
  const auto requests = bus.Writes(kRequestPipe);
  ASSERT_EQ(requests.size(), 6u) << "start and five blocks";
  EXPECT_EQ(requests.back()[1], 0x78) << "no end request";
  EXPECT_EQ(LastLines(ReadText(LogPath()), 2),
            Filled("295 bytes") + "Transfered data\r\n" + "Firmware update is not finished successfuly.\r\n");
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

// What the library answers while a job is held, asked from inside it.
struct HeldAnswers {
  // The answers start at -1, which no test expects, so a callback that never ran fails the
  // comparison.
  int updateFirmware = -1;
  int updateLoggerFirmware = -1;
  int sendConfiguration = -1;
  int stop = -1;
  bool deviceStillOpen = false;
  int rescan = -1;
};

// Call it from a callback of the job, while the job is held. The requests made here are expected
// to be refused and so leave the job alone; a stop would not, so that field is left for the caller
// to fill in. CloseDevice is judged by the slot afterwards.
HeldAnswers AskWhileHeld(const std::string& image, const std::string& log) {
  HeldAnswers answers;
  answers.updateFirmware = UpdateFirmware(image.c_str(), log.c_str());
  answers.updateLoggerFirmware = UpdateLoggerFirmware(image.c_str(), log.c_str());
  const uint8_t configuration[4] = {1, 2, 3, 4};
  answers.sendConfiguration = SendPontixConfiguration(0, sizeof configuration, configuration);
  ::CloseDevice(0);
  answers.deviceStillOpen = SlotIsOpen(Slot0());
  return answers;
}

// 40,000 bytes make three blocks, so 33 is reported once, with two blocks still to send.
TEST_F(UpdateStop, RunningJobIsHeld) {
  OpenGateway(true);
  const auto image = WriteImage(40000).string();
  const std::string other = (Folder() / "other.log").string();
  HeldAnswers answers;
  OnProgress([&](int percent) {
    if (percent == 33) answers = AskWhileHeld(image, other);
  });
  ASSERT_EQ(UpdateFirmware(image.c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(answers.updateFirmware, 1);
  EXPECT_EQ(answers.updateLoggerFirmware, 1);
  EXPECT_EQ(answers.sendConfiguration, 1);
  EXPECT_TRUE(answers.deviceStillOpen);
  EXPECT_EQ(Progress(), (std::vector<int>{33, 66, 100})) << "the running job is unaffected";
}

// StopFirmwareUpdate returns 0 before the worker has ended, so a 0 does not mean that a new start
// will be accepted: starts get 1 until the job is no longer held.
TEST_F(UpdateStop, StoppingJobIsHeldUntilItsWorkerHasEnded) {
  OpenGateway(true);
  const auto image = WriteImage(40000).string();
  const std::string other = (Folder() / "other.log").string();
  HeldAnswers answers;
  OnProgress([&](int percent) {
    if (percent != 33) return;
    const int stop = StopFirmwareUpdate();
    // The returned struct overwrites all of answers, so the result of the stop waits in a local
    // and is put in afterwards.
    answers = AskWhileHeld(image, other);
    answers.stop = stop;
  });
  ASSERT_EQ(UpdateFirmware(image.c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(answers.stop, 0);
  EXPECT_EQ(answers.updateFirmware, 1) << "released, but the worker still runs";
  EXPECT_EQ(answers.updateLoggerFirmware, 1);
  EXPECT_EQ(answers.sendConfiguration, 1);
  EXPECT_TRUE(answers.deviceStillOpen);
  EXPECT_FALSE(std::filesystem::exists(other));
  // Once the worker has ended, a new job is accepted.
  OnProgress(nullptr);
  // The hook was cleared first, or this job would be stopped at 33 as well. The 100 below can only
  // come from this job, since the first one ended at 33.
  EXPECT_EQ(UpdateFirmware(image.c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(Progress().back(), 100);
}

// 590 bytes are exactly ten blocks of 59, and nothing stops the transfer, so the job reaches its
// epilogue. A stop at that point still returns 0.
TEST_F(UpdateStop, EndingJobIsHeldThroughItsEpilogue) {
  OpenLogger();
  const auto image = WriteImage(590).string();
  const std::string other = (Folder() / "other.log").string();
  HeldAnswers answers;
  // The re-scan of the epilogue calls the device-list callback on the
  // worker: the job has been released and its files closed by then.
  OnDeviceList([&] {
    answers = AskWhileHeld(image, other);
    answers.stop = StopFirmwareUpdate();
    // Proves that the callback ran. It has to come after AskWhileHeld, which sets the field back
    // to -1.
    answers.rescan = 0;
  });
  ASSERT_EQ(UpdateLoggerFirmware(image.c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(answers.rescan, 0) << "the epilogue re-scanned";
  EXPECT_EQ(answers.updateFirmware, 1);
  EXPECT_EQ(answers.updateLoggerFirmware, 1);
  EXPECT_EQ(answers.sendConfiguration, 1);
  EXPECT_EQ(answers.stop, 0);
  EXPECT_TRUE(answers.deviceStillOpen) << "CloseDevice is refused while the worker runs";
  EXPECT_FALSE(SlotIsOpen(Slot0())) << "the worker's own close still happens";
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(UpdateStop, ManyStopRequestsAgainstARunningJob) {
  auto logger = OpenLogger();
  const auto image = WriteImage(131072).string();
  ASSERT_EQ(UpdateLoggerFirmware(image.c_str(), LogPath().string().c_str()), 0);
  std::atomic<int> nonzero{0};
  std::thread stopper([&] {
    while (Library().updateJob.Held()) {
      if (StopFirmwareUpdate() != 0) ++nonzero;
    }
  });
  stopper.join();
  WaitForJob();
  EXPECT_EQ(nonzero.load(), 0);
  const auto accepted = logger->WithState([](auto& s) { return s.image.size(); });
  const auto progress = Progress();
  const std::string text = ReadText(LogPath());
  if (accepted == 131072) {
    EXPECT_EQ(progress.back(), 100) << "the stop came too late: a complete job";
  } else {
    EXPECT_EQ(LastLines(text, 2), Filled(std::to_string(accepted) + " bytes") + "Transfered data\r\n" +
                                      "Firmware update is not finished successfuly.\r\n");
    // Holds for a stopped job because its accepted blocks are all full ones. The image's last
    // block has only 131,072 - 2,221 x 59 = 33 bytes, and once that is accepted the other branch
    // applies.
    EXPECT_EQ(progress.size() * 59, accepted) << "one progress call per accepted block";
  }
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// Starts and stops from two threads while jobs end by themselves: every job
// that was accepted runs alone and writes its whole log; nothing leaks.
TEST_F(UpdateStop, StartStopAndFinishRaces) {
  OpenGateway(true);
  const auto image = WriteImage(20000).string();
  const std::string log = LogPath().string();
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) StopFirmwareUpdate();
  });
  int accepted = 0;
  for (int attempt = 0; attempt < 400; ++attempt) {
    const int result = UpdateFirmware(image.c_str(), log.c_str());
    // 1 is the normal answer while the previous job is still held, so only a 0 counts as a job.
    ASSERT_TRUE(result == 0 || result == 1) << result;
    if (result == 0) ++accepted;
  }
  done = true;
  stopper.join();
  WaitForJob();
  ASSERT_GT(accepted, 0);
  // Each job's lines follow its banner, ending in one of its two endings.
  const std::string text = ReadText(LogPath());
  const std::string banner = Banner();
  int jobs = 0;
  // All jobs append to one log, which is cut here at each banner. The next search begins behind
  // the current banner, and the last job runs to the end of the text.
  for (std::size_t at = text.find(banner); at != std::string::npos; ++jobs) {
    const std::size_t next = text.find(banner, at + banner.size());
    const std::string job = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const bool ended = job.ends_with("Firmware update is finished successfully.\r\n") ||
                       job.ends_with("Firmware update is not finished successfuly.\r\n") ||
                       job.ends_with("Reprogramming  preparation - Failed\r\n");
    EXPECT_TRUE(ended) << job;
    at = next;
  }
  // One banner per accepted start: a refused start that wrote to the log would break the equality.
  EXPECT_EQ(jobs, accepted);
}

}  // namespace
}  // namespace korvane::testing
