// SPDX-License-Identifier: MIT
#include "device_path_fixture.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <functional>
#include <thread>

#include "process_counts.h"

namespace korvane::windows {

namespace {

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text before any
// debugger sees it; the handler keeps it and lets the system go on.
constexpr DWORD kDebuggerText = 0x40010006;
std::mutex debuggerTextLock;
std::vector<std::string> debuggerTexts;

LONG CALLBACK KeepDebuggerText(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (record.ExceptionCode == kDebuggerText && record.NumberParameters >= 2 && record.ExceptionInformation[1] != 0) {
    std::lock_guard lock(debuggerTextLock);
    debuggerTexts.emplace_back(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// The system makes some of its handles the first time a program uses a
// feature (a thread's wait objects, the loader's, ...): one round through
// the device path first, so that a test's count shows only its own.
class WarmUp : public ::testing::Environment {
 public:
  void SetUp() override {
    // Before the library loads its device DLLs, on the first DeviceIsReady.
    if (RefusedSearchFlagRun()) {
      AddVectoredExceptionHandler(1, KeepDebuggerText);
      searchFlagRefused = KorvaneDoubleRefuseSearchFlag(std::getenv("KORVANE_TEST_MISSING_DLL")) == 1;
    }
    KorvaneDoubleReset("logger");
    if (DeviceIsReady() != 0) {
      uint8_t serial[128];
      MxGetSerialNumber(serial);
      uint8_t block[512];
      MxUSBGetLiveData(0, block);
      KorvaneDoubleUnplug(0, 0, 0);
      DeviceIsReady();
    }
    // Wine keeps the debugger channel's mutex from its first use on.
    OutputDebugStringA("");
    OutputDebugStringW(L"");
    CloseDevice(0);
    KorvaneDoubleReset("");
  }
};

const ::testing::Environment* const kWarmUp = ::testing::AddGlobalTestEnvironment(new WarmUp);

}  // namespace

bool searchFlagRefused = false;

std::vector<std::string> DebuggerTexts() {
  std::lock_guard lock(debuggerTextLock);
  return debuggerTexts;
}

bool RefusedSearchFlagRun() { return std::getenv("KORVANE_TEST_REFUSE_SEARCH_FLAG") != nullptr; }

KorvaneDoubleCounters Counters() {
  KorvaneDoubleCounters counters{};
  KorvaneDoubleCount(&counters);
  return counters;
}

void DevicePath::SetUp() {
  folder_ = std::filesystem::temp_directory_path() /
            ("korvane-device-path-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder_);
}

void DevicePath::Attach(const char* list, bool open) {
  devices_ = KorvaneDoubleReset(list);
  ASSERT_GE(devices_, 0) << "a device file of an earlier test is still open";
  handlesBefore_ = ProcessHandles();
  threadsBefore_ = LibraryThreadCount();
  if (open) {
    ASSERT_EQ(DeviceIsReady(), 4);
  }
}

namespace {

struct Later {
  DWORD delayMs;
  std::function<void()> action;
};

DWORD WINAPI RunLater(LPVOID parameter) {
  auto* later = static_cast<Later*>(parameter);
  Sleep(later->delayMs);
  later->action();
  delete later;
  return 0;
}

}  // namespace

// A plain system thread: the C++ runtime's threads keep wait objects of
// their own from their first sleep on, which the handle count would see.
DelayedAction::DelayedAction(uint32_t delayMs, std::function<void()> action)
    : thread_(CreateThread(nullptr, 0, RunLater, new Later{delayMs, std::move(action)}, 0, nullptr)) {}

DelayedAction::~DelayedAction() {
  if (thread_ == nullptr) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
}

bool DevicePath::WaitForWorker(double seconds) {
  const Stopwatch watch;
  while (LibraryThreadCount() > threadsBefore_) {
    if (watch.Seconds() > seconds) return false;
    Sleep(20);
  }
  return true;
}

void DevicePath::TearDown() {
  EXPECT_TRUE(WaitForWorker(30)) << "the library's worker thread is still running";
  ReflashStatusCallBack(nullptr);
  CloseDevice(0);
  // With every device gone the readiness check frees every slot.
  for (int device = 0; device < devices_; ++device) KorvaneDoubleUnplug(device, 0, 0);
  EXPECT_EQ(DeviceIsReady(), 0);
  const KorvaneDoubleCounters counters = Counters();
  EXPECT_EQ(counters.usbHandles, 0) << "WinUSB handle left open";
  EXPECT_EQ(counters.pendingTransfers, 0) << "transfer left pending";
  EXPECT_EQ(counters.deviceInfoSets, 0) << "device information set left open";
  EXPECT_EQ(counters.freesWithIoPending, 0) << "WinUsb_Free called with transfers still pending";
  EXPECT_GE(KorvaneDoubleReset(""), 0) << "device file left open";
  if (devices_ > 0 || !handlesBefore_.empty()) {
    const std::vector<ProcessHandle> now = ProcessHandles();
    std::string added;
    for (const ProcessHandle& handle : now) {
      const bool before = std::any_of(handlesBefore_.begin(), handlesBefore_.end(),
                                      [&](const ProcessHandle& old) { return old.value == handle.value; });
      if (!before) added += " " + std::to_string(handle.value) + " (" + HandleTypeName(handle.value) + ")";
    }
    EXPECT_EQ(now.size(), handlesBefore_.size()) << "handles left open (files, events, threads):" << added;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

}  // namespace korvane::windows
