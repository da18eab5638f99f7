// SPDX-License-Identifier: MIT
// Downloading a large sector range from the simulated logger: the library's
// download against a bare loop of the same pipe reads into the same file,
// and the peak memory of downloads of different lengths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/library_access.h"
#include "core/byte_order.h"
#include "core/device_table.h"
#include "korvane.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"
#include "mx_logger.h"
#include "sim_platform.h"
#include "platform/platform.h"
#include "usb/connection.h"

namespace korvane {
namespace {

constexpr uint32_t kSectorsPerMiB = 2048;

// A logger on a virtual-clock bus, opened into slot 0, recording nothing.
class BenchBus {
 public:
  BenchBus() {
    InstallPlatform(&bus_);
    Library().ResetToLoadState();
    sim::DeviceConfig config;
    config.instanceId = sim::InstanceIdFor(0x0D7C, "BENCH");
    config.interfacePath = "\\\\?\\usb#bench";
    bus_.Attach(config, std::make_shared<sim::MxLogger>());
    ok_ = DeviceIsReady(Library(), Slot0(), JobHold::Free) != 0;
    bus_.SetRecording(false);
    bus_.SetDebugRecording(false);
  }
  ~BenchBus() {
    Library().ResetToLoadState();
    InstallPlatform(nullptr);
  }
  bool ok() const { return ok_; }

 private:
  sim::SimPlatform bus_;
  bool ok_ = false;
};

std::string OutputPath() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr ? folder : "/tmp") + "/korvane_log_download_bench.bin";
}

// The same request, then the plainest loop of the same overlapped reads
// into the same file: no retries, no texts, no bookkeeping.
bool RawDownload(const char* path, uint32_t first, uint32_t last) {
  uint8_t payload[10] = {};
  PutLe32(payload, first);
  PutLe32(payload + 4, last);
  if (MxExchange(Library(), Slot0(), mx::kSdRequestData, payload) != StatusCode::Success) return false;
  std::remove(path);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  Platform& platform = CurrentPlatform();
  DeviceSlot& slot = Slot0();
  const uint32_t total = (last - first + 1) * 512;
  uint32_t received = 0;
  bool ok = true;
  while (ok && received < total) {
    Overlapped overlapped;
    overlapped.event = platform.CreateEvent(false, false);
    (void)platform.ResetEvent(overlapped.event);
    const uint32_t length = std::min<uint32_t>(total - received, 512);
    TransferResult read = platform.ReadPipe(slot.usbHandle, kDataPipe, Buffer0().response, length, &overlapped);
    if (read.error == IoError::Pending) {
      read = platform.WaitForEvent(overlapped.event, 5000) == WaitResult::Signalled
                 ? platform.GetOverlappedResult(slot.fileHandle, &overlapped, true)
                 : TransferResult{IoError::Other};
    }
    ok = read.Done();
    platform.CloseEvent(overlapped.event);
    if (ok) std::fwrite(Buffer0().response, 1, read.transferred, file);
    received += ok ? read.transferred : 0;
  }
  std::fclose(file);
  (void)platform.AbortPipe(slot.usbHandle, kDataPipe);
  return ok;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Library download against the bare loop, in pairs that alternate which
// goes first; the ratio is the median over the pairs, so that a slow moment
// of a busy machine does not decide it.
void BM_LogDownloadVsRawLoop(benchmark::State& state) {
  const auto mib = static_cast<uint32_t>(state.range(0));
  const uint32_t last = mib * kSectorsPerMiB - 1;
  BenchBus bench;
  if (!bench.ok()) return state.SkipWithError("the simulated logger did not open");
  const std::string path = OutputPath();
  double library = 0;
  double raw = 0;
  std::vector<double> pairRatios;
  bool libraryFirst = true;
  for (auto _ : state) {
    double pair[2] = {0, 0};  // library, raw
    for (int pass = 0; pass < 2; ++pass) {
      const bool runLibrary = (pass == 0) == libraryFirst;
      const auto start = std::chrono::steady_clock::now();
      const bool ok = runLibrary ? MxSDRequestSendData(path.c_str(), 0, last) == 0 : RawDownload(path.c_str(), 0, last);
      const double took = Seconds(std::chrono::steady_clock::now() - start);
      if (!ok) return state.SkipWithError(runLibrary ? "library download failed" : "raw download failed");
      pair[runLibrary ? 0 : 1] = took;
    }
    state.SetIterationTime(pair[0]);
    library += pair[0];
    raw += pair[1];
    pairRatios.push_back(pair[1] / pair[0]);
    libraryFirst = !libraryFirst;
  }
  std::remove(path.c_str());
  std::sort(pairRatios.begin(), pairRatios.end());
  const std::size_t n = pairRatios.size();
  const double median = n % 2 == 1 ? pairRatios[n / 2] : (pairRatios[n / 2 - 1] + pairRatios[n / 2]) / 2;
  const double bytes = static_cast<double>(mib) * 1024 * 1024 * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["library_MiB_per_s"] = bytes / library / (1024 * 1024);
  state.counters["raw_MiB_per_s"] = bytes / raw / (1024 * 1024);
  state.counters["throughput_ratio"] = median;  // library throughput / raw throughput
}

// Resident set sizes of the process, in KiB, from /proc.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Resets the peak resident size, so each download's own peak is measured.
bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

void BM_LogDownloadPeakMemory(benchmark::State& state) {
  const auto mib = static_cast<uint32_t>(state.range(0));
  BenchBus bench;
  if (!bench.ok()) return state.SkipWithError("the simulated logger did not open");
  const std::string path = OutputPath();
  long worstDelta = 0;
  for (auto _ : state) {
    const long before = StatusKiB("VmRSS:");
    if (!ResetPeakRss()) return state.SkipWithError("cannot reset the peak resident size");
    if (MxSDRequestSendData(path.c_str(), 0, mib * kSectorsPerMiB - 1) != 0) {
      return state.SkipWithError("download failed");
    }
    worstDelta = std::max(worstDelta, StatusKiB("VmHWM:") - before);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(mib) * 1024 * 1024 * state.iterations());
  state.counters["peak_rss_delta_KiB"] = static_cast<double>(worstDelta);
}

BENCHMARK(BM_LogDownloadPeakMemory)->Arg(10)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogDownloadVsRawLoop)->Arg(100)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
