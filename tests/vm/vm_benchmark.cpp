// SPDX-License-Identifier: MIT
// Benchmark on the gadget behind the kernel's USB stack: each measure of the
// library against a plain libusb loop doing the same work on the same
// device, the two taking turns in small blocks so that a slow moment of the
// host lands on both sides. Measures: the first call and a reopen, the
// readiness check, one exchange (p50, p99, CPU), the log download (MB/s and
// CPU per MB, both writing the file), live data, the reflash, the heap
// allocations of one exchange and the download's peak memory. Prints one
// "bench <speed> speed: ..." line per measure; exits nonzero when a
// measurement fails.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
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

using korvane::sim::MxFrame;
using korvane::vm::RawUsbDevice;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Times the library's exported calls and a plain RawUsbDevice loop on the same gadget and prints
// the figures side by side. main sets speed and productId and starts the gadget before the
// sections run. A timed section hands its steps to Measure, adds up the costs or collects the wall
// times, and returns false through Fail at the first error, which ends the run. Library and plain
// client claim the same device, so each must close it before the other opens it.
std::string speed;
uint16_t productId = 0;

// Wall and CPU seconds of the whole process (the library's threads and
// libusb's included).
struct Cost {
  double wall = 0;
  double cpu = 0;
  Cost& operator+=(const Cost& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
  }
};

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `work`; its cost, or nothing when it failed.
bool Measure(const std::function<bool()>& work, Cost* cost) {
  const auto wallStart = Clock::now();
  const double cpuStart = CpuSeconds();
  // When the work fails, cost keeps its earlier values.
  if (!work()) return false;
  cost->cpu = CpuSeconds() - cpuStart;
  cost->wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  return true;
}

// Nearest-rank percentile on a sorted copy; values must hold at least one entry. For 500 values
// and 0.99 the index is 0.99 * 499 + 0.5 = 494.51, cut to 494, which leaves five slower samples
// above it. For 10 values the median is index 5, the sixth smallest.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}
double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

// Appends the low byte first: 1000 (0x3E8) becomes E8 03 00 00.
void Le32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
// Keeps only the low 16 bits of value; the image sum in ReflashFrames relies on that.
void Le16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Returns false so that a caller can print the message and give up in one statement.
bool Fail(const char* what) {
  std::printf("bench: %s failed\n", what);
  return false;
}

// The library holds the device while it works and lets go before the plain
// client claims it.
bool LibraryOpen() { return DeviceIsReady() == 4; }
void LibraryClose() { CloseDevice(0); }

// A plain client with a context of its own, open and claimed.
bool RawOpen(RawUsbDevice& device) { return device.Open(productId); }

// ---- opening ----

bool OpeningSection() {
  // Each side's first call starts libusb in a context of its own. The plain
  // client goes first, so it also pays what the process loads and caches on
  // its first libusb start: the ratio leans its way, never the library's.
  Cost rawFirst;
  {
    // The inner scope destroys the plain client, and so closes the device, before the library's
    // first call.
    RawUsbDevice raw;
    if (!Measure([&] { return RawOpen(raw); }, &rawFirst)) return Fail("raw first open");
  }
  Cost first;
  if (!Measure(LibraryOpen, &first)) return Fail("library first call");
  LibraryClose();
  std::vector<double> libraryReopen, rawReopen, readiness;
  for (int round = 0; round < 10; ++round) {
    // A new object each round, opened outside the measurement, so that only Reopen is timed and
    // not the start of a libusb context.
    RawUsbDevice raw;
    Cost cost;
    if (!RawOpen(raw)) return Fail("raw open");
    if (!Measure([&] { return raw.Reopen(); }, &cost)) return Fail("raw reopen");
    rawReopen.push_back(cost.wall);
    // The interface has to be free before the library opens the device.
    raw.Close();
    if (!Measure(LibraryOpen, &cost)) return Fail("library reopen");
    libraryReopen.push_back(cost.wall);
    // The device is already open from the call just before, so this times the check alone.
    if (!Measure(LibraryOpen, &cost)) return Fail("library readiness check");
    readiness.push_back(cost.wall);
    LibraryClose();
  }
  std::printf("bench %s speed: first call library %.2f ms, raw libusb %.2f ms, ratio %.2f\n", speed.c_str(),
              first.wall * 1e3, rawFirst.wall * 1e3, first.wall / rawFirst.wall);
  // The median of ten rounds keeps a single slow one from moving the figure.
  std::printf("bench %s speed: reopen library %.2f ms, raw libusb %.2f ms, ratio %.2f\n", speed.c_str(),
              Median(libraryReopen) * 1e3, Median(rawReopen) * 1e3, Median(libraryReopen) / Median(rawReopen));
  std::printf("bench %s speed: readiness check of an open device library %.3f ms (raw libusb needs none)\n",
              speed.c_str(), Median(readiness) * 1e3);
  return true;
}

