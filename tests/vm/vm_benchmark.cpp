// Benchmark on the gadget behind the kernel's USB stack: one library
// exchange against one plain libusb write and read of the same frame, the
// heap allocations of one exchange, the log download's throughput against
// plain libusb loops of 512-byte and of 16 KiB reads, and the download's
// peak memory. Prints the medians and their ratios; exits nonzero when a
// measurement fails.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gadget_process.h"
#include "korvane.h"
#include "mx_wire.h"
#include "raw_usb.h"
#include "vm_devices.h"

// Every operator new of the process, the library's included.
#include "allocation_counter.h"
using korvane::testing::allocations;

namespace {

using korvane::vm::GadgetProcess;
using korvane::vm::RawUsbDevice;
using Clock = std::chrono::steady_clock;

constexpr int kExchanges = 500;
constexpr int kRounds = 3;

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

// ---- The log download: the library against plain libusb read loops ----

constexpr uint32_t kDownloadFirst = 1000;
constexpr uint32_t kThroughputSectors = 8192;  // 4 MiB

// MB/s of a library download of `sectors` sectors into a file.
bool LibraryDownload(uint32_t sectors, double* megabytesPerSecond) {
  if (DeviceIsReady() != 4) return false;
  const char* path = "/tmp/bench-download.bin";
  const auto start = Clock::now();
  if (MxSDRequestSendData(path, kDownloadFirst, kDownloadFirst + sectors - 1) != 0) return false;
  *megabytesPerSecond = sectors * 512.0 / 1e6 / Seconds(start);
  unlink(path);
  CloseDevice(0);
  return true;
}

// The same request and acknowledgement, then one plain libusb read of
// `readSize` bytes after another until every byte is in (kept in memory,
// not written to a file).
bool RawDownload(uint16_t productId, int readSize, uint32_t sectors, double* megabytesPerSecond) {
  RawUsbDevice device;
  if (!device.Open(productId)) return false;
  std::vector<uint8_t> payload;
  Le32(payload, kDownloadFirst);
  Le32(payload, kDownloadFirst + sectors - 1);
  payload.push_back(0);
  payload.push_back(0);
  const std::vector<uint8_t> request = MxFrame(1, 0x13, payload);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(readSize));
  const auto start = Clock::now();
  if (device.Write(0x02, request.data(), static_cast<int>(request.size()), 5000) != 16) return false;
  if (device.Read(0x82, buffer.data(), 6, 5000) <= 0) return false;
  std::size_t received = 0;
  const std::size_t wanted = sectors * 512u;
  while (received < wanted) {
    const int ask = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(readSize), wanted - received));
    const int length = device.Read(0x83, buffer.data(), ask, 5000);
    if (length <= 0) return false;
    received += static_cast<std::size_t>(length);
  }
  *megabytesPerSecond = wanted / 1e6 / Seconds(start);
  return true;
}

// The process's peak resident memory in KiB (VmHWM), and its reset.
long PeakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

bool ResetPeakResident() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

// Peak resident memory while the library downloads `mebibytes` MiB.
bool LibraryDownloadPeak(uint32_t mebibytes, long* peakKiB) {
  if (!ResetPeakResident()) return false;
  double ignored = 0;
  if (!LibraryDownload(mebibytes * 2048, &ignored)) return false;
  *peakKiB = PeakResidentKiB();
  return *peakKiB > 0;
}

// Prints the download lines of one run; false when a measurement failed.
bool DownloadSection(uint16_t productId, const std::string& speed) {
  std::vector<double> library, raw512, raw16k;
  for (int round = 0; round < kRounds; ++round) {
    double value = 0;
    if (!LibraryDownload(kThroughputSectors, &value)) return std::printf("bench: library download failed\n"), false;
    library.push_back(value);
    if (!RawDownload(productId, 512, kThroughputSectors, &value)) {
      return std::printf("bench: raw 512-byte download failed\n"), false;
    }
    raw512.push_back(value);
    if (!RawDownload(productId, 16384, kThroughputSectors, &value)) {
      return std::printf("bench: raw 16 KiB download failed\n"), false;
    }
    raw16k.push_back(value);
  }
  long peak10 = 0;
  long peak100 = 0;
  if (!LibraryDownloadPeak(10, &peak10) || !LibraryDownloadPeak(100, &peak100)) {
    return std::printf("bench: peak memory of a download could not be measured\n"), false;
  }
  std::printf("bench %s speed: download library %.2f MB/s, raw libusb 512-byte reads %.2f MB/s, raw libusb "
              "16 KiB reads %.2f MB/s; library/16 KiB %.2f, library/512 %.2f\n",
              speed.c_str(), Median(library), Median(raw512), Median(raw16k), Median(library) / Median(raw16k),
              Median(library) / Median(raw512));
  std::printf("bench %s speed: download peak resident memory 10 MiB %ld KiB, 100 MiB %ld KiB\n", speed.c_str(),
              peak10, peak100);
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
  std::vector<double> library, raw;
  for (int round = 0; round < kRounds; ++round) {
    double value = 0;
    if (!LibraryExchange(&value)) return std::printf("bench: library exchange failed\n"), 1;
    library.push_back(value);
    if (!RawExchange(productId, &value)) return std::printf("bench: raw exchange failed\n"), 1;
    raw.push_back(value);
  }
  double perExchange = 0;
  if (!ExchangeAllocations(&perExchange)) return std::printf("bench: allocation count failed\n"), 1;
  const std::string speed = korvane::vm::LinkSpeed();
  std::printf("bench %s speed: exchange library %.0f us, raw libusb %.0f us, ratio %.2f\n", speed.c_str(),
              Median(library), Median(raw), Median(library) / Median(raw));
  std::printf("bench %s speed: exchange allocations %.2f per exchange\n", speed.c_str(), perExchange);
  return DownloadSection(productId, speed) ? 0 : 1;
}
