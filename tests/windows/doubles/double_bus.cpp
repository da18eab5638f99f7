// SPDX-License-Identifier: MIT
#include "double_bus.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include "device_catalog.h"
#include "double_control.h"
#include "mx_logger.h"
#include "zent_gateway.h"

namespace korvane::doubles {

namespace {

// The divisor is the number of ticks in a millisecond: at 10,000,000 ticks a second it is 10,000,
// so 25,000 ticks give 2 ms, rounded down. The frequency is read once, as it stays fixed while the
// system runs.
uint64_t QpcMs() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart / (frequency / 1000));
}

}  // namespace

// A program that cannot call the control interface (korvane.exe) gets its
// devices from the environment: KORVANE_DOUBLE_DEVICES lists them as
// KorvaneDoubleReset does; with KORVANE_DOUBLE_HELD_ELSEWHERE set, their
// paths refuse every open with ERROR_ACCESS_DENIED, as a device another
// program holds refuses a second one. The path is then a folder: a
// read-only file would not do, since Wine run as root opens it anyway.
Bus* Bus::Made() {
  // Works on the new object directly and not through Instance(), whose static is still being
  // initialized while this runs.
  auto* bus = new Bus;
  if (const char* list = std::getenv("KORVANE_DOUBLE_DEVICES")) {
    bus->Reset(list);
    if (std::getenv("KORVANE_DOUBLE_HELD_ELSEWHERE") != nullptr) {
      for (const auto& device : bus->devices_) {
        // Reset has put a plain file at this path, and a folder can take the name only once that
        // file is gone.
        DeleteFileA(device->path.c_str());
        CreateDirectoryA(device->path.c_str(), nullptr);
      }
    }
  }
  return bus;
}

Bus& Bus::Instance() {
  // Never destroyed: its thread runs until the process ends.
  static Bus* bus = Made();
  return *bus;
}

// The clock starts first, and folder_ and tracing_ are set before the thread that may use them
// exists. The constructor returns only after Run has set running_.
Bus::Bus() : start_(QpcMs()) {
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  // GetTempPathA ends its result with a backslash, so the name can follow directly. The process id
  // keeps the device files of programs running at the same time apart.
  folder_ = std::string(temp) + "korvane-doubles-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(folder_.c_str(), nullptr);
  tracing_ = std::getenv("KORVANE_DOUBLE_TRACE") != nullptr;
  std::thread([this] { Run(); }).detach();
  // Once the thread has waited once, it holds every handle it will hold.
  Lock lock(mutex_);
  changed_.WaitUntil(lock, [this] { return running_; });
}

// A line longer than 511 characters is cut by vsnprintf, not overrun.
void Bus::Trace(const char* format, ...) {
  if (!tracing_) return;
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "[bus %6llu] %s\n", static_cast<unsigned long long>(NowMs()), line);
}

// Milliseconds since the bus was made. Timers and queued pieces store their due times on this same
// clock, so Pump can compare them directly.
uint64_t Bus::NowMs() const { return QpcMs() - start_; }

// The handle is closed at once, as Reset takes a file it cannot delete for one the library still
// has open. CREATE_ALWAYS empties a file left under the same name.
std::string Bus::CreateDeviceFile(const std::string& name) {
  const std::string path = folder_ + name;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return path;
}

// ---------------------------------------------------------------------------
// Control

