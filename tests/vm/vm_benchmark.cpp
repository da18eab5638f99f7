// Benchmark on the gadget behind the kernel's USB stack: one library
// exchange against one plain libusb write and read of the same frame, the
// heap allocations of one exchange, and the log download's throughput
// against a plain libusb read loop. Prints the medians and their ratios;
// exits nonzero when a measurement fails.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gadget_process.h"
#include "korvane.h"
#include "mx_wire.h"
#include "raw_usb.h"
#include "vm_devices.h"

// Every operator new of the process, the library's included.
std::atomic<long> allocations{0};

void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using korvane::vm::GadgetProcess;
using korvane::vm::RawUsbDevice;
using Clock = std::chrono::steady_clock;

constexpr int kExchanges = 500;
constexpr int kRounds = 3;
constexpr uint32_t kDownloadSectors = 4096;  // 2 MiB

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using korvane::sim::MxFrame;

void Le32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Microseconds per log-count exchange (code 0x0F: 6 bytes out, 8 back).
bool LibraryExchange(double* microseconds) {
  if (DeviceIsReady() != 4) return false;
  uint16_t count = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kExchanges; ++i) {
    if (MxSDLogCount(&count) != 0) return false;
  }
  *microseconds = Seconds(start) * 1e6 / kExchanges;
  CloseDevice(0);
  return true;
}

// Heap allocations per log-count exchange, after a first exchange.
bool ExchangeAllocations(double* perExchange) {
  if (DeviceIsReady() != 4) return false;
  uint16_t count = 0;
  if (MxSDLogCount(&count) != 0) return false;
  const long before = allocations.load();
  for (int i = 0; i < kExchanges; ++i) {
    if (MxSDLogCount(&count) != 0) return false;
  }
  *perExchange = static_cast<double>(allocations.load() - before) / kExchanges;
  CloseDevice(0);
  return true;
}

bool RawExchange(uint16_t productId, double* microseconds) {
  RawUsbDevice device;
  if (!device.Open(productId)) return false;
  uint8_t answer[8];
  const auto start = Clock::now();
  for (int i = 0; i < kExchanges; ++i) {
    const std::vector<uint8_t> request = MxFrame(static_cast<uint8_t>(i), 0x0F);
    if (device.Write(0x02, request.data(), 6, 5000) != 6) return false;
    if (device.Read(0x82, answer, sizeof answer, 5000) <= 0) return false;
  }
  *microseconds = Seconds(start) * 1e6 / kExchanges;
  return true;
}

// MB/s of a download of kDownloadSectors sectors into a file.
bool LibraryDownload(double* megabytesPerSecond) {
  if (DeviceIsReady() != 4) return false;
  const char* path = "/tmp/bench-download.bin";
  const auto start = Clock::now();
  if (MxSDRequestSendData(path, 1000, 1000 + kDownloadSectors - 1) != 0) return false;
  *megabytesPerSecond = kDownloadSectors * 512.0 / 1e6 / Seconds(start);
  unlink(path);
  CloseDevice(0);
  return true;
}

// The same request and acknowledgement, then 512-byte reads until every
// byte is in (kept in memory, not written to a file).
bool RawDownload(uint16_t productId, double* megabytesPerSecond) {
  RawUsbDevice device;
  if (!device.Open(productId)) return false;
  std::vector<uint8_t> payload;
  Le32(payload, 1000);
  Le32(payload, 1000 + kDownloadSectors - 1);
  payload.push_back(0);
  payload.push_back(0);
  const std::vector<uint8_t> request = MxFrame(1, 0x13, payload);
  uint8_t buffer[512];
  const auto start = Clock::now();
  if (device.Write(0x02, request.data(), static_cast<int>(request.size()), 5000) != 16) return false;
  if (device.Read(0x82, buffer, 6, 5000) <= 0) return false;
  std::size_t received = 0;
  const std::size_t wanted = kDownloadSectors * 512u;
  while (received < wanted) {
    const int length = device.Read(0x83, buffer, static_cast<int>(std::min<std::size_t>(512, wanted - received)), 5000);
    if (length <= 0) return false;
    received += static_cast<std::size_t>(length);
  }
  *megabytesPerSecond = wanted / 1e6 / Seconds(start);
  return true;
}

}  // namespace

int main() {
  const uint16_t productId = korvane::vm::ProductIdOf("logger");
  GadgetProcess gadget;
  if (!gadget.Start("logger", productId)) {
    std::printf("bench: the logger gadget did not enumerate\n");
    return 1;
  }
  std::vector<double> library, raw, libraryRate, rawRate;
  for (int round = 0; round < kRounds; ++round) {
    double value = 0;
    if (!LibraryExchange(&value)) return std::printf("bench: library exchange failed\n"), 1;
    library.push_back(value);
    if (!RawExchange(productId, &value)) return std::printf("bench: raw exchange failed\n"), 1;
    raw.push_back(value);
    if (!LibraryDownload(&value)) return std::printf("bench: library download failed\n"), 1;
    libraryRate.push_back(value);
    if (!RawDownload(productId, &value)) return std::printf("bench: raw download failed\n"), 1;
    rawRate.push_back(value);
  }
  double perExchange = 0;
  if (!ExchangeAllocations(&perExchange)) return std::printf("bench: allocation count failed\n"), 1;
  const std::string speed = korvane::vm::LinkSpeed();
  std::printf("bench %s speed: exchange library %.0f us, raw libusb %.0f us, ratio %.2f\n", speed.c_str(),
              Median(library), Median(raw), Median(library) / Median(raw));
  std::printf("bench %s speed: exchange allocations %.2f per exchange\n", speed.c_str(), perExchange);
  std::printf("bench %s speed: download library %.2f MB/s, raw libusb %.2f MB/s, ratio %.2f\n", speed.c_str(),
              Median(libraryRate), Median(rawRate), Median(libraryRate) / Median(rawRate));
  return 0;
}
