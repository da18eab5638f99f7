// SPDX-License-Identifier: MIT
// The libusb backend through DefaultPlatform(), on a machine without a
// supported device (often without any USB at all): the seam's contract
// (tests/support/platform_contract.h), and what only this backend has:
// discovery, the handle and error rules of unknown handles, event records
// reused, a close that ends a wait, local calendar time, debugger output.
// Transfers on a real device are tested elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "exports/command_slot.h"
#include "../support/case_names.h"
#include "../support/platform_contract.h"
#include "usb/connection.h"
#include "usb/device_discovery.h"
#include "platform/platform.h"

namespace korvane {
namespace {

// Exercises the libusb backend where there is no device to talk to, so most tests check refusals:
// unknown handles, transfers that must not start, events that are already closed. They all reach
// the platform through DefaultPlatform(), and LibusbBackend hands the same one to the shared
// contract suite at the end. The time and debug tests change environment variables of the whole
// process: the first puts TZ back, the second leaves KORVANE_DEBUG unset.
Platform& Backend() { return DefaultPlatform(); }

// Asks the platform for the devices present and looks for one whose instance id maps to a known
// device type. A test that expects to find nothing uses this to skip itself on a machine with such
// a device attached.
bool SupportedDevicePresent() {
  for (const PresentDevice& device : Backend().PresentDevices()) {
    if (DeviceTypeFromInstanceId(device.instanceId) != DeviceType::None) return true;
  }
  return false;
}

TEST(LibusbDiscovery, ListsWellFormedDevicesOrNone) {
  // Without a USB stack libusb cannot start: the set is then empty.
  for (const PresentDevice& device : Backend().PresentDevices()) {
    ASSERT_EQ(device.instanceId.rfind("USB\\VID_", 0), 0u) << device.instanceId;
    // The prefix takes positions 0 to 7, the vendor digits 8 to 11, "&PID_" 12 to 16 and the
    // product digits 17 to 20. That makes 21 characters, and at least one more has to follow.
    // Being an assertion, this also keeps the indexing below within the string.
    ASSERT_GE(device.instanceId.size(), 22u);
    for (const std::size_t at : {8u, 9u, 10u, 11u, 17u, 18u, 19u, 20u}) {
      // Only upper-case hex digits are accepted.
      const char c = device.instanceId[at];
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << device.instanceId;
    }
    EXPECT_EQ(device.interfacePath.rfind("usb:", 0), 0u) << device.interfacePath;
  }
}

TEST(LibusbDiscovery, DeviceIsReadyFindsNothingWithoutASupportedDevice) {
  if (SupportedDevicePresent()) GTEST_SKIP() << "a supported device is attached";
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);  // a second scan after the reset
}

TEST(LibusbDevices, ANullPathOpensNothing) { EXPECT_EQ(Backend().OpenDeviceFile(nullptr), FileHandle::Invalid); }

TEST(LibusbDevices, UnknownHandlesFailCleanly) {
  Platform& platform = Backend();
  constexpr auto kUnknownFile = static_cast<FileHandle>(0x7FFF0001);
  constexpr auto kUnknownUsb = static_cast<UsbHandle>(0x7FFF0001);
  // Preset so that the check after the failed call shows that no handle was handed out.
  UsbHandle usb = UsbHandle::Invalid;
  EXPECT_EQ(platform.UsbInitialize(kUnknownFile, &usb), IoError::Other);
  EXPECT_EQ(usb, UsbHandle::Invalid);
  // A marker value: a failed query has to leave the caller's variable as it was, so 0xEE must
  // still be there afterwards.
  uint8_t speed = 0xEE;
  EXPECT_EQ(platform.QueryDeviceSpeed(kUnknownUsb, &speed), IoError::Other);
  EXPECT_EQ(speed, 0xEE);
  uint8_t descriptor[9] = {};
  EXPECT_EQ(platform.QueryInterfaceSettings(kUnknownUsb, 0, descriptor), IoError::Other);
  EXPECT_EQ(platform.AbortPipe(kUnknownUsb, 0x82), IoError::Other);
  EXPECT_EQ(platform.CancelIo(kUnknownFile), IoError::Other);
  // These calls return nothing to check. The test needs them only to come back without harm for
  // handles that were never opened, the invalid one included.
  platform.UsbFree(kUnknownUsb);
  platform.CloseFile(kUnknownFile);
  platform.CloseFile(FileHandle::Invalid);
}

struct PipeCase {
  const char* name;
  // Chooses between ReadPipe and WritePipe, independently of the direction that the pipe address
  // carries in its top bit. Two rows use this to make the two disagree.
  bool read;
  uint8_t pipe;
  bool nullBuffer;
  uint32_t length;
  IoError error;
};
KORVANE_PRINT_ROW_AS_NAME(PipeCase)

class LibusbPipeStart : public ::testing::TestWithParam<PipeCase> {};

TEST_P(LibusbPipeStart, FailsWithoutStarting) {
  const PipeCase& c = GetParam();
  Platform& platform = Backend();
  // The Oversized row passes this 64-byte buffer with a length of 0x7FFFFFFF, so the call has to
  // be refused before any of the data is touched.
  static uint8_t buffer[64];
  uint8_t* data = c.nullBuffer ? nullptr : buffer;
  Overlapped overlapped;
  overlapped.event = platform.CreateEvent(true, false);
  // All rows use this unknown handle, yet the NullBuffer and Oversized rows expect BadBuffer. The
  // buffer and its length are therefore checked before the handle is looked up; the other way
  // round, those rows would get Other.
  constexpr auto kUnknownUsb = static_cast<UsbHandle>(0x7FFF0002);
  const TransferResult started = c.read ? platform.ReadPipe(kUnknownUsb, c.pipe, data, c.length, &overlapped)
                                        : platform.WritePipe(kUnknownUsb, c.pipe, data, c.length, &overlapped);
  EXPECT_EQ(started.error, c.error);
  EXPECT_EQ(started.transferred, 0u);
  // A refused start is reported by the return value alone. If it signalled the event as well, a
  // waiter would take it for a completed transfer.
  EXPECT_FALSE(platform.IsEventSignalled(overlapped.event));
  // Nothing was started, so there is no result to collect.
  EXPECT_EQ(platform.GetOverlappedResult(static_cast<FileHandle>(1), &overlapped, false).error, IoError::Other);
  platform.CloseEvent(overlapped.event);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibusbPipeStart,
                         ::testing::Values(PipeCase{.name = "UnknownHandleWrite",
                                                    .read = false,
                                                    .pipe = 0x02,
                                                    .nullBuffer = false,
                                                    .length = 6,
                                                    .error = IoError::Other},
                                           PipeCase{.name = "UnknownHandleRead",
                                                    .read = true,
                                                    .pipe = 0x82,
                                                    .nullBuffer = false,
                                                    .length = 64,
                                                    .error = IoError::Other},
                                           PipeCase{.name = "NullBuffer",
                                                    .read = true,
                                                    .pipe = 0x82,
                                                    .nullBuffer = true,
                                                    .length = 64,
                                                    .error = IoError::BadBuffer},
                                           PipeCase{.name = "Oversized",
                                                    .read = false,
                                                    .pipe = 0x02,
                                                    .nullBuffer = false,
                                                    .length = 0x7FFFFFFF,
                                                    .error = IoError::BadBuffer},
                                           PipeCase{.name = "ReadOnOutPipe",
                                                    .read = true,
                                                    .pipe = 0x02,
                                                    .nullBuffer = false,
                                                    .length = 64,
                                                    .error = IoError::Other},
                                           PipeCase{.name = "WriteOnInPipe",
                                                    .read = false,
                                                    .pipe = 0x82,
                                                    .nullBuffer = false,
                                                    .length = 6,
                                                    .error = IoError::Other}),
                         korvane::testing::RowName());

TEST(LibusbEvents, ClosedHandleStaysInvalidWhenItsRecordIsReused) {
  Platform& platform = Backend();
  const EventHandle first = platform.CreateEvent(true, false);
  platform.CloseEvent(first);
  const EventHandle second = platform.CreateEvent(true, false);  // takes the record back
  ASSERT_TRUE(IsValidHandle(second));
  // The handle has to change even though the record is reused. Otherwise whoever still holds the
  // old handle could signal or close an event that now belongs to someone else.
  EXPECT_NE(second, first);
  EXPECT_EQ(platform.SetEvent(first), IoError::Other);
  // Shows that the SetEvent on the old handle was not only refused but also left the new event
  // alone.
  EXPECT_FALSE(platform.IsEventSignalled(second));
  EXPECT_EQ(platform.WaitForEvent(first, 0), WaitResult::Failed);
  platform.CloseEvent(first);  // no effect on the new event
  EXPECT_EQ(platform.SetEvent(second), IoError::None);
  EXPECT_EQ(platform.WaitForEvent(second, 0), WaitResult::Signalled);
  platform.CloseEvent(second);
}

TEST(LibusbEvents, CloseEndsAWaitOnTheEvent) {
  Platform& platform = Backend();
  const EventHandle event = platform.CreateEvent(false, false);
  std::thread closer([&] {
    // The pause gives the main thread time to enter the wait. If the close should still come
    // first, the wait meets a closed handle and fails too, so the result does not depend on the
    // timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    platform.CloseEvent(event);
  });
  // Far longer than the test may take: only the close can end this wait.
  EXPECT_EQ(platform.WaitForEvent(event, 60000), WaitResult::Failed);
  closer.join();
}

TEST(LibusbTime, CTimeTextUsesLocalTime) {
  const char* previous = std::getenv("TZ");
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again; it is repeated after each change, the final restore
  // included.
  tzset();
  EXPECT_EQ(Backend().CTimeText(741476948), "Wed Jun 30 21:49:08 1993\n");
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  EXPECT_EQ(Backend().CTimeText(741476948), "Wed Jun 30 23:49:08 1993\n");
  // A TZ that was not set is removed again, not set to an empty string, because the C library
  // treats the two differently.
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(LibusbTime, NowFollowsTheSystemClock) {
  const WallClock now = Backend().Now();
  const auto system = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The two clocks are read one after the other and a second may turn over in between, so a small
  // difference either way is accepted.
  EXPECT_LE(std::llabs(system - now.seconds), 2);
  EXPECT_LT(now.milliseconds, 1000u);
}

TEST(LibusbDebugOutput, SilentUnlessKorvaneDebugIsSet) {
  // The variable may be set in the environment the tests are run from, which would break the
  // silent half.
  unsetenv("KORVANE_DEBUG");
  ::testing::internal::CaptureStderr();
  Backend().DebugOutput("GetLiveData In\n");
  Backend().DebugOutputWide(u"wide\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Set after output has already been suppressed once: the backend has to notice the change, so an
  // answer remembered from the first call would fail here.
  setenv("KORVANE_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  Backend().DebugOutput("GetLiveData In\n");
  // The wide text is UTF-16 and comes out as UTF-8: the single unit 00E9 becomes the two bytes C3
  // A9.
  Backend().DebugOutputWide(u"LOG FILE \u00e9\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "GetLiveData In\nLOG FILE \xC3\xA9\n");
  unsetenv("KORVANE_DEBUG");
}

class LibusbBackend {
 public:
  Platform& platform() { return DefaultPlatform(); }
  static std::string ProgramName() { return "korvane_libusb_backend_tests"; }
  static char Separator() { return '/'; }
  // Paths that must not open: one with the usual prefix and a location expected to be empty, the
  // prefix with nothing behind it, and an empty string.
  static std::vector<std::string> MissingDevicePaths() { return {"usb:250-9.9.9", "usb:", ""}; }
  // The opposite of the simulated backend: a query on an unknown handle gives Other here, as
  // UnknownHandlesFailCleanly shows, and not DeviceGone.
  static constexpr bool kRefusalIsOther = true;
};

}  // namespace
}  // namespace korvane

namespace korvane::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Libusb, PlatformContract, LibusbBackend);
}  // namespace korvane::testing