int Bus::Reset(const std::string& list) {
  // Detaches and forgets the old devices before it makes the new ones. LeaveBus runs first, while
  // each device is still in the list, so that its pending transfers end with its own status.
  Lock lock(mutex_);
  bool filesClosed = true;
  for (auto& device : devices_) {
    LeaveBus(*device);
    // The library opens device files without sharing deletion: a file that
    // cannot be deleted is still open.
    if (!DeleteFileA(device->basePath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) filesClosed = false;
    // Each restart made one more file, so a device "dev3" that restarted twice leaves "dev3",
    // "dev3-re1" and "dev3-re2" to delete.
    for (uint32_t k = 1; k <= device->reenumerations; ++k) {
      const std::string path = device->basePath + "-re" + std::to_string(k);
      if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) filesClosed = false;
    }
  }
  // Handles still held by the library keep pointing at their devices.
  for (auto& device : devices_) device.release();
  devices_.clear();
  // LeaveBus keeps timers that bring a device back; dropping them here stops a device of the old
  // list from returning.
  timers_.clear();
  // These two count what is open right now, so they carry over and a later close still balances;
  // the other counters start again at zero.
  counters_ = Counters{counters_.usbHandles, counters_.deviceInfoSets};

  std::stringstream names(list);
  std::string name;
  int attached = 0;
  while (std::getline(names, name, ',')) {
    // Empty names and names the catalog turns down use up no index, so the devices made are
    // numbered 0, 1, 2 without gaps. An empty list gives 0 devices.
    if (name.empty()) continue;
    // "logger:full" puts the device on a full-speed link (high speed otherwise).
    const std::size_t colon = name.find(':');
    const bool fullSpeed = colon != std::string::npos && name.substr(colon + 1) == "full";
    sim::CatalogDevice made;
    if (!sim::MakeCatalogDevice(name.substr(0, colon), attached, &made)) continue;
    if (fullSpeed) made.config.speed = kFullSpeed;
    auto device = std::make_unique<Device>();
    device->index = attached;
    const std::string& id = made.config.instanceId;
    // Splits after the last backslash: "A\B\C1" gives the base "A\B\" and the serial "C1". Without
    // a backslash, rfind + 1 wraps to 0 and the whole id becomes the serial.
    device->instanceBase = id.substr(0, id.rfind('\\') + 1);
    device->serial = id.substr(id.rfind('\\') + 1);
    // fileSerial_ is not set back by a reset, so a new device does not get the file name of an
    // earlier one that may still be open.
    device->basePath = CreateDeviceFile("dev" + std::to_string(++fileSerial_));
    device->path = device->basePath;
    device->model = made.model;
    // Has to be set before the first In() call, which builds the endpoint's pipe from this speed.
    device->speed = made.config.speed;
    device->devInst = nextDevInst_++;
    device->physicalObject = nextPhysicalObject_++;
    devices_.push_back(std::move(device));
    ++attached;
  }
  // With -1 the new devices are on the bus all the same; the value only reports the files of the
  // old ones.
  return filesClosed ? attached : -1;
}

// The index counts detached devices too, so it stays the same over an unplug, unlike the index of
// PresentDevice. Callers hold the lock.
Device* Bus::ByIndex(int device) {
  if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return nullptr;
  return devices_[static_cast<std::size_t>(device)].get();
}

bool Bus::Unplug(int index, DWORD callError, LONG completionStatus) {
  Lock lock(mutex_);
  Device* device = ByIndex(index);
  if (device == nullptr) return false;
  // Both codes are stored before LeaveBus, which ends the pending transfers with goneStatus. If
  // the device had already left, only the codes change.
  device->goneError = callError != 0 ? callError : kErrorNoSuchDevice;
  device->goneStatus = completionStatus != 0 ? completionStatus : kStatusNoSuchDevice;
  LeaveBus(*device);
  return true;
}

// Path, devInst and serial stay as they were, while the generation raised by LeaveBus still tells
// older handles from new ones.
bool Bus::Replug(int index) {
  Lock lock(mutex_);
  Device* device = ByIndex(index);
  if (device == nullptr || device->attached) return false;
  device->attached = true;
  // The same instance id, as a new physical device object.
  device->physicalObject = nextPhysicalObject_++;
  if (device->model) device->model->OnReattached(*device);
  changed_.notify_all();
  return true;
}

// Does nothing for a device already gone, so it can be called again. The order matters: reads on
// the wire finish first and keep their bytes, then the endpoints go, then EndTransfersOf ends what
// is left.
void Bus::LeaveBus(Device& device) {
  if (!device.attached) return;
  device.attached = false;
  ++device.generation;
  // Every queued read ends as the device gone, with the bytes it received.
  for (auto& [pipe, endpoint] : device.inEndpoints) {
    endpoint.wire.Remove();
    FinishEndedReads(device, pipe);
  }
  device.inEndpoints.clear();
  // Pipe faults end with the presence; silent and latencyMs belong to the device and stay set.
  for (auto& [pipe, faults] : device.faults) faults = PipeFaults{};
  EndTransfersOf(device, device.goneStatus);
  // The model's own timers go with the device, but one that will bring it back must survive.
  std::erase_if(timers_, [&](const Timer& timer) { return timer.device == &device && !timer.reattach; });
  changed_.notify_all();
}

