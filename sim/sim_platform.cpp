// SPDX-License-Identifier: MIT
#include "sim_platform.h"

#include "usb_bulk_pipe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <system_error>

namespace korvane::sim {

namespace {
// Simulates a USB bus and the host calls made on it, on a virtual or a real clock. StartTransfer
// creates a transfer, and ProcessDue runs what the clock has reached: reads take pieces from the
// device model, writes are delivered to it, timers fire. Transfers end through Complete, which
// signals their event and wakes waiting threads. One mutex guards the bus state and is held while
// a model is called, so the model acts on the bus through its DeviceIo. In virtual mode time moves
// only when a wait jumps to the next event.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
}  // namespace

// The product ID is padded to four hex digits, so 0x5E becomes PID_005E. The buffer holds 63
// characters and the fixed part takes 22, so a serial is cut after 41.
std::string InstanceIdFor(uint16_t productId, const std::string& serial) {
  char text[64];
  std::snprintf(text, sizeof text, "USB\\VID_16D0&PID_%04X\\%s", productId, serial.c_str());
  return text;
}

// One device on the bus. The entry outlives an unplug, so its id stays usable for Replug. Each
// unplug raises generation, and handles keep the value they were opened with, which is how a
// handle from before an unplug stays dead after the device returns.
struct SimPlatform::Device {
  DeviceId id;
  DeviceConfig config;
  std::string basePath;
  std::shared_ptr<DeviceModel> model;
  DeviceFailures failures;
  bool attached = true;
  uint32_t generation = 0;
  uint32_t reenumerations = 0;
  // What the device has queued but not yet put on the wire, per endpoint, each piece with the time
  // from which it may leave.
  std::map<uint8_t, std::deque<Piece>> inQueues;
  // The IN pipes as the host sees them: packets on the wire, queued reads,
  // WinUSB's kept bytes. Made at the first read, for the link's speed.
  std::map<uint8_t, UsbBulkInPipe> inPipes;
  std::set<uint8_t> haltedEndpoints;

  // The packet size is fixed when the pipe is made, so a later speed change takes effect only on a
  // pipe that is made again.
  UsbBulkInPipe& InPipe(uint8_t endpoint) {
    auto at = inPipes.find(endpoint);
    if (at == inPipes.end()) {
      at = inPipes.emplace(endpoint, UsbBulkInPipe(BulkPacketSizeForSpeed(config.speed), UsbBulkInPipe::Policy::WinUsb))
               .first;
    }
    return at->second;
  }
};

// One started read or write. An overlapped one stays in transfers_ after it is done, so that
// GetOverlappedResult can still find its result. It is dropped when its Overlapped is used again
// or its event is closed; a synchronous one goes when its call returns.
struct SimPlatform::Transfer {
  uint64_t serial;
  DeviceId device;
  UsbHandle usb;
  FileHandle file;
  uint8_t endpoint;
  bool in;
  uint8_t* readBuffer;
  std::vector<uint8_t> writeBytes;
  uint32_t length;
  Overlapped* overlapped;
  EventHandle event;
  std::thread::id thread;
  std::optional<Fault> fault;
  bool done = false;
  bool success = false;
  IoError error = IoError::None;
  uint32_t transferred = 0;
  // Set for transfers that end at a known time: writes, and reads with a FailsOnCompletion or
  // Unplug fault. Other reads end when their pipe says so.
  bool scheduled = false;
  uint64_t completeAt = 0;
  // The largest value means no record. Users compare it with records_.size() before they index.
  std::size_t recordIndex = std::numeric_limits<std::size_t>::max();
  // An IN transfer is posted to its pipe model once every read started
  // before it on that pipe is, unless its fault holds it back.
  bool posted = false;
  UsbBulkInPipe::ReadId readId = 0;
  uint64_t releaseAt = 0;       // a delayed read takes packets from then on
  bool landing = false;         // an abort lets a LandsAtAbort read take its answer
  bool pieceAltered = false;    // its Short or Longer fault has reshaped a piece
};

// The model's view of its device, valid while the bus lock is held.
class SimPlatform::Io final : public DeviceIo {
 public:
  Io(SimPlatform& bus, Device& device) : bus_(bus), device_(device) {}
  void QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) override REQUIRES(bus_.mutex_) {
    if (!device_.attached) return;
    // The pipes are served by the bus once the model's call has returned.
    device_.inQueues[endpoint].push_back(Piece{std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                               bus_.Clock() + bus_.answerLatencyMs_ +
                                                   bus_.LinkDelayMs(device_, bytes.size())});
  }
  // What the device has not sent yet; bytes the host already keeps stay.
  void ClearIn(uint8_t endpoint) override {
    // Pieces still in the queue have not reached the pipe, so both places must be emptied.
    device_.inQueues[endpoint].clear();
    if (auto pipe = device_.inPipes.find(endpoint); pipe != device_.inPipes.end()) pipe->second.DropUnsent();
  }
  uint64_t NowMs() override REQUIRES(bus_.mutex_) { return bus_.Clock(); }
  int64_t WallSeconds() override REQUIRES(bus_.mutex_) { return bus_.wallBase_ + static_cast<int64_t>(bus_.Clock() / 1000); }
  void StartTimer(uint32_t delayMs, uint32_t cookie) override REQUIRES(bus_.mutex_) {
    // A device acts on its timer only once the bytes it queued before have
    // left it: an answer still on the link is not overtaken by the device's
    // next step (a restart, say).
    uint64_t at = bus_.Clock() + delayMs;
    // For example, a 10 ms timer set at 100 fires at 130 if a queued piece becomes available at
    // 130.
    for (const auto& [endpoint, queue] : device_.inQueues) {
      for (const Piece& piece : queue) at = std::max(at, piece.availableAt);
    }
    bus_.timers_.push_back(Timer{at, device_.id, cookie, false});
  }
  void Reenumerate(uint32_t delayMs) override REQUIRES(bus_.mutex_) {
    // The unplug must come first: it erases the device's timers and would take the reattach timer
    // with it.
    bus_.UnplugLocked(device_);
    bus_.timers_.push_back(Timer{bus_.Clock() + delayMs, device_.id, 0, true});
  }

 private:
  SimPlatform& bus_;
  Device& device_;
};

SimPlatform::SimPlatform(ClockMode mode) : mode_(mode), realStart_(std::chrono::steady_clock::now()) {}

// The started threads lock mutex_ and touch endedThreads_ as their last step, so they must be
// finished before the members go.
SimPlatform::~SimPlatform() { JoinThreads(); }

// The real clock counts whole milliseconds and a wait begins part-way
// through one: one more keeps a wait on the real clock from ending early.
uint64_t SimPlatform::DeadlineAfter(uint32_t milliseconds) const {
  // A real wait of 10 begun at 100 ends at 111. A wait of 0 stays a plain poll, and the virtual
  // clock has no part milliseconds to make up for.
  const bool partOfAMillisecond = mode_ == ClockMode::Real && milliseconds != 0;
  return Clock() + milliseconds + (partOfAMillisecond ? 1 : 0);
}

