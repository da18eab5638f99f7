// SPDX-License-Identifier: MIT
// Failures on the real clock through the Win32 backend: a device that never
// answers, a write that never completes, an answer that lands just before
// the abort, and a device unplugged in the middle of a transfer with each
// of the errors Windows reports for it. Each case checks its result, its
// time against the time-out, and (at the end) that nothing stays open.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "../../support/case_names.h"
#include "../../support/update_progress.h"
#include "device_path_fixture.h"
#include "mx_logger.h"

namespace korvane::windows {
namespace {

using korvane::testing::ProgressRecorder;
using sim::MxLogger;

class Faults : public DevicePath {
 protected:
  void SetUp() override {
    DevicePath::SetUp();
    Attach("logger");
  }
};

// MxGetSerialNumber waits 4,000 ms for its write and for its answer.
constexpr double kSerialTimeOut = 4.0;
constexpr double kLate = 0.6;  // the real clock's slack under Wine

TEST_F(Faults, ASilentDeviceTimesOutTheAnswerAndStaysReady) {
  KorvaneDoubleFault(0, kDoubleSilent, 0, 1);
  uint8_t serial[128];
  std::memset(serial, 0x5A, sizeof serial);
  const Stopwatch watch;
  EXPECT_EQ(MxGetSerialNumber(serial), 6);
  EXPECT_GE(watch.Seconds(), kSerialTimeOut - 0.05);
  EXPECT_LT(watch.Seconds(), kSerialTimeOut + kLate);
  EXPECT_EQ(serial[0], 0x5A);
  EXPECT_EQ(DeviceIsReady(), 4) << "a silent device is still there";
}

TEST_F(Faults, AWriteThatNeverCompletesIsAbortedAtItsTimeOut) {
  KorvaneDoubleFault(0, kDoubleWriteNeverEnds, kRequestPipe, 0);
  uint8_t serial[128];
  const int abortsBefore = Counters().aborts;
  const Stopwatch watch;
  EXPECT_EQ(MxGetSerialNumber(serial), 6);
  EXPECT_GE(watch.Seconds(), kSerialTimeOut - 0.05);
  EXPECT_LT(watch.Seconds(), kSerialTimeOut + kLate);
  EXPECT_EQ(Counters().pendingTransfers, 0);
  EXPECT_GE(Counters().aborts - abortsBefore, 2) << "the response pipe before the write, the request pipe after";
  EXPECT_EQ(MxGetSerialNumber(serial), 0) << "the next command goes through";
}

TEST_F(Faults, AnAnswerThatLandsJustBeforeTheAbortIsDelivered) {
  KorvaneDoubleFault(0, kDoubleAnswerAtAbort, kResponsePipe, 0);
  uint8_t serial[128] = {};
  const Stopwatch watch;
  EXPECT_EQ(MxGetSerialNumber(serial), 0);
  EXPECT_GE(watch.Seconds(), kSerialTimeOut - 0.05);
  EXPECT_LT(watch.Seconds(), kSerialTimeOut + kLate);
  EXPECT_EQ(0, std::memcmp(serial, MxLogger::Identity{}.serial.data(), sizeof serial));
}

// An answer that comes after its command gave up is not taken for the
// next command's answer.
TEST_F(Faults, ALateAnswerIsNotTakenForTheNextOne) {
  KorvaneDoubleFault(0, kDoubleAnswerLatencyMs, 0, 4300);
  uint8_t serial[128];
  Stopwatch watch;
  EXPECT_EQ(MxGetSerialNumber(serial), 6);
  EXPECT_GE(watch.Seconds(), kSerialTimeOut - 0.05);
  EXPECT_LT(watch.Seconds(), kSerialTimeOut + kLate);
  KorvaneDoubleFault(0, kDoubleAnswerLatencyMs, 0, 0);
  Sleep(500);  // the late answer is on the pipe now
  uint16_t version1 = 0;
  uint8_t version2 = 0, version3 = 0, version4 = 0;
  watch = Stopwatch();
  EXPECT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 0);
  EXPECT_LT(watch.Seconds(), 1.0);
  EXPECT_EQ(version1, MxLogger::Identity{}.firmwareMajor);
}

// An answer cut to nothing (a zero-length packet) is no answer: the read is
// made again, and with no answer behind it the command ends at its time-out.
TEST_F(Faults, AnEmptyAnswerIsNoAnswer) {
  KorvaneDoubleFault(0, kDoubleShortAnswer, kResponsePipe, 0);
  uint16_t version1 = 0;
  uint8_t version2 = 0, version3 = 0, version4 = 0;
  const Stopwatch watch;
  EXPECT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 6);
  EXPECT_GE(watch.Seconds(), 5.0 - 0.05) << "the empty answer ended the read, not the command";
  EXPECT_LT(watch.Seconds(), 5.0 + kLate);
  EXPECT_EQ(MxGetFirmwareVersion(&version1, &version2, &version3, &version4), 0);
}

// What the system reports after a surprise removal: the error of a call
// made later, and the status a transfer pending at the time ends with.
struct Removal {
  const char* name;
  uint32_t callError;
  int32_t completionStatus;
};

KORVANE_PRINT_ROW_AS_NAME(Removal)

constexpr int32_t Status(uint32_t value) { return static_cast<int32_t>(value); }

