// SPDX-License-Identifier: MIT
// A reflash of a 512 KiB image at high speed on the simulated logger, against
// the same frames written and acknowledged straight on the simulated
// platform with the same timed pattern (event, overlapped write, wait,
// overlapped 8-byte read, wait). The ratio counter is library over direct.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/library_access.h"
#include "core/device_table.h"
#include "korvane.h"
#include "mx_logger.h"
#include "mx_wire.h"
#include "reprogram/acknowledged_block_transfer.h"
#include "reprogram/image_file.h"
#include "sim_platform.h"
#include "usb/connection.h"
#include "platform/platform.h"

namespace {

using korvane::Overlapped;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kImageSize = 524288;
// The image of 524288 bytes makes 1069 full blocks of this size and a last one of 478 bytes, so
// 1070 data frames lie between the start and end frames.
constexpr uint32_t kBlock = 490;

using korvane::sim::MxFrame;

// Appends the low count bytes of value, lowest first, and drops the rest: 490 (0x01EA) with a
// count of 2 adds EA 01.
void Le(Bytes& bytes, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class Bench {
 public:
  Bench() {
    // The bus has to be installed before the reset and attached before DeviceIsReady, because the
    // library reaches the device through the installed platform.
    korvane::InstallPlatform(&bus);
    korvane::Library().ResetToLoadState();
    korvane::sim::DeviceConfig config;
    config.instanceId = korvane::sim::InstanceIdFor(0x0D7C, "BENCH");
    config.interfacePath = "\\\\?\\usb#bench";
    config.speed = korvane::kHighSpeed;
    bus.Attach(config, std::make_shared<korvane::sim::MxLogger>());
    korvane::DeviceIsReady(korvane::Library(), korvane::Library().Slot0(), korvane::JobHold::Free);
    bus.SetRecording(false);

    // The i / 251 term keeps the pattern from repeating after 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which truncates to 1.
    for (uint32_t i = 0; i < kImageSize; ++i) image.push_back(static_cast<uint8_t>(i * 7 + i / 251));
    path = (std::filesystem::temp_directory_path() / "korvane_reflash_bench.bin").string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);

    // One byte wide, so it wraps during the run: the end frame is number 1071 counted from 0 and
    // carries 1071 - 1024 = 47.
    uint8_t sequence = 0;
    Bytes start;
    Le(start, 0, 4);
    Le(start, kImageSize, 4);
    frames.push_back(MxFrame(sequence++, 7, start));
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset < kImageSize;) {
      // The last block takes whatever is left. The - 1 also folds a single leftover byte into the
      // block before it, which would then be 491 bytes long. Here offset 523810 plus 490 passes
      // the end, so the length becomes 478.
      const uint32_t length = offset + kBlock >= kImageSize - 1 ? kImageSize - offset : kBlock;
      Bytes block;
      Le(block, offset, 4);
      Le(block, length, 2);
      block.insert(block.end(), image.begin() + offset, image.begin() + offset + length);
      frames.push_back(MxFrame(sequence++, 8, block));
      offset += length;
    }
    // The sum cannot overflow 32 bits (524288 * 255 is about 134 million); the end frame carries
    // its low 16 bits.
    for (uint8_t byte : image) sum += byte;
    Bytes end;
    Le(end, sum, 2);
    frames.push_back(MxFrame(sequence++, 9, end));
  }
  ~Bench() {
    // The reset runs while the bus is still installed; the platform pointer is cleared before the
    // bus member itself is destroyed.
    korvane::Library().ResetToLoadState();
    korvane::InstallPlatform(nullptr);
    std::remove(path.c_str());
  }

  bool Library() { return MxReflashFile(path.c_str(), 0) == KORVANE_SUCCESS; }