uint64_t SimPlatform::Clock() const {
  if (mode_ == ClockMode::Virtual) return virtualNow_;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - realStart_)
                                   .count());
}

// ---------------------------------------------------------------------------
// Bus control

DeviceId SimPlatform::Attach(const DeviceConfig& config, std::shared_ptr<DeviceModel> model) {
  Lock lock(mutex_);
  auto device = std::make_unique<Device>();
  device->id = nextDeviceId_++;
  device->config = config;
  device->basePath = config.interfacePath;
  device->model = std::move(model);
  const DeviceId id = device->id;
  devices_[id] = std::move(device);
  // Listing and opening go through the devices in the order they were attached.
  memberOrder_.push_back(id);
  return id;
}

void SimPlatform::Unplug(DeviceId id) {
  Lock lock(mutex_);
  UnplugLocked(*devices_.at(id));
}

// Takes the device off the bus and ends everything that depends on it. The order matters: posted
// reads are finished while their pipes still exist, then the pipes go, and then the remaining
// transfers fail. A second call does nothing, so generation rises once per unplug.
void SimPlatform::UnplugLocked(Device& device) {
  if (!device.attached) return;
  device.attached = false;
  ++device.generation;
  device.inQueues.clear();
  device.haltedEndpoints.clear();  // a device that comes back starts with clear endpoints
  // Reads on the pipes end with the removal result and keep what arrived.
  for (auto& [endpoint, pipe] : device.inPipes) pipe.Remove();
  // FinishRead fetches the received bytes from the pipe by read id, so this has to run before
  // inPipes is cleared.
  for (auto& transfer : transfers_) {
    if (!transfer->done && transfer->posted && transfer->device == device.id) FinishRead(*transfer, device);
  }
  device.inPipes.clear();
  // Left over here are writes and the reads that were never posted to a pipe.
  FailDeviceTransfers(device, IoError::DeviceGone);
  // A device off the bus must not get OnTimer calls. A pending reattach is dropped as well.
  std::erase_if(timers_, [&](const Timer& timer) { return timer.device == device.id; });
  changed_.notify_all();
}

void SimPlatform::Replug(DeviceId id, const std::string& newPath) {
  Lock lock(mutex_);
  Device& device = *devices_.at(id);
  // An empty path keeps the current one. basePath is not changed, so a later re-enumeration still
  // builds its path from the one given at Attach.
  if (!newPath.empty()) device.config.interfacePath = newPath;
  device.attached = true;
  Io io(*this, device);
  if (device.model) device.model->OnReattached(io);
}

void SimPlatform::SetFailures(DeviceId id, const DeviceFailures& failures) {
  Lock lock(mutex_);
  devices_.at(id)->failures = failures;
}

void SimPlatform::SetSpeed(DeviceId id, uint8_t speed) {
  Lock lock(mutex_);
  Device& device = *devices_.at(id);
  device.config.speed = speed;
  // Idle pipes are made again for the new packet size.
  std::erase_if(device.inPipes, [](const auto& entry) {
    // A pipe with reads or bytes in it keeps its old packet size, since dropping it would lose
    // them.
    return entry.second.QueuedReads() == 0 && entry.second.KeptBytes() == 0 && entry.second.UnsentBytes() == 0;
  });
}

std::string SimPlatform::InterfacePath(DeviceId id) {
  Lock lock(mutex_);
  return devices_.at(id)->config.interfacePath;
}

bool SimPlatform::Attached(DeviceId id) {
  Lock lock(mutex_);
  return devices_.at(id)->attached;
}

void SimPlatform::InjectFault(uint8_t endpoint, uint32_t occurrence, const Fault& fault) {
  Lock lock(mutex_);
  // The occurrence counts from now, with 0 for the next transfer. If 5 transfers have been started
  // on the endpoint, occurrence 2 marks index 7, the third one from here.
  faults_.push_back(PendingFault{endpoint, transfersStarted_[endpoint] + occurrence, fault});
}

void SimPlatform::ClearFaults() {
  Lock lock(mutex_);
  faults_.clear();
}

void SimPlatform::SetAnswerLatencyMs(uint32_t milliseconds) {
  Lock lock(mutex_);
  answerLatencyMs_ = milliseconds;
}

void SimPlatform::SetLinkTiming(bool on) {
  Lock lock(mutex_);
  linkTiming_ = on;
}

// Returns whole milliseconds and carries the rest over in linkMicroseconds_, so short transfers
// still add up. At high speed 512 bytes cost 125 + 12 = 137 us: seven of them return 0, and the
// eighth reaches 1096, returns 1 and leaves 96. The carry is shared by the devices on the bus.
uint32_t SimPlatform::LinkDelayMs(const Device& device, std::size_t bytes) {
  if (!linkTiming_) return 0;
  const bool high = device.config.speed == kHighSpeed;
  // Per transfer: a microframe (125 us) or a frame (1 ms); per byte 25 ns or 1 us.
  linkMicroseconds_ += high ? 125 + bytes / 40 : 1000 + bytes;
  const auto whole = static_cast<uint32_t>(linkMicroseconds_ / 1000);
  linkMicroseconds_ %= 1000;
  return whole;
}

std::vector<TransferRecord> SimPlatform::Records() {
  Lock lock(mutex_);
  return records_;
}

void SimPlatform::ClearRecords() {
  Lock lock(mutex_);
  records_.clear();
  // Transfers still running lose their record. With the old index they would later write into a
  // record that belongs to another transfer.
  for (auto& transfer : transfers_) transfer->recordIndex = std::numeric_limits<std::size_t>::max();
}

void SimPlatform::SetRecording(bool on) {
  Lock lock(mutex_);
  recording_ = on;
}

// Lists completed writes only, with the bytes the device got: a write cut by a Short fault appears
// cut.
std::vector<std::vector<uint8_t>> SimPlatform::Writes(uint8_t endpoint) {
  Lock lock(mutex_);
  std::vector<std::vector<uint8_t>> writes;
  for (const TransferRecord& record : records_) {
    if (record.kind == RecordKind::Write && record.endpoint == endpoint &&
        record.outcome == TransferOutcome::Completed) {
      writes.push_back(record.bytes);
    }
  }
  return writes;
}

int SimPlatform::OpenFiles() {
  Lock lock(mutex_);
  return static_cast<int>(files_.size());
}

int SimPlatform::OpenUsbHandles() {
  Lock lock(mutex_);
  return static_cast<int>(usbHandles_.size());
}

int SimPlatform::OpenEvents() {
  Lock lock(mutex_);
  return static_cast<int>(events_.size());
}

