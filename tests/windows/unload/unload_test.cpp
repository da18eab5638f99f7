// SPDX-License-Identifier: MIT
// A host that unloads korvane.dll while an update job's worker still runs
// (during the transfer, and after StopFirmwareUpdate while the worker ends):
// the worker holds the DLL until it has ended, then the DLL goes. Loaded
// with LoadLibrary, as an application that unloads it does, over the
// doubles of the system's USB DLLs.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

#include "double_control.h"

namespace korvane::windows {
namespace {

using DeviceIsReadyCall = uint8_t(__cdecl*)();
using ProgressCallback = void(__cdecl*)(int32_t);
using ReflashStatusCallBackCall = void(__cdecl*)(ProgressCallback);
using UpdateCall = uint8_t(__cdecl*)(const char*, const char*);
using StopCall = uint8_t(__cdecl*)();

std::atomic<int> lastProgress{-1};
void __cdecl OnProgress(int32_t percent) { lastProgress = percent; }

template <class Call>
Call Export(HMODULE module, const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool WaitFor(const std::function<bool()>& done, DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    Sleep(5);
  }
  return true;
}

class Unload : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unloaded library closes nothing (the device it had open stays
    // open), so the earlier test's device file may still be held.
    KorvaneDoubleReset("");
    ASSERT_EQ(KorvaneDoubleReset("gateway"), 1);
    library_ = LoadLibraryA("korvane.dll");
    ASSERT_NE(library_, nullptr);
    ASSERT_EQ(Export<DeviceIsReadyCall>(library_, "DeviceIsReady")(), 4);
    Export<ReflashStatusCallBackCall>(library_, "ReflashStatusCallBack")(OnProgress);
    folder_ = std::filesystem::temp_directory_path() / ("korvane-unload-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
    std::ofstream image(folder_ / "image.bin", std::ios::binary);
    for (int i = 0; i < 400000; ++i) image.put(static_cast<char>(i * 7));
    lastProgress = -1;
  }
  void TearDown() override {
    // The worker's end is the DLL's unload, which each test waits for.
    KorvaneDoubleUnplug(0, 0, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  uint8_t StartUpdate() {
    const std::string image = (folder_ / "image.bin").string();
    const std::string log = (folder_ / "update.log").string();
    return Export<UpdateCall>(library_, "UpdateFirmware")(image.c_str(), log.c_str());
  }
  static bool Loaded() { return GetModuleHandleA("korvane.dll") != nullptr; }

  HMODULE library_ = nullptr;
  std::filesystem::path folder_;
};

TEST_F(Unload, DuringAnUpdateTheWorkerKeepsTheLibraryUntilItHasEnded) {
  ASSERT_EQ(StartUpdate(), 0);
  ASSERT_TRUE(WaitFor([] { return lastProgress >= 0; }, 10000));
  ASSERT_TRUE(FreeLibrary(library_));
  EXPECT_TRUE(Loaded()) << "unloaded under the running worker";
  ASSERT_TRUE(WaitFor([] { return !Loaded(); }, 30000)) << "the worker's reference was never dropped";
  EXPECT_EQ(lastProgress, 100) << "the job ran to its end";
}

TEST_F(Unload, AfterAStopTheEndingWorkerKeepsTheLibrary) {
  ASSERT_EQ(StartUpdate(), 0);
  ASSERT_TRUE(WaitFor([] { return lastProgress >= 0; }, 10000));
  // The worker is inside a block's exchange when the host lets go.
  KorvaneDoubleFault(0, kDoubleAnswerLatencyMs, 0, 300);
  Sleep(50);
  ASSERT_EQ(Export<StopCall>(library_, "StopFirmwareUpdate")(), 0);
  ASSERT_TRUE(FreeLibrary(library_));
  EXPECT_TRUE(Loaded()) << "unloaded under the ending worker";
  ASSERT_TRUE(WaitFor([] { return !Loaded(); }, 30000)) << "the worker's reference was never dropped";
  EXPECT_LT(lastProgress, 100) << "the job stopped";
}

}  // namespace
}  // namespace korvane::windows
