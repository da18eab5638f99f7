// The Windows backend on its own, through the seam: events, waits, threads,
// clock, paths, the error kinds, and the refusal to hand an unopened handle
// to WinUSB. Runs on Windows and under Wine (no device needed).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include "usb/platform.h"

namespace korvane {
namespace {

Platform& Win32() { return DefaultPlatform(); }

class Win32Event : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Handle event : events_) Win32().CloseEvent(event);
  }
  Handle Make(bool manualReset, bool initialState) {
    const Handle event = Win32().CreateEvent(manualReset, initialState);
    EXPECT_TRUE(IsValidHandle(event));
    events_.push_back(event);
    return event;
  }

 private:
  std::vector<Handle> events_;
};

TEST_F(Win32Event, AutoResetSignalIsTakenByOneWait) {
  const Handle event = Make(false, false);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::TimedOut);
  EXPECT_TRUE(Win32().SetEvent(event));
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(Win32().WaitForEvent(event, 10), WaitResult::TimedOut);
}

TEST_F(Win32Event, ManualResetStaysSignalledUntilReset) {
  const Handle event = Make(true, true);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_TRUE(Win32().ResetEvent(event));
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::TimedOut);
}

TEST_F(Win32Event, LookingAtAnAutoResetEventKeepsItsSignal) {
  const Handle event = Make(false, false);
  EXPECT_FALSE(Win32().IsEventSignalled(event));
  Win32().SetEvent(event);
  EXPECT_TRUE(Win32().IsEventSignalled(event));
  EXPECT_TRUE(Win32().IsEventSignalled(event));
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_FALSE(Win32().IsEventSignalled(event));
}

TEST_F(Win32Event, WaitOnAClosedHandleFails) {
  const Handle event = Win32().CreateEvent(true, false);
  Win32().CloseEvent(event);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Failed);
}

struct ThreadCall {
  Handle done;
  std::atomic<int> value{0};
};

uint32_t RecordAndSignal(void* argument) {
  auto* call = static_cast<ThreadCall*>(argument);
  call->value = 42;
  Win32().SetEvent(call->done);
  return 0;
}

TEST(Win32Thread, RunsTheRoutineWithItsArgument) {
  ThreadCall call;
  call.done = Win32().CreateEvent(true, false);
  uint32_t threadId = 0;
  const Handle thread = Win32().StartThread(RecordAndSignal, &call, &threadId);
  ASSERT_TRUE(IsValidHandle(thread));
  EXPECT_NE(threadId, 0u);
  EXPECT_EQ(Win32().WaitForEvent(call.done, 10000), WaitResult::Signalled);
  EXPECT_EQ(call.value.load(), 42);
  Win32().CloseThread(thread);
  Win32().CloseEvent(call.done);
}

TEST(Win32Clock, WallClockIsUnixTimeAndAdvancesAcrossASleep) {
  const WallClock before = Win32().Now();
  const auto runtimeSeconds = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(before.milliseconds, 999u);
  EXPECT_NEAR(static_cast<double>(before.seconds), static_cast<double>(runtimeSeconds), 2.0);
  Win32().Sleep(30);
  const WallClock after = Win32().Now();
  const int64_t elapsedMs = (after.seconds - before.seconds) * 1000 +
                            (static_cast<int64_t>(after.milliseconds) - static_cast<int64_t>(before.milliseconds));
  EXPECT_GE(elapsedMs, 20);
}

// The Windows runtime writes the day of the month with two digits ("Jan 02"),
// other runtimes with a space ("Jan  2").
TEST(Win32Clock, CalendarTextHasTheCtimeLayout) {
  const std::regex layout("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n");
  for (int64_t seconds : {int64_t{0} + 86400, int64_t{741476948}, int64_t{1700000000}}) {
    const std::string text = Win32().CTimeText(seconds);
    EXPECT_TRUE(std::regex_match(text, layout)) << '"' << text << '"';
  }
}

TEST(Win32Paths, ExecutablePathNamesThisProgram) {
  const std::string path = Win32().ExecutablePath();
  EXPECT_EQ(Win32().PathSeparator(), '\\');
  const std::string name = "korvane_win32_platform_tests.exe";
  ASSERT_GE(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
  EXPECT_NE(path.find('\\'), std::string::npos) << path;
}

TEST(Win32Files, OpeningAMissingFileReportsTheDeviceGone) {
  char path[64];
  std::snprintf(path, sizeof path, "C:\\korvane-no-such-device-%u", static_cast<unsigned>(std::time(nullptr)));
  EXPECT_EQ(Win32().OpenDeviceFile(path), kInvalidHandle);
  EXPECT_EQ(Win32().LastError(), IoError::DeviceGone);
}

TEST(Win32Files, OpeningAPathWithAMissingFolderIsAnotherError) {
  EXPECT_EQ(Win32().OpenDeviceFile("C:\\korvane-no-such-folder\\device"), kInvalidHandle);
  EXPECT_EQ(Win32().LastError(), IoError::Other);
}

// None of these may reach WinUSB: each is refused in the backend.
TEST(Win32Usb, RefusesHandlesThatNoOpenProduced) {
  for (Handle handle : {kInvalidHandle, Handle{0}}) {
    Handle usb = 77;
    uint8_t speed = 9;
    uint8_t descriptor[9] = {};
    uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t count = 5;
    Overlapped overlapped;
    EXPECT_FALSE(Win32().UsbInitialize(handle, &usb));
    EXPECT_EQ(usb, 77);
    EXPECT_FALSE(Win32().QueryDeviceSpeed(handle, &speed));
    EXPECT_EQ(speed, 9);
    EXPECT_FALSE(Win32().QueryInterfaceSettings(handle, 0, descriptor));
    EXPECT_FALSE(Win32().WritePipe(handle, 0x02, bytes, 4, &count, &overlapped));
    EXPECT_FALSE(Win32().ReadPipe(handle, 0x82, bytes, 4, &count, nullptr));
    EXPECT_FALSE(Win32().AbortPipe(handle, 0x82));
    EXPECT_EQ(Win32().LastError(), IoError::Other);
    Win32().UsbFree(handle);
  }
}

}  // namespace
}  // namespace korvane
