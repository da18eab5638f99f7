// SPDX-License-Identifier: MIT
// A gateway firmware update over the kernel's USB stack: progress through
// the callback, the device leaving the bus when the image is complete and
// coming back as a new device (a new serial number), the start request sent
// to it once the host has enumerated it, and the library opening it again.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../support/firmware_version.h"
#include "../support/update_progress.h"
#include "library_fixture.h"

namespace korvane::vm {
namespace {

using korvane::testing::ProgressRecorder;

std::vector<int32_t> Progress() { return ProgressRecorder::Values(); }

// The serial number strings of the devices 16D0:productId in sysfs.
std::vector<std::string> Serials(uint16_t productId) {
  char wanted[5];
  std::snprintf(wanted, sizeof wanted, "%04x", productId);
  std::vector<std::string> serials;
  DIR* dir = opendir("/sys/bus/usb/devices");
  if (dir == nullptr) return serials;
  while (dirent* entry = readdir(dir)) {
    const std::string base = std::string("/sys/bus/usb/devices/") + entry->d_name;
    std::ifstream product(base + "/idProduct");
    std::string line;
    if (!std::getline(product, line) || line != wanted) continue;
    std::ifstream serial(base + "/serial");
    if (std::getline(serial, line)) serials.push_back(line);
  }
  closedir(dir);
  return serials;
}

// The OUT transfers the gateway's request pipe received: the prepare
// request, six full data blocks, the last block of 1,756 bytes (all with
// the zero preamble of device type 1) and the 9-byte start request.
const std::vector<std::size_t> kUpdateRequests{13, 16384, 16384, 16384, 16384, 16384, 16384, 1766, 9};

TEST_F(LibraryOnGadget, GatewayUpdateReportsProgressAndTheDeviceComesBackAsANewDevice) {
  const std::string trace = ScratchPath("gateway-update-trace.txt");
  unlink(trace.c_str());  // the gadget appends to it
  Serve("gateway", {"--trace", trace});
  const uint16_t productId = ProductIdOf("gateway");
  const std::vector<std::string> before = Serials(productId);
  ASSERT_EQ(before.size(), 1u);
  const std::string image = ScratchPath("gateway-image.bin");
  const std::string log = ScratchPath("gateway-update.log");
  {
    std::ofstream file(image, std::ios::binary);
    for (int i = 0; i < 100000; ++i) file.put(static_cast<char>(i * 31 + 7));
  }
  unlink(log.c_str());
  ProgressRecorder::Start();
  ASSERT_EQ(UpdateFirmware(image.c_str(), log.c_str()), 0);

  // The job ends by itself; then the device is back under a new serial.
  const auto start = std::chrono::steady_clock::now();
  while (SecondsSince(start) < 60) {
    const std::vector<std::string> now = Serials(productId);
    if (Progress().size() >= 7 && now.size() == 1 && now != before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Progress(), korvane::testing::kGatewayUpdateProgress);
  const std::vector<std::string> after = Serials(productId);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before) << "the device did not enumerate again";

  // The worker waits for the device to come back, then starts it.
  const auto started = std::chrono::steady_clock::now();
  while (SecondsSince(started) < 20 && TracedOutLengths(trace, 0x02).size() < kUpdateRequests.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(TracedOutLengths(trace, 0x02), kUpdateRequests) << "the start request reached the device that came back";

  // The library can reach the new device (after the job has let it go).
  const auto reopen = std::chrono::steady_clock::now();
  ::testing::AssertionResult answered = ::testing::AssertionFailure() << "never ready";
  while (SecondsSince(reopen) < 20) {
    if (WaitUntilReady(1000) == 4 && (answered = korvane::testing::ReportsAFirmwareVersion())) break;
    CloseDevice(0);
  }
  EXPECT_TRUE(answered);
  std::ifstream logFile(log);
  std::string text((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty());
  ReflashStatusCallBack(nullptr);
  unlink(image.c_str());
  unlink(log.c_str());
  unlink(trace.c_str());
}

// The trace's OUT lengths on the request pipe, with 0 where the device came
// back on the bus.
std::vector<std::size_t> RequestsAndReturns(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::size_t> events;
  std::string direction, address;
  std::size_t length = 0;
  while (file >> direction >> address >> length) {
    if (direction == "back") events.push_back(0);
    if (direction == "out" && address == "0x02") events.push_back(length);
  }
  return events;
}

// A gateway that stays on the bus 30 ms after its last answer before it
// restarts: the worker sees it leave first, so the start request reaches
// the device that came back, not the one that was leaving.
TEST_F(LibraryOnGadget, GatewayThatLingersOnTheBusGetsTheStartRequestOnlyOnceBack) {
  const std::string trace = ScratchPath("gateway-linger-trace.txt");
  unlink(trace.c_str());
  Serve("gateway", {"--trace", trace, "--linger-ms", "30"});
  const std::string image = ScratchPath("gateway-linger-image.bin");
  const std::string log = ScratchPath("gateway-linger.log");
  {
    std::ofstream file(image, std::ios::binary);
    for (int i = 0; i < 100000; ++i) file.put(static_cast<char>(i * 31 + 7));
  }
  unlink(log.c_str());
  ProgressRecorder::Start();
  ASSERT_EQ(UpdateFirmware(image.c_str(), log.c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  while (SecondsSince(start) < 60 && RequestsAndReturns(trace).size() < kUpdateRequests.size() + 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Progress(), korvane::testing::kGatewayUpdateProgress);
  std::vector<std::size_t> expected(kUpdateRequests.begin(), kUpdateRequests.end() - 1);
  expected.push_back(0);  // back on the bus
  expected.push_back(kUpdateRequests.back());
  EXPECT_EQ(RequestsAndReturns(trace), expected) << "the start request came after the device's return";
  std::ifstream logFile(log);
  const std::string text((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Firmware update is finished successfully."), std::string::npos) << text;
  ReflashStatusCallBack(nullptr);
  unlink(image.c_str());
  unlink(log.c_str());
  unlink(trace.c_str());
}

}  // namespace
}  // namespace korvane::vm
