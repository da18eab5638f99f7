// SPDX-License-Identifier: MIT
#include "usbfs_device.h"

#include <sys/ioctl.h>
// sys/ioctl.h must come first for this one.
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "usb_descriptors.h"

namespace korvane::umockdev_bed {

namespace {

// Answers libusb's usbfs ioctls for a simulated device. OnIoctl passes each call to HandleIoctl;
// Submit records the URB in urbs_ and either finishes it at once or starts a read on a simulated
// pipe. Settle turns ended reads into finished URBs and asks the model for more data, and Reap
// hands finished URBs to the host. The model's answers come in through QueueIn, directly or by way
// of delayed_. The timer thread releases delayed pieces, fires the model's timers and does the
// detaching and reattaching. mutex_ guards this state; the gate's mutex is taken before it.
constexpr uint8_t kDirectionIn = 0x80;
// A pipe is created for each of these; a read on another IN endpoint ends with -EINVAL.
constexpr uint8_t kInEndpoints[] = {0x82, 0x83};
constexpr uint8_t kResponseEndpoint = 0x82;
constexpr uint8_t kStreamEndpoint = 0x83;
constexpr std::size_t kSetupLength = 8;

// Two lower-case digits per byte without separators: {0x0A, 0xFF} gives "0aff". The third element
// of digits is for the terminating null.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// Built afresh at each use, because the serial number in the configuration changes when the device
// reenumerates.
gadget::DeviceIdentity IdentityOf(const UsbfsDeviceConfig& config) {
  gadget::DeviceIdentity identity;
  identity.productId = config.productId;
  identity.highSpeed = config.highSpeed;
  identity.manufacturer = "korvane";
  identity.product = "simulated device";
  identity.serial = config.serial;
  return identity;
}

// A view into the resolved ioctl data, not a copy: it is valid only while a reference to data is
// held.
usbdevfs_urb& UrbOf(UMockdevIoctlData* data) { return *reinterpret_cast<usbdevfs_urb*>(data->data); }

}  // namespace

UsbfsDevice::UsbfsDevice(UMockdevTestbed* testbed, UsbfsDeviceConfig config,
                         std::shared_ptr<sim::DeviceModel> model)
    : testbed_(testbed), config_(std::move(config)), model_(std::move(model)) {
  handler_ = umockdev_ioctl_base_new();
  // The signal connection owns the gate and deletes it when the closure is destroyed. The gate can
  // thus outlive this object, and a late ioctl finds a null device in it instead of a dangling
  // pointer.
  gate_ = new Gate{{}, this};
  g_signal_connect_data(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), gate_,
                        [](gpointer gate, GClosure*) { delete static_cast<Gate*>(gate); }, GConnectFlags{});
  {
    std::lock_guard lock(mutex_);
    attached_ = true;
    // The pipes must exist before AddToSystem, since the host may open the device and submit reads
    // as soon as it is announced.
    for (uint8_t endpoint : kInEndpoints) {
      pipes_[endpoint] = std::make_unique<sim::UsbBulkInPipe>(
          config_.highSpeed ? sim::kHighSpeedBulkPacket : sim::kFullSpeedBulkPacket, sim::UsbBulkInPipe::Policy::Usbfs);
    }
  }
  AddToSystem();
  timerThread_ = std::thread([this] { TimerLoop(); });
}

