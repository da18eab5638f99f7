// The Windows backend on its own, through the seam: events, waits, threads,
// clock, paths, the error kinds, and the refusal to hand an unopened handle
// to WinUSB. Runs on Windows and under Wine (no device needed).
#include <windows.h>
// The seam has its own CreateEvent.
#undef CreateEvent

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>
#include <regex>
#include <string>

#include "../support/case_names.h"
#include "platform/platform.h"
#include "platform/win32/error_kinds.h"

namespace korvane {
namespace {

Platform& Win32() { return DefaultPlatform(); }

class Win32Event : public ::testing::Test {
 protected:
  void TearDown() override {
    for (EventHandle event : events_) Win32().CloseEvent(event);
  }
  EventHandle Make(bool manualReset, bool initialState) {
    const EventHandle event = Win32().CreateEvent(manualReset, initialState);
    EXPECT_TRUE(IsValidHandle(event));
    events_.push_back(event);
    return event;
  }

 private:
  std::vector<EventHandle> events_;
};

TEST_F(Win32Event, AutoResetSignalIsTakenByOneWait) {
  const EventHandle event = Make(false, false);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::TimedOut);
  EXPECT_EQ(Win32().SetEvent(event), IoError::None);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(Win32().WaitForEvent(event, 10), WaitResult::TimedOut);
}

TEST_F(Win32Event, ManualResetStaysSignalledUntilReset) {
  const EventHandle event = Make(true, true);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(Win32().ResetEvent(event), IoError::None);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::TimedOut);
}

TEST_F(Win32Event, LookingAtAnAutoResetEventKeepsItsSignal) {
  const EventHandle event = Make(false, false);
  EXPECT_FALSE(Win32().IsEventSignalled(event));
  (void)Win32().SetEvent(event);
  EXPECT_TRUE(Win32().IsEventSignalled(event));
  EXPECT_TRUE(Win32().IsEventSignalled(event));
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_FALSE(Win32().IsEventSignalled(event));
}

TEST_F(Win32Event, WaitOnAClosedHandleFails) {
  const EventHandle event = Win32().CreateEvent(true, false);
  Win32().CloseEvent(event);
  EXPECT_EQ(Win32().WaitForEvent(event, 0), WaitResult::Failed);
}

struct ThreadCall {
  EventHandle done;
  std::atomic<int> value{0};
};

uint32_t RecordAndSignal(void* argument) {
  auto* call = static_cast<ThreadCall*>(argument);
  call->value = 42;
  (void)Win32().SetEvent(call->done);
  return 0;
}

TEST(Win32Thread, RunsTheRoutineWithItsArgument) {
  ThreadCall call;
  call.done = Win32().CreateEvent(true, false);
  uint32_t threadId = 0;
  const ThreadHandle thread = Win32().StartThread(RecordAndSignal, &call, &threadId);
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

TEST(Win32Files, OpeningAMissingDeviceFileGivesNoHandle) {
  char path[64];
  std::snprintf(path, sizeof path, "C:\\korvane-no-such-device-%u", static_cast<unsigned>(std::time(nullptr)));
  EXPECT_EQ(Win32().OpenDeviceFile(path), FileHandle::Invalid);
  EXPECT_EQ(Win32().OpenDeviceFile("C:\\korvane-no-such-folder\\device"), FileHandle::Invalid);
}

// None of these may reach WinUSB: each is refused in the backend.
TEST(Win32Usb, RefusesHandlesThatNoOpenProduced) {
  for (std::intptr_t value : {std::intptr_t{-1}, std::intptr_t{0}}) {
    const auto file = static_cast<FileHandle>(value);
    const auto handle = static_cast<UsbHandle>(value);
    auto usb = static_cast<UsbHandle>(77);
    uint8_t speed = 9;
    uint8_t descriptor[9] = {};
    uint8_t bytes[4] = {1, 2, 3, 4};
    Overlapped overlapped;
    EXPECT_EQ(Win32().UsbInitialize(file, &usb), IoError::Other);
    EXPECT_EQ(usb, static_cast<UsbHandle>(77));
    EXPECT_EQ(Win32().QueryDeviceSpeed(handle, &speed), IoError::Other);
    EXPECT_EQ(speed, 9);
    EXPECT_EQ(Win32().QueryInterfaceSettings(handle, 0, descriptor), IoError::Other);
    EXPECT_EQ(Win32().WritePipe(handle, 0x02, bytes, 4, &overlapped).error, IoError::Other);
    EXPECT_EQ(Win32().ReadPipe(handle, 0x82, bytes, 4, nullptr).error, IoError::Other);
    EXPECT_EQ(Win32().AbortPipe(handle, 0x82), IoError::Other);
    Win32().UsbFree(handle);
  }
}


// What each Windows error number means to the transfers. The numbers a
// surprise removal gives (at the start of a call, or at the completion of
// a transfer that was pending, through its NTSTATUS) all mean the device
// has gone.
struct ErrorCase {
  const char* name;
  DWORD error;
  IoError kind;
};

class Win32ErrorKinds : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Win32ErrorKinds, MeansTheCondition) { EXPECT_EQ(IoErrorOf(GetParam().error), GetParam().kind); }

