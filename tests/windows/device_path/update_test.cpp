// SPDX-License-Identifier: MIT
// Firmware updates through the Win32 backend on the worker thread: progress
// through the callback, the device leaving the bus when the image is
// complete and coming back under a new interface path, where the worker
// finds it again.
#include <fstream>
#include <iterator>

#include <windows.h>

#include "../../support/firmware_version.h"
#include "../../support/update_progress.h"
#include "device_path_fixture.h"

namespace korvane::windows {
namespace {

using korvane::testing::ProgressRecorder;

std::vector<int32_t> Progress() { return ProgressRecorder::Values(); }

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class Update : public DevicePath {
 protected:
  void Start(const char* device, ::StatusCode (*start)(const char*, const char*), std::size_t imageSize) {
    Attach(device);
    ProgressRecorder::Start();
    WriteFileBytes(File("image.bin"), Pattern(imageSize, 5));
    ASSERT_EQ(start(File("image.bin").string().c_str(), File("update.log").string().c_str()), 0);
  }
};

TEST_F(Update, GatewayUpdateReportsProgressAndReopensTheDeviceAsItComesBack) {
  char before[200] = {};
  Start("gateway", UpdateFirmware, 100000);
  KorvaneDoubleInterfacePath(0, before, sizeof before);
  ASSERT_TRUE(WaitForWorker(30)) << "the job did not end";
  EXPECT_EQ(Progress(), korvane::testing::kGatewayUpdateProgress);
  EXPECT_EQ(Counters().reenumerations, 1) << "the gateway restarted once";
  char after[200] = {};
  KorvaneDoubleInterfacePath(0, after, sizeof after);
  EXPECT_STRNE(before, after) << "it came back under a new path";
  EXPECT_NE(ReadText(File("update.log")).find("Firmware update is finished successfully."), std::string::npos);
  EXPECT_TRUE(korvane::testing::ReportsAFirmwareVersion()) << "slot 0 holds the device as it came back";
}

TEST_F(Update, LoggerUpdateReportsProgressAndFinishesTheDevice) {
  const Stopwatch watch;
  Start("logger-bootloader", UpdateLoggerFirmware, 1000);
  ASSERT_TRUE(WaitForWorker(30)) << "the job did not end";
  const std::vector<int32_t> values = Progress();
  ASSERT_EQ(values.size(), 17u);
  EXPECT_EQ(values.back(), 100);
  EXPECT_EQ(Counters().reenumerations, 1) << "the logger restarted once";
  // After the end request the worker waits 5 s for the restart, then 2 s
  // after the final request.
  EXPECT_GE(watch.Seconds(), 7.0);
  EXPECT_LT(watch.Seconds(), 12.0);
  EXPECT_NE(ReadText(File("update.log")).find("Firmware update is finished successfully."), std::string::npos);
}

// A stop request between blocks: the block in progress completes, the job
// ends without another progress call, and the device stays usable.
TEST_F(Update, StopFirmwareUpdateEndsTheJobBetweenBlocks) {
  Start("gateway", UpdateFirmware, 1000000);
  while (Progress().empty()) Sleep(1);
  ASSERT_EQ(StopFirmwareUpdate(), 0);
  ASSERT_TRUE(WaitForWorker(30)) << "the job did not end";
  const std::vector<int32_t> values = Progress();
  EXPECT_LT(values.size(), 62u);
  EXPECT_NE(values.back(), 100);
  EXPECT_NE(ReadText(File("update.log")).find("Firmware update is not finished successfuly."), std::string::npos);
}

}  // namespace
}  // namespace korvane::windows