UsbfsDevice::~UsbfsDevice() {
  // As the kernel does: the URBs in flight end with the removal, and the
  // host reaps them before the node answers no more.
  if (Attached()) Unplug();
  WaitUntilReaped(2000);
  {
    // The gate is closed before the timer thread is stopped, so no new ioctl can reach this object
    // during the rest of the teardown.
    std::lock_guard gate(gate_->mutex);  // waits for a call in progress
    gate_->device = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  timerWake_.notify_all();
  timerThread_.join();
  // A removal the timer thread had not got to yet (the device left in the
  // middle of a call): the system forgets the device here, so a device that
  // comes next may take its place.
  if (detachPending_) RemoveFromSystem();
  std::lock_guard lock(mutex_);
  // URBs that the host did not reap in time still hold the reference taken in Submit.
  for (Urb& urb : urbs_) umockdev_ioctl_data_unref(urb.data);
  urbs_.clear();
  g_object_unref(handler_);
}

// Bus 1, port 2 gives ".../usb1/1-2". The address is not part of it, so the path stays the same
// over a reenumeration while DevNode changes.
std::string UsbfsDevice::SysPath() const {
  return "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(config_.bus) + "/" +
         std::to_string(config_.bus) + "-" + std::to_string(config_.port);
}

// The zero-padded fields have fixed places: in "/dev/bus/usb/001/007" the bus starts at index 13
// and the address at 17. AddToSystem cuts them out by these offsets.
std::string UsbfsDevice::DevNode() const {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", config_.bus, config_.address);
  return node;
}

std::string UsbfsDevice::InterfacePath() const {
  return "usb:" + std::to_string(config_.bus) + "-" + std::to_string(config_.port);
}

// The device record as udev and sysfs have it: what libusb reads to list
// the device, its speed and its descriptors, and the serial number the
// kernel read at enumeration.
void UsbfsDevice::AddToSystem() {
  const gadget::DeviceIdentity identity = IdentityOf(config_);
  std::vector<uint8_t> descriptors = gadget::DeviceDescriptor(identity);
  const std::vector<uint8_t> configuration = gadget::ConfigurationDescriptor(
      config_.highSpeed ? gadget::kHighSpeedBulkPacket : gadget::kFullSpeedBulkPacket);
  // The descriptors attribute holds the device descriptor followed directly by the configuration,
  // which is how sysfs presents them.
  descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
  const std::string node = DevNode();
  char ids[64];
  // In the record, the escaped \n belongs to the attribute's value, as sysfs values end in a
  // newline; the real newline after it ends the record's line.
  std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", gadget::kVendorId, config_.productId);
  const std::string record = "P: " + SysPath().substr(4) + "\n" +  // without "/sys"
                             "N: " + node.substr(5) + "\n" +
                             "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" +
                             "E: DEVNAME=" + node + "\n" +
                             "E: BUSNUM=" + node.substr(13, 3) + "\nE: DEVNUM=" + node.substr(17, 3) + "\n" +
                             "A: busnum=" + std::to_string(config_.bus) + "\\n\n" +
                             "A: devnum=" + std::to_string(config_.address) + "\\n\n" +
                             "A: speed=" + (config_.highSpeed ? "480" : "12") + "\\n\n" +
                             "A: bConfigurationValue=1\\n\n" + ids +
                             "A: serial=" + config_.serial + "\\n\n" +
                             "H: descriptors=" + Hex(descriptors) + "\n";
  GError* error = nullptr;
  // The handler is attached before the device is announced, so the node can answer ioctls by the
  // time libusb opens it.
  umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler_, &error);
  if (error != nullptr) {
    std::fprintf(stderr, "umockdev: attach %s: %s\n", node.c_str(), error->message);
    g_error_free(error);
  }
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error) && error != nullptr) {
    std::fprintf(stderr, "umockdev: add %s: %s\n", node.c_str(), error->message);
    g_error_free(error);
  }
  // libusb learns of a device that appears after it started from udev's event.
  umockdev_testbed_uevent(testbed_, SysPath().c_str(), "add");
}

// Callers must not hold mutex_, so that ioctls can still be answered while the removal is under
// way. It uses the current address for the node, so it has to run before the address is raised for
// a reenumeration.
void UsbfsDevice::RemoveFromSystem() {
  const std::string path = SysPath();
  umockdev_testbed_uevent(testbed_, path.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, path.c_str());
  umockdev_testbed_detach_ioctl(testbed_, DevNode().c_str(), nullptr);
}

// Reap signals each URB it takes out. The result is false if some are still left when the time is
// up.
bool UsbfsDevice::WaitUntilReaped(uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  return reaped_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return urbs_.empty(); });
}

bool UsbfsDevice::Attached() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

// For callers that do not hold mutex_; LeaveBus is the counterpart for code already under it. A
// second call does nothing.
void UsbfsDevice::Unplug() {
  {
    std::lock_guard lock(mutex_);
    if (!attached_) return;
    attached_ = false;
    // Ends the running reads, and Settle then marks their URBs as -ESHUTDOWN, so the host can reap
    // them although the device has left.
    for (auto& [endpoint, pipe] : pipes_) pipe->Remove();
    Settle();
  }
  RemoveFromSystem();
}

