// The timed transfers allocate nothing: every allocation of the process is
// counted while they run against a platform that allocates nothing itself.
#include <gtest/gtest.h>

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
  std::vector<PresentDevice> PresentDevices() override { return {}; }
  Handle OpenDeviceFile(const char*) override { return kInvalidHandle; }
  void CloseFile(Handle) override {}
  bool UsbInitialize(Handle, Handle*) override { return false; }
  void UsbFree(Handle) override {}
  bool QueryDeviceSpeed(Handle, uint8_t*) override { return false; }
  bool QueryInterfaceSettings(Handle, uint8_t, uint8_t*) override { return false; }
  bool WritePipe(Handle, uint8_t, const uint8_t*, uint32_t length, uint32_t*, Overlapped*) override {
    pending = length;
    return false;
  }
  bool ReadPipe(Handle, uint8_t, uint8_t*, uint32_t length, uint32_t*, Overlapped*) override {
    pending = length;
    return false;
  }
  bool AbortPipe(Handle, uint8_t) override { return true; }
  bool CancelIo(Handle) override { return true; }
  bool CancelTransfer(Handle, Overlapped*) override { return true; }
  bool FlushPipe(Handle, uint8_t) override { return true; }
  bool ResetPipe(Handle, uint8_t) override { return true; }
  bool GetOverlappedResult(Handle, Overlapped*, uint32_t* transferred, bool) override {
    *transferred = pending;
    return true;
  }
  Handle CreateEvent(bool, bool) override { return 42; }
  bool ResetEvent(Handle) override { return true; }
  bool SetEvent(Handle) override { return true; }
  WaitResult WaitForEvent(Handle, uint32_t) override { return WaitResult::Signalled; }
  bool IsEventSignalled(Handle) override { return true; }
  void CloseEvent(Handle) override {}
  IoError LastError() override { return IoError::Pending; }
  void Sleep(uint32_t) override {}
  WallClock Now() override { return {}; }
  uint64_t MonotonicMs() override { return 0; }
  std::string CTimeText(int64_t) override { return {}; }
  Handle StartThread(ThreadRoutine, void*, uint32_t*) override { return kInvalidHandle; }
  void CloseThread(Handle) override {}
  std::string ExecutablePath() override { return {}; }
  char PathSeparator() override { return '/'; }
  void DebugOutput(const char*) override {}
  void DebugOutputWide(const char16_t*) override {}

  uint32_t pending = 0;
};

PendingThenDonePlatform platform;

TEST(Transfers, AllocateNothing) {
  ResetDeviceTable();
  Slot0().fileHandle = 10;
  Slot0().winUsbHandle = 11;
  Slot0().inPipe = 0x82;
  Slot0().outPipe = 0x02;
  Buffer0().writeLength = 6;
  Buffer0().readLength = 134;
  Buffer0().timeoutMs = 4000;
  const long before = allocations.load();
  EXPECT_EQ(SendRequest(0), 6);
  EXPECT_EQ(ReadResponse(0), 134u);
  EXPECT_EQ(ReadResponseTimed(0), 134u);
  EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace

Platform& DefaultPlatform() { return platform; }

}  // namespace korvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
