// SPDX-License-Identifier: MIT
#include "gadgetfs_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace korvane::gadget {

namespace {

using Clock = std::chrono::steady_clock;

// The signal that interrupts a blocking endpoint read or write (its handler
// does nothing; it is installed without SA_RESTART by the program).
constexpr int kInterruptSignal = SIGUSR1;
// An IN thread with an empty queue asks the model again after this long; QueueIn wakes it earlier.
constexpr auto kIdlePoll = std::chrono::milliseconds(20);
constexpr uint8_t kResponseEndpoint = 0x82;
// The log data stream: its pieces may go out joined (see JoinStreamPieces).
constexpr uint8_t kStreamEndpoint = 0x83;
// The most one write on the stream endpoint carries.
constexpr std::size_t kStreamWriteLimit = 16384;
// Timers and quiet times are compared with the clock about once per tick, so either may fire
// roughly this much late.
constexpr auto kTimerTick = std::chrono::milliseconds(5);
// How long a device about to leave the bus still serves the host's reads.
constexpr auto kDrainBeforeLeaving = std::chrono::milliseconds(200);

// Bit 7 of an endpoint address is its direction: 0x82 is IN, 0x02 is OUT.
bool IsInAddress(uint8_t address) { return (address & 0x80) != 0; }

// "ep2out-bulk" -> number 2, OUT; "ep-bin" -> generic (number -1), IN.
struct EndpointName {
  // While this is false the name cannot serve as a bulk endpoint and the other two fields mean
  // nothing.
  bool valid = false;
  int number = -1;
  bool in = false;
};

// Strips the name from its right end: "ep2out-bulk" becomes "ep2out", then "ep2", and the digits
// left after "ep" give 2. A name without the "-bulk" suffix, such as "ep2in", is accepted as well.
EndpointName ParseEndpointName(std::string name) {
  EndpointName parsed;
  if (name.rfind("ep", 0) != 0 || name == "ep0") return parsed;
  const std::string bulkSuffix = "-bulk";
  if (name.size() > bulkSuffix.size() && name.compare(name.size() - bulkSuffix.size(), bulkSuffix.size(), bulkSuffix) == 0) {
    name.resize(name.size() - bulkSuffix.size());
  } else if (name.find('-', 3) != std::string::npos) {
    // The search for a dash starts at index 3, so the dash of a generic name like "ep-bin", at
    // index 2, does not reject it.
    return parsed;  // "-iso", "-int": not for bulk
  }
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "in") == 0) {
    parsed.in = true;
    name.resize(name.size() - 2);
  } else if (name.size() > 3 && name.compare(name.size() - 3, 3, "out") == 0) {
    name.resize(name.size() - 3);
  } else {
    return parsed;
  }
  const std::string middle = name.substr(2);
  if (!middle.empty() && std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    parsed.number = std::stoi(middle);
    parsed.valid = true;
  } else if (middle.size() >= 2 && middle[0] == '-') {
    parsed.valid = true;  // a configurable endpoint of the controller
  }
  return parsed;
}

// Sorted because readdir promises no order, which makes the choice of controller and endpoints
// repeatable. A directory that cannot be opened gives an empty list, which callers treat as
// nothing found.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = readdir(handle)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a single write call on purpose: gadgetfs takes a descriptor block as one write, so a
// partial count is a failure and not something to continue.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  const ssize_t written = write(fd, bytes.data(), bytes.size());
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// The endpoint's own thread and the timer thread both work on the pending bytes, and either of
// them may end a transfer.
struct GadgetfsDevice::OutEndpoint {
  uint8_t address = 0;
  std::string file;
  int fd = -1;
  uint16_t packet = kFullSpeedBulkPacket;
  std::thread thread;
  std::atomic<bool> stop{false};
  // True while no thread runs. StartEndpoints clears it before the thread starts and OutLoop sets
  // it as its last act, so StopEndpoints knows how long to keep signalling.
  std::atomic<bool> finished{true};
  std::mutex mutex;  // pending bytes and the end of their quiet time
  std::vector<uint8_t> pending;
  uint64_t quietEndMs = 0;  // 0: nothing waits for its quiet time
  std::mutex deliverMutex;  // keeps the transfers in order on their way to the model
};