int SimPlatform::PendingTransfers() {
  Lock lock(mutex_);
  return static_cast<int>(std::count_if(transfers_.begin(), transfers_.end(),
                                        [](const auto& transfer) { return !transfer->done; }));
}

int SimPlatform::OpenThreads() {
  Lock lock(mutex_);
  return openThreads_;
}

// Counts threads not joined yet, including those that have left their routine. OpenThreads instead
// follows the handles not yet closed.
int SimPlatform::KeptThreads() {
  Lock lock(mutex_);
  return static_cast<int>(threads_.size());
}

int SimPlatform::Hangs() {
  Lock lock(mutex_);
  return hangs_;
}

uint64_t SimPlatform::NowMs() {
  Lock lock(mutex_);
  return Clock();
}

void SimPlatform::AdvanceMs(uint64_t milliseconds) {
  Lock lock(mutex_);
  // Events on the way run at their own times, not in one lump at the end.
  WaitUntil(lock, Clock() + milliseconds);
}

void SimPlatform::SetWallClockBase(int64_t secondsSinceEpoch) {
  Lock lock(mutex_);
  wallBase_ = secondsSinceEpoch;
}

std::vector<std::string> SimPlatform::DebugTexts() {
  Lock lock(mutex_);
  return debugTexts_;
}

std::vector<std::u16string> SimPlatform::DebugWideTexts() {
  Lock lock(mutex_);
  return debugWideTexts_;
}

void SimPlatform::SetDebugEcho(bool on) {
  Lock lock(mutex_);
  debugEcho_ = on;
}

void SimPlatform::SetDebugRecording(bool on) {
  Lock lock(mutex_);
  debugRecording_ = on;
}

void SimPlatform::SetExecutablePath(const std::string& path) {
  Lock lock(mutex_);
  executablePath_ = path;
}

void SimPlatform::SetOutOfMemory(bool on) {
  Lock lock(mutex_);
  outOfMemory_ = on;
}

void SimPlatform::SetPathSeparator(char separator) {
  Lock lock(mutex_);
  pathSeparator_ = separator;
}

void SimPlatform::JoinThreads() {
  std::map<ThreadHandle, std::thread> threads;
  {
    Lock lock(mutex_);
    // Joining happens on the local copy, without the lock. A thread's last step takes mutex_, so
    // joining with it held would deadlock.
    threads.swap(threads_);
  }
  for (auto& [handle, thread] : threads) {
    if (thread.joinable()) thread.join();
  }
}

// ---------------------------------------------------------------------------
// The clock and the events it drives

bool SimPlatform::NextEventTime(uint64_t* at) {
  // Finds the earliest time at which ProcessDue would have something to do, so that waits can jump
  // or sleep exactly that far. False means nothing is scheduled.
  uint64_t next = kNever;
  for (const auto& transfer : transfers_) {
    if (!transfer->done && transfer->scheduled) next = std::min(next, transfer->completeAt);
  }
  for (const Timer& timer : timers_) next = std::min(next, timer.at);
  for (const auto& transfer : transfers_) {
    // Only a release still ahead counts. One that has passed would keep the next event at or
    // before now, and a waiting loop would spin without moving the clock.
    if (!transfer->done && transfer->in && !transfer->posted && transfer->releaseAt > Clock()) {
      next = std::min(next, transfer->releaseAt);
    }
  }
  // A piece that a waiting read will take once it is available.
  for (const auto& [id, device] : devices_) {
    for (const auto& [endpoint, pipe] : device->inPipes) {
      auto queue = device->inQueues.find(endpoint);
      // A piece that no read is waiting for is not an event; it just stays in the queue.
      if (pipe.Starved() && queue != device->inQueues.end() && !queue->second.empty()) {
        next = std::min(next, queue->second.front().availableAt);
      }
    }
  }
  *at = next;
  return next != kNever;
}

// Runs everything that is due, one event per round, earliest first. Each round searches again from
// the start, because a model call or an unplug can end transfers and add or erase timers, which
// would make earlier findings stale.
void SimPlatform::ProcessDue(Lock& /*lock*/) {
  for (;;) {
    for (auto& [id, device] : devices_) ServiceDevice(*device);
    const uint64_t now = Clock();
    Transfer* dueTransfer = nullptr;
    for (auto& transfer : transfers_) {
      if (!transfer->done && transfer->scheduled && transfer->completeAt <= now &&
          (dueTransfer == nullptr || transfer->completeAt < dueTransfer->completeAt)) {
        dueTransfer = transfer.get();
      }
    }
    auto dueTimer = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->at <= now && (dueTimer == timers_.end() || it->at < dueTimer->at)) dueTimer = it;
    }
    if (dueTransfer == nullptr && dueTimer == timers_.end()) return;
    // With equal times the transfer goes first: a write and a timer both due at 50 reach the model
    // in that order.
    if (dueTimer != timers_.end() && (dueTransfer == nullptr || dueTimer->at < dueTransfer->completeAt)) {
      // Copied and erased before the model is called, since the model may start a new timer and so
      // change timers_ under the iterator.
      const Timer timer = *dueTimer;
      timers_.erase(dueTimer);
      Device& device = *devices_.at(timer.device);
      Io io(*this, device);
      if (timer.reattach) {
        device.attached = true;
        // Each return gets a new path, ending in &re1, then &re2, so a host has to look the device
        // up again.
        device.config.interfacePath = device.basePath + "&re" + std::to_string(++device.reenumerations);
        if (device.model) device.model->OnReattached(io);
      } else if (device.model) {
        device.model->OnTimer(timer.cookie, io);
      }
      continue;
    }
    Device& device = *devices_.at(dueTransfer->device);
    if (dueTransfer->fault && dueTransfer->fault->kind == FaultKind::FailsOnCompletion) {
      Complete(*dueTransfer, false, IoError::Other);
    } else if (dueTransfer->fault && dueTransfer->fault->kind == FaultKind::Unplug) {
      // The transfer is not completed here. UnplugLocked fails it along with the device's others,
      // which also keeps it from being found due again.
      UnplugLocked(device);
    } else {
      // Only writes come this far, because a read is scheduled only for the two faults handled
      // above.
      DeliverWrite(*dueTransfer, device);
    }
  }
}

// Runs the events up to the given time in steps: process what is due, then move to the next event
// or the target, whichever is earlier.
void SimPlatform::WaitUntil(Lock& lock, uint64_t at) {
  for (;;) {
    ProcessDue(lock);
    const uint64_t now = Clock();
    if (now >= at) return;
    uint64_t next = kNever;
    NextEventTime(&next);
    const uint64_t target = std::min(next, at);
    if (mode_ == ClockMode::Virtual) {
      // The maximum keeps the clock from going back if the next event already lies in the past.
      virtualNow_ = std::max(virtualNow_, target);
    } else {
      // changed_ may wake this early, for instance when another thread completes a transfer. The
      // loop then works out the next event anew.
      changed_.wait_until(lock, realStart_ + std::chrono::milliseconds(target));
    }
  }
}

