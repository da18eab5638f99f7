// SPDX-License-Identifier: MIT
// The Windows backend on its own, through the seam: the seam's contract
// (tests/support/platform_contract.h: events, waits, threads, calendar
// text, paths, and the refusal to hand an unopened handle to WinUSB, whose
// Wine stub would abort the process), and what only this backend has: the
// wall clock, the error kinds, the overlapped poll, the short waits. Runs
// on Windows and under Wine (no device needed).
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
#include "../support/platform_contract.h"
#include "platform/platform.h"
#include "platform/win32/error_kinds.h"

namespace korvane {
namespace {

Platform& Win32() { return DefaultPlatform(); }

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

class Win32Backend {
 public:
  Platform& platform() { return DefaultPlatform(); }
  static std::string ProgramName() { return "korvane_win32_platform_tests.exe"; }
  static char Separator() { return '\\'; }
  static std::vector<std::string> MissingDevicePaths() {
    return {"C:\\korvane-no-such-device-" + std::to_string(std::time(nullptr)), "C:\\korvane-no-such-folder\\device"};
  }
  static constexpr bool kRefusalIsOther = true;
};

}  // namespace
}  // namespace korvane

namespace korvane::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, PlatformContract, Win32Backend);
}  // namespace korvane::testing