// The model fills the queue through QueueIn and InLoop empties it. The mutex guards the fields
// declared after the condition variable.
struct GadgetfsDevice::InEndpoint {
  uint8_t address = 0;
  std::string file;
  int fd = -1;
  uint16_t packet = kFullSpeedBulkPacket;
  std::thread thread;
  std::atomic<bool> finished{true};
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::deque<std::vector<uint8_t>> queue;
  // Raised on each clear. A piece already taken from the queue remembers the value of that moment,
  // and a difference later means it was dropped.
  uint64_t clearGeneration = 0;
  bool writing = false;
  uint64_t writingGeneration = 0;
};

// Only prepares the endpoint records, the trace file and the wake pipe; gadgetfs is first touched
// in Run.
GadgetfsDevice::GadgetfsDevice(GadgetOptions options, std::shared_ptr<sim::DeviceModel> model)
    : options_(std::move(options)),
      model_(std::move(model)),
      startMs_(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count())) {
  serialBase_ = options_.identity.serial;
  // The counter is appended to the base serial: a base of "KV" gives "KV1" now and "KV2" after the
  // first re-enumeration.
  options_.identity.serial = serialBase_ + std::to_string(serialNumber_);
  for (const EndpointPlan& plan : kEndpoints) {
    if (IsInAddress(plan.address)) {
      ins_.push_back(std::make_unique<InEndpoint>());
      ins_.back()->address = plan.address;
    } else {
      outs_.push_back(std::make_unique<OutEndpoint>());
      outs_.back()->address = plan.address;
    }
  }
  if (!options_.traceFile.empty()) trace_ = std::fopen(options_.traceFile.c_str(), "a");
  int fds[2];
  // If the pipe cannot be made, both ends stay -1 and Run refuses to start, since nothing could
  // wake its poll.
  if (pipe(fds) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

// The endpoint threads and the timer thread must be gone before the pipe and the trace file are
// closed, because a model callback on any of them can still post a command or write a trace line.
GadgetfsDevice::~GadgetfsDevice() {
  Disconnect();
  {
    std::lock_guard lock(timerMutex_);
    timerQuit_ = true;
  }
  timerWake_.notify_all();
  if (timerThread_.joinable()) timerThread_.join();
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  if (trace_ != nullptr) std::fclose(trace_);
}

void GadgetfsDevice::Trace(uint8_t endpoint, std::size_t length) {
  if (trace_ == nullptr) return;
  std::fprintf(trace_, "out 0x%02X %zu\n", endpoint, length);
  // Flushed after each line so that a test reading the file while the device runs sees complete
  // entries.
  std::fflush(trace_);
}

void GadgetfsDevice::TraceText(const char* line) {
  if (trace_ == nullptr) return;
  std::fprintf(trace_, "%s\n", line);
  std::fflush(trace_);
}

void GadgetfsDevice::Log(const std::string& text) {
  if (options_.verbose) std::fprintf(stderr, "korvane-gadget: %s\n", text.c_str());
}

// Sends one command byte to the control loop: 'q' ends Run, 'r' re-enumerates.
void GadgetfsDevice::Post(char command) {
  if (wakeWrite_ >= 0) {
    const ssize_t ignored = write(wakeWrite_, &command, 1);
    (void)ignored;
  }
}

void GadgetfsDevice::Stop() {
  // The flag ends the loop at its next check, and the byte wakes a poll that has no timeout. Both
  // are needed.
  stopping_ = true;
  Post('q');
}

// The control loop: it waits for command bytes and ep0 events on one thread. Call it once per
// object, because the timer thread keeps running until the destructor joins it and assigning over
// a joinable std::thread terminates the program.
bool GadgetfsDevice::Run() {
  if (wakeRead_ < 0) return false;
  timerThread_ = std::thread([this] { TimerLoop(); });
  if (!Connect()) return false;
  attached_ = true;
  bool ok = true;
  while (!stopping_) {
    // The second entry is passed to poll only while ep0 is open; between leaving the bus and
    // coming back, the pipe alone is watched.
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {ep0_, POLLIN, 0}};
    const int ready = poll(fds, ep0_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (fds[0].revents & POLLIN) {
      char command = 0;
      if (read(wakeRead_, &command, 1) != 1) continue;
      if (command == 'q') break;
      if (command == 'r') {
        Log("re-enumerating");
        // Reenumerate has already cleared attached_, so QueueIn adds nothing more and the drain
        // works on queues that only shrink.
        DrainIn(kDrainBeforeLeaving);
        Disconnect();
        pollfd wait = {wakeRead_, POLLIN, 0};
        // The delay is a poll on the pipe and not a sleep, so Stop can cut it short. The byte is
        // left in the pipe for the main loop to read.
        if (poll(&wait, 1, static_cast<int>(reenumerateDelayMs_.load())) > 0) continue;  // 'q' is read next round
        // The new serial has to be in place before Connect, which builds the descriptors from it.
        options_.identity.serial = serialBase_ + std::to_string(++serialNumber_);
        if (!Connect()) {
          ok = false;
          break;
        }
        // Set before OnReattached, because QueueIn discards whatever the model queues while this
        // is false.
        attached_ = true;
        TraceText("back 0x00 0");
        std::lock_guard model(modelMutex_);
        model_->OnReattached(*this);
      }
      continue;
    }
    // Errors and hang-ups are passed on as well, so that the read in HandleEvents reports them;
    // ignored here, they would make poll return at once again and again.
    if (ep0_ >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
      if (!HandleEvents()) {
        ok = false;
        break;
      }
    }
  }
  Disconnect();
  return ok;
}

bool GadgetfsDevice::Connect() {
  std::string controller = options_.controller;
  if (controller.empty()) {
    // The gadgetfs directory holds the controller's ep0 file, named after the controller, beside
    // endpoint files that start with "ep"; the first name without that prefix is taken.
    for (const std::string& name : DirectoryEntries(options_.gadgetfsDir)) {
      if (name.rfind("ep", 0) != 0) {
        controller = name;
        break;
      }
    }
  }
  if (controller.empty()) {
    std::fprintf(stderr, "korvane-gadget: no USB device controller in %s (is gadgetfs mounted?)\n",
                 options_.gadgetfsDir.c_str());
    return false;
  }
  const std::string path = options_.gadgetfsDir + "/" + controller;
  ep0_ = open(path.c_str(), O_RDWR);
  if (ep0_ < 0) {
    std::fprintf(stderr, "korvane-gadget: open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // gadgetfs creates the endpoint files once it has accepted these descriptors, so the search for
  // them has to come after this write.
  if (!WriteAll(ep0_, Ep0Setup(options_.identity))) {
    std::fprintf(stderr, "korvane-gadget: descriptors refused by %s: %s\n", path.c_str(), std::strerror(errno));
    close(ep0_);
    // Reset along with the close, so that neither poll nor Disconnect uses a descriptor number
    // that may since belong to another file.
    ep0_ = -1;
    return false;
  }
  // Files already assigned, so that two endpoints never share one, even when several generic files
  // would fit.
  std::vector<std::string> taken;
  for (auto& out : outs_) {
    out->file = EndpointFileFor(out->address, taken);
    taken.push_back(out->file);
  }
  for (auto& in : ins_) {
    in->file = EndpointFileFor(in->address, taken);
    taken.push_back(in->file);
  }
  for (const std::string& file : taken) {
    if (file.empty()) {
      std::fprintf(stderr, "korvane-gadget: the controller has too few bulk endpoints\n");
      close(ep0_);
      ep0_ = -1;
      return false;
    }
  }
  Log("serving as serial " + options_.identity.serial + " on " + controller);
  return true;
}

// For 0x82 this looks for a free IN file with number 2, such as "ep2in-bulk", and then for a free
// generic one such as "ep-bin". An empty result means none fits, and Connect then fails.
std::string GadgetfsDevice::EndpointFileFor(uint8_t address, const std::vector<std::string>& taken) {
  const std::vector<std::string> names = DirectoryEntries(options_.gadgetfsDir);
  const bool in = IsInAddress(address);
  const int number = address & 0x0F;
  auto free = [&](const std::string& name) { return std::find(taken.begin(), taken.end(), name) == taken.end(); };
  // The endpoint of that number first (fixed hardware endpoints must match),
  // then one the controller can give any number.
  for (const std::string& name : names) {
    const EndpointName parsed = ParseEndpointName(name);
    if (parsed.valid && parsed.in == in && parsed.number == number && free(name)) return name;
  }
  for (const std::string& name : names) {
    const EndpointName parsed = ParseEndpointName(name);
    if (parsed.valid && parsed.in == in && parsed.number < 0 && free(name)) return name;
  }
  return "";
}

void GadgetfsDevice::DrainIn(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    bool idle = true;
    for (auto& in : ins_) {
      std::lock_guard lock(in->mutex);
      // Queued pieces count only while the endpoint has a thread to send them; without one they
      // would hold up the drain until the deadline.
      if (in->writing || (!in->queue.empty() && in->thread.joinable())) idle = false;
    }
    if (idle || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& in : ins_) {
    std::lock_guard lock(in->mutex);
    in->queue.clear();
    // Makes InLoop drop a piece it took earlier, once its pause is over or its write is
    // interrupted.
    ++in->clearGeneration;
  }
}

// Stops the threads before closing ep0, and the close is what takes the device off the bus.
// Repeating it does nothing, which Run and the destructor rely on.
void GadgetfsDevice::Disconnect() {
  StopEndpoints();
  if (ep0_ >= 0) {
    close(ep0_);
    ep0_ = -1;
  }
}

bool GadgetfsDevice::HandleEvents() {
  usb_gadgetfs_event events[8];
  const ssize_t length = read(ep0_, events, sizeof events);
  if (length < 0) {
    // Neither is a fault of the device: the next poll in Run leads back here. Other errors return
    // false and end Run.
    if (errno == EINTR || errno == EAGAIN) return true;
    std::fprintf(stderr, "korvane-gadget: ep0 events: %s\n", std::strerror(errno));
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(length) / sizeof(usb_gadgetfs_event);
  for (std::size_t i = 0; i < count; ++i) {
    const usb_gadgetfs_event& event = events[i];
    switch (event.type) {
      case GADGETFS_CONNECT: {
        // The bus speed fixes the packet size, and OutLoop recognises the end of a transfer by it,
        // so it is stored before the host's configuration request starts the threads.
        const uint16_t packet = event.u.speed == USB_SPEED_HIGH ? kHighSpeedBulkPacket : kFullSpeedBulkPacket;
        for (auto& out : outs_) out->packet = packet;
        for (auto& in : ins_) in->packet = packet;
        Log(std::string("connected at ") + (packet == kHighSpeedBulkPacket ? "high" : "full") + " speed");
        break;
      }
      case GADGETFS_DISCONNECT:
        Log("disconnected");
        StopEndpoints();
        break;
      case GADGETFS_SETUP: {
        uint8_t setup[8];
        // Copied as raw bytes because HandleSetup assembles the little-endian fields itself,
        // whatever the byte order of the machine.
        std::memcpy(setup, &event.u.setup, sizeof setup);
        HandleSetup(setup);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Each request that is served returns from its branch; whatever falls through, including a string
// index without a descriptor, is stalled at the end. Example: 80 06 01 03 09 04 FF 00 gives value
// 0x0301, so string 1, and length 255.
void GadgetfsDevice::HandleSetup(const uint8_t setup[8]) {
  const uint8_t requestType = setup[0];
  const uint8_t request = setup[1];
  const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
  const uint16_t length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
  char scratch = 0;
  auto acknowledge = [&] {
    // A zero-length read on ep0 completes the status stage of a request that carries no data.
    if (read(ep0_, &scratch, 0) < 0) Log("ack failed");
  };
  if (requestType == 0x80 && request == USB_REQ_GET_DESCRIPTOR && (value >> 8) == USB_DT_STRING) {
    std::vector<uint8_t> answer = StringDescriptor(options_.identity, static_cast<uint8_t>(value));
    if (!answer.empty()) {
      // The answer may not exceed the length the host asked for, which can be less than the whole
      // descriptor.
      answer.resize(std::min<std::size_t>(answer.size(), length));
      if (write(ep0_, answer.data(), answer.size()) < 0) Log("string answer failed");
      return;
    }
  } else if (requestType == 0x00 && request == USB_REQ_SET_CONFIGURATION) {
    Log("set configuration " + std::to_string(value & 0xFF));
    // Stopping first means a repeated configuration request starts with freshly opened endpoints,
    // and value 0 just leaves them closed. The acknowledgement comes last, so the host's request
    // completes only after the endpoints were set up.
    StopEndpoints();
    if ((value & 0xFF) != 0) StartEndpoints();
    acknowledge();
    return;
  } else if (requestType == 0x01 && request == USB_REQ_SET_INTERFACE && value == 0) {
    // Only alternate setting 0 is accepted; another value falls through to the stall.
    acknowledge();
    return;
  } else if ((requestType & ~0x03) == 0x80 && request == USB_REQ_GET_STATUS && length >= 2) {
    // Most controllers answer this themselves; the others pass it on.
    const uint8_t status[2] = {0, 0};
    // The mask in the condition ignores the recipient bits, so device, interface and endpoint
    // requests (0x80, 0x81, 0x82) all get two zero bytes.
    if (write(ep0_, status, sizeof status) < 0) Log("status answer failed");
    return;
  } else if (requestType == 0x81 && request == USB_REQ_GET_INTERFACE) {
    const uint8_t alternate = 0;
    if (write(ep0_, &alternate, 1) < 0) Log("interface answer failed");
    return;
  }
  // Stall: an ep0 transfer against the request's direction.
  Log("stalling request " + std::to_string(requestType) + "." + std::to_string(request));
  if (requestType & USB_DIR_IN) {
    if (read(ep0_, &scratch, 0) < 0) return;
  } else {
    if (write(ep0_, &scratch, 0) < 0) return;
  }
}

// Opens and configures each endpoint file and gives it a thread. One that fails is logged and left
// with fd -1 and no thread, while the others still run.
void GadgetfsDevice::StartEndpoints() {
  if (endpointsRunning_) return;
  endpointsRunning_ = true;
  auto configure = [this](const std::string& file, uint8_t address) {
    const std::string path = options_.gadgetfsDir + "/" + file;
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
      std::fprintf(stderr, "korvane-gadget: open %s: %s\n", path.c_str(), std::strerror(errno));
      return -1;
    }
    // gadgetfs wants the endpoint's descriptors as the first write; only then does the file carry
    // data.
    if (!WriteAll(fd, EndpointSetup(address))) {
      std::fprintf(stderr, "korvane-gadget: %s refused endpoint 0x%02X: %s\n", path.c_str(), address,
                   std::strerror(errno));
      close(fd);
      return -1;
    }
    return fd;
  };
  for (auto& out : outs_) {
    out->fd = configure(out->file, out->address);
    if (out->fd < 0) continue;
    out->stop = false;
    // Cleared before the thread exists. Set later, it could overwrite the thread's own final
    // value, and StopEndpoints would then signal forever.
    out->finished = false;
    // Refers to the heap object behind the unique_ptr, which stays at its address after this loop
    // has moved on.
    OutEndpoint& endpoint = *out;
    out->thread = std::thread([this, &endpoint] { OutLoop(endpoint); });
  }
  for (auto& in : ins_) {
    in->fd = configure(in->file, in->address);
    if (in->fd < 0) continue;
    {
      std::lock_guard lock(in->mutex);
      in->stop = false;
    }
    in->finished = false;
    InEndpoint& endpoint = *in;
    in->thread = std::thread([this, &endpoint] { InLoop(endpoint); });
  }
  Log("endpoints running");
}

// Sets every stop flag before waiting for any thread, so that they wind down side by side. It
// joins these threads, so it must not be called from one of them.
void GadgetfsDevice::StopEndpoints() {
  if (!endpointsRunning_) return;
  endpointsRunning_ = false;
  for (auto& out : outs_) out->stop = true;
  for (auto& in : ins_) {
    std::lock_guard lock(in->mutex);
    in->stop = true;
  }
  for (auto& in : ins_) in->wake.notify_all();
  // A thread may be blocked in read or write: a signal ends the call. It is
  // sent again until the thread has gone, since one may land just before
  // the thread enters the call.
  auto end = [](std::thread& thread, std::atomic<bool>& finished) {
    if (!thread.joinable()) return;
    while (!finished) {
      pthread_kill(thread.native_handle(), kInterruptSignal);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread.join();
  };
  for (auto& out : outs_) {
    end(out->thread, out->finished);
    // Closed only after the join, so the thread cannot read from a descriptor number that has been
    // reused.
    if (out->fd >= 0) close(out->fd);
    out->fd = -1;
    std::lock_guard lock(out->mutex);
    // An unfinished transfer is dropped; otherwise the timer thread could deliver it after its
    // quiet time, or it would be glued to the first transfer of the next configuration.
    out->pending.clear();
    out->quietEndMs = 0;
  }
  for (auto& in : ins_) {
    end(in->thread, in->finished);
    if (in->fd >= 0) close(in->fd);
    in->fd = -1;
  }
  Log("endpoints stopped");
}

// Collects packets into transfers. With 64-byte packets, 130 bytes arrive as 64, 64 and 2, and the
// 2 ends the transfer; 128 bytes arrive as 64 and 64 and need the declared length or the quiet
// time.
void GadgetfsDevice::OutLoop(OutEndpoint& endpoint) {
  std::vector<uint8_t> packet(kHighSpeedBulkPacket);
  while (!endpoint.stop) {
    // One packet per read: a short packet ends a transfer at once, a full
    // one may be followed by more of the same transfer.
    const ssize_t length = read(endpoint.fd, packet.data(), endpoint.packet);
    if (length < 0) {
      if (errno == EINTR) continue;
      Log("endpoint " + std::to_string(endpoint.address) + " read ended: " + std::strerror(errno));
      break;
    }
    std::unique_lock lock(endpoint.mutex);
    // A zero-length packet with nothing pending ends a transfer that was
    // already handed over by its declared length.
    if (length == 0 && endpoint.pending.empty()) continue;
    endpoint.pending.insert(endpoint.pending.end(), packet.begin(), packet.begin() + length);
    // A transfer ends with a short packet. The host sends none after one of
    // whole packets (libusb and WinUSB add no zero-length packet unless
    // asked), so such a transfer also ends when it has the length its
    // frame declares (Mx frames: bytes 1-2); with no length to go by (the
    // gateway's frames), the quiet time ends it.
    const bool whole = length < endpoint.packet ||
                       model_->DeclaredOutLength(endpoint.address, endpoint.pending) == endpoint.pending.size();
    if (whole) {
      std::vector<uint8_t> transfer = std::move(endpoint.pending);
      endpoint.pending.clear();
      endpoint.quietEndMs = 0;
      // Taken while the endpoint's mutex is still held, so the timer thread cannot slip a later
      // transfer in front of this one. That mutex is then released, so it is not held during the
      // model call.
      std::unique_lock order(endpoint.deliverMutex);
      lock.unlock();
      Deliver(endpoint, std::move(transfer));
    } else {
      // Each full packet moves the end further out: with 40 ms, one arriving at 1000 sets it to
      // 1040, and another at 1030 to 1070.
      endpoint.quietEndMs = NowMs() + options_.outQuietMs;
    }
  }
  endpoint.finished = true;
}

// Hands one transfer to the model, called from OutLoop or from the timer thread. The trace line
// comes before the checks, so unanswered transfers are recorded too.
void GadgetfsDevice::Deliver(OutEndpoint& endpoint, std::vector<uint8_t> bytes) {
  std::lock_guard model(modelMutex_);
  Trace(endpoint.address, bytes.size());
  if (options_.silent || !attached_) return;
  if (options_.stallFirstAnswer && !stalledOnce_) {
    stalledOnce_ = true;
    HaltIn(kResponseEndpoint);
    return;
  }
  model_->OnOut(endpoint.address, bytes, *this);
}

void GadgetfsDevice::HaltIn(uint8_t address) {
  for (auto& in : ins_) {
    if (in->address != address) continue;
    // gadgetfs halts an endpoint on an I/O call in the wrong direction.
    uint8_t scratch = 0;
    // A halt that worked shows up as a failed read with EBADMSG, so every other outcome is logged.
    if (read(in->fd, &scratch, sizeof scratch) >= 0 || errno != EBADMSG) Log("halting the endpoint failed");
  }
}

// Each round takes one piece, may lengthen, delay or join it, and writes it with the mutex
// released so that the model can go on queueing.
void GadgetfsDevice::InLoop(InEndpoint& endpoint) {
  for (;;) {
    std::vector<uint8_t> piece;
    uint64_t generation = 0;
    {
      std::unique_lock lock(endpoint.mutex);
      if (endpoint.stop) break;
      if (endpoint.queue.empty()) {
        // A streaming model queues its next piece when asked.
        lock.unlock();
        // The mutex must be free here: the model answers through QueueIn, which locks it on this
        // same thread.
        AskModelForIn(endpoint.address);
        lock.lock();
        if (endpoint.queue.empty()) {
          endpoint.wake.wait_for(lock, kIdlePoll, [&] { return endpoint.stop || !endpoint.queue.empty(); });
          continue;
        }
      }
      piece = std::move(endpoint.queue.front());
      endpoint.queue.pop_front();
      // Read under the same lock as the removal, so any clear from now on is noticed.
      generation = endpoint.clearGeneration;
      const bool stream = endpoint.address == kStreamEndpoint;
      uint32_t pauseMs = stream ? options_.streamPieceMs : 0;
      if (endpoint.address == kResponseEndpoint && !longerAnswerSent_ && options_.firstAnswerSurplus != 0) {
        longerAnswerSent_ = true;
        piece.insert(piece.end(), options_.firstAnswerSurplus, 0xEE);
      }
      if (endpoint.address == kResponseEndpoint && !lateAnswerSent_ && options_.lateFirstAnswerMs != 0) {
        lateAnswerSent_ = true;
        pauseMs = options_.lateFirstAnswerMs;
      }
      if (pauseMs != 0) {
        // Waiting releases the mutex, so pieces can be queued or cleared during the pause; only a
        // stop ends it early.
        endpoint.wake.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return endpoint.stop; });
        if (endpoint.stop) break;
        if (endpoint.clearGeneration != generation) continue;  // dropped meanwhile
      }
      if (stream && options_.streamPieceMs == 0 && !JoinStreamPieces(endpoint, piece, lock)) continue;
      // Set without releasing the lock after the last check for a clear, so ClearIn finds the
      // piece either still queued or marked as being written.
      endpoint.writing = true;
      endpoint.writingGeneration = generation;
    }
    bool failed = false;
    for (;;) {
      const ssize_t written = write(endpoint.fd, piece.data(), piece.size());
      if (written >= 0) break;
      if (errno == EINTR) {
        std::lock_guard lock(endpoint.mutex);
        // The signal alone does not drop a piece: it is written again unless the endpoint is
        // stopping or its queue was cleared since.
        if (endpoint.stop || endpoint.clearGeneration != generation) break;  // dropped
        continue;
      }
      Log("endpoint " + std::to_string(endpoint.address) + " write ended: " + std::strerror(errno));
      failed = true;
      break;
    }
    std::lock_guard lock(endpoint.mutex);
    endpoint.writing = false;
    // A write error ends this thread; the endpoint serves again when a new configuration request
    // restarts it.
    if (failed) break;
  }
  endpoint.finished = true;
}

// Call it without holding an endpoint's mutex. Locks are taken in the order model, then endpoint,
// because QueueIn runs inside model calls.
void GadgetfsDevice::AskModelForIn(uint8_t address) {
  std::lock_guard model(modelMutex_);
  if (attached_ && !options_.silent) model_->OnInRequested(address, *this);
}

bool GadgetfsDevice::JoinStreamPieces(InEndpoint& endpoint, std::vector<uint8_t>& piece,
                                      std::unique_lock<std::mutex>& lock) {
  // One blocking write per 512-byte piece holds the stream to a few MB/s
  // whatever the host asks for. Pieces of whole packets followed by more
  // give the host the same packets when written as one, so they are joined,
  // asking the model for the next ones as the loop would.
  const uint64_t generation = endpoint.clearGeneration;
  // With 512-byte packets, pieces of 512, 512 and 100 become one write of 1124, and joining stops
  // there because the short packet must end the transfer.
  while (!piece.empty() && piece.size() % endpoint.packet == 0 && piece.size() < kStreamWriteLimit) {
    if (endpoint.queue.empty()) {
      lock.unlock();
      AskModelForIn(endpoint.address);
      lock.lock();
      if (endpoint.clearGeneration != generation) return false;  // dropped while unlocked
      if (endpoint.stop || endpoint.queue.empty()) break;
    }
    std::vector<uint8_t>& next = endpoint.queue.front();
    // An empty piece stays queued for a write of its own, as does one that would pass the limit:
    // 15872 plus 512 just fits, 15872 plus 1024 does not.
    if (next.empty() || piece.size() + next.size() > kStreamWriteLimit) break;
    piece.insert(piece.end(), next.begin(), next.end());
    endpoint.queue.pop_front();
  }
  return true;
}

void GadgetfsDevice::QueueIn(uint8_t address, std::span<const uint8_t> bytes) {
  if (!attached_) return;
  for (auto& in : ins_) {
    if (in->address != address) continue;
    {
      std::lock_guard lock(in->mutex);
      // Copies the bytes, so the caller's buffer need only last for this call.
      in->queue.emplace_back(bytes.begin(), bytes.end());
    }
    in->wake.notify_all();
  }
}

// Empties the queue and then interrupts a write already under way. The signal is repeated because
// one may land just before the thread enters write, and the 100 tries of 1 ms keep a stuck write
// from blocking the model for good.
void GadgetfsDevice::ClearIn(uint8_t address) {
  for (auto& in : ins_) {
    if (in->address != address) continue;
    uint64_t generation = 0;
    {
      std::lock_guard lock(in->mutex);
      in->queue.clear();
      generation = ++in->clearGeneration;
    }
    // The piece being written is dropped too, as a queued one would be.
    for (int tries = 0; tries < 100; ++tries) {
      {
        std::lock_guard lock(in->mutex);
        // A write of this generation or a newer one carries a piece queued after the clear and
        // must be left alone.
        if (!in->writing || in->writingGeneration >= generation || !in->thread.joinable()) break;
      }
      pthread_kill(in->thread.native_handle(), kInterruptSignal);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Counts from construction on the steady clock, so a change of the wall clock moves no timer.
uint64_t GadgetfsDevice::NowMs() {
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  return now - startMs_;
}

int64_t GadgetfsDevice::WallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

void GadgetfsDevice::StartTimer(uint32_t delayMs, uint32_t cookie) {
  {
    std::lock_guard lock(timerMutex_);
    // The key is the due time: 250 ms asked for at 1000 is stored as 1250. A multimap lets several
    // timers share one.
    timers_.emplace(NowMs() + delayMs, cookie);
  }
  timerWake_.notify_all();
}

void GadgetfsDevice::Reenumerate(uint32_t delayMs) {
  // Called from a model callback: the device takes no more answers and its
  // timers are dropped; the control loop lets a read the host already has
  // pending take what is queued (as on the simulated bus), then leaves.
  attached_ = false;
  {
    std::lock_guard lock(timerMutex_);
    timers_.clear();
  }
  reenumerateDelayMs_ = delayMs;
  // The disconnect is left to the control loop, since it joins the endpoint threads and this call
  // may be running on one of them. The delay is stored first, so the loop finds it when the byte
  // arrives.
  Post('r');
}

// Does two jobs in each round: it fires the model timers that are due, then closes OUT transfers
// whose quiet time has passed.
void GadgetfsDevice::TimerLoop() {
  std::unique_lock lock(timerMutex_);
  while (!timerQuit_) {
    timerWake_.wait_for(lock, kTimerTick);
    if (timerQuit_) break;
    const uint64_t now = NowMs();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      const uint32_t cookie = timers_.begin()->second;
      timers_.erase(timers_.begin());
      // Released for the callback, since the model may call StartTimer or Reenumerate, which lock
      // it. The timer is already erased, and the loop looks up the first entry afresh because the
      // callback may have changed the map.
      lock.unlock();
      {
        std::lock_guard model(modelMutex_);
        // Checked once the model lock is held, because a callback that ran in between may have
        // called Reenumerate.
        if (attached_) model_->OnTimer(cookie, *this);
      }
      lock.lock();
    }
    // Delivering a transfer may also lead the model to start a timer, so this lock cannot be held
    // during the scan.
    lock.unlock();
    // OUT transfers that ended on a full packet: the quiet time closes them.
    for (auto& out : outs_) {
      std::unique_lock pending(out->mutex);
      if (out->quietEndMs == 0 || out->quietEndMs > now) continue;
      std::vector<uint8_t> transfer = std::move(out->pending);
      out->pending.clear();
      out->quietEndMs = 0;
      // The same handover as in OutLoop: the order lock is taken before the pending lock is let
      // go.
      std::unique_lock order(out->deliverMutex);
      pending.unlock();
      Deliver(*out, std::move(transfer));
    }
    lock.lock();
  }
}

}  // namespace korvane::gadget