INSTANTIATE_TEST_SUITE_P(
    Numbers, Win32ErrorKinds,
    ::testing::Values(ErrorCase{"FileNotFound", ERROR_FILE_NOT_FOUND, IoError::DeviceGone},
                      ErrorCase{"NotReady", ERROR_NOT_READY, IoError::DeviceGone},
                      ErrorCase{"BadCommand", ERROR_BAD_COMMAND, IoError::DeviceGone},
                      ErrorCase{"DevNotExist", ERROR_DEV_NOT_EXIST, IoError::DeviceGone},
                      ErrorCase{"NoSuchDevice", 433, IoError::DeviceGone},
                      ErrorCase{"DeviceNotConnected", ERROR_DEVICE_NOT_CONNECTED, IoError::DeviceGone},
                      ErrorCase{"DeviceRemoved", 1617, IoError::DeviceGone},
                      ErrorCase{"IoPending", ERROR_IO_PENDING, IoError::Pending},
                      ErrorCase{"IoIncomplete", ERROR_IO_INCOMPLETE, IoError::Pending},
                      ErrorCase{"NoAccess", ERROR_NOACCESS, IoError::BadBuffer},
                      ErrorCase{"GenFailure", ERROR_GEN_FAILURE, IoError::Stalled},
                      ErrorCase{"OperationAborted", ERROR_OPERATION_ABORTED, IoError::Other},
                      ErrorCase{"SemTimeout", ERROR_SEM_TIMEOUT, IoError::Other},
                      ErrorCase{"PathNotFound", ERROR_PATH_NOT_FOUND, IoError::Other},
                      ErrorCase{"InvalidHandle", ERROR_INVALID_HANDLE, IoError::Other}),
    korvane::testing::RowName());

// A poll of a transfer still running is "pending" as the seam means it
// (the completion of a real overlapped read on a pipe of the system).
TEST(Win32Overlapped, APollOfARunningTransferIsPending) {
  HANDLE server = ::CreateNamedPipeA("\\\\.\\pipe\\korvane-poll", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = ::CreateFileA("\\\\.\\pipe\\korvane-poll", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  Overlapped overlapped;
  overlapped.event = Win32().CreateEvent(true, false);
  auto* record = new (overlapped.opaque) OVERLAPPED{};
  record->hEvent = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(overlapped.event));
  char byte = 0;
  EXPECT_FALSE(::ReadFile(server, &byte, 1, nullptr, record));
  EXPECT_EQ(IoErrorOf(::GetLastError()), IoError::Pending);
  const auto serverFile = static_cast<FileHandle>(reinterpret_cast<std::intptr_t>(server));
  EXPECT_EQ(Win32().GetOverlappedResult(serverFile, &overlapped, false).error, IoError::Pending)
      << "ERROR_IO_INCOMPLETE";
  DWORD written = 0;
  OVERLAPPED write{};
  write.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!::WriteFile(client, "k", 1, &written, &write)) ::GetOverlappedResult(client, &write, &written, TRUE);
  const TransferResult read = Win32().GetOverlappedResult(serverFile, &overlapped, true);
  EXPECT_TRUE(read.Done());
  EXPECT_EQ(read.transferred, 1u);
  EXPECT_EQ(byte, 'k');
  ::CloseHandle(write.hEvent);
  Win32().CloseEvent(overlapped.event);
  ::CloseHandle(client);
  ::CloseHandle(server);
}

// The update worker's stop check waits 1 ms before each block; at the
// default timer resolution a plain wait would take a whole tick (15.6 ms).
TEST(Win32Waits, AOneMillisecondWaitTakesAboutOneMillisecond) {
  const EventHandle event = Win32().CreateEvent(true, false);
  constexpr int kWaits = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kWaits; ++i) EXPECT_EQ(Win32().WaitForEvent(event, 1), WaitResult::TimedOut);
  const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ waits    ] %d waits of 1 ms on an event: %.1f ms\n", kWaits, waited);
  EXPECT_GE(waited, kWaits * 0.9);
  EXPECT_LT(waited, kWaits * 5.0) << "each wait rounded up to a timer tick";
  (void)Win32().SetEvent(event);
  EXPECT_EQ(Win32().WaitForEvent(event, 1), WaitResult::Signalled) << "a signalled event is reported";
  Win32().CloseEvent(event);
}

TEST(Win32Waits, AOneMillisecondSleepTakesAboutOneMillisecond) {
  constexpr int kSleeps = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSleeps; ++i) Win32().Sleep(1);
  const double slept = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ waits    ] %d sleeps of 1 ms: %.1f ms\n", kSleeps, slept);
  EXPECT_GE(slept, kSleeps * 0.9);
  EXPECT_LT(slept, kSleeps * 5.0) << "each sleep rounded up to a timer tick";
}

}  // namespace
}  // namespace korvane