void UsbfsDevice::Trace(const std::string& line) {
  if (config_.traceFile.empty()) return;
  // Opened and closed for each line, so a test reading the file meanwhile finds the lines written
  // so far.
  if (std::FILE* file = std::fopen(config_.traceFile.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// The occurrence counts from now: with 3 URBs started on the endpoint, 0 is stored under 3, which
// is the next one Submit sees. A second fault for the same URB replaces the first.
void UsbfsDevice::InjectFault(uint8_t endpoint, uint32_t occurrence, UrbFault fault) {
  std::lock_guard lock(mutex_);
  faults_[{endpoint, urbsStarted_[endpoint] + occurrence}] = fault;
}

// Applies to one piece, the next queued on the endpoint. A second call before then replaces the
// surplus instead of adding to it.
void UsbfsDevice::InjectLongerAnswer(uint8_t endpoint, uint32_t surplus) {
  std::lock_guard lock(mutex_);
  longerAnswers_[endpoint] = surplus;
}

// Counts pieces queued by the model, not URBs; one piece may fill several reads.
void UsbfsDevice::InjectPieceFault(uint8_t endpoint, uint32_t occurrence, PieceFault fault) {
  std::lock_guard lock(mutex_);
  pieceFaults_[{endpoint, piecesQueued_[endpoint] + occurrence}] = fault;
}

uint32_t UsbfsDevice::UrbsStarted(uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  auto it = urbsStarted_.find(endpoint);
  return it == urbsStarted_.end() ? 0 : it->second;
}

uint32_t UsbfsDevice::PiecesQueued(uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  auto it = piecesQueued_.find(endpoint);
  return it == piecesQueued_.end() ? 0 : it->second;
}

// Affects pieces queued from now on; those already held back keep the time they were given.
void UsbfsDevice::SetAnswerLatencyMs(uint32_t milliseconds) {
  std::lock_guard lock(mutex_);
  latencyMs_ = milliseconds;
}

int UsbfsDevice::ClearHalts(uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  auto it = clearHalts_.find(endpoint);
  return it == clearHalts_.end() ? 0 : it->second;
}

int UsbfsDevice::FailedUrbs(uint8_t endpoint) const {
  std::lock_guard lock(mutex_);
  auto it = failedUrbs_.find(endpoint);
  return it == failedUrbs_.end() ? 0 : it->second;
}

// Includes writes that the model did not get to see because of the silent or stall-first options.
std::vector<std::vector<uint8_t>> UsbfsDevice::Writes(uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  return writes_[endpoint];
}

int UsbfsDevice::ControlTransfers() const {
  std::lock_guard lock(mutex_);
  return controlTransfers_;
}

// ---------------------------------------------------------------------------
// The model's side

sim::UsbBulkInPipe* UsbfsDevice::PipeOf(uint8_t endpoint) {
  auto it = pipes_.find(endpoint);
  return it == pipes_.end() ? nullptr : it->second.get();
}

// Called by the model from its callbacks, which run with mutex_ held, so it takes no lock. Pieces
// for a device off the bus, or for an endpoint without a pipe, are dropped.
void UsbfsDevice::QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) {
  if (!attached_ || PipeOf(endpoint) == nullptr) return;
  std::vector<uint8_t> piece(bytes.begin(), bytes.end());
  if (auto it = longerAnswers_.find(endpoint); it != longerAnswers_.end()) {
    piece.insert(piece.end(), it->second, 0xEE);
    longerAnswers_.erase(it);
  }
  if (auto it = pieceFaults_.find({endpoint, piecesQueued_[endpoint]++}); it != pieceFaults_.end()) {
    if (it->second == PieceFault::LongerByOne) piece.push_back(0xEE);
    if (it->second == PieceFault::LongerByAPacket) piece.insert(piece.end(), 64, 0xEE);
    if (it->second == PieceFault::LongerByManyPackets) piece.insert(piece.end(), 600, 0xEE);
    // The empty piece goes through this function too, so it is sent ahead of the real one and
    // takes a number of its own in piecesQueued_.
    if (it->second == PieceFault::ZeroLengthPacketFirst) QueueIn(endpoint, {});
    pieceFaults_.erase(it);
  }
  // The options' slow stream and late first answer: behind what is held
  // back already, in order.
  uint32_t extraMs = endpoint == kStreamEndpoint ? config_.streamPieceMs : 0;
  if (endpoint == kResponseEndpoint && config_.lateFirstAnswerMs != 0 && !lateAnswerSent_) {
    lateAnswerSent_ = true;
    extraMs = config_.lateFirstAnswerMs;
  }
  // The direct path is open only while nothing is held back; otherwise this piece would overtake
  // earlier ones.
  if (latencyMs_ == 0 && extraMs == 0 && delayed_.empty()) {
    PipeOf(endpoint)->Send(piece);
    return;
  }
  uint64_t due = NowMs() + latencyMs_ + extraMs;
  // Spaces the pieces out even if the model queues them together. With 10 ms per piece, no latency
  // and three pieces queued at 100, they fall due at 110, 120 and 130. TimerLoop looks at the
  // front of the queue alone, so the order holds across endpoints as well.
  if (extraMs != 0 && !delayed_.empty()) due = std::max(due, delayed_.back().due + extraMs);
  delayed_.push_back(DelayedPiece{due, endpoint, std::move(piece)});
  timerWake_.notify_all();
}

// Clears both places where unsent bytes can be: the pipe and the delay queue. Pieces of other
// endpoints stay in order.
void UsbfsDevice::ClearIn(uint8_t endpoint) {
  if (sim::UsbBulkInPipe* pipe = PipeOf(endpoint)) pipe->DropUnsent();
  std::erase_if(delayed_, [&](const DelayedPiece& piece) { return piece.endpoint == endpoint; });
}

uint64_t UsbfsDevice::NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

int64_t UsbfsDevice::WallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void UsbfsDevice::StartTimer(uint32_t delayMs, uint32_t cookie) {
  timers_.emplace(NowMs() + delayMs, cookie);
  timerWake_.notify_all();
}

// The device drops off the bus and comes back at the same port under a new
// address, as a device does after a firmware update.
void UsbfsDevice::Reenumerate(uint32_t delayMs) {
  LeaveBus();
  // Zero stands for no return planned. TimerLoop handles the pending detach first, so the old
  // record is gone before the address changes.
  reattachAt_ = NowMs() + delayMs;
}

// Runs under mutex_, often in the middle of an ioctl, so the removal from the system is left to
// the timer thread. Reads end at once, and from here on new submissions get ENODEV.
void UsbfsDevice::LeaveBus() {
  attached_ = false;
  for (auto& [endpoint, pipe] : pipes_) pipe->Remove();
  Settle();
  detachPending_ = true;
  timerWake_.notify_all();
}

// A timer fires once the bytes queued before it have left the device, so a
// device's next step (a restart, say) never overtakes an answer.
void UsbfsDevice::TimerLoop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (detachPending_) {
      // Cleared before the lock is released, so that a request made during the removal is not
      // lost.
      detachPending_ = false;
      lock.unlock();
      RemoveFromSystem();
      lock.lock();
      continue;
    }
    if (reattachAt_ != 0 && NowMs() >= reattachAt_) {
      reattachAt_ = 0;
      ++config_.address;
      // A new serial number, as the gadget gives ("GADGET1", "GADGET2", ...):
      // the host sees a new device.
      const std::size_t digits = config_.serial.find_last_not_of("0123456789") + 1;
      const unsigned number = digits < config_.serial.size() ? std::stoul(config_.serial.substr(digits)) : 0;
      config_.serial = config_.serial.substr(0, digits) + std::to_string(number + 1);
      // The old pipes were removed with the device. The new ones keep the packet size, hence the
      // speed, and start empty.
      for (auto& [endpoint, pipe] : pipes_) {
        pipe = std::make_unique<sim::UsbBulkInPipe>(pipe->maxPacketSize(), sim::UsbBulkInPipe::Policy::Usbfs);
      }
      lock.unlock();
      AddToSystem();
      lock.lock();
      attached_ = true;
      Trace("back 0x00 0");
      // Comes after attached_ is set, because QueueIn drops whatever the model sends while the
      // device is off the bus.
      model_->OnReattached(*this);
      continue;
    }
    if (!delayed_.empty() && delayed_.front().due <= NowMs()) {
      const DelayedPiece piece = std::move(delayed_.front());
      delayed_.pop_front();
      // A piece that falls due after the device has left is discarded.
      if (sim::UsbBulkInPipe* pipe = PipeOf(piece.endpoint); pipe != nullptr && attached_) pipe->Send(piece.bytes);
      Settle();
      continue;
    }
    // Bytes that the host leaves unread hold the timers back for as long as they stay in a pipe.
    bool busy = !delayed_.empty();
    for (const auto& [endpoint, pipe] : pipes_) busy = busy || pipe->UnsentBytes() != 0;
    if (!timers_.empty() && timers_.begin()->first <= NowMs() && !busy) {
      const uint32_t cookie = timers_.begin()->second;
      timers_.erase(timers_.begin());
      model_->OnTimer(cookie, *this);
      Settle();
      continue;
    }
    // Draining a pipe does not notify timerWake_, so while something is pending the loop polls
    // every 200 µs; otherwise it wakes every 50 ms or on a notification.
    const bool waiting = !timers_.empty() || reattachAt_ != 0 || !delayed_.empty();
    timerWake_.wait_for(lock, waiting ? std::chrono::microseconds(200) : std::chrono::milliseconds(50));
  }
}

