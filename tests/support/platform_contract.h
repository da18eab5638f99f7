// SPDX-License-Identifier: MIT
// The contract every backend of the platform seam keeps, as one typed
// suite: events, waits, threads, calendar text, the executable's path, and
// the refusal of device and pipe calls on handles that no open produced.
// Each test program that has a backend instantiates it with a type that
// gives the platform and what differs between the beds:
//
//   struct Backend {
//     Platform& platform();                    // the platform under test
//     static std::string ProgramName();        // the file name ExecutablePath ends with
//     static char Separator();                 // PathSeparator()
//     static std::vector<std::string> MissingDevicePaths();  // paths that open nothing
//     static constexpr bool kRefusalIsOther;   // a refused call gives IoError::Other
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, PlatformContract, Backend);
//
// Waits here take real time (a few tens of milliseconds): a simulated
// platform runs the contract on its real clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace korvane::testing {

template <class Backend>
class PlatformContract : public ::testing::Test {
 protected:
  void TearDown() override {
    for (EventHandle event : events_) P().CloseEvent(event);
  }
  Platform& P() { return backend_.platform(); }
  EventHandle Event(bool manualReset, bool initialState) {
    const EventHandle event = P().CreateEvent(manualReset, initialState);
    EXPECT_TRUE(IsValidHandle(event));
    events_.push_back(event);
    return event;
  }
  // Not failed, and the exact kind where the backend has one for refusals.
  void ExpectRefused(IoError error, const char* call) {
    EXPECT_NE(error, IoError::None) << call;
    if (Backend::kRefusalIsOther) {
      EXPECT_EQ(error, IoError::Other) << call;
    }
  }

 private:
  Backend backend_;
  std::vector<EventHandle> events_;
};

TYPED_TEST_SUITE_P(PlatformContract);

TYPED_TEST_P(PlatformContract, EventHandlesAreDistinctAndValid) {
  std::set<EventHandle> handles;
  for (int i = 0; i < 8; ++i) handles.insert(this->Event(i % 2 == 0, false));
  EXPECT_EQ(handles.size(), 8u);
}

