// SPDX-License-Identifier: MIT
// The commands of the sequenced family through their exports on the
// simulated logger, against the same write and read made straight on the
// simulated bus: the ratio is what the command layer costs. And the
// processor time of a live-data fetch that waits out its window on the
// real clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "support/library_access.h"
#include "core/device_table.h"
#include "korvane.h"
#include "mx_logger.h"
#include "sim_platform.h"
#include "usb/connection.h"

namespace korvane {
namespace {

struct Bench {
  explicit Bench(sim::ClockMode mode = sim::ClockMode::Virtual) : bus(mode) {
    bus.SetRecording(false);
    InstallPlatform(&bus);
    Library().ResetToLoadState();
    logger = std::make_shared<sim::MxLogger>();
    sim::DeviceConfig config{sim::InstanceIdFor(0x0D7C, "BENCH"), "bench", kHighSpeed, 4};
    bus.Attach(config, logger);
    DeviceIsReady(Library(), Slot0(), JobHold::Free);
  }
  ~Bench() {
    Library().ResetToLoadState();
    InstallPlatform(nullptr);
  }
  sim::SimPlatform bus;
  std::shared_ptr<sim::MxLogger> logger;
};

// The request the export just built, written and answered straight on the bus.
void RawRoundTrip(sim::SimPlatform& bus, const std::vector<uint8_t>& frame, uint32_t readLength) {
  const DeviceSlot& slot = Slot0();
  ExchangeBuffer& buffer = Buffer0();
  (void)bus.AbortPipe(slot.usbHandle, 0x82);
  Overlapped write;
  write.event = bus.CreateEvent(true, false);
  (void)bus.WritePipe(slot.usbHandle, 0x02, frame.data(), static_cast<uint32_t>(frame.size()), &write);
  bus.WaitForEvent(write.event, 1000);
  (void)bus.GetOverlappedResult(slot.fileHandle, &write, true);
  bus.CloseEvent(write.event);
  Overlapped read;
  read.event = bus.CreateEvent(false, false);
  std::memset(buffer.response, 0, readLength);
  (void)bus.ReadPipe(slot.usbHandle, 0x82, buffer.response, readLength, &read);
  bus.WaitForEvent(read.event, 1000);
  (void)bus.GetOverlappedResult(slot.fileHandle, &read, true);
  bus.CloseEvent(read.event);
}

template <class F>
double SecondsFor(int rounds, F&& roundTrip) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) roundTrip();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint8_t serial[128];
uint8_t settings[128];
uint8_t page[64];
uint16_t version1;
uint8_t version2, version3, version4;
uint32_t deviceTime;
CanMessage message;

struct Command {
  const char* name;
  uint8_t (*call)();
  uint32_t readLength;
};

const Command kCommands[] = {
    {"MxGetFirmwareVersion", [] { return MxGetFirmwareVersion(&version1, &version2, &version3, &version4); }, 15},
    {"MxGetSerialNumber", [] { return MxGetSerialNumber(serial); }, 134},
    {"MxGetDateTime", [] { return MxGetDateTime(&deviceTime); }, 10},
    {"MxSetHWSettings", [] { return MxSetHWSettings(1, 2, 128, settings); }, 6},
    {"MxGetHWSettings", [] { return MxGetHWSettings(settings); }, 134},
    {"GetEEPROMPageFormat", [] { return GetEEPROMPageFormat(0, page); }, 70},
    {"InitBus", [] { return InitBus(1, 2, 3, 4); }, 6},
    {"CANTx", [] { return CANTx(&message); }, 11},
};

void BM_MxCommandRoundTrip(benchmark::State& state) {
  const Command& command = kCommands[state.range(0)];
  state.SetLabel(command.name);
  Bench bench;
  bench.logger->WithState([](sim::MxLogger::State& s) { s.settings.eepromPages[0].fill(1); });
  message.length = 8;
  if (command.call() != KORVANE_SUCCESS) {
    state.SkipWithError("the command failed on the simulated logger");
    return;
  }
  const ExchangeBuffer& buffer = Buffer0();
  const std::vector<uint8_t> frame(buffer.request, buffer.request + buffer.writeLength);

  for (auto _ : state) benchmark::DoNotOptimize(command.call());

  constexpr int kRounds = 20000;
  // Alternate the two so that drift of the machine falls on both alike.
  double raw = 0;
  double library = 0;
  for (int pass = 0; pass < 4; ++pass) {
    raw += SecondsFor(kRounds / 4, [&] { RawRoundTrip(bench.bus, frame, command.readLength); });
    library += SecondsFor(kRounds / 4, [&] { benchmark::DoNotOptimize(command.call()); });
  }
  state.counters["export_over_raw"] = library / raw;
}
BENCHMARK(BM_MxCommandRoundTrip)->DenseRange(0, sizeof kCommands / sizeof kCommands[0] - 1);

// A fetch from a logger that sends nothing waits until the end of the
// current calendar second; it must sleep, not spin.
void BM_LiveDataFetchWaitingOutItsWindow(benchmark::State& state) {
  Bench bench(sim::ClockMode::Real);
  uint8_t block[512];
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const std::clock_t cpuStart = std::clock();
    const auto wallStart = std::chrono::steady_clock::now();
    const uint8_t result = MxUSBGetLiveData(0, block);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    cpu += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    if (result != KORVANE_NO_ANSWER) state.SkipWithError("the fetch did not wait out its window");
  }
  state.counters["cpu_over_wall"] = cpu / wall;
  state.counters["wall_seconds_per_fetch"] = wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveDataFetchWaitingOutItsWindow)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