// ---------------------------------------------------------------------------
// usbfs

gboolean UsbfsDevice::OnIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer data) {
  Gate& gate = *static_cast<Gate*>(data);
  // Held for the whole call, which makes the destructor wait for it before it clears the device
  // pointer.
  std::lock_guard lock(gate.mutex);
  if (gate.device == nullptr) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);  // the device has gone
    return TRUE;
  }
  return gate.device->HandleIoctl(client);
}

gboolean UsbfsDevice::HandleIoctl(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  std::lock_guard lock(mutex_);
  // Reaping and discarding stay open after the device has left, so that the host can collect the
  // URBs that ended with the removal.
  if (!attached_ && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
      request != USBDEVFS_DISCARDURB) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* capabilities = umockdev_ioctl_data_resolve(argument, 0, sizeof(uint32_t), nullptr);
      // Each bulk transfer is one URB, of any length.
      const uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                             USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                             USBDEVFS_CAP_ZERO_PACKET;
      std::memcpy(capabilities->data, &value, sizeof value);
      umockdev_ioctl_data_unref(capabilities);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_GETDRIVER:  // no kernel driver is bound to the interface
    case USBDEVFS_IOCTL:      // nor can one be connected
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_CLEAR_HALT:
      ClearHalt(client);
      return TRUE;
    case USBDEVFS_SUBMITURB:
      Submit(client);
      return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      Reap(client);
      return TRUE;
    case USBDEVFS_DISCARDURB:
      Discard(client);
      return TRUE;
    default:
      return FALSE;  // ENOTTY, as the kernel gives for a request it does not know
  }
}