// A read that its fault holds back takes no packets, and neither does any
// read started after it on the same pipe (a pipe delivers in order).
bool SimPlatform::Held(const Transfer& transfer) const {
  // An abort that lets the answer land lifts the hold, so the read can be posted after all.
  if (transfer.landing) return false;
  if (!transfer.fault) return false;
  switch (transfer.fault->kind) {
    case FaultKind::NeverCompletes:
    case FaultKind::LandsAtAbort:
    case FaultKind::AbortFails:
    case FaultKind::FailsOnCompletion:
    case FaultKind::Unplug:
      return true;
    case FaultKind::Delay:
      // Releases the read once the clock reaches releaseAt, a time that NextEventTime reports so
      // that waits stop there.
      return Clock() < transfer.releaseAt;
    default:
      return false;
  }
}

void SimPlatform::ServiceDevice(Device& device) {
  if (!device.attached) return;
  // Collected first so that an endpoint is served once, however many reads it has waiting.
  std::set<uint8_t> endpoints;
  for (const auto& transfer : transfers_) {
    if (!transfer->done && transfer->in && transfer->device == device.id) endpoints.insert(transfer->endpoint);
  }
  for (uint8_t endpoint : endpoints) ServiceEndpoint(device, endpoint);
}

// Posts the reads that may take packets, puts the device's available pieces
// on the wire while a read waits for them (asking a streaming model for its
// next piece, as a device does while the host keeps asking), and completes
// the reads that the pipe has ended.
void SimPlatform::ServiceEndpoint(Device& device, uint8_t endpoint) {
  UsbBulkInPipe& pipe = device.InPipe(endpoint);
  // Repeats until a round changes nothing: a piece can end a read, which makes the next read the
  // head and may call for another piece. The attached test ends the work when the device has left
  // the bus.
  for (bool changed = true; changed && device.attached;) {
    changed = false;
    Transfer* head = nullptr;
    for (auto& transfer : transfers_) {
      if (transfer->done || !transfer->in || transfer->device != device.id || transfer->endpoint != endpoint) continue;
      if (!transfer->posted) {
        // Stops instead of skipping, because posting a later read first would hand it the data
        // meant for the held one.
        if (Held(*transfer)) break;
        transfer->readId = pipe.StartRead(transfer->length);
        transfer->posted = true;
        changed = true;
      }
      // The oldest read still running is the one the next piece goes to, so its fault is the one
      // applied below.
      if (head == nullptr && pipe.Find(transfer->readId)->end == UsbBulkInPipe::End::Running) head = transfer.get();
    }
    auto& queue = device.inQueues[endpoint];
    while (pipe.Starved()) {
      if (queue.empty()) {
        if (!device.model) break;
        Io io(*this, device);
        device.model->OnInRequested(endpoint, io);
        if (queue.empty()) break;
      }
      // A piece still on its way normally has to wait. A landing read takes it early, because the
      // abort that follows would otherwise find no data.
      if (queue.front().availableAt > Clock() && !(head != nullptr && head->landing)) break;
      std::vector<uint8_t> piece = std::move(queue.front().bytes);
      queue.pop_front();
      // The head read's fault reshapes the answer the device sends it.
      if (head != nullptr && head->fault && !head->pieceAltered) {
        // Done once per read: with length 4, only the first piece grows by four bytes even if the
        // read takes several pieces.
        if (head->fault->kind == FaultKind::Longer) {
          piece.insert(piece.end(), head->fault->length, 0xEE);
          head->pieceAltered = true;
        } else if (head->fault->kind == FaultKind::Short) {
          piece.resize(std::min<std::size_t>(piece.size(), head->fault->length));
          head->pieceAltered = true;
        }
      }
      // A cut answer ends where it was cut, also on a packet boundary.
      const bool cut = head != nullptr && head->pieceAltered && head->fault->kind == FaultKind::Short;
      pipe.Send(piece, cut);
      changed = true;
      break;  // the head read may have ended: look again
    }
    for (auto& transfer : transfers_) {
      if (transfer->done || !transfer->posted || transfer->device != device.id || transfer->endpoint != endpoint) {
        continue;
      }
      if (pipe.Find(transfer->readId)->end != UsbBulkInPipe::End::Running) {
        FinishRead(*transfer, device);
        changed = true;
      }
    }
  }
}

// The one place where a transfer becomes done. Set transferred before calling it, because the
// record's bytes are copied by that count. For a read they come from the caller's buffer, so that
// has to be filled by then too.
void SimPlatform::Complete(Transfer& transfer, bool success, IoError error) {
  transfer.done = true;
  transfer.success = success;
  transfer.error = success ? IoError::None : error;
  if (transfer.recordIndex < records_.size()) {
    TransferRecord& record = records_[transfer.recordIndex];
    record.endMs = Clock();
    record.outcome = success ? TransferOutcome::Completed : TransferOutcome::Failed;
    // A read keeps what arrived before it failed or was aborted.
    if (transfer.in) {
      record.bytes.assign(transfer.readBuffer, transfer.readBuffer + transfer.transferred);
    } else if (success) {
      record.bytes.assign(transfer.writeBytes.begin(), transfer.writeBytes.begin() + transfer.transferred);
    }
  }
  // Looked up by handle, so an event that was closed in the meantime is simply passed over.
  auto event = events_.find(transfer.event);
  if (event != events_.end()) event->second.signalled = true;
  changed_.notify_all();
}

// Completes a read that its pipe has ended: its bytes into the caller's
// buffer (also when it failed: the count says what arrived), with the
// read's fault applied, and the pipe's end mapped onto the seam's errors.
void SimPlatform::FinishRead(Transfer& transfer, Device& device) {
  UsbBulkInPipe::Read read = device.InPipe(transfer.endpoint).Take(transfer.readId);
  // The count never exceeds the caller's buffer, whatever the pipe collected.
  auto count = static_cast<uint32_t>(std::min<std::size_t>(read.bytes.size(), transfer.length));
  if (transfer.fault && transfer.fault->kind == FaultKind::Short) count = std::min(count, transfer.fault->length);
  if (count != 0) std::memcpy(transfer.readBuffer, read.bytes.data(), count);
  // The offset is tested against the bytes received, so a rewrite beyond a short answer changes
  // nothing.
  if (transfer.fault && transfer.fault->kind == FaultKind::Rewrite && transfer.fault->offset < count) {
    transfer.readBuffer[transfer.fault->offset] = transfer.fault->value;
  }
  transfer.transferred = count;
  // A landing read that got bytes counts as completed even if the abort ended it before the buffer
  // was full. Without bytes it keeps the pipe's own ending.
  if (transfer.landing && count != 0) read.end = UsbBulkInPipe::End::Full;
  switch (read.end) {
    case UsbBulkInPipe::End::Full:
    case UsbBulkInPipe::End::ShortPacket:
    case UsbBulkInPipe::End::Running:
      Complete(transfer, true, IoError::None);
      return;
    case UsbBulkInPipe::End::Stalled:
      Complete(transfer, false, IoError::Stalled);
      return;
    case UsbBulkInPipe::End::Removed:
      Complete(transfer, false, IoError::DeviceGone);
      return;
    case UsbBulkInPipe::End::Cancelled:
      Complete(transfer, false, IoError::Other);
      // Complete has just noted Failed, so the outcome is corrected afterwards.
      if (transfer.recordIndex < records_.size()) records_[transfer.recordIndex].outcome = TransferOutcome::Aborted;
      return;
    case UsbBulkInPipe::End::Overflow:
      Complete(transfer, false, IoError::Other);
      return;
  }
}