// Runs from Pump when a reattach timer falls due. The count goes up first because the file name
// and InstanceIdOf both use it: the first return of "dev3" gets "dev3-re1" and a serial ending in
// "R1".
void Bus::Reattach(Device& device) {
  ++device.reenumerations;
  ++counters_.reenumerations;
  // The folder is cut off basePath because CreateDeviceFile puts it in front again.
  device.path = CreateDeviceFile(device.basePath.substr(folder_.size()) + "-re" + std::to_string(device.reenumerations));
  device.attached = true;
  device.devInst = nextDevInst_++;  // a new instance id
  device.physicalObject = nextPhysicalObject_++;
  device.goneError = kErrorNoSuchDevice;
  device.goneStatus = kStatusNoSuchDevice;
  if (device.model) device.model->OnReattached(device);
}

bool Bus::Fault(int index, int kind, uint8_t pipe, uint32_t value) {
  Lock lock(mutex_);
  Device* device = ByIndex(index);
  if (device == nullptr) return false;
  PipeFaults& faults = device->faults[pipe];
  switch (kind) {
    // Answers are dropped as they are queued, so turning this off does not bring back those lost
    // meanwhile, and pieces queued earlier stay.
    case kDoubleSilent: device->silent = value != 0; break;
    case kDoubleAnswerLatencyMs: device->latencyMs = value; break;
    // These two kinds add up: setting one twice affects two transfers.
    case kDoubleWriteNeverEnds: ++faults.writesNeverEnding; break;
    case kDoubleAnswerAtAbort: ++faults.readsAtAbort; break;
    case kDoubleShortAnswer: faults.shortAnswer = value; break;
    case kDoubleSurplus: faults.surplus = value; break;
    case kDoubleStall: faults.stallNext = true; break;
    case kDoubleStallAtRead:
      faults.stallAtRead = value;
      // Counting restarts so that value 0 means the next read. Bit 0x80 marks an IN pipe; In()
      // would otherwise create an endpoint for an OUT one.
      if (pipe & 0x80) device->In(pipe).readsStarted = 0;
      break;
    default:
      if (!ModelFault(*device, kind, value)) return false;
  }
  changed_.notify_all();
  return true;
}

// The behaviours of the catalog's models that the tests set.
bool Bus::ModelFault(Device& device, int kind, uint32_t value) {
  if (kind == kDoubleZeroLengthPacketAfterPieces) {
    auto gateway = std::dynamic_pointer_cast<sim::ZentGateway>(device.model);
    if (!gateway) return false;
    gateway->WithState([&](sim::ZentGateway::State& state) { state.behaviour.zeroLengthPacketAfterPieces = value != 0; });
    return true;
  }
  auto logger = std::dynamic_pointer_cast<sim::MxLogger>(device.model);
  if (!logger) return false;
  switch (kind) {
    case kDoubleSdPieceSize:
      logger->WithState([&](sim::MxLogger::State& state) {
        if (value == 0) {
          state.sdCard.pieceSizes.clear();
        } else {
          // Each call appends one size, so a test builds a sequence by calling repeatedly.
          state.sdCard.pieceSizes.push_back(value);
        }
      });
      return true;
    case kDoubleSdPieceIntervalMs:
      logger->WithState([&](sim::MxLogger::State& state) { state.sdCard.pieceIntervalMs = value; });
      return true;
    case kDoubleSdStopsAfterBytes:
      logger->WithState([&](sim::MxLogger::State& state) { state.sdCard.silentAfterBytes = value; });
      return true;
    default:
      return false;
  }
}

bool Bus::CountPipe(int index, uint8_t pipe, PipeCounts* counts) {
  // The counts survive LeaveBus, so they can be read after the device has gone. A pipe not used
  // yet reads as zeros.
  Lock lock(mutex_);
  Device* device = ByIndex(index);
  if (device == nullptr) return false;
  *counts = device->pipeCounts[pipe];
  return true;
}

