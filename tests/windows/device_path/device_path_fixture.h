// SPDX-License-Identifier: MIT
// A test of korvane.dll's Windows device path: the real DLL over the
// doubles of winusb.dll, setupapi.dll and cfgmgr32.dll, which serve the
// simulated devices on the real clock. At the end nothing the library
// opened may still be open: no WinUSB handle, transfer, device information
// set, device file, event or thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../support/pipe_ids.h"
#include "double_control.h"
#include "korvane.h"
#include "process_counts.h"

namespace korvane::windows {

class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

KorvaneDoubleCounters Counters();

// The runs that play an older Windows, where LoadLibraryExW refuses the
// system-folder search flag (KORVANE_TEST_REFUSE_SEARCH_FLAG set; with
// KORVANE_TEST_MISSING_DLL, that DLL is not there either), and whether the
// doubles could make it refuse it. In those runs the texts the process
// wrote to the debugger output are kept.
bool RefusedSearchFlagRun();
extern bool searchFlagRefused;
std::vector<std::string> DebuggerTexts();

// Runs `action` on a thread of its own `delayMs` from now; the destructor
// waits for it.
class DelayedAction {
 public:
  DelayedAction(uint32_t delayMs, std::function<void()> action);
  ~DelayedAction();
  DelayedAction(const DelayedAction&) = delete;
  DelayedAction& operator=(const DelayedAction&) = delete;

 private:
  void* thread_;
};

class DevicePath : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the devices of `list` on the bus ("logger", "gateway,logger", ...);
  // with `open`, DeviceIsReady opens the first into slot 0.
  void Attach(const char* list, bool open = true);
  // Waits until the library's worker thread has ended (at most `seconds`).
  bool WaitForWorker(double seconds);

  std::filesystem::path File(const std::string& name) const { return folder_ / name; }

 private:
  std::filesystem::path folder_;
  int devices_ = 0;
  std::vector<ProcessHandle> handlesBefore_;
  int threadsBefore_ = 0;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed);

}  // namespace korvane::windows