// ---- one exchange: a log count (6 bytes out, 8 back) ----

constexpr int kExchangeBlocks = 20;
// Twenty blocks of 25 give each side 500 samples.
constexpr int kExchangesPerBlock = 25;

bool ExchangeSection() {
  std::vector<double> library, raw;
  Cost libraryCost, rawCost;
  for (int block = 0; block < kExchangeBlocks; ++block) {
    // Opening stays outside Measure, so the figures hold the exchanges alone.
    if (!LibraryOpen()) return Fail("library open");
    uint16_t count = 0;
    for (int i = 0; i < kExchangesPerBlock; ++i) {
      Cost cost;
      if (!Measure([&] { return MxSDLogCount(&count) == 0; }, &cost)) return Fail("library exchange");
      library.push_back(cost.wall);
      libraryCost += cost;
    }
    LibraryClose();
    RawUsbDevice device;
    if (!RawOpen(device)) return Fail("raw open");
    uint8_t answer[8];
    for (int i = 0; i < kExchangesPerBlock; ++i) {
      // The frame is built before the clock starts, so the plain side pays for its two transfers
      // only.
      const Bytes request = MxFrame(static_cast<uint8_t>(i), 0x0F);
      Cost cost;
      // Bit 7 of an endpoint address marks the direction towards the host: 0x02 takes the request,
      // 0x82 gives the answer. A frame without payload is 6 bytes long.
      if (!Measure([&] { return device.Write(0x02, request.data(), 6, 5000) == 6 &&
                                device.Read(0x82, answer, sizeof answer, 5000) > 0; },
                   &cost)) {
        return Fail("raw exchange");
      }
      raw.push_back(cost.wall);
      rawCost += cost;
    }
  }
  const double exchanges = kExchangeBlocks * kExchangesPerBlock;
  std::printf("bench %s speed: exchange p50 library %.0f us, raw libusb %.0f us, ratio %.2f\n", speed.c_str(),
              Percentile(library, 0.5) * 1e6, Percentile(raw, 0.5) * 1e6,
              Percentile(library, 0.5) / Percentile(raw, 0.5));
  std::printf("bench %s speed: exchange p99 library %.0f us, raw libusb %.0f us, ratio %.2f\n", speed.c_str(),
              Percentile(library, 0.99) * 1e6, Percentile(raw, 0.99) * 1e6,
              Percentile(library, 0.99) / Percentile(raw, 0.99));
  std::printf("bench %s speed: exchange CPU library %.1f us, raw libusb %.1f us, ratio %.2f\n", speed.c_str(),
              libraryCost.cpu / exchanges * 1e6, rawCost.cpu / exchanges * 1e6, libraryCost.cpu / rawCost.cpu);
  return true;
}

// Heap allocations per log-count exchange, after a first exchange.
bool AllocationSection() {
  if (!LibraryOpen()) return Fail("library open");
  uint16_t count = 0;
  if (MxSDLogCount(&count) != 0) return Fail("library exchange");
  // Counted from here so that whatever the open and the first exchange set up is left out of the
  // average.
  const long before = allocations.load();
  constexpr int kExchanges = 500;
  for (int i = 0; i < kExchanges; ++i) {
    if (MxSDLogCount(&count) != 0) return Fail("library exchange");
  }
  const double perExchange = static_cast<double>(allocations.load() - before) / kExchanges;
  LibraryClose();
  std::printf("bench %s speed: exchange allocations %.2f per exchange\n", speed.c_str(), perExchange);
  return true;
}

