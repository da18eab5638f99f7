// SPDX-License-Identifier: MIT
// Discovery, DeviceIsReady, GetConnected and CloseDevice over the kernel's
// USB stack; a device unplugged while idle and in the middle of a transfer.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../support/case_names.h"
#include "library_fixture.h"

namespace korvane::vm {
namespace {

// Drives the library's exported functions against a gadget that is absent, served, closed or
// unplugged. DeviceIsReady is both the check and the trigger: the tests expect it to return 4 once
// a device is open and 0 when there is none, and to open the device again after CloseDevice or a
// replug. GetConnected is then expected to give 0 with a filled record, or 7 without a device.
class LibraryConnection : public LibraryOnGadget {};

TEST_F(LibraryConnection, NothingIsReadyWithoutADevice) {
  EXPECT_EQ(DeviceIsReady(), 0);
  DeviceListEntry record;
  // The fill pattern makes any write visible: a failing call must leave the whole record as it
  // was.
  std::memset(&record, 0xAA, sizeof record);
  EXPECT_EQ(GetConnected(&record), 7);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) EXPECT_EQ(bytes[i], 0xAA) << i;
}

struct DeviceKind {
  const char* model;
  uint8_t deviceType;
};
[[maybe_unused]] void PrintTo(const DeviceKind& kind, std::ostream* out) { *out << kind.model; }

class LibraryConnectionOf : public LibraryOnGadget, public ::testing::WithParamInterface<DeviceKind> {};

TEST_P(LibraryConnectionOf, OpensTheDeviceAndReportsItsFourEndpoints) {
  Serve(GetParam().model);
  EXPECT_EQ(DeviceIsReady(), 4);  // open already: no new scan, same answer
  DeviceListEntry record;
  // Filled with a nonzero value so that the zeros expected in bytes 5 to 14 must have been written
  // by the call.
  std::memset(&record, 0xAA, sizeof record);
  ASSERT_EQ(GetConnected(&record), 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  EXPECT_EQ(bytes[0], GetParam().deviceType);
  for (std::size_t i = 5; i < 15; ++i) EXPECT_EQ(bytes[i], 0) << "identity byte " << i;
}

TEST_P(LibraryConnectionOf, ReopensTheDeviceAfterCloseDevice) {
  Serve(GetParam().model);
  CloseDevice(0);
  // No waiting here: the device never left the bus, so a single call must reopen it.
  EXPECT_EQ(DeviceIsReady(), 4);
  DeviceListEntry record;
  EXPECT_EQ(GetConnected(&record), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, LibraryConnectionOf,
                         ::testing::Values(DeviceKind{.model = "logger", .deviceType = 2},
                                           DeviceKind{.model = "gateway", .deviceType = 1}),
                         [](const auto& test) { return std::string(test.param.model); });

TEST_F(LibraryConnection, ForgetsAnUnpluggedDeviceAndOpensItWhenItReturns) {
  Serve("logger");
  ASSERT_TRUE(gadget_.Stop());
  EXPECT_EQ(DeviceIsReady(), 0);
  DeviceListEntry record;
  EXPECT_EQ(GetConnected(&record), 7);
  ASSERT_TRUE(gadget_.Start("logger", ProductIdOf("logger")));
  EXPECT_EQ(WaitUntilReady(), 4);
  EXPECT_EQ(GetConnected(&record), 0);
}

// Gives -1 while the file does not exist, so a caller testing for <= 0 waits through both a
// missing and an empty file.
off_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST_F(LibraryConnection, UnplugDuringALogDownloadEndsItAndTheDeviceReopens) {
  Serve("gateway");
  const std::string path = ScratchPath("unplugged-download.bin");
  std::atomic<bool> ended{false};
  std::atomic<int> result{-1};
  std::thread download([&] {
    result = ZentGetFirstLogFile(0, 64u << 20, path.c_str());  // far more than arrives before the unplug
    ended = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (FileSize(path) <= 0 && SecondsSince(start) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Bytes in the file prove that the transfer is under way, so the unplug below strikes in the
  // middle of it.
  EXPECT_GT(FileSize(path), 0) << "the download did not start";
  ASSERT_TRUE(gadget_.Stop());
  const auto unplugged = std::chrono::steady_clock::now();
  while (!ended && SecondsSince(unplugged) < 15) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ended.load()) << "the download hangs after the unplug";
  download.join();
  EXPECT_EQ(result.load(), 6);
  // A file shorter than the 64 MiB asked for confirms that the download was cut off and had not
  // finished before the unplug.
  EXPECT_LT(FileSize(path), static_cast<off_t>(64u << 20));

  // The device is back at the same port before the application looks
  // again: the handle of the old one must not pass for it.
  ASSERT_TRUE(gadget_.Start("gateway", ProductIdOf("gateway")));
  EXPECT_EQ(WaitUntilReady(), 4);
  uint16_t count1 = 0;
  uint16_t count2 = 0;
  // This needs an answer from the device itself, so it shows that the new handle works and not
  // just that the library reports ready.
  EXPECT_EQ(ZentGetLogCount(&count1, &count2), 0);
  unlink(path.c_str());
}

}  // namespace
}  // namespace korvane::vm