void SimPlatform::DeliverWrite(Transfer& transfer, Device& device) {
  uint32_t count = transfer.length;
  if (transfer.fault && transfer.fault->kind == FaultKind::Short) count = std::min(count, transfer.fault->length);
  transfer.transferred = count;
  // Completed before the model sees the bytes. The model may re-enumerate in OnOut, which fails
  // the device's unfinished transfers, and this write must already count as a success.
  Complete(transfer, true, IoError::None);
  if (device.model && device.attached) {
    Io io(*this, device);
    device.model->OnOut(transfer.endpoint, std::span<const uint8_t>(transfer.writeBytes.data(), count), io);
  }
}

void SimPlatform::FailDeviceTransfers(Device& device, IoError error) {
  for (auto& transfer : transfers_) {
    if (!transfer->done && transfer->device == device.id) Complete(*transfer, false, error);
  }
}

// ---------------------------------------------------------------------------
// Devices and handles

SimPlatform::Device* SimPlatform::DeviceOfUsb(UsbHandle usb) {
  // Finds the device even if it is unplugged or the handle is stale. AbortPipe uses this, so it
  // can still end transfers through an old handle.
  auto it = usbHandles_.find(usb);
  if (it == usbHandles_.end()) return nullptr;
  return devices_.at(it->second.device).get();
}

// Both tests are needed. After a replug the device is attached again, but a handle opened at
// generation 0 no longer matches generation 1 and stays dead.
SimPlatform::Device* SimPlatform::LiveDeviceOfUsb(UsbHandle usb) {
  auto it = usbHandles_.find(usb);
  if (it == usbHandles_.end()) return nullptr;
  Device* device = devices_.at(it->second.device).get();
  if (!device->attached || device->generation != it->second.generation) return nullptr;
  return device;
}

std::vector<PresentDevice> SimPlatform::PresentDevices() {
  Lock lock(mutex_);
  if (outOfMemory_) throw std::bad_alloc();
  // A device whose return is due by now must already show up in the list.
  ProcessDue(lock);
  std::vector<PresentDevice> present;
  for (DeviceId id : memberOrder_) {
    const Device& device = *devices_.at(id);
    if (device.attached) present.push_back(PresentDevice{device.config.instanceId, device.config.interfacePath});
  }
  return present;
}

FileHandle SimPlatform::OpenDeviceFile(const char* path) {
  Lock lock(mutex_);
  ProcessDue(lock);
  for (DeviceId id : memberOrder_) {
    const Device& device = *devices_.at(id);
    if (device.attached && device.config.interfacePath == path) {
      // The simulated failure ends the search, so the caller gets the same invalid handle as for
      // an unknown path.
      if (device.failures.open) break;
      const auto handle = NewHandle<FileHandle>();
      files_[handle] = OpenFile{id, device.generation};
      return handle;
    }
  }
  return FileHandle::Invalid;
}

void SimPlatform::CloseFile(FileHandle file) {
  Lock lock(mutex_);
  files_.erase(file);
}

IoError SimPlatform::UsbInitialize(FileHandle file, UsbHandle* usb) {
  Lock lock(mutex_);
  auto it = files_.find(file);
  if (it == files_.end()) return IoError::Other;
  Device& device = *devices_.at(it->second.device);
  // A file opened before an unplug cannot be used to reach the device after it has come back.
  if (!device.attached || device.generation != it->second.generation || device.failures.usbInitialize) {
    return IoError::DeviceGone;
  }
  const auto handle = NewHandle<UsbHandle>();
  // The file is kept because cancelling goes by file handle, while transfers are started on the
  // USB handle.
  usbHandles_[handle] = OpenUsb{device.id, device.generation, file};
  *usb = handle;
  return IoError::None;
}

void SimPlatform::UsbFree(UsbHandle usb) {
  Lock lock(mutex_);
  usbHandles_.erase(usb);
}

IoError SimPlatform::QueryDeviceSpeed(UsbHandle usb, uint8_t* speed) {
  Lock lock(mutex_);
  ProcessDue(lock);
  Device* device = LiveDeviceOfUsb(usb);
  if (device == nullptr || device->failures.speedQuery) return IoError::DeviceGone;
  *speed = device->config.speed;
  return IoError::None;
}

IoError SimPlatform::QueryInterfaceSettings(UsbHandle usb, uint8_t alternateSetting, uint8_t descriptor[9]) {
  Lock lock(mutex_);
  ProcessDue(lock);
  Device* device = LiveDeviceOfUsb(usb);
  if (device == nullptr || device->failures.interfaceQuery || alternateSetting != 0) {
    return IoError::DeviceGone;
  }
  // Laid out like a standard USB interface descriptor: length 9, type 4, the endpoint count in
  // byte 4 and the vendor-specific class 0xFF.
  const uint8_t interface[9] = {9, 4, 0, 0, device->config.endpointCount, 0xFF, 0, 0, 0};
  std::memcpy(descriptor, interface, 9);
  return IoError::None;
}

// ---------------------------------------------------------------------------
// Pipe transfers

void SimPlatform::Record(TransferRecord record) {
  if (recording_) records_.push_back(std::move(record));
}

SimPlatform::Transfer* SimPlatform::TransferOf(Overlapped* overlapped) {
  // Searched from the newest, so if one Overlapped belongs to several transfers the latest start
  // wins.
  for (auto it = transfers_.rbegin(); it != transfers_.rend(); ++it) {
    if ((*it)->overlapped == overlapped) return it->get();
  }
  return nullptr;
}