// ---- the log download: both write the file ----

constexpr uint32_t kDownloadFirst = 1000;
constexpr uint32_t kThroughputSectors = 8192;  // 4 MiB
constexpr int kDownloadRounds = 4;

bool LibraryDownload(uint32_t sectors) {
  if (!LibraryOpen()) return false;
  const std::string path = "/tmp/bench-library-download.bin";
  // The last sector is included: 1000 + 8192 - 1 = 9191 for the 4 MiB download.
  const bool ok = MxSDRequestSendData(path.c_str(), kDownloadFirst, kDownloadFirst + sectors - 1) == 0;
  unlink(path.c_str());
  LibraryClose();
  return ok;
}

// The same request and acknowledgement, then plain reads of `readSize`
// bytes into the file until every byte is in.
bool RawDownload(int readSize, uint32_t sectors) {
  RawUsbDevice device;
  if (!RawOpen(device)) return false;
  Bytes payload;
  Le32(payload, kDownloadFirst);
  Le32(payload, kDownloadFirst + sectors - 1);
  Le16(payload, 0);
  const Bytes request = MxFrame(1, 0x13, payload);
  Bytes buffer(static_cast<std::size_t>(readSize));
  // The frame is 6 bytes around the 10-byte payload of two 32-bit numbers and one 16-bit number.
  if (device.Write(0x02, request.data(), static_cast<int>(request.size()), 5000) != 16) return false;
  // The acknowledgement is read from its own endpoint before the data; the buffer is reused for
  // the sectors afterwards.
  if (device.Read(0x82, buffer.data(), 6, 5000) <= 0) return false;
  const std::string path = "/tmp/bench-raw-download.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::size_t received = 0;
  const std::size_t wanted = sectors * 512u;
  bool ok = true;
  while (ok && received < wanted) {
    // The last read asks only for what is still missing, so received cannot pass wanted.
    const int ask = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(readSize), wanted - received));
    const int length = device.Read(0x83, buffer.data(), ask, 5000);
    // A read shorter than asked is accepted and the loop goes on; an empty or failed read, or a
    // short write to the file, ends it.
    ok = length > 0 && std::fwrite(buffer.data(), 1, static_cast<std::size_t>(length), file) ==
                           static_cast<std::size_t>(length);
    received += ok ? static_cast<std::size_t>(length) : 0;
  }
  // fclose stands first so that it runs even after a failure. It also flushes, so an error in the
  // last buffered bytes counts.
  ok = std::fclose(file) == 0 && ok;
  unlink(path.c_str());
  return ok;
}

bool DownloadSection() {
  Cost library, raw16k, raw512;
  for (int round = 0; round < kDownloadRounds; ++round) {
    Cost cost;
    if (!Measure([] { return LibraryDownload(kThroughputSectors); }, &cost)) return Fail("library download");
    library += cost;
    if (!Measure([] { return RawDownload(16384, kThroughputSectors); }, &cost)) return Fail("raw 16 KiB download");
    raw16k += cost;
    if (!Measure([] { return RawDownload(512, kThroughputSectors); }, &cost)) return Fail("raw 512-byte download");
    raw512 += cost;
  }
  // Decimal megabytes for one side: 4 * 8192 * 512 bytes = 16.78 MB.
  const double megabytes = kDownloadRounds * kThroughputSectors * 512.0 / 1e6;
  // This ratio compares speeds, so the plain client's time is on top and above 1 means the library
  // is faster. The CPU ratio below is the other way round: under 1 means the library uses less.
  std::printf("bench %s speed: download library %.2f MB/s, raw libusb 16 KiB reads %.2f MB/s, ratio %.2f "
              "(raw 512-byte reads %.2f MB/s)\n",
              speed.c_str(), megabytes / library.wall, megabytes / raw16k.wall, raw16k.wall / library.wall,
              megabytes / raw512.wall);
  std::printf("bench %s speed: download CPU library %.1f ms/MB, raw libusb 16 KiB reads %.1f ms/MB, ratio %.2f\n",
              speed.c_str(), library.cpu / megabytes * 1e3, raw16k.cpu / megabytes * 1e3, library.cpu / raw16k.cpu);
  return true;
}