std::string Bus::InterfacePath(int index) {
  Lock lock(mutex_);
  Device* device = ByIndex(index);
  // A detached device still reports its last path.
  return device != nullptr ? device->path : std::string();
}

Bus::Counters Bus::Count(int* pendingTransfers) {
  Lock lock(mutex_);
  *pendingTransfers = static_cast<int>(std::count_if(transfers_.begin(), transfers_.end(),
                                                     [](const auto& transfer) { return !transfer->done; }));
  return counters_;
}

void Bus::CountDeviceInfoSet(int change) {
  Lock lock(mutex_);
  counters_.deviceInfoSets += change;
}

// ---------------------------------------------------------------------------
// Device setup

bool Bus::PresentDevice(uint32_t index, uint32_t* devInst, std::string* instanceId, std::string* path) {
  Lock lock(mutex_);
  uint32_t n = 0;
  for (const auto& device : devices_) {
    if (!device->attached) continue;
    // n counts attached devices only: with device 0 unplugged, index 0 yields device 1.
    if (n++ != index) continue;
    *devInst = device->devInst;
    *instanceId = InstanceIdOf(*device);
    *path = device->path;
    return true;
  }
  return false;
}

// A device back from a restart is a new instance (its serial changes).
std::string Bus::InstanceIdOf(const Device& device) {
  return device.instanceBase + device.serial +
         (device.reenumerations != 0 ? "R" + std::to_string(device.reenumerations) : "");
}

// Matches the present id only: after a restart the former id is not found, while after Replug it
// still is.
bool Bus::Locate(const std::string& instanceId, uint32_t* devInst) {
  Lock lock(mutex_);
  for (const auto& device : devices_) {
    if (!device->attached || InstanceIdOf(*device) != instanceId) continue;
    *devInst = device->devInst;
    return true;
  }
  return false;
}

// devInst survives a Replug but the number in the name does not: a lone first device goes from
// USBPDO-1 to USBPDO-2.
bool Bus::PhysicalObjectName(uint32_t devInst, std::string* name) {
  Lock lock(mutex_);
  for (const auto& device : devices_) {
    if (!device->attached || device->devInst != devInst) continue;
    *name = "\\Device\\USBPDO-" + std::to_string(device->physicalObject);
    return true;
  }
  return false;
}

// Takes no lock itself, as PresentDevice locks in each round. The string is overwritten on the
// way, so it is meaningful only when the result is true.
bool Bus::InstanceId(uint32_t devInst, std::string* instanceId) {
  std::string path;
  for (uint32_t index = 0;; ++index) {
    uint32_t found = 0;
    if (!PresentDevice(index, &found, instanceId, &path)) return false;
    if (found == devInst) return true;
  }
}

// ---------------------------------------------------------------------------
// The devices' view (bus lock held)

void Device::QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) {
  Bus::Instance().QueueIn(*this, endpoint, bytes);
}
// What the device has not sent yet; bytes the host already keeps stay.
void Device::ClearIn(uint8_t endpoint) {
  InEndpoint& in = In(endpoint);
  in.pieces.clear();
  in.wire.DropUnsent();
}
uint64_t Device::NowMs() { return Bus::Instance().NowMs(); }
int64_t Device::WallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
void Device::StartTimer(uint32_t delayMs, uint32_t cookie) {
  Bus::Instance().StartTimer(*this, delayMs, cookie, false);
}
// The device is absent until the timer fires and Pump calls Reattach, which does not use the
// cookie.
void Device::Reenumerate(uint32_t delayMs) {
  Bus& bus = Bus::Instance();
  bus.LeaveBus(*this);
  bus.StartTimer(*this, delayMs, 0, true);
}

// The faults for one answer apply here, cut first and surplus after: 64 bytes with a cut to 10 and
// a surplus of 4 become 10 bytes followed by E0 E1 E2 E3. Both are used up even when the device is
// silent.
void Bus::QueueIn(Device& device, uint8_t endpoint, std::span<const uint8_t> bytes) {
  if (!device.attached) return;
  PipeFaults& faults = device.faults[endpoint];
  std::vector<uint8_t> piece(bytes.begin(), bytes.end());
  bool cut = false;
  // -1 means no fault, so 0 is a real value and gives an empty answer. A piece shorter than the
  // cut keeps its length.
  if (faults.shortAnswer >= 0) {
    piece.resize(std::min<std::size_t>(piece.size(), static_cast<std::size_t>(faults.shortAnswer)));
    faults.shortAnswer = -1;
    cut = true;
  }
  for (uint32_t i = 0; i < faults.surplus; ++i) piece.push_back(static_cast<uint8_t>(0xE0 + i));
  faults.surplus = 0;
  Trace("device %d queues %zu bytes on %02X", device.index, piece.size(), endpoint);
  if (device.silent) return;
  device.In(endpoint).pieces.push_back(Piece{std::move(piece), NowMs() + device.latencyMs, cut});
  changed_.notify_all();
}