// Counts as a control transfer as well as a clear-halt for the endpoint. It succeeds even if the
// endpoint has no pipe to reset.
void UsbfsDevice::ClearHalt(UMockdevIoctlClient* client) {
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  UMockdevIoctlData* number = umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned int), nullptr);
  unsigned int endpoint = 0;
  std::memcpy(&endpoint, number->data, sizeof endpoint);
  umockdev_ioctl_data_unref(number);
  ++controlTransfers_;  // CLEAR_FEATURE(ENDPOINT_HALT) on the bus
  ++clearHalts_[static_cast<uint8_t>(endpoint)];
  if (sim::UsbBulkInPipe* pipe = PipeOf(static_cast<uint8_t>(endpoint))) pipe->Reset();
  Settle();
  umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsDevice::Submit(UMockdevIoctlClient* client) {
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  // This reference is kept in urbs_ until Reap or the destructor drops it, as the record and its
  // buffer pointer are needed until then.
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
  usbdevfs_urb& urb = UrbOf(data);
  urbs_.push_back(Urb{data, urb.endpoint, 0, false, 0, 0, nextSerial_++});
  Urb& entry = urbs_.back();
  const auto length = static_cast<uint32_t>(std::max(urb.buffer_length, 0));
  auto* buffer = static_cast<uint8_t*>(urb.buffer);  // the caller's: this process's own memory

  UrbFault fault = UrbFault::None;
  // Every URB advances its endpoint's number, whether or not a fault is set for it; a fault is
  // removed when its URB arrives.
  if (auto it = faults_.find({urb.endpoint, urbsStarted_[urb.endpoint]++}); it != faults_.end()) {
    fault = it->second;
    faults_.erase(it);
  }
  if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
    AnswerControl(entry);
  } else if (fault == UrbFault::Unplug) {
    // Settle, called from here, ends the other reads. This URB has no read yet, so Settle passes
    // over it and it gets its own status on the next line.
    LeaveBus();
    Finish(entry, -ESHUTDOWN, {});
  } else if (fault == UrbFault::Stall && (urb.endpoint & kDirectionIn) == 0) {
    Finish(entry, -EPIPE, {});
  } else if (fault == UrbFault::ProtocolError) {
    Finish(entry, -EPROTO, {});
  } else if (fault == UrbFault::ProtocolErrorAsItLeaves) {
    LeaveBus();
    Finish(entry, -EPROTO, {});
  } else if (fault == UrbFault::NoDevice) {
    Finish(entry, -ENODEV, {});
  } else if ((urb.endpoint & kDirectionIn) == 0) {
    const std::vector<uint8_t> bytes(buffer, buffer + length);
    writes_[urb.endpoint].push_back(bytes);
    char line[32];
    std::snprintf(line, sizeof line, "out 0x%02X %u", urb.endpoint, length);
    Trace(line);
    // The first write is kept from the model and the response pipe is halted instead, so the
    // host's read of the answer stalls. Later writes reach the model as usual.
    if (config_.stallFirstAnswer && !stalledOnce_) {
      stalledOnce_ = true;
      if (sim::UsbBulkInPipe* response = PipeOf(0x82)) response->Halt();
    } else if (!config_.silent) {
      // The model may call QueueIn, StartTimer or Reenumerate from here. A write that makes the
      // device leave still finishes successfully below.
      model_->OnOut(urb.endpoint, bytes, *this);
    }
    Finish(entry, 0, {});
    // Has to follow Finish, which sets the length to that of the bytes it was given, here 0.
    entry.actualLength = static_cast<int>(length);
  } else if (sim::UsbBulkInPipe* pipe = PipeOf(urb.endpoint)) {
    if (fault == UrbFault::Stall) pipe->Halt();
    entry.read = pipe->StartRead(length);
  } else {
    Finish(entry, -EINVAL, {});
  }
  Settle();
  // The submission succeeds even if the URB has already failed; the host learns of the error when
  // it reaps the URB.
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Endpoint 0: the standard requests a host may make of the device.
void UsbfsDevice::AnswerControl(Urb& entry) {
  ++controlTransfers_;
  usbdevfs_urb& urb = UrbOf(entry.data);
  auto* buffer = static_cast<uint8_t*>(urb.buffer);
  // The buffer starts with the 8-byte setup packet, and the data follows it.
  if (urb.buffer_length < static_cast<int>(kSetupLength)) {
    Finish(entry, -EINVAL, {});
    return;
  }
  const uint8_t requestType = buffer[0];
  const uint8_t request = buffer[1];
  // Setup fields are little-endian: bytes 01 03 give 0x0301, which is descriptor type 3 (string),
  // index 1.
  const uint16_t value = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
  const uint16_t asked = static_cast<uint16_t>(buffer[6] | (buffer[7] << 8));
  std::vector<uint8_t> answer;
  if (requestType == 0x80 && request == 0x06 && (value >> 8) == 0x03) {
    answer = gadget::StringDescriptor(IdentityOf(config_), static_cast<uint8_t>(value & 0xFF));
  } else if (requestType == 0x80 && request == 0x00) {
    answer = {0, 0};  // GET_STATUS: bus-powered, no remote wake-up
  } else {
    Finish(entry, -EPIPE, {});  // a request the device does not know stalls
    return;
  }
  // A device may answer with less than wLength but not with more.
  if (answer.size() > asked) answer.resize(asked);
  // Copied here rather than by Finish, which writes to the start of the buffer and would overwrite
  // the setup packet.
  std::memcpy(buffer + kSetupLength, answer.data(), answer.size());
  Finish(entry, 0, {});
  entry.actualLength = static_cast<int>(answer.size());
}