// ---- live data: 512-byte blocks from the data pipe ----

constexpr int kLiveRounds = 4;
constexpr int kLiveBlocks = 250;

bool LibraryLive() {
  if (!LibraryOpen() || MxUSBStartLiveData(0) != 0) return false;
  uint8_t block[512];
  bool ok = true;
  for (int i = 0; ok && i < kLiveBlocks; ++i) ok = MxUSBGetLiveData(0, block) == 0;
  // The stop call comes before ok in the expression, so it is made even when a block failed.
  ok = MxUSBStopLiveData(0) == 0 && ok;
  LibraryClose();
  return ok;
}

bool RawLive() {
  RawUsbDevice device;
  if (!RawOpen(device)) return false;
  uint8_t answer[64];
  const uint8_t selector[1] = {0};
  const Bytes start = MxFrame(1, 0x19, selector);
  if (device.Write(0x02, start.data(), static_cast<int>(start.size()), 5000) <= 0 ||
      device.Read(0x82, answer, sizeof answer, 5000) <= 0) {
    return false;
  }
  uint8_t block[512];
  bool ok = true;
  // A block counts only when all 512 bytes arrive in one read.
  for (int i = 0; ok && i < kLiveBlocks; ++i) ok = device.Read(0x83, block, sizeof block, 5000) == 512;
  const Bytes stop = MxFrame(2, 0x1A, selector);
  // As in LibraryLive, ok is tested last so that the stop frame still goes out after a failed
  // block.
  ok = device.Write(0x02, stop.data(), static_cast<int>(stop.size()), 5000) > 0 &&
       device.Read(0x82, answer, sizeof answer, 5000) > 0 && ok;
  return ok;
}

bool LiveSection() {
  Cost library, raw;
  for (int round = 0; round < kLiveRounds; ++round) {
    Cost cost;
    if (!Measure(LibraryLive, &cost)) return Fail("library live data");
    library += cost;
    if (!Measure(RawLive, &cost)) return Fail("raw live data");
    raw += cost;
  }
  // 1000 blocks for each side; the time to open, start, stop and close is spread over them.
  const double blocks = kLiveRounds * kLiveBlocks;
  std::printf("bench %s speed: live data library %.0f us/block, raw libusb %.0f us/block, ratio %.2f; "
              "CPU ratio %.2f\n",
              speed.c_str(), library.wall / blocks * 1e6, raw.wall / blocks * 1e6, library.wall / raw.wall,
              library.cpu / raw.cpu);
  return true;
}

// ---- the reflash: the whole 512 KiB image in acknowledged blocks ----

constexpr uint32_t kImageSize = 524288;
constexpr int kReflashRounds = 2;