  // One timed transfer straight on the platform.
  bool Timed(bool write, uint8_t pipe, uint8_t* bytes, uint32_t length) {
    const korvane::DeviceSlot& slot = korvane::Slot0();
    Overlapped overlapped;
    overlapped.event = bus.CreateEvent(write, false);
    (void)bus.ResetEvent(overlapped.event);
    korvane::TransferResult result = write ? bus.WritePipe(slot.usbHandle, pipe, bytes, length, &overlapped)
                                           : bus.ReadPipe(slot.usbHandle, pipe, bytes, length, &overlapped);
    // A transfer that finished at once skips the wait. If the wait runs out, result keeps its
    // Pending error.
    if (result.error == korvane::IoError::Pending &&
        bus.WaitForEvent(overlapped.event, 5000) == korvane::WaitResult::Signalled) {
      result = bus.GetOverlappedResult(slot.fileHandle, &overlapped, true);
    }
    bus.CloseEvent(overlapped.event);
    return result.Done();
  }

  // Sends the prebuilt frames in order and reads 8 bytes after each write before going on,
  // stopping at the first transfer that fails. The answer is not examined, so this side measures
  // transport alone.
  bool Direct() {
    uint8_t ack[8];
    for (Bytes& frame : frames) {
      if (!Timed(true, 0x02, frame.data(), static_cast<uint32_t>(frame.size())) || !Timed(false, 0x82, ack, 8)) {
        return false;
      }
    }
    return true;
  }

  korvane::sim::SimPlatform bus;
  Bytes image;
  std::string path;
  std::vector<Bytes> frames;
};

// Built on first use and kept until exit, so the benchmarks share one opened device, one image
// file and one set of frames, and setup stays outside the timed loops.
Bench& Shared() {
  static Bench bench;
  return bench;
}

void BM_ReflashFileHighSpeed(benchmark::State& state) {
  Bench& bench = Shared();
  for (auto _ : state) {
    if (!bench.Library()) state.SkipWithError("reflash failed");
  }
  // Counts image bytes without frame headers, as the direct benchmark does, so the two rates
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_ReflashFileHighSpeed)->Unit(benchmark::kMillisecond);

void BM_SameFramesStraightOnThePlatform(benchmark::State& state) {
  Bench& bench = Shared();
  for (auto _ : state) {
    if (!bench.Direct()) state.SkipWithError("direct transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_SameFramesStraightOnThePlatform)->Unit(benchmark::kMillisecond);

// Both in turn in every iteration, so drift hits them alike.
void BM_ReflashRatioLibraryToDirect(benchmark::State& state) {
  Bench& bench = Shared();
  using Clock = std::chrono::steady_clock;
  Clock::duration library{}, direct{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!bench.Library()) state.SkipWithError("reflash failed");
    // This reading ends the library's span and starts the direct one, leaving no gap between them.
    const auto t1 = Clock::now();
    if (!bench.Direct()) state.SkipWithError("direct transfer failed");
    const auto t2 = Clock::now();
    library += t1 - t0;
    direct += t2 - t1;
  }
  // Above 1 the library is slower: 60 ms against 50 ms gives 1.2.
  state.counters["ratio"] = static_cast<double>(library.count()) / static_cast<double>(direct.count());
}
BENCHMARK(BM_ReflashRatioLibraryToDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

namespace {
// The parts of the library's work that the direct run does not do.
void BM_ReadImageFile(benchmark::State& state) {
  Bench& bench = Shared();
  // Static because half a mebibyte is a lot to put on the stack.
  static uint8_t buffer[kImageSize];
  uint32_t length = 0;
  for (auto _ : state) benchmark::DoNotOptimize(korvane::ReadImageFile(bench.path.c_str(), buffer, kImageSize, &length));
}
BENCHMARK(BM_ReadImageFile)->Unit(benchmark::kMicrosecond);

// Works on the image in memory, so the cost of the checksum shows apart from that of reading the
// file.
void BM_ImageSum16(benchmark::State& state) {
  Bench& bench = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(korvane::ImageSum16(bench.image));
}
BENCHMARK(BM_ImageSum16)->Unit(benchmark::kMicrosecond);
}  // namespace