class UnplugMidTransfer : public Faults, public ::testing::WithParamInterface<Removal> {
 protected:
  // Unplugs the device `afterMs` from now, from another thread.
  std::unique_ptr<DelayedAction> UnplugLater(uint32_t afterMs) {
    const Removal removal = GetParam();
    return std::make_unique<DelayedAction>(
        afterMs, [removal] { KorvaneDoubleUnplug(0, removal.callError, removal.completionStatus); });
  }
};

TEST_P(UnplugMidTransfer, ALogDownloadEndsAtOnce) {
  const auto path = File("unplugged.bin");
  auto unplug = UnplugLater(300);
  const Stopwatch watch;
  const ::StatusCode result = MxSDRequestSendData(path.string().c_str(), 0, 0x3FFFF);
  const double seconds = watch.Seconds();
  unplug.reset();
  EXPECT_EQ(result, 6);
  EXPECT_LT(seconds, 0.3 + 0.5) << "the download goes on after the device has gone";
  EXPECT_LT(ReadFileBytes(path).size(), 0x40000u * 512u);
}

TEST_P(UnplugMidTransfer, ACommandWaitingForItsAnswerEndsAtOnce) {
  KorvaneDoubleFault(0, kDoubleSilent, 0, 1);
  auto unplug = UnplugLater(300);
  uint8_t serial[128];
  const Stopwatch watch;
  EXPECT_EQ(MxGetSerialNumber(serial), 6);
  const double seconds = watch.Seconds();
  unplug.reset();
  EXPECT_LT(seconds, 0.3 + 0.5) << "the read waited for its time-out on a device that had gone";
  EXPECT_EQ(DeviceIsReady(), 0);
}

TEST_P(UnplugMidTransfer, ALiveFetchEndsAtOnce) {
  // Started just after a calendar second begins, the fetch's window would
  // last almost a whole second.
  SYSTEMTIME now;
  do {
    GetSystemTime(&now);
  } while (now.wMilliseconds > 30);
  auto unplug = UnplugLater(100);
  uint8_t block[512];
  const Stopwatch watch;
  EXPECT_EQ(MxUSBGetLiveData(0, block), 6);
  const double seconds = watch.Seconds();
  unplug.reset();
  EXPECT_LT(seconds, 0.1 + 0.3) << "the fetch waited out its window on a device that had gone";
  EXPECT_EQ(Counters().pendingTransfers, 0);
}

// The error numbers differ between Windows versions and with where the call
// was when the device left; the last two rows are what public reports show
// most: 22 for a later call, with 31 (STATUS_UNSUCCESSFUL, as a stall) or
// 995 (STATUS_CANCELLED, as an abort) for the transfer that was pending.
constexpr Removal kRemovals[] = {
    {"FileNotFound", ERROR_FILE_NOT_FOUND, Status(0xC000000E)},             // STATUS_NO_SUCH_DEVICE: 433
    {"BadCommand", ERROR_BAD_COMMAND, Status(0xC000009D)},                  // STATUS_DEVICE_NOT_CONNECTED: 1167
    {"NoSuchDevice", 433, Status(0xC00002B6)},                              // STATUS_DEVICE_REMOVED: 1617
    {"DeviceNotConnected", ERROR_DEVICE_NOT_CONNECTED, Status(0xC00000C0)}, // STATUS_DEVICE_DOES_NOT_EXIST: 55
    {"BadCommandAfterGenFailure", ERROR_BAD_COMMAND, Status(0xC0000001)},   // STATUS_UNSUCCESSFUL: 31
    {"BadCommandAfterAbort", ERROR_BAD_COMMAND, Status(0xC0000120)},        // STATUS_CANCELLED: 995
    // Every call fails as a halted endpoint's transfers do, the pipe reset too.
    {"GenFailure", ERROR_GEN_FAILURE, Status(0xC0000001)},                  // STATUS_UNSUCCESSFUL: 31
};

INSTANTIATE_TEST_SUITE_P(Removals, UnplugMidTransfer, ::testing::ValuesIn(kRemovals), korvane::testing::RowName());

class UnplugMidUpdate : public DevicePath, public ::testing::WithParamInterface<Removal> {
 protected:
  void SetUp() override {
    DevicePath::SetUp();
    Attach("gateway");
  }
};

// Unplugged between two blocks of the image, while the worker runs.
TEST_P(UnplugMidUpdate, TheJobEndsAtOnce) {
  ProgressRecorder::Start();
  WriteFileBytes(File("image.bin"), Pattern(1000000, 5));
  ASSERT_EQ(UpdateFirmware(File("image.bin").string().c_str(), File("update.log").string().c_str()), 0);
  while (ProgressRecorder::Values().empty()) Sleep(1);
  EXPECT_EQ(LibraryThreadCount(), 1) << "the job's worker";
  KorvaneDoubleUnplug(0, GetParam().callError, GetParam().completionStatus);
  const Stopwatch watch;
  EXPECT_TRUE(WaitForWorker(1.5)) << "the job goes on after the device has gone";
  EXPECT_LT(watch.Seconds(), 0.5);
  EXPECT_NE(ProgressRecorder::Values().back(), 100) << "the update went on to its end";
}

INSTANTIATE_TEST_SUITE_P(Removals, UnplugMidUpdate, ::testing::ValuesIn(kRemovals), korvane::testing::RowName());

}  // namespace
}  // namespace korvane::windows