// Starts a read or a write: picks the fault meant for it, refuses or registers the transfer, then
// schedules it or hands it to its pipe. With no Overlapped the call waits for the end; otherwise
// it normally returns Pending, and the result is fetched later.
TransferResult SimPlatform::StartTransfer(UsbHandle usb, uint8_t pipe, bool in, uint8_t* readBuffer,
                                          const uint8_t* writeBuffer, uint32_t length,
                                          Overlapped* overlapped) {
  Lock lock(mutex_);
  ProcessDue(lock);
  // Counted before anything can fail, so refused starts also use up an index, and injected faults
  // count them too.
  const uint64_t index = transfersStarted_[pipe]++;
  std::optional<Fault> fault;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->endpoint == pipe && it->transferIndex == index) {
      fault = it->fault;
      // Each injected fault hits one transfer and is then gone.
      faults_.erase(it);
      break;
    }
  }
  const RecordKind kind = in ? RecordKind::Read : RecordKind::Write;
  auto startFails = [&](IoError error) REQUIRES(mutex_) {
    Record(TransferRecord{kind, pipe, Clock(), Clock(), length, TransferOutcome::StartFailed, {}});
    return TransferResult{error, 0};
  };
  Device* device = LiveDeviceOfUsb(usb);
  if (device == nullptr) return startFails(IoError::DeviceGone);
  if (fault && fault->kind == FaultKind::StartFailsDeviceGone) return startFails(IoError::DeviceGone);
  if (fault && fault->kind == FaultKind::StartFailsBadBuffer) return startFails(IoError::BadBuffer);
  if (fault && fault->kind == FaultKind::StartFailsOther) return startFails(IoError::Other);
  if (fault && (fault->kind == FaultKind::Stall || fault->kind == FaultKind::StallThenUnplug)) {
    // The halt outlasts this transfer: later ones on the endpoint fail too, until ResetPipe or an
    // unplug clears it.
    device->haltedEndpoints.insert(pipe);
    if (in) {
      // Every read already queued on the halted endpoint fails with it.
      device->InPipe(pipe).Halt();
      for (auto& queued : transfers_) {
        if (!queued->done && queued->posted && queued->device == device->id && queued->endpoint == pipe) {
          FinishRead(*queued, *device);
        }
      }
    }
  }

  // A finished transfer of the same record is forgotten when it is reused.
  if (overlapped != nullptr) {
    std::erase_if(transfers_, [&](const auto& old) { return old->done && old->overlapped == overlapped; });
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->serial = nextTransferSerial_++;
  transfer->device = device->id;
  transfer->usb = usb;
  // The lookup cannot miss, because LiveDeviceOfUsb found this handle under the same lock.
  transfer->file = usbHandles_.at(usb).file;
  transfer->endpoint = pipe;
  transfer->in = in;
  transfer->readBuffer = readBuffer;
  // The bytes are copied at the start, so later changes to the caller's buffer do not reach the
  // device. A read keeps the caller's pointer instead, so that buffer must last until the read has
  // ended.
  if (!in) transfer->writeBytes.assign(writeBuffer, writeBuffer + length);
  transfer->length = length;
  transfer->overlapped = overlapped;
  transfer->event = overlapped != nullptr ? overlapped->event : EventHandle::Invalid;
  // CancelIo ends only the transfers that its own calling thread started.
  transfer->thread = std::this_thread::get_id();
  transfer->fault = fault;
  if (in && fault && fault->kind == FaultKind::Delay) transfer->releaseAt = Clock() + fault->delayMs;
  if (recording_) {
    transfer->recordIndex = records_.size();
    records_.push_back(TransferRecord{kind, pipe, Clock(), 0, length, TransferOutcome::Pending, {}});
  }
  // The reference stays good while other transfers are added, because the object sits behind its
  // own pointer.
  Transfer& started = *transfer;
  transfers_.push_back(std::move(transfer));

  // Delay only fills in when there is no fault, which is why the test for a delay below also
  // checks fault.
  const FaultKind faultKind = fault ? fault->kind : FaultKind::Delay;
  if (device->haltedEndpoints.count(pipe) != 0) {
    // A halted endpoint answers every transfer with a stall handshake.
    Complete(started, false, IoError::Stalled);
    if (faultKind == FaultKind::StallThenUnplug) UnplugLocked(*device);
  } else if (fault && (faultKind == FaultKind::FailsOnCompletion || faultKind == FaultKind::Unplug)) {
    started.scheduled = true;
    // A read with one of these faults is never posted, because Held keeps it back, and so it ends
    // at this time without data.
    started.completeAt = Clock() + fault->delayMs;
  } else if (!in && !(fault && (faultKind == FaultKind::NeverCompletes || faultKind == FaultKind::LandsAtAbort ||
                                 faultKind == FaultKind::AbortFails))) {
    started.scheduled = true;
    // With a 20 ms delay and 1 ms on the link, a write started at 100 is delivered at 121.
    started.completeAt = Clock() + ((fault && faultKind == FaultKind::Delay) ? fault->delayMs : 0) +
                         LinkDelayMs(*device, length);
  } else if (in) {
    // A piece that is already available can finish the read right here, before this call returns.
    ServiceEndpoint(*device, pipe);
  }

  if (overlapped == nullptr) {
    const bool finished = WaitForTransfer(lock, started);
    TransferResult result{IoError::Other, 0};
    if (finished) result = started.success ? TransferResult{IoError::None, started.transferred}
                                           : TransferResult{started.error, 0};
    // No Overlapped points to this transfer, so nobody could fetch its result later. It also holds
    // a pointer to a buffer that the caller may release after the return.
    std::erase_if(transfers_, [&](const auto& item) { return item.get() == &started; });
    return result;
  }
  // ProcessDue gives the transfer the chance to end now. If it needs more time, the answer is
  // Pending after all.
  if (fault && faultKind == FaultKind::CompletesAtOnce) {
    ProcessDue(lock);
    if (started.done && started.success) return TransferResult{IoError::None, started.transferred};
  }
  // Returned even if the transfer has ended in the meantime; its result waits in
  // GetOverlappedResult.
  return TransferResult{IoError::Pending, 0};
}

// Lets bus time run until the transfer is done. If no event lies ahead, it counts a hang and gives
// up, so a test gets a failure and a count instead of a call that never returns.
bool SimPlatform::WaitForTransfer(Lock& lock, Transfer& transfer) {
  for (;;) {
    ProcessDue(lock);
    if (transfer.done) return true;
    uint64_t next = kNever;
    if (!NextEventTime(&next)) {
      // Nothing on the bus can ever end this transfer.
      ++hangs_;
      return false;
    }
    if (mode_ == ClockMode::Virtual) {
      virtualNow_ = std::max(virtualNow_, next);
    } else {
      changed_.wait_until(lock, realStart_ + std::chrono::milliseconds(next));
    }
  }
}

TransferResult SimPlatform::WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* buffer,
                                      uint32_t length, Overlapped* overlapped) {
  return StartTransfer(usb, pipe, false, nullptr, buffer, length, overlapped);
}