// Marks the URB as ready to reap; the host's record gets status and length later, in Reap. Bytes
// received before an error are still copied to the caller's buffer.
void UsbfsDevice::Finish(Urb& urb, int status, std::span<const uint8_t> bytes) {
  usbdevfs_urb& record = UrbOf(urb.data);
  if (!bytes.empty()) std::memcpy(record.buffer, bytes.data(), bytes.size());
  urb.done = true;
  urb.status = status;
  // A cancelled URB (-ENOENT) is the host's own doing and does not count as failed.
  if (status != 0 && status != -ENOENT) ++failedUrbs_[urb.endpoint];
  urb.actualLength = static_cast<int>(bytes.size());
}

// Needs mutex_ held, and is called after whatever may have ended a read or left a pipe without
// data.
void UsbfsDevice::Settle() {
  // What the model sends can end reads and leave the pipe starved again, hence several rounds. The
  // limit stops a model that answers every request from keeping the loop going; reads ended by the
  // last round's request are picked up by the next call, at the latest in Reap.
  for (int round = 0; round < 4; ++round) {
    for (Urb& urb : urbs_) {
      // Writes and control transfers have no pipe read, so their read stays 0.
      if (urb.done || urb.read == 0) continue;
      sim::UsbBulkInPipe* pipe = PipeOf(urb.endpoint);
      const sim::UsbBulkInPipe::Read* read = pipe != nullptr ? pipe->Find(urb.read) : nullptr;
      if (read == nullptr || read->end == sim::UsbBulkInPipe::End::Running) continue;
      const sim::UsbBulkInPipe::Read ended = pipe->Take(urb.read);
      using End = sim::UsbBulkInPipe::End;
      int status = 0;
      switch (ended.end) {
        // A short packet ends a bulk read normally, so it is a success like a full buffer.
        case End::Full:
        case End::ShortPacket:
        case End::Running:
          break;
        case End::Cancelled:
          status = -ENOENT;
          break;
        case End::Overflow:
          status = -EOVERFLOW;
          break;
        case End::Stalled:
          status = -EPIPE;
          break;
        case End::Removed:
          status = -ESHUTDOWN;
          break;
      }
      Finish(urb, status, ended.bytes);
    }
    bool asked = false;
    for (auto& [pipeEndpoint, pipe] : pipes_) {
      const uint8_t endpoint = pipeEndpoint;  // clang before 16 cannot capture a structured binding
      // With a slow stream, the model is not asked again while one of the endpoint's pieces is
      // held back. The pipe looks starved during that time, and asking would pile up further
      // pieces.
      const bool held = config_.streamPieceMs != 0 && std::any_of(delayed_.begin(), delayed_.end(),
                                    [&](const DelayedPiece& piece) { return piece.endpoint == endpoint; });
      if (attached_ && !config_.silent && pipe->Starved() && !held) {
        model_->OnInRequested(endpoint, *this);
        asked = true;
      }
    }
    if (!asked) return;
  }
}

