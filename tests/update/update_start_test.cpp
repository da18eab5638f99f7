// SPDX-License-Identifier: MIT
// The start and stop exports: results in the order they are tested, and
// nothing left open when a start is refused.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/library_access.h"
#include "core/update_job.h"
#include "korvane.h"
#include "support/case_names.h"
#include "update/update_fixture.h"

namespace korvane::testing {
namespace {

struct Procedure {
  ::StatusCode (*start)(const char*, const char*);
  bool gateway;  // its device: the gateway bootloader or the logger's
  const char* name;
};

class UpdateStart : public UpdateFixture, public ::testing::WithParamInterface<Procedure> {
 protected:
  ::StatusCode Start(const char* image, const char* log) { return GetParam().start(image, log); }
  void OpenDevice() {
    if (GetParam().gateway) {
      gateway = OpenGateway();
    } else {
      logger = OpenLogger();
    }
  }
  std::vector<uint8_t> ImageReceived() {
    if (gateway) return gateway->WithState([](auto& s) { return s.bootloader.image; });
    return logger->WithState([](auto& s) { return s.image; });
  }
  std::shared_ptr<sim::ZentGateway> gateway;
  std::shared_ptr<sim::LoggerBootloader> logger;
  // Nothing of a job remains: no event, no thread, not held.
  void ExpectNothingStarted() {
    EXPECT_FALSE(Library().updateJob.Held());
    EXPECT_EQ(bus.OpenEvents(), 0);
    EXPECT_EQ(bus.OpenThreads(), 0);
    EXPECT_TRUE(bus.Records().empty()) << "the device was addressed";
  }
};

TEST_P(UpdateStart, WithoutProgressCallbackIs5AndOpensNothing) {
  ReflashStatusCallBack(nullptr);
  const auto log = LogPath();
  EXPECT_EQ(Start(nullptr, nullptr), 5) << "the callback test comes before the path test";
  EXPECT_EQ(Start(WriteImage(100).string().c_str(), log.string().c_str()), 5);
  EXPECT_FALSE(std::filesystem::exists(log)) << "the log was opened";
  EXPECT_EQ(StopFirmwareUpdate(), 5);
  ExpectNothingStarted();
}

TEST_P(UpdateStart, MissingEmptyOrOverlongPathIs2) {
  OpenDevice();
  const std::string image = WriteImage(100).string();
  const std::string log = LogPath().string();
  EXPECT_EQ(Start(nullptr, log.c_str()), 2);
  EXPECT_EQ(Start(image.c_str(), nullptr), 2);
  EXPECT_EQ(Start("", log.c_str()), 2);
  EXPECT_EQ(Start(image.c_str(), ""), 2);
  // A 999-character path still fits the job's copy; 1,000 does not.
  const std::string overlong = Folder().string() + "/" + std::string(1000 - Folder().string().size() - 1, 'x');
  ASSERT_EQ(overlong.size(), 1000u);
  EXPECT_EQ(Start(overlong.c_str(), log.c_str()), 2);
  const std::string longest = overlong.substr(0, 999);
  EXPECT_EQ(Start(longest.c_str(), log.c_str()), 3) << "999 characters pass the path test";
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  ExpectNothingStarted();
}
KORVANE_PRINT_ROW_AS_NAME(Procedure)

TEST_P(UpdateStart, HeldJobIs1AndTheRunningJobGoesOn) {
  OpenDevice();
  const std::string image = WriteImage(40000).string();
  const std::string log = LogPath().string();
  std::vector<int> secondStarts;
  OnProgress([&](int) {
    // The held test comes before the files are opened.
    secondStarts.push_back(Start(image.c_str(), (Folder() / "second.log").string().c_str()));
    secondStarts.push_back(Start("/nonexistent/image", log.c_str()));
  });
  ASSERT_EQ(Start(image.c_str(), log.c_str()), 0);
  WaitForJob();
  const std::vector<int> progress = Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(secondStarts, std::vector<int>(2 * progress.size(), 1));
  EXPECT_FALSE(std::filesystem::exists(Folder() / "second.log"));
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(ImageReceived(), ImageBytes(40000));
}

TEST_P(UpdateStart, UnreadableImageIs3AndTheLogIsNotCreated) {
  OpenDevice();
  EXPECT_EQ(Start((Folder() / "missing.bin").string().c_str(), LogPath().string().c_str()), 3);
  EXPECT_FALSE(std::filesystem::exists(LogPath())) << "no log for an image that cannot be read";
  ExpectNothingStarted();
}

TEST_P(UpdateStart, EmptyImageIs3) {
  OpenDevice();
  const auto image = WriteImage(0);
  EXPECT_EQ(Start(image.string().c_str(), LogPath().string().c_str()), 3);
  EXPECT_FALSE(std::filesystem::exists(LogPath())) << "no log for an image that cannot be sent";
  EXPECT_EQ(Start(Folder().string().c_str(), LogPath().string().c_str()), 3) << "a folder is no image";
  ExpectNothingStarted();
}

// Both procedures count the image in 32 bits: a larger image cannot be
// sent, and a device or a pipe has no size to send.
TEST_P(UpdateStart, ImageThatIsNoRegularFileOrTooLargeIs3) {
  OpenDevice();
  const std::filesystem::path tooLarge = Folder() / "four-gib.bin";
  std::ofstream(tooLarge).close();
  std::filesystem::resize_file(tooLarge, uint64_t{1} << 32);  // sparse: nothing is written
  EXPECT_EQ(Start(tooLarge.string().c_str(), LogPath().string().c_str()), 3) << "4 GiB";
#ifndef _WIN32
  EXPECT_EQ(Start("/dev/zero", LogPath().string().c_str()), 3) << "a device that reads endlessly";
#endif
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  ExpectNothingStarted();
}

#ifndef _WIN32
// The image's open blocks (a pipe no one writes to yet): a stop request
// from another thread is not held up by it, and the pipe, once opened, is
// refused as an image.
TEST_P(UpdateStart, StopReturnsAtOnceWhileTheStartWaitsForItsImageToOpen) {
  OpenDevice();
  const std::string fifo = (Folder() / "image.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<int> start = std::async(std::launch::async, [&] { return int{Start(fifo.c_str(), LogPath().string().c_str())}; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the start is in its open now
  std::future<int> stop = std::async(std::launch::async, [] { return int{StopFirmwareUpdate()}; });
  const bool stopReturned = stop.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  // The writer's end lets the image's open complete.
  int writer = -1;
  for (int i = 0; i < 1000 && writer < 0; ++i) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(writer, 0) << "the start never opened its image";
  close(writer);
  EXPECT_TRUE(stopReturned) << "the stop request waited for the image's open";
  EXPECT_EQ(stop.get(), 0);
  EXPECT_EQ(start.get(), 3) << "a pipe is no image";
  ExpectNothingStarted();
}
#endif

TEST_P(UpdateStart, UnwritableLogIs4) {
  OpenDevice();
  const auto image = WriteImage(100);
  EXPECT_EQ(Start(image.string().c_str(), (Folder() / "no-such-folder" / "update.log").string().c_str()), 4);
  ExpectNothingStarted();
  // The image that did open was closed again: it can be removed and a
  // later start with a good log is accepted.
  EXPECT_EQ(Start(image.string().c_str(), LogPath().string().c_str()), 0);
}

// A host that runs job after job keeps no thread of the ended ones: each is
// joined by the next start at the latest.
TEST_P(UpdateStart, EndedJobsLeaveNoThreadBehind) {
  OpenDevice();
  const auto image = WriteImage(500);
  for (int job = 0; job < 4; ++job) {
    ASSERT_EQ(Start(image.string().c_str(), LogPath().string().c_str()), 0) << job;
    EXPECT_LE(bus.KeptThreads(), 2) << "job " << job << ": this one and at most the one that just ended";
    while (Library().updateJob.Held()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OpenDevice();  // the logger's worker closes its device at the end
  }
}

TEST_P(UpdateStart, AnyFileNameIsAnImage) {
  OpenDevice();
  const auto image = WriteImage(500, "firmware.with.odd.name.txt");
  EXPECT_EQ(Start(image.string().c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(ImageReceived(), ImageBytes(500));
  EXPECT_EQ(Progress().back(), 100);
}

INSTANTIATE_TEST_SUITE_P(UpdateProcedures, UpdateStart,
                         ::testing::Values(Procedure{.start = UpdateFirmware, .gateway = true, .name = "Gateway"},
                                           Procedure{
                                               .start = UpdateLoggerFirmware, .gateway = false, .name = "Logger"}),
                         korvane::testing::RowName());

}  // namespace
}  // namespace korvane::testing