TransferResult SimPlatform::ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                     Overlapped* overlapped) {
  return StartTransfer(usb, pipe, true, buffer, nullptr, length, overlapped);
}

IoError SimPlatform::AbortPipe(UsbHandle usb, uint8_t pipe) {
  Lock lock(mutex_);
  ProcessDue(lock);
  Record(TransferRecord{RecordKind::Abort, pipe, Clock(), Clock(), 0, TransferOutcome::Completed, {}});
  Device* device = DeviceOfUsb(usb);
  // Checked before anything is ended: one running transfer with AbortFails makes the whole abort
  // fail and leaves the others running.
  const bool refused = std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& transfer) {
    return !transfer->done && transfer->usb == usb && transfer->endpoint == pipe && transfer->fault &&
           transfer->fault->kind == FaultKind::AbortFails;
  });
  if (device == nullptr || refused) return IoError::Other;
  // An answer that lands just before the abort: the held read takes what the
  // device has for it, and that ends it as a completed read.
  bool landing = false;
  for (auto& transfer : transfers_) {
    if (transfer->done || transfer->usb != usb || transfer->endpoint != pipe || !device->attached) continue;
    if (!transfer->fault || transfer->fault->kind != FaultKind::LandsAtAbort) continue;
    if (transfer->in) {
      transfer->landing = true;
      landing = true;
    } else {
      DeliverWrite(*transfer, *device);
    }
  }
  // Has to run before AbortAll, which ends the reads still on the pipe.
  if (landing) ServiceEndpoint(*device, pipe);
  if (auto inPipe = device->inPipes.find(pipe); inPipe != device->inPipes.end()) {
    inPipe->second.AbortAll();
    for (auto& transfer : transfers_) {
      if (!transfer->done && transfer->posted && transfer->usb == usb && transfer->endpoint == pipe) {
        FinishRead(*transfer, *device);
      }
    }
  }
  // Posted reads are done by now. This ends writes and the reads that their fault, or a held read
  // in front, kept off the pipe.
  for (auto& transfer : transfers_) {
    if (transfer->done || transfer->usb != usb || transfer->endpoint != pipe) continue;
    Complete(*transfer, false, IoError::Other);
    // Complete records a failure, so the outcome is set to Aborted after it.
    if (transfer->recordIndex < records_.size()) records_[transfer->recordIndex].outcome = TransferOutcome::Aborted;
  }
  return device->attached ? IoError::None : IoError::DeviceGone;
}

// A read on its pipe ends there, keeping what it received; the reads behind
// a held one may then take packets.
void SimPlatform::EndAsCancelled(Transfer& transfer) {
  Device& device = *devices_.at(transfer.device);
  // If the read was not posted, or the pipe has nothing to cancel for it, there are no pipe bytes
  // to collect and the transfer is completed directly.
  if (transfer.posted && device.InPipe(transfer.endpoint).Cancel(transfer.readId)) {
    FinishRead(transfer, device);
  } else {
    Complete(transfer, false, IoError::Other);
    if (transfer.recordIndex < records_.size()) records_[transfer.recordIndex].outcome = TransferOutcome::Aborted;
  }
  ServiceDevice(device);
}

IoError SimPlatform::CancelIo(FileHandle file) {
  Lock lock(mutex_);
  Record(TransferRecord{RecordKind::CancelIo, 0, Clock(), Clock(), 0, TransferOutcome::Completed, {}});
  for (auto& transfer : transfers_) {
    // As with the Windows call of this name, transfers that other threads started on the file keep
    // running.
    if (!transfer->done && transfer->file == file && transfer->thread == std::this_thread::get_id()) {
      EndAsCancelled(*transfer);
    }
  }
  return files_.count(file) != 0 ? IoError::None : IoError::Other;
}

IoError SimPlatform::CancelTransfer(FileHandle file, Overlapped* overlapped) {
  Lock lock(mutex_);
  ProcessDue(lock);
  Transfer* transfer = TransferOf(overlapped);
  // With no transfer for this Overlapped, the call is still recorded, under endpoint 0.
  Record(TransferRecord{RecordKind::CancelTransfer, transfer != nullptr ? transfer->endpoint : uint8_t{0},
                        Clock(), Clock(), 0, TransferOutcome::Completed, {}});
  // As CancelIoEx: nothing to cancel is a failure.
  if (files_.count(file) == 0 || transfer == nullptr || transfer->done || transfer->file != file) {
    return IoError::Other;
  }
  EndAsCancelled(*transfer);
  return IoError::None;
}

IoError SimPlatform::FlushPipe(UsbHandle usb, uint8_t pipe) {
  Lock lock(mutex_);
  ProcessDue(lock);
  Record(TransferRecord{RecordKind::Flush, pipe, Clock(), Clock(), 0, TransferOutcome::Completed, {}});
  Device* device = LiveDeviceOfUsb(usb);
  if (device == nullptr) return IoError::DeviceGone;
  // Drops only what the host side has kept. Pieces that the device has queued still arrive.
  if (auto inPipe = device->inPipes.find(pipe); inPipe != device->inPipes.end()) inPipe->second.FlushKept();
  return IoError::None;
}

IoError SimPlatform::ResetPipe(UsbHandle usb, uint8_t pipe) {
  Lock lock(mutex_);
  ProcessDue(lock);
  Record(TransferRecord{RecordKind::ResetPipe, pipe, Clock(), Clock(), 0, TransferOutcome::Completed, {}});
  Device* device = LiveDeviceOfUsb(usb);
  if (device == nullptr) return IoError::DeviceGone;
  // Has to happen for transfers to work again: StartTransfer fails each one while the endpoint is
  // in this set.
  device->haltedEndpoints.erase(pipe);
  // The clear-halt also ends what was queued on the pipe.
  if (auto inPipe = device->inPipes.find(pipe); inPipe != device->inPipes.end()) {
    inPipe->second.Reset();
    for (auto& transfer : transfers_) {
      if (!transfer->done && transfer->posted && transfer->device == device->id && transfer->endpoint == pipe) {
        FinishRead(*transfer, *device);
      }
    }
  }
  return IoError::None;
}

TransferResult SimPlatform::GetOverlappedResult(FileHandle /*file*/, Overlapped* overlapped, bool wait) {
  Lock lock(mutex_);
  ProcessDue(lock);
  Transfer* transfer = TransferOf(overlapped);
  if (transfer == nullptr) return TransferResult{IoError::Other, 0};
  if (!transfer->done && !wait) return TransferResult{IoError::Pending, 0};
  // Waits for the transfer itself and not for its event, so an auto-reset event stays signalled
  // afterwards.
  if (!transfer->done && !WaitForTransfer(lock, *transfer)) return TransferResult{IoError::Other, 0};
  // A failed transfer still reports the bytes that arrived, unlike a synchronous call, which gives
  // 0. The transfer is not removed, so the result can be read again.
  return TransferResult{transfer->success ? IoError::None : transfer->error, transfer->transferred};
}

