// SPDX-License-Identifier: MIT
// One request/answer round trip through the timed transfers against the same
// platform calls made straight on the simulated bus: the ratio is what the
// library's own logic costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "support/library_access.h"
#include "core/device_table.h"
#include "scripted_model.h"
#include "sim_platform.h"
#include "usb/connection.h"
#include "usb/pipe_transfers.h"

namespace korvane {
namespace {

// Six bytes, matching both the writeLength set below and the length that RawRoundTrip writes.
constexpr uint8_t kFrame[] = {0x00, 0x06, 0x00, 0x02, 0x00, 0x08};

// Takes no lengths of its own: both calls work from slot 0 and the exchange buffer, which the
// benchmark must have filled first.
void LibraryRoundTrip() {
  SendRequest(Slot0());
  ReadResponseTimed(Slot0());
}

void RawRoundTrip(sim::SimPlatform& bus) {
  const DeviceSlot& slot = Slot0();
  ExchangeBuffer& buffer = Buffer0();
  (void)bus.AbortPipe(slot.usbHandle, 0x82);
  // Each direction gets its own overlapped record and event, and the write is completed before the
  // read is issued.
  Overlapped write;
  write.event = bus.CreateEvent(true, false);
  (void)bus.WritePipe(slot.usbHandle, 0x02, buffer.request, 6, &write);
  bus.WaitForEvent(write.event, 1000);
  (void)bus.GetOverlappedResult(slot.fileHandle, &write, true);
  bus.CloseEvent(write.event);
  Overlapped read;
  read.event = bus.CreateEvent(false, false);
  (void)bus.ReadPipe(slot.usbHandle, 0x82, buffer.response, 15, &read);
  bus.WaitForEvent(read.event, 1000);
  (void)bus.GetOverlappedResult(slot.fileHandle, &read, true);
  bus.CloseEvent(read.event);
}

// Times the whole batch with one pair of clock readings, so the cost of reading the clock is
// spread over the rounds.
template <class F>
double SecondsFor(int rounds, F&& roundTrip) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) roundTrip();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TimedTransferRoundTrip(benchmark::State& state) {
  sim::SimPlatform bus;
  bus.SetRecording(false);
  InstallPlatform(&bus);
  Library().ResetToLoadState();
  auto model = std::make_shared<sim::ScriptedModel>();
  model->SetEcho(true);
  sim::DeviceConfig config{sim::InstanceIdFor(0x0D7C, "BENCH"), "bench", kHighSpeed, 4};
  bus.Attach(config, model);
  DeviceIsReady(Library(), Slot0(), JobHold::Free);
  // Filled after the reset and the opening of the device, so neither can disturb the prepared
  // request. The lengths and timeout equal the constants in RawRoundTrip; change them together or
  // the ratio compares different work.
  std::memcpy(Buffer0().request, kFrame, sizeof kFrame);
  Buffer0().writeLength = 6;
  Buffer0().readLength = 15;
  Buffer0().timeoutMs = 1000;

  // Gives the reported time per iteration; the ratio comes from the separate fixed batches below.
  for (auto _ : state) LibraryRoundTrip();

  constexpr int kRounds = 20000;
  const double raw = SecondsFor(kRounds, [&] { RawRoundTrip(bus); });
  const double library = SecondsFor(kRounds, LibraryRoundTrip);
  // With 0.040 s raw and 0.050 s through the library this is 1.25, a quarter more time.
  state.counters["library_over_raw"] = library / raw;
  // The bus is a local object, so the library must be reset and the platform pointer cleared
  // before the function returns.
  Library().ResetToLoadState();
  InstallPlatform(nullptr);
}
BENCHMARK(BM_TimedTransferRoundTrip);

}  // namespace
}  // namespace korvane