Bytes Image() {
  Bytes image(kImageSize);
  // i * 7 alone would repeat every 256 bytes. The second term shifts the pattern: byte 0 is 0,
  // while byte 256 is 1792 + 1 = 1793, cut to 1.
  for (uint32_t i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return image;
}

// The frames MxReflashFile sends for the image: start, blocks, end.
std::vector<Bytes> ReflashFrames(const Bytes& image) {
  // With 6 bytes of frame and 6 of offset and length, a full block makes 502 or 54 bytes, which
  // fits one packet of 512 or 64.
  const uint32_t block = korvane::vm::HighSpeedLink() ? 490 : 42;
  std::vector<Bytes> frames;
  // Wraps from 255 to 0, since the image takes far more than 256 frames.
  uint8_t sequence = 0;
  Bytes start;
  Le32(start, 0);
  Le32(start, kImageSize);
  frames.push_back(MxFrame(sequence++, 7, start));
  uint32_t sum = 0;
  for (uint32_t offset = 0; offset < kImageSize;) {
    // The last block takes all that is left, and a block that would leave a single byte takes that
    // one too. For this image the last block is 478 bytes long with blocks of 490 and 2 bytes long
    // with blocks of 42.
    const uint32_t length = offset + block >= kImageSize - 1 ? kImageSize - offset : block;
    Bytes payload;
    Le32(payload, offset);
    Le16(payload, length);
    payload.insert(payload.end(), image.begin() + offset, image.begin() + offset + length);
    frames.push_back(MxFrame(sequence++, 8, payload));
    offset += length;
  }
  for (uint8_t byte : image) sum += byte;
  Bytes end;
  // The sum stays below 2^32 for this image size, and its low 16 bits are sent.
  Le16(end, sum);
  frames.push_back(MxFrame(sequence++, 9, end));
  return frames;
}

bool ReflashSection() {
  const Bytes image = Image();
  const std::string path = "/tmp/bench-reflash.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // The file must be closed here, so that the buffered bytes are on disk before the library reads
  // it.
  if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size() || std::fclose(file) != 0) {
    return Fail("reflash image");
  }
  // Built once, before any timing, so the plain side's cost is opening, transfers and closing.
  const std::vector<Bytes> frames = ReflashFrames(image);
  Cost library, raw;
  for (int round = 0; round < kReflashRounds; ++round) {
    Cost cost;
    if (!Measure([&] {
          if (!LibraryOpen()) return false;
          const bool ok = MxReflashFile(path.c_str(), 0) == 0;
          LibraryClose();
          return ok;
        }, &cost)) {
      return Fail("library reflash");
    }
    library += cost;
    if (!Measure([&] {
          RawUsbDevice device;
          if (!RawOpen(device)) return false;
          uint8_t ack[8];
          for (const Bytes& frame : frames) {
            if (device.Write(0x02, frame.data(), static_cast<int>(frame.size()), 5000) !=
                    static_cast<int>(frame.size()) ||
                device.Read(0x82, ack, sizeof ack, 5000) < 0) {
              return false;
            }
          }
          return true;
        }, &cost)) {
      return Fail("raw reflash");
    }
    raw += cost;
  }
  unlink(path.c_str());
  std::printf("bench %s speed: reflash library %.2f s, raw libusb %.2f s, ratio %.2f; CPU ratio %.2f\n",
              speed.c_str(), library.wall / kReflashRounds, raw.wall / kReflashRounds, library.wall / raw.wall,
              library.cpu / raw.cpu);
  return true;
}

// ---- the download's peak memory ----

long PeakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // VmHWM is the process's peak resident size. When no such line is found, kib stays -1.
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

bool ResetPeakResident() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  // On Linux, writing 5 to clear_refs sets the peak back to the current resident size.
  const bool written = std::fputs("5", refs) >= 0;
  // The text reaches the kernel when the stream is flushed, so a refused write can show up only in
  // fclose.
  return std::fclose(refs) == 0 && written;
}

bool PeakMemorySection() {
  long peaks[2] = {};
  const uint32_t mebibytes[2] = {10, 100};
  for (int i = 0; i < 2; ++i) {
    // 2048 sectors of 512 bytes are 1 MiB. The reset before each download keeps an earlier
    // section's peak out of the figure.
    if (!ResetPeakResident() || !LibraryDownload(mebibytes[i] * 2048)) return Fail("download peak memory");
    peaks[i] = PeakResidentKiB();
  }
  std::printf("bench %s speed: download peak resident memory 10 MiB %ld KiB, 100 MiB %ld KiB\n", speed.c_str(),
              peaks[0], peaks[1]);
  return true;
}

}  // namespace

int main() {
  productId = korvane::vm::ProductIdOf("logger");
  speed = korvane::vm::LinkSpeed();
  korvane::vm::GadgetProcess gadget;
  if (!gadget.Start("logger", productId)) {
    std::printf("bench: the logger gadget did not enumerate\n");
    return 1;
  }
  // OpeningSection has to come first, because it times the first libusb start of the process. The
  // chain stops at the first section that fails, and the exit code is then 1.
  const bool ok = OpeningSection() && ExchangeSection() && AllocationSection() && DownloadSection() &&
                  LiveSection() && ReflashSection() && PeakMemorySection();
  return ok ? 0 : 1;
}