// ---------------------------------------------------------------------------
// Events

EventHandle SimPlatform::CreateEvent(bool manualReset, bool initialState) {
  Lock lock(mutex_);
  const auto handle = NewHandle<EventHandle>();
  events_[handle] = Event{manualReset, initialState};
  return handle;
}

IoError SimPlatform::ResetEvent(EventHandle event) {
  Lock lock(mutex_);
  auto it = events_.find(event);
  if (it == events_.end()) return IoError::Other;
  it->second.signalled = false;
  return IoError::None;
}

IoError SimPlatform::SetEvent(EventHandle event) {
  Lock lock(mutex_);
  auto it = events_.find(event);
  if (it == events_.end()) return IoError::Other;
  it->second.signalled = true;
  changed_.notify_all();
  return IoError::None;
}

bool SimPlatform::IsEventSignalled(EventHandle event) {
  Lock lock(mutex_);
  ProcessDue(lock);
  auto it = events_.find(event);
  // Only looks: an auto-reset event stays signalled, unlike after WaitForEvent.
  return it != events_.end() && it->second.signalled;
}

WaitResult SimPlatform::WaitForEvent(EventHandle event, uint32_t milliseconds) {
  Lock lock(mutex_);
  // Any value is a plain deadline, and there is no endless wait: 0xFFFFFFFF stands for about 49.7
  // days, which the virtual clock can skip in one step.
  const uint64_t deadline = DeadlineAfter(milliseconds);
  for (;;) {
    ProcessDue(lock);
    // Looked up again in each round, because a real-clock wait releases the lock and another
    // thread may close the event meanwhile.
    auto it = events_.find(event);
    if (it == events_.end()) return WaitResult::Failed;
    // Tested before the deadline, so a wait of 0 still picks up an event that is already
    // signalled.
    if (it->second.signalled) {
      if (!it->second.manualReset) it->second.signalled = false;
      return WaitResult::Signalled;
    }
    const uint64_t now = Clock();
    if (now >= deadline) return WaitResult::TimedOut;
    uint64_t next = kNever;
    NextEventTime(&next);
    const uint64_t target = std::min(next, deadline);
    if (mode_ == ClockMode::Virtual) {
      virtualNow_ = std::max(virtualNow_, target);
    } else {
      changed_.wait_until(lock, realStart_ + std::chrono::milliseconds(target));
    }
  }
}

void SimPlatform::CloseEvent(EventHandle event) {
  Lock lock(mutex_);
  events_.erase(event);
  // Finished transfers of this event go with it, and their results can no longer be fetched.
  // Running ones stay until they end.
  std::erase_if(transfers_, [&](const auto& transfer) { return transfer->done && transfer->event == event; });
}

// ---------------------------------------------------------------------------
// Time, threads, paths, debugger output

void SimPlatform::Sleep(uint32_t milliseconds) {
  Lock lock(mutex_);
  // On the virtual clock this returns without real delay, after running the events that fall into
  // the time slept.
  WaitUntil(lock, DeadlineAfter(milliseconds));
}

uint64_t SimPlatform::MonotonicMs() {
  Lock lock(mutex_);
  return Clock();
}

WallClock SimPlatform::Now() {
  Lock lock(mutex_);
  // Read once, so that the seconds and the milliseconds belong to the same instant.
  const uint64_t now = Clock();
  return WallClock{wallBase_ + static_cast<int64_t>(now / 1000), static_cast<uint32_t>(now % 1000)};
}

std::string SimPlatform::CTimeText(int64_t secondsSinceEpoch) {
  // The simulated host keeps its local time in UTC. Worked out with the
  // civil calendar of <chrono>: the same text on every host, thread-safe.
  using namespace std::chrono;
  {
    Lock lock(mutex_);
    if (outOfMemory_) throw std::bad_alloc();
  }
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds time{seconds{secondsSinceEpoch}};
  // Rounds down and not towards zero: -1 falls on the day before the epoch at 23:59:59, where
  // truncation would leave a negative time of day.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{time - day};
  char text[48];
  // The layout of the C library's ctime, with the day of the month padded to two places and a
  // newline at the end.
  std::snprintf(text, sizeof text, "%s %s %2u %02d:%02d:%02d %d\n", kDays[weekday{day}.c_encoding()],
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(date.year()));
  return text;
}

ThreadHandle SimPlatform::StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) {
  Lock lock(mutex_);
  // Threads that have left their routine only need their join: short.
  for (const ThreadHandle ended : endedThreads_) {
    auto it = threads_.find(ended);
    if (it == threads_.end()) continue;  // JoinThreads took it
    // Can be joined with the lock held: the thread put its handle in endedThreads_ under this lock
    // and needs it no more.
    if (it->second.joinable()) it->second.join();
    threads_.erase(it);
  }
  endedThreads_.clear();
  const auto handle = NewHandle<ThreadHandle>();
  try {
    // A routine that returns at once still waits for mutex_ here, so its handle is listed as ended
    // only after the entry in threads_ is complete.
    threads_[handle] = std::thread([this, handle, routine, argument] {
      // Runs without the bus lock, so the routine can call the platform's methods.
      routine(argument);
      Lock ending(mutex_);
      endedThreads_.push_back(handle);
    });
  } catch (const std::system_error&) {
    // The lookup may already have made an empty entry for the handle, and KeptThreads would count
    // it.
    threads_.erase(handle);
    return ThreadHandle::Invalid;  // the system has no thread to give
  }
  ++openThreads_;
  if (threadId != nullptr) *threadId = static_cast<uint32_t>(handle);
  return handle;
}

void SimPlatform::CloseThread(ThreadHandle /*thread*/) {
  Lock lock(mutex_);
  // Closing a handle neither stops nor joins the thread. StartThread or JoinThreads does the join
  // later.
  --openThreads_;
}

std::string SimPlatform::ExecutablePath() {
  Lock lock(mutex_);
  if (outOfMemory_) throw std::bad_alloc();
  return executablePath_;
}

char SimPlatform::PathSeparator() {
  Lock lock(mutex_);
  return pathSeparator_;
}

void SimPlatform::DebugOutput(const char* text) {
  Lock lock(mutex_);
  if (debugRecording_) debugTexts_.emplace_back(text);
  if (debugEcho_) std::cerr << text;
}

void SimPlatform::DebugOutputWide(const char16_t* text) {
  Lock lock(mutex_);
  debugWideTexts_.emplace_back(text);
  if (debugEcho_) {
    // Works on single UTF-16 units, so a character outside ASCII prints as one question mark, or
    // as two if it is a surrogate pair.
    for (const char16_t* c = text; *c != 0; ++c) std::cerr << static_cast<char>(*c < 0x80 ? *c : '?');
  }
}

}  // namespace korvane::sim