void UsbfsDevice::Reap(UMockdevIoctlClient* client) {
  Settle();
  // Takes the earliest submitted of the finished URBs, which need not be the one that finished
  // first.
  for (auto it = urbs_.begin(); it != urbs_.end(); ++it) {
    if (!it->done) continue;
    usbdevfs_urb& record = UrbOf(it->data);
    record.status = it->status;
    record.actual_length = it->actualLength;
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(argument, 0, sizeof(gpointer), nullptr);
    // Gives the host the address of the URB it submitted, by which it recognises the transfer.
    umockdev_ioctl_data_set_ptr(pointer, 0, it->data);
    umockdev_ioctl_data_unref(pointer);
    umockdev_ioctl_data_unref(it->data);
    urbs_.erase(it);
    // Wakes WaitUntilReaped, which the destructor uses to let the host collect its URBs.
    reaped_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  // Nothing to reap: still running, or (once the device has gone and every
  // URB is reaped) no device.
  umockdev_ioctl_client_complete(client, -1, attached_ || !urbs_.empty() ? EAGAIN : ENODEV);
}

void UsbfsDevice::Discard(UMockdevIoctlClient* client) {
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  // The ioctl's argument is itself the URB's address in the client, so it is compared with the
  // address recorded at submission.
  const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(argument->data));
  for (Urb& urb : urbs_) {
    if (urb.data->client_addr != address || urb.done) continue;
    if (sim::UsbBulkInPipe* pipe = PipeOf(urb.endpoint); pipe != nullptr && urb.read != 0) pipe->Cancel(urb.read);
    // Turns the cancelled read into a finished URB, with any bytes it had received. The URB stays
    // in urbs_ until the host reaps it.
    Settle();
    if (!urb.done) Finish(urb, -ENOENT, {});
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  // Reached if the URB is unknown or had already finished; in the latter case the host still gets
  // its result by reaping.
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace korvane::umockdev_bed
