// SPDX-License-Identifier: MIT
// The timed transfers allocate nothing: every allocation of the process is
// counted while they run against a platform that allocates nothing itself.
#include <gtest/gtest.h>

#include "exports/command_slot.h"
#include "allocation_counter.h"
#include "core/device_table.h"
#include "usb/pipe_transfers.h"
#include "platform/platform.h"

namespace korvane {
namespace {

using testing::allocations;

// Every transfer is pending at first and completes with its full length.
class PendingThenDonePlatform final : public Platform {
 public:
  // The test has to put handles into slot 0 itself, because this platform lists no devices and
  // opens none. The empty vector takes no heap memory.
  std::vector<PresentDevice> PresentDevices() override { return {}; }
  FileHandle OpenDeviceFile(const char*) override { return FileHandle::Invalid; }
  void CloseFile(FileHandle) override {}
  IoError UsbInitialize(FileHandle, UsbHandle*) override { return IoError::Other; }
  void UsbFree(UsbHandle) override {}
  IoError QueryDeviceSpeed(UsbHandle, uint8_t*) override { return IoError::Other; }
  IoError QueryInterfaceSettings(UsbHandle, uint8_t, uint8_t*) override { return IoError::Other; }
  // Only the length is kept. The pending answer carries no byte count, so the count has to come
  // from GetOverlappedResult.
  TransferResult WritePipe(UsbHandle, uint8_t, const uint8_t*, uint32_t length, Overlapped*) override {
    pending = length;
    return IoError::Pending;
  }
  // The buffer is left untouched: a read of 134 bytes later reports 134, while the buffer still
  // holds what it held before.
  TransferResult ReadPipe(UsbHandle, uint8_t, uint8_t*, uint32_t length, Overlapped*) override {
    pending = length;
    return IoError::Pending;
  }
  // Ignores which record is asked about and answers with the length of the transfer started last.
  TransferResult GetOverlappedResult(FileHandle, Overlapped*, bool) override {
    return TransferResult{IoError::None, pending};
  }
  IoError AbortPipe(UsbHandle, uint8_t) override { return IoError::None; }
  IoError CancelIo(FileHandle) override { return IoError::None; }
  IoError CancelTransfer(FileHandle, Overlapped*) override { return IoError::None; }
  IoError FlushPipe(UsbHandle, uint8_t) override { return IoError::None; }
  IoError ResetPipe(UsbHandle, uint8_t) override { return IoError::None; }
  EventHandle CreateEvent(bool, bool) override { return static_cast<EventHandle>(42); }
  IoError ResetEvent(EventHandle) override { return IoError::None; }
  IoError SetEvent(EventHandle) override { return IoError::None; }
  WaitResult WaitForEvent(EventHandle, uint32_t) override { return WaitResult::Signalled; }
  bool IsEventSignalled(EventHandle) override { return true; }
  void CloseEvent(EventHandle) override {}
  void Sleep(uint32_t) override {}
  WallClock Now() override { return {}; }
  // The clock stands still and waits are signalled at once, so no deadline measured by it can pass
  // during the test.
  uint64_t MonotonicMs() override { return 0; }
  std::string CTimeText(int64_t) override { return {}; }
  ThreadHandle StartThread(ThreadRoutine, void*, uint32_t*) override { return ThreadHandle::Invalid; }
  void CloseThread(ThreadHandle) override {}
  std::string ExecutablePath() override { return {}; }
  char PathSeparator() override { return '/'; }
  void DebugOutput(const char*) override {}
  void DebugOutputWide(const char16_t*) override {}

  // Shared by both directions, so a transfer started before the previous one is collected replaces
  // its length.
  uint32_t pending = 0;
};

PendingThenDonePlatform platform;

TEST(Transfers, AllocateNothing) {
  Library().ResetToLoadState();
  Slot0().fileHandle = static_cast<FileHandle>(10);
  Slot0().usbHandle = static_cast<UsbHandle>(11);
  Slot0().inPipe = 0x82;
  Slot0().outPipe = 0x02;
  Slot0().buffer->writeLength = 6;
  Slot0().buffer->readLength = 134;
  Slot0().buffer->timeoutMs = 4000;
  // Read after the setup, so that allocations made by resetting the library and filling the slot
  // stay out of the difference. The expectations below run inside the counted span; a failing one
  // builds a message, which can raise the count too.
  const long before = allocations.load();
  EXPECT_EQ(SendRequest(Slot0()), 6);
  EXPECT_EQ(ReadResponse(Slot0()), 134u);
  EXPECT_EQ(ReadResponseTimed(Slot0()), 134u);
  EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace

// Hands out the one static object, so its pending length is shared by everyone who asks for the
// default platform.
Platform& DefaultPlatform() { return platform; }

}  // namespace korvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