TYPED_TEST_P(PlatformContract, AnAutoResetSignalIsTakenByOneWaitAndLookingKeepsIt) {
  const EventHandle event = this->Event(false, false);
  EXPECT_FALSE(this->P().IsEventSignalled(event));
  EXPECT_EQ(this->P().WaitForEvent(event, 0), WaitResult::TimedOut);
  EXPECT_EQ(this->P().SetEvent(event), IoError::None);
  EXPECT_TRUE(this->P().IsEventSignalled(event));
  EXPECT_TRUE(this->P().IsEventSignalled(event)) << "looking does not take the signal";
  EXPECT_EQ(this->P().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_FALSE(this->P().IsEventSignalled(event));
  EXPECT_EQ(this->P().WaitForEvent(event, 10), WaitResult::TimedOut);
  const EventHandle initiallySet = this->Event(false, true);
  EXPECT_EQ(this->P().WaitForEvent(initiallySet, 0), WaitResult::Signalled);
  EXPECT_EQ(this->P().WaitForEvent(initiallySet, 0), WaitResult::TimedOut);
}

TYPED_TEST_P(PlatformContract, AManualResetEventStaysSignalledUntilReset) {
  const EventHandle event = this->Event(true, false);
  EXPECT_EQ(this->P().WaitForEvent(event, 0), WaitResult::TimedOut);
  EXPECT_EQ(this->P().SetEvent(event), IoError::None);
  EXPECT_EQ(this->P().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(this->P().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(this->P().ResetEvent(event), IoError::None);
  EXPECT_FALSE(this->P().IsEventSignalled(event));
  EXPECT_EQ(this->P().WaitForEvent(event, 0), WaitResult::TimedOut);
  const EventHandle initiallySet = this->Event(true, true);
  EXPECT_EQ(this->P().WaitForEvent(initiallySet, 0), WaitResult::Signalled);
}

TYPED_TEST_P(PlatformContract, AClosedEventFails) {
  const EventHandle event = this->P().CreateEvent(true, true);
  this->P().CloseEvent(event);
  EXPECT_EQ(this->P().WaitForEvent(event, 0), WaitResult::Failed);
  this->ExpectRefused(this->P().SetEvent(event), "SetEvent");
  this->ExpectRefused(this->P().ResetEvent(event), "ResetEvent");
  EXPECT_FALSE(this->P().IsEventSignalled(event));
}

TYPED_TEST_P(PlatformContract, ATimedWaitEndsAtItsDeadline) {
  const EventHandle event = this->Event(false, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(this->P().WaitForEvent(event, 30), WaitResult::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TYPED_TEST_P(PlatformContract, ASetFromAnotherThreadWakesTheWaiter) {
  const EventHandle event = this->Event(false, false);
  Platform& platform = this->P();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)platform.SetEvent(event);
  });
  // Far longer than the test may take: only the signal can end this wait.
  EXPECT_EQ(platform.WaitForEvent(event, 60000), WaitResult::Signalled);
  setter.join();
}

struct ThreadCall {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  EventHandle done = EventHandle::Invalid;
  Platform* platform = nullptr;
};

inline uint32_t RunOnce(void* argument) {
  auto* call = static_cast<ThreadCall*>(argument);
  while (!call->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  call->runs.fetch_add(1);
  (void)call->platform->SetEvent(call->done);
  return 0;
}

TYPED_TEST_P(PlatformContract, AThreadRunsItsRoutineWithItsArgumentAndCloseDoesNotWaitForIt) {
  ThreadCall call;
  call.platform = &this->P();
  call.done = this->Event(true, false);
  uint32_t id = 0;
  const ThreadHandle thread = this->P().StartThread(RunOnce, &call, &id);
  ASSERT_TRUE(IsValidHandle(thread));
  EXPECT_NE(id, 0u);
  this->P().CloseThread(thread);  // returns while the routine still waits
  EXPECT_EQ(call.runs.load(), 0);
  call.release = true;
  EXPECT_EQ(this->P().WaitForEvent(call.done, 10000), WaitResult::Signalled);
  EXPECT_EQ(call.runs.load(), 1);
}

// The day of the month has two digits on the Windows runtime ("Jan 02") and
// a space on others ("Jan  2").
TYPED_TEST_P(PlatformContract, CalendarTextHasTheCtimeLayout) {
  const std::regex layout("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "[ 0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n");
  for (int64_t seconds : {int64_t{86400}, int64_t{741476948}, int64_t{1700000000}}) {
    const std::string text = this->P().CTimeText(seconds);
    EXPECT_TRUE(std::regex_match(text, layout)) << '"' << text << '"';
  }
}

TYPED_TEST_P(PlatformContract, ExecutablePathNamesThisProgram) {
  const std::string path = this->P().ExecutablePath();
  const char separator = TypeParam::Separator();
  EXPECT_EQ(this->P().PathSeparator(), separator);
  const std::string name = TypeParam::ProgramName();
  ASSERT_GT(path.size(), name.size()) << path;
  EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
  EXPECT_EQ(path[path.size() - name.size() - 1], separator) << path;
}

TYPED_TEST_P(PlatformContract, AMissingDeviceFileOpensNothing) {
  for (const std::string& path : TypeParam::MissingDevicePaths()) {
    EXPECT_EQ(this->P().OpenDeviceFile(path.c_str()), FileHandle::Invalid) << path;
  }
}

// Nothing reaches a driver: each call is refused in the backend, changes
// none of its outputs and starts no transfer.
TYPED_TEST_P(PlatformContract, DeviceAndPipeCallsOnHandlesNoOpenProducedAreRefused) {
  for (std::intptr_t value : {std::intptr_t{-1}, std::intptr_t{0}}) {
    const auto file = static_cast<FileHandle>(value);
    const auto handle = static_cast<UsbHandle>(value);
    auto usb = static_cast<UsbHandle>(77);
    this->ExpectRefused(this->P().UsbInitialize(file, &usb), "UsbInitialize");
    EXPECT_EQ(usb, static_cast<UsbHandle>(77));
    uint8_t speed = 9;
    this->ExpectRefused(this->P().QueryDeviceSpeed(handle, &speed), "QueryDeviceSpeed");
    EXPECT_EQ(speed, 9);
    uint8_t descriptor[9] = {};
    this->ExpectRefused(this->P().QueryInterfaceSettings(handle, 0, descriptor), "QueryInterfaceSettings");
    uint8_t bytes[4] = {1, 2, 3, 4};
    Overlapped overlapped;
    overlapped.event = this->Event(true, false);
    const TransferResult write = this->P().WritePipe(handle, 0x02, bytes, 4, &overlapped);
    this->ExpectRefused(write.error, "WritePipe");
    EXPECT_EQ(write.transferred, 0u);
    const TransferResult read = this->P().ReadPipe(handle, 0x82, bytes, 4, nullptr);
    this->ExpectRefused(read.error, "ReadPipe");
    EXPECT_EQ(read.transferred, 0u);
    EXPECT_FALSE(this->P().IsEventSignalled(overlapped.event)) << "nothing was started";
    this->ExpectRefused(this->P().AbortPipe(handle, 0x82), "AbortPipe");
    this->ExpectRefused(this->P().FlushPipe(handle, 0x82), "FlushPipe");
    this->ExpectRefused(this->P().ResetPipe(handle, 0x82), "ResetPipe");
    this->P().UsbFree(handle);
    this->P().CloseFile(file);
  }
}

REGISTER_TYPED_TEST_SUITE_P(PlatformContract, EventHandlesAreDistinctAndValid,
                            AnAutoResetSignalIsTakenByOneWaitAndLookingKeepsIt,
                            AManualResetEventStaysSignalledUntilReset, AClosedEventFails, ATimedWaitEndsAtItsDeadline,
                            ASetFromAnotherThreadWakesTheWaiter,
                            AThreadRunsItsRoutineWithItsArgumentAndCloseDoesNotWaitForIt,
                            CalendarTextHasTheCtimeLayout, ExecutablePathNamesThisProgram,
                            AMissingDeviceFileOpensNothing, DeviceAndPipeCallsOnHandlesNoOpenProducedAreRefused);

}  // namespace korvane::testing