void Bus::StartTimer(Device& device, uint32_t delayMs, uint32_t cookie, bool reattach) {
  timers_.push_back(Timer{NowMs() + delayMs, &device, cookie, reattach});
  // Wakes the bus thread, whose current wait was worked out without this timer.
  changed_.notify_all();
}

// ---------------------------------------------------------------------------
// The bus thread

void Bus::Run() {
  // The lock is held except during the wait, so model callbacks run from Pump must not take it
  // again.
  Lock lock(mutex_);
  for (;;) {
    const uint64_t next = Pump();
    const uint64_t now = NowMs();
    // Something due in 7 ms waits 7, something due in 1000 waits 50, and something already due
    // waits 1.
    const uint64_t wait = next > now ? std::min<uint64_t>(next - now, 50) : 1;
    changed_.Wait(lock, static_cast<DWORD>(wait));
    if (!running_) {
      running_ = true;
      changed_.notify_all();
    }
  }
}

bool Bus::HasPendingRead(const Device& device, uint8_t pipe, const Transfer* except) const {
  return std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& transfer) {
    return transfer.get() != except && !transfer->done && transfer->in && transfer->pipe == pipe && transfer->owner->device == &device;
  });
}

// Does one kind of step at a time and starts over after any progress, since a step can change the
// lists being walked. Writes come first, then reads, then timers, and it returns only when nothing
// more is due.
uint64_t Bus::Pump() {
  for (;;) {
    const uint64_t now = NowMs();
    bool progress = false;
    // Writes the device takes: in the order they were started.
    for (auto& transfer : transfers_) {
      if (transfer->done || transfer->in || transfer->neverEnds) continue;
      // Must leave the write done or marked neverEnds, or the loop would pick the same one again.
      TakeWrite(*transfer, *transfer->owner->device);
      progress = true;
      break;
    }
    if (progress) continue;
    // The call stands left of || so that every device is served; the other way round, the first
    // progress would skip the rest.
    for (auto& device : devices_) progress = DeliverReads(*device) || progress;
    if (progress) continue;
    // Timers, earliest first, after the transfers due at the same moment.
    auto due = std::min_element(timers_.begin(), timers_.end(),
                                [](const Timer& a, const Timer& b) { return a.at < b.at; });
    if (due != timers_.end() && due->at <= now) {
      // Copied and erased before the callback, because OnTimer can start a timer, and growing the
      // vector would invalidate the iterator.
      const Timer timer = *due;
      timers_.erase(due);
      if (timer.reattach) {
        Reattach(*timer.device);
      } else if (timer.device->attached && timer.device->model) {
        timer.device->model->OnTimer(timer.cookie, *timer.device);
      }
      continue;
    }

    uint64_t next = now + 1000;
    for (const Timer& timer : timers_) next = std::min(next, timer.at);
    // A piece still on its way to a read that waits for it.
    for (auto& device : devices_) {
      for (auto& [pipe, endpoint] : device->inEndpoints) {
        // Only the front piece counts, and only while a read waits: without one, its arrival would
        // complete nothing.
        if (!endpoint.pieces.empty() && endpoint.pieces.front().availableAt > now &&
            HasPendingRead(*device, pipe)) {
          next = std::min(next, endpoint.pieces.front().availableAt);
        }
      }
    }
    // Ended overlapped transfers are freed here, once no step is using them. Synchronous ones,
    // with a null overlapped, stay in the list.
    std::erase_if(transfers_, [](const auto& transfer) { return transfer->done && transfer->overlapped != nullptr; });
    return next;
  }
}

}  // namespace korvane::doubles
