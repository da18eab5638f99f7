// A job whose thread or stop events cannot be created is not started, and
// leaves nothing open behind it.
#include <filesystem>
#include <system_error>

#include "core/update_job.h"
#include "korvane.h"
#include "update/update_fixture.h"

namespace korvane::testing {
namespace {

// The simulated bus, except that thread or event creation can be made to
// fail.
class RefusingPlatform final : public Platform {
 public:
  explicit RefusingPlatform(Platform& bus) : bus_(bus) {}
  bool refuseThreads = false;
  bool threadsThrow = false;  // as std::thread does when the system has no thread to give
  int eventsLeft = -1;  // events still granted; -1: all

  std::vector<PresentDevice> PresentDevices() override { return bus_.PresentDevices(); }
  Handle OpenDeviceFile(const char* path) override { return bus_.OpenDeviceFile(path); }
  void CloseFile(Handle file) override { bus_.CloseFile(file); }
  bool UsbInitialize(Handle file, Handle* usb) override { return bus_.UsbInitialize(file, usb); }
  void UsbFree(Handle usb) override { bus_.UsbFree(usb); }
  bool QueryDeviceSpeed(Handle usb, uint8_t* speed) override { return bus_.QueryDeviceSpeed(usb, speed); }
  bool QueryInterfaceSettings(Handle usb, uint8_t setting, uint8_t descriptor[9]) override {
    return bus_.QueryInterfaceSettings(usb, setting, descriptor);
  }
  bool WritePipe(Handle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* transferred,
                 Overlapped* overlapped) override {
    return bus_.WritePipe(usb, pipe, buffer, length, transferred, overlapped);
  }
  bool ReadPipe(Handle usb, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                Overlapped* overlapped) override {
    return bus_.ReadPipe(usb, pipe, buffer, length, transferred, overlapped);
  }
  bool AbortPipe(Handle usb, uint8_t pipe) override { return bus_.AbortPipe(usb, pipe); }
  bool CancelIo(Handle file) override { return bus_.CancelIo(file); }
  bool CancelTransfer(Handle file, Overlapped* overlapped) override {
    return bus_.CancelTransfer(file, overlapped);
  }
  bool FlushPipe(Handle usb, uint8_t pipe) override { return bus_.FlushPipe(usb, pipe); }
  bool ResetPipe(Handle usb, uint8_t pipe) override { return bus_.ResetPipe(usb, pipe); }
  bool GetOverlappedResult(Handle file, Overlapped* overlapped, uint32_t* transferred, bool wait) override {
    return bus_.GetOverlappedResult(file, overlapped, transferred, wait);
  }
  Handle CreateEvent(bool manualReset, bool initialState) override {
    if (eventsLeft == 0) return kInvalidHandle;
    if (eventsLeft > 0) --eventsLeft;
    return bus_.CreateEvent(manualReset, initialState);
  }
  bool ResetEvent(Handle event) override { return bus_.ResetEvent(event); }
  bool SetEvent(Handle event) override { return bus_.SetEvent(event); }
  WaitResult WaitForEvent(Handle event, uint32_t milliseconds) override {
    return bus_.WaitForEvent(event, milliseconds);
  }
  bool IsEventSignalled(Handle event) override { return bus_.IsEventSignalled(event); }
  void CloseEvent(Handle event) override { bus_.CloseEvent(event); }
  IoError LastError() override { return bus_.LastError(); }
  void Sleep(uint32_t milliseconds) override { bus_.Sleep(milliseconds); }
  WallClock Now() override { return bus_.Now(); }
  uint64_t MonotonicMs() override { return bus_.MonotonicMs(); }
  std::string CTimeText(int64_t seconds) override { return bus_.CTimeText(seconds); }
  Handle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override {
    if (refuseThreads) return kInvalidHandle;
    if (threadsThrow) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return bus_.StartThread(routine, argument, threadId);
  }
  void CloseThread(Handle thread) override { bus_.CloseThread(thread); }
  std::string ExecutablePath() override { return bus_.ExecutablePath(); }
  char PathSeparator() override { return bus_.PathSeparator(); }
  void DebugOutput(const char* text) override { bus_.DebugOutput(text); }
  void DebugOutputWide(const char16_t* text) override { bus_.DebugOutputWide(text); }

 private:
  Platform& bus_;
};

class UpdateResourceFailure : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    OpenGateway(true);
    InstallPlatform(&refusing);
  }
  void TearDown() override {
    WaitForJob();
    InstallPlatform(&bus);
    UpdateFixture::TearDown();
  }
  // The refused start left nothing: files closed (the image can be
  // removed and the log is empty), no event, no thread, no job.
  void ExpectNothingLeft() {
    EXPECT_FALSE(UpdateJobHeld());
    EXPECT_EQ(bus.OpenEvents(), 0);
    EXPECT_EQ(bus.OpenThreads(), 0);
    EXPECT_TRUE(bus.Records().empty());
    EXPECT_EQ(ReadText(LogPath()), "");
  }

  RefusingPlatform refusing{bus};
};

TEST_F(UpdateResourceFailure, NoThreadIs1) {
  refusing.refuseThreads = true;
  const auto image = WriteImage(1000);
  EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  EXPECT_EQ(UpdateLoggerFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  ExpectNothingLeft();
  refusing.refuseThreads = false;
  EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 0) << "nothing of the failed start remains";
}

TEST_F(UpdateResourceFailure, AThreadStartThatThrowsIs1) {
  refusing.threadsThrow = true;
  const auto image = WriteImage(1000);
  EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  EXPECT_EQ(UpdateLoggerFirmware(image.string().c_str(), LogPath().string().c_str()), 1);
  ExpectNothingLeft();
}

TEST_F(UpdateResourceFailure, NoStopEventIs1) {
  const auto image = WriteImage(1000);
  for (int granted : {0, 1}) {
    refusing.eventsLeft = granted;
    EXPECT_EQ(UpdateFirmware(image.string().c_str(), LogPath().string().c_str()), 1) << granted << " events granted";
    ExpectNothingLeft();
  }
}

}  // namespace
}  // namespace korvane::testing
