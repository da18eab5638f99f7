// SPDX-License-Identifier: MIT
// A job whose thread or stop events cannot be created is not started, and
// leaves nothing open behind it.
#include <filesystem>
#include <system_error>

#include "support/library_access.h"
#include "core/update_job.h"
#include "korvane.h"
#include "support/forwarding_platform.h"
#include "update/update_fixture.h"

namespace korvane::testing {
namespace {

// The simulated bus, except that thread or event creation can be made to
// fail.
class RefusingPlatform final : public ForwardingPlatform {
 public:
  explicit RefusingPlatform(Platform& bus) : ForwardingPlatform(bus) {}
  bool refuseThreads = false;
  bool threadsThrow = false;  // as std::thread does when the system has no thread to give
  int eventsLeft = -1;  // events still granted; -1: all

  EventHandle CreateEvent(bool manualReset, bool initialState) override {
    if (eventsLeft == 0) return EventHandle::Invalid;
    if (eventsLeft > 0) --eventsLeft;
    return ForwardingPlatform::CreateEvent(manualReset, initialState);
  }
  ThreadHandle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override {
    if (refuseThreads) return ThreadHandle::Invalid;
    if (threadsThrow) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return ForwardingPlatform::StartThread(routine, argument, threadId);
  }
};

class UpdateResourceFailure : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    OpenGateway(true);
    InstallPlatform(&refusing);
  }
  void TearDown() override {
    WaitForJob();
    InstallPlatform(&bus);
    UpdateFixture::TearDown();
  }
  // The refused start left nothing: files closed (the image can be
  // removed and the log is empty), no event, no thread, no job.
  void ExpectNothingLeft() {
    EXPECT_FALSE(Library().updateJob.Held());
    EXPECT_EQ(bus.OpenEvents(), 0);
    EXPECT_EQ(bus.OpenThreads(), 0);
    EXPECT_TRUE(bus.Records().empty());
    EXPECT_EQ(ReadText(LogPath()), "");
  }

  RefusingPlatform refusing{bus};
};

TEST_F(UpdateResourceFailure, NoThreadIs1) {
  refusing.refuseThreads = true;
  const auto image = WriteImage(1000);
  EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  EXPECT_EQ(UpdateLoggerFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  ExpectNothingLeft();
  refusing.refuseThreads = false;
  EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 0) << "nothing of the failed start remains";
}

TEST_F(UpdateResourceFailure, AThreadStartThatThrowsIs1) {
  refusing.threadsThrow = true;
  const auto image = WriteImage(1000);
  EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  EXPECT_EQ(UpdateLoggerFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  ExpectNothingLeft();
}

TEST_F(UpdateResourceFailure, NoStopEventIs1) {
  const auto image = WriteImage(1000);
  for (int granted : {0, 1}) {
    refusing.eventsLeft = granted;
    EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 1) << granted << " events granted";
    ExpectNothingLeft();
  }
}

}  // namespace
}  // namespace korvane::testing
