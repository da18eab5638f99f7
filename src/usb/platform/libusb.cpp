// The platform seam over libusb-1.0 (Linux, macOS).
//
// Discovery: every device libusb lists, in libusb's order, with an instance
// id "USB\VID_xxxx&PID_xxxx\<serial or port location>" and the interface path
// "usb:<bus>-<port>.<port>...". A device "file" is an open libusb device
// handle; "initialising" it claims interface 0 (the kernel driver is detached
// while it is claimed).
//
// Overlapped transfers are libusb's asynchronous bulk transfers. One event
// thread of the backend runs libusb's event handling; completion callbacks
// run there, record the result and signal the transfer's event. Waits are
// plain condition-variable waits on the backend's own events. This is correct
// with any number of caller threads: only one thread ever handles libusb
// events, so a waiter never depends on another waiter's event handling, and
// an event set by a caller (not by a completion) wakes its waiter at once.
//
// The libusb context and the event thread start on first use, never at load,
// and stop when the library is unloaded or the process exits. When libusb
// cannot start (a machine without a USB stack), no device is present.
//
// Choices where the Windows calls leave room:
// - Devices come in the order libusb lists them; hubs and root hubs are
//   members too, as on Windows.
// - Speed: high speed and faster (super speed and beyond) report high speed
//   (3), which is what WinUSB reports for them; low, full and unknown speed
//   report full speed (1). The speed and interface queries also ask libusb
//   whether the device is still there, so an unplugged device fails them.
// - Synchronous transfers and waiting result queries have no time-out, as
//   WinUSB pipes by default. A wait of 0xFFFFFFFF ms has no time-out either.
// - AbortPipe, UsbFree and CloseFile cancel the transfers in flight on their
//   pipe, interface or device and return once libusb has finished them, so
//   no buffer is written after they return. CancelIo cancels the calling
//   thread's transfers on the device and does not wait (like Windows).
// - A failed transfer reports 0 bytes. Buffers longer than 1 MiB are refused
//   as unusable; a read on an OUT pipe or a write on an IN pipe fails.
// - Thread handles are bookkeeping only: the thread runs detached, and
//   closing its handle neither waits for it nor ends it.
#include <libusb.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <climits>
#endif

#include "usb/platform.h"
#include "usb/platform/libusb_mapping.h"

namespace korvane {

namespace {

namespace mapping = libusb_mapping;

static_assert(mapping::kErrorSuccess == LIBUSB_SUCCESS);
static_assert(mapping::kErrorInvalidParam == LIBUSB_ERROR_INVALID_PARAM);
static_assert(mapping::kErrorNoDevice == LIBUSB_ERROR_NO_DEVICE);
static_assert(mapping::kTransferCompleted == LIBUSB_TRANSFER_COMPLETED);
static_assert(mapping::kTransferError == LIBUSB_TRANSFER_ERROR);
static_assert(mapping::kTransferTimedOut == LIBUSB_TRANSFER_TIMED_OUT);
static_assert(mapping::kTransferCancelled == LIBUSB_TRANSFER_CANCELLED);
static_assert(mapping::kTransferStall == LIBUSB_TRANSFER_STALL);
static_assert(mapping::kTransferNoDevice == LIBUSB_TRANSFER_NO_DEVICE);
static_assert(mapping::kTransferOverflow == LIBUSB_TRANSFER_OVERFLOW);
static_assert(mapping::kSpeedUnknown == LIBUSB_SPEED_UNKNOWN);
static_assert(mapping::kSpeedLow == LIBUSB_SPEED_LOW);
static_assert(mapping::kSpeedFull == LIBUSB_SPEED_FULL);
static_assert(mapping::kSpeedHigh == LIBUSB_SPEED_HIGH);
static_assert(mapping::kSpeedSuper == LIBUSB_SPEED_SUPER);
static_assert(mapping::kSpeedSuperPlus == LIBUSB_SPEED_SUPER_PLUS);

thread_local IoError lastError = IoError::None;

bool Fail(IoError error) {
  lastError = error;
  return false;
}

Handle FailHandle(IoError error) {
  lastError = error;
  return kInvalidHandle;
}

constexpr uint8_t kInterfaceNumber = 0;
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint32_t kInfinite = 0xFFFFFFFF;  // a wait without time-out
// How long the unload waits for cancelled transfers before it closes anyway.
constexpr auto kShutdownGrace = std::chrono::seconds(2);
// The status request that tells a live device from one that has gone.
constexpr unsigned kStatusTimeoutMs = 1000;

// An event: manual or auto reset, with its own lock.
class Event {
 public:
  Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

  void Set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  bool Signalled() {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  // True when signalled before the deadline (none: no deadline); an
  // auto-reset event's signal is consumed by the one waiter it releases.
  bool Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto signalled = [this] { return signalled_; };
    if (deadline) {
      if (!changed_.wait_until(lock, *deadline, signalled)) return false;
    } else {
      changed_.wait(lock, signalled);
    }
    if (!manualReset_) signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const bool manualReset_;
  bool signalled_;
};

class LibusbPlatform;

// One bulk transfer in flight or finished. It stays in the backend's table
// until its result can no longer be asked for; its libusb_transfer goes with it.
struct Transfer {
  LibusbPlatform* owner = nullptr;
  uint64_t id = 0;
  Handle usb = kInvalidHandle;
  Handle file = kInvalidHandle;
  uint8_t endpoint = 0;
  std::thread::id thread;
  libusb_transfer* transfer = nullptr;
  Handle eventHandle = kInvalidHandle;
  std::shared_ptr<Event> event;
  bool done = false;
  bool orphaned = false;  // its event was closed while it was in flight
  int status = LIBUSB_TRANSFER_ERROR;
  uint32_t count = 0;

  ~Transfer() {
    if (transfer != nullptr) libusb_free_transfer(transfer);
  }
};

struct DeviceFile {
  libusb_device_handle* device = nullptr;
  Handle usb = kInvalidHandle;  // the interface handle over it, if any
  bool gone = false;            // libusb reported the device gone
  bool closing = false;
  int users = 0;  // calls using `device` outside the backend lock
};

class LibusbPlatform final : public Platform {
 public:
  std::vector<PresentDevice> PresentDevices() override;
  Handle OpenDeviceFile(const char* path) override;
  void CloseFile(Handle file) override;
  bool UsbInitialize(Handle file, Handle* usb) override;
  void UsbFree(Handle usb) override;
  bool QueryDeviceSpeed(Handle usb, uint8_t* speed) override;
  bool QueryInterfaceSettings(Handle usb, uint8_t alternateSetting, uint8_t descriptor[9]) override;
  bool WritePipe(Handle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                 uint32_t* transferred, Overlapped* overlapped) override {
    // libusb does not write through the buffer of an OUT transfer.
    return StartTransfer(usb, pipe, false, const_cast<uint8_t*>(buffer), length, transferred, overlapped);
  }
  bool ReadPipe(Handle usb, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                Overlapped* overlapped) override {
    return StartTransfer(usb, pipe, true, buffer, length, transferred, overlapped);
  }
  bool AbortPipe(Handle usb, uint8_t pipe) override;
  bool CancelIo(Handle file) override;
  bool CancelTransfer(Handle file, Overlapped* overlapped) override;
  // Every read asks libusb for exactly what its caller asked for, so no
  // bytes are kept between reads and there is nothing to discard.
  bool FlushPipe(Handle /*usb*/, uint8_t /*pipe*/) override { return true; }
  bool ResetPipe(Handle usb, uint8_t pipe) override;
  bool GetOverlappedResult(Handle file, Overlapped* overlapped, uint32_t* transferred,
                           bool wait) override;

  Handle CreateEvent(bool manualReset, bool initialState) override;
  bool ResetEvent(Handle event) override;
  bool SetEvent(Handle event) override;
  WaitResult WaitForEvent(Handle event, uint32_t milliseconds) override;
  bool IsEventSignalled(Handle event) override;
  void CloseEvent(Handle event) override;

  IoError LastError() override { return lastError; }

  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  WallClock Now() override;
  uint64_t MonotonicMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  std::string CTimeText(int64_t secondsSinceEpoch) override;
  Handle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override;
  void CloseThread(Handle thread) override;
  std::string ExecutablePath() override;
  char PathSeparator() override { return '/'; }
  void DebugOutput(const char* text) override;
  void DebugOutputWide(const char16_t* text) override;

  // Called on the event thread when libusb has finished a transfer.
  void Completed(Transfer& record);
  // Closes every device, stops the event thread and ends the context.
  void Shutdown();

 private:
  using Lock = std::unique_lock<std::mutex>;

  libusb_context* Context();
  void RunEvents();
  Handle NewHandle() { return nextHandle_++; }
  bool StartTransfer(Handle usb, uint8_t pipe, bool in, uint8_t* buffer, uint32_t length,
                     uint32_t* transferred, Overlapped* overlapped);
  // Cancels the matching transfers in flight; with `wait`, returns once
  // they have all finished.
  template <typename Match>
  void CancelWhere(Lock& lock, Match match, bool wait);
  void ForgetFinished(Handle file);
  // Takes the device of a usb handle for a call made outside the lock;
  // nullptr (and the error set) when it cannot be used.
  libusb_device_handle* UseDevice(Handle usb, Handle* file);
  void EndUse(Handle file);
  // The device no longer answers when libusb says so.
  bool StillThere(Handle file, libusb_device_handle* device);
  // The serial number of a device ("" when it has none or cannot be read),
  // read once per enumeration; `seen` collects the keys of present devices.
  std::string SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor,
                       const std::string& location, std::vector<std::string>& seen);

  std::mutex contextMutex_;
  libusb_context* context_ = nullptr;
  bool shutDown_ = false;
  std::thread eventThread_;
  std::atomic<bool> stopEvents_{false};

  std::mutex mutex_;  // everything below
  std::condition_variable transferEnded_;
  std::condition_variable fileReleased_;
  Handle nextHandle_ = 0x100;
  uint64_t nextTransferId_ = 1;
  std::map<Handle, DeviceFile> files_;
  std::map<Handle, Handle> usbToFile_;
  std::map<Handle, std::shared_ptr<Event>> events_;
  std::map<Handle, uint32_t> threads_;
  uint32_t nextThreadId_ = 1;
  std::map<uint64_t, std::shared_ptr<Transfer>> transfers_;
  std::map<std::string, std::string> serials_;  // by location, address and ids
};

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  auto* record = static_cast<Transfer*>(transfer->user_data);
  record->owner->Completed(*record);
}

uint64_t TransferIdOf(const Overlapped& overlapped) {
  uint64_t id = 0;
  std::memcpy(&id, overlapped.opaque, sizeof id);
  return id;
}

void SetTransferId(Overlapped& overlapped, uint64_t id) {
  std::memcpy(overlapped.opaque, &id, sizeof id);
}

std::vector<uint8_t> PortsOf(libusb_device* device) {
  uint8_t ports[8] = {};
  const int count = libusb_get_port_numbers(device, ports, sizeof ports);
  if (count <= 0) return {};
  return std::vector<uint8_t>(ports, ports + count);
}

// ---------------------------------------------------------------------------
// The context and its event thread

libusb_context* LibusbPlatform::Context() {
  std::lock_guard lock(contextMutex_);
  if (context_ != nullptr || shutDown_) return context_;
  // A machine without a USB stack fails here; the next use tries again, so
  // a stack that appears later is found.
  libusb_context* context = nullptr;
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
  if (libusb_init_context(&context, nullptr, 0) != LIBUSB_SUCCESS) return nullptr;
#else
  if (libusb_init(&context) != LIBUSB_SUCCESS) return nullptr;
#endif
  try {
    stopEvents_ = false;
    context_ = context;
    eventThread_ = std::thread([this] { RunEvents(); });
  } catch (...) {
    context_ = nullptr;
    libusb_exit(context);
  }
  return context_;
}

void LibusbPlatform::RunEvents() {
  while (!stopEvents_.load()) {
    timeval interval{0, 100 * 1000};
    const int result = libusb_handle_events_timeout_completed(context_, &interval, nullptr);
    if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void LibusbPlatform::Completed(Transfer& record) {
  std::shared_ptr<Event> event;
  {
    std::lock_guard lock(mutex_);
    record.done = true;
    record.status = record.transfer->status;
    record.count = static_cast<uint32_t>(record.transfer->actual_length);
    if (record.status == LIBUSB_TRANSFER_NO_DEVICE) {
      auto file = files_.find(record.file);
      if (file != files_.end()) file->second.gone = true;
    }
    event = record.event;
    // No one can ask for the result of a transfer whose event has gone.
    if (record.orphaned) transfers_.erase(record.id);
  }
  transferEnded_.notify_all();
  if (event) event->Set();
}

void LibusbPlatform::Shutdown() {
  std::lock_guard contextLock(contextMutex_);
  shutDown_ = true;
  if (context_ == nullptr) return;
  std::vector<libusb_device_handle*> devices;
  {
    Lock lock(mutex_);
    for (auto& [id, record] : transfers_) {
      if (!record->done) libusb_cancel_transfer(record->transfer);
    }
    transferEnded_.wait_for(lock, kShutdownGrace, [this] {
      for (const auto& [id, record] : transfers_) {
        if (!record->done) return false;
      }
      return true;
    });
    // The records stay (closing, gone), so a late call on a handle fails
    // cleanly instead of touching a closed device.
    for (auto& [handle, file] : files_) file.closing = true;
    fileReleased_.wait_for(lock, kShutdownGrace, [this] {
      for (const auto& [handle, file] : files_) {
        if (file.users != 0) return false;
      }
      return true;
    });
    for (auto& [handle, file] : files_) {
      if (file.device == nullptr) continue;
      if (file.usb != kInvalidHandle) libusb_release_interface(file.device, kInterfaceNumber);
      devices.push_back(file.device);
      file.device = nullptr;
      file.gone = true;
    }
    usbToFile_.clear();
    std::erase_if(transfers_, [](const auto& entry) { return entry.second->done; });
  }
  for (libusb_device_handle* device : devices) libusb_close(device);
  stopEvents_ = true;
  libusb_interrupt_event_handler(context_);
  if (eventThread_.joinable()) eventThread_.join();
  libusb_exit(context_);
  context_ = nullptr;
}

// ---------------------------------------------------------------------------
// Discovery

std::string LibusbPlatform::SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor,
                                     const std::string& location, std::vector<std::string>& seen) {
  if (descriptor.iSerialNumber == 0) return {};
  // Reading the serial opens the device, so it is read once; a device that
  // enumerates again gets a new address and is read again.
  char key[96];
  std::snprintf(key, sizeof key, "%s@%u:%04X:%04X", location.c_str(),
                static_cast<unsigned>(libusb_get_device_address(device)), descriptor.idVendor,
                descriptor.idProduct);
  seen.emplace_back(key);
  {
    std::lock_guard lock(mutex_);
    auto cached = serials_.find(key);
    if (cached != serials_.end()) return cached->second;
  }
  std::string serial;
  libusb_device_handle* handle = nullptr;
  if (libusb_open(device, &handle) == LIBUSB_SUCCESS) {
    unsigned char text[256] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                          sizeof text - 1);
    if (length > 0) serial.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    libusb_close(handle);
  }
  std::lock_guard lock(mutex_);
  serials_[key] = serial;
  return serial;
}

std::vector<PresentDevice> LibusbPlatform::PresentDevices() {
  std::vector<PresentDevice> present;
  libusb_context* context = Context();
  if (context == nullptr) return present;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return present;
  std::vector<std::string> seen;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
    const uint8_t bus = libusb_get_bus_number(device);
    const std::vector<uint8_t> ports = PortsOf(device);
    const std::string location = mapping::PortLocation(bus, ports);
    const std::string serial = SerialOf(device, descriptor, location, seen);
    present.push_back(PresentDevice{
        mapping::InstanceId(descriptor.idVendor, descriptor.idProduct, serial, bus, ports),
        mapping::InterfacePath(bus, ports)});
  }
  libusb_free_device_list(list, 1);
  std::lock_guard lock(mutex_);
  std::erase_if(serials_, [&](const auto& entry) {
    return std::find(seen.begin(), seen.end(), entry.first) == seen.end();
  });
  return present;
}

Handle LibusbPlatform::OpenDeviceFile(const char* path) {
  libusb_context* context = Context();
  if (context == nullptr || path == nullptr) return FailHandle(IoError::DeviceGone);
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return FailHandle(mapping::ErrorFromLibusbCode(static_cast<int>(count)));
  int result = LIBUSB_ERROR_NO_DEVICE;
  libusb_device_handle* handle = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    if (mapping::InterfacePath(libusb_get_bus_number(list[i]), PortsOf(list[i])) == path) {
      result = libusb_open(list[i], &handle);
      break;
    }
  }
  libusb_free_device_list(list, 1);
  if (result != LIBUSB_SUCCESS) return FailHandle(mapping::ErrorFromLibusbCode(result));
  std::lock_guard lock(mutex_);
  const Handle file = NewHandle();
  files_[file].device = handle;
  return file;
}

// ---------------------------------------------------------------------------
// Device file and interface handles

template <typename Match>
void LibusbPlatform::CancelWhere(Lock& lock, Match match, bool wait) {
  std::vector<std::shared_ptr<Transfer>> cancelled;
  for (auto& [id, record] : transfers_) {
    if (record->done || !match(*record)) continue;
    // Not found: it is finishing on its own; the wait below covers it too.
    libusb_cancel_transfer(record->transfer);
    cancelled.push_back(record);
  }
  if (!wait) return;
  transferEnded_.wait(lock, [&] {
    for (const auto& record : cancelled) {
      if (!record->done) return false;
    }
    return true;
  });
}

void LibusbPlatform::ForgetFinished(Handle file) {
  std::erase_if(transfers_, [&](const auto& entry) { return entry.second->done && entry.second->file == file; });
}

void LibusbPlatform::CloseFile(Handle file) {
  libusb_device_handle* device = nullptr;
  bool claimed = false;
  {
    Lock lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end() || it->second.closing) return;
    it->second.closing = true;
    CancelWhere(lock, [&](const Transfer& record) { return record.file == file; }, true);
    fileReleased_.wait(lock, [&] { return files_.at(file).users == 0; });
    ForgetFinished(file);
    DeviceFile& record = files_.at(file);
    device = record.device;
    claimed = record.usb != kInvalidHandle;
    usbToFile_.erase(record.usb);
    files_.erase(file);
  }
  if (device == nullptr) return;  // closed already by the unload
  // Outside the lock: closing waits for the event thread, whose callbacks take it.
  if (claimed) libusb_release_interface(device, kInterfaceNumber);
  libusb_close(device);
}

bool LibusbPlatform::UsbInitialize(Handle file, Handle* usb) {
  libusb_device_handle* device = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end() || it->second.closing || it->second.usb != kInvalidHandle) {
      return Fail(IoError::Other);
    }
    if (it->second.gone) return Fail(IoError::DeviceGone);
    device = it->second.device;
    ++it->second.users;
  }
  // Not every platform can detach a kernel driver; claiming then says whether
  // the interface is free.
  libusb_set_auto_detach_kernel_driver(device, 1);
  const int result = libusb_claim_interface(device, kInterfaceNumber);
  Handle handle = kInvalidHandle;
  {
    std::lock_guard lock(mutex_);
    DeviceFile& record = files_.at(file);
    if (result == LIBUSB_SUCCESS) {
      handle = NewHandle();
      record.usb = handle;
      usbToFile_[handle] = file;
    } else if (result == LIBUSB_ERROR_NO_DEVICE) {
      record.gone = true;
    }
  }
  EndUse(file);
  if (result != LIBUSB_SUCCESS) return Fail(mapping::ErrorFromLibusbCode(result));
  *usb = handle;
  return true;
}

void LibusbPlatform::UsbFree(Handle usb) {
  libusb_device_handle* device = nullptr;
  Handle file = kInvalidHandle;
  {
    Lock lock(mutex_);
    auto it = usbToFile_.find(usb);
    if (it == usbToFile_.end()) return;
    file = it->second;
    usbToFile_.erase(it);
    // In use from here on, so the file stays while the transfers end.
    ++files_.at(file).users;
    CancelWhere(lock, [&](const Transfer& record) { return record.usb == usb; }, true);
    std::erase_if(transfers_, [&](const auto& entry) { return entry.second->done && entry.second->usb == usb; });
    DeviceFile& record = files_.at(file);
    record.usb = kInvalidHandle;
    device = record.device;
  }
  libusb_release_interface(device, kInterfaceNumber);
  EndUse(file);
}

libusb_device_handle* LibusbPlatform::UseDevice(Handle usb, Handle* file) {
  std::lock_guard lock(mutex_);
  auto it = usbToFile_.find(usb);
  if (it == usbToFile_.end()) {
    Fail(IoError::Other);
    return nullptr;
  }
  DeviceFile& record = files_.at(it->second);
  if (record.closing || record.gone) {
    Fail(record.closing ? IoError::Other : IoError::DeviceGone);
    return nullptr;
  }
  ++record.users;
  *file = it->second;
  return record.device;
}

void LibusbPlatform::EndUse(Handle file) {
  {
    std::lock_guard lock(mutex_);
    --files_.at(file).users;
  }
  fileReleased_.notify_all();
}

bool LibusbPlatform::StillThere(Handle file, libusb_device_handle* device) {
  // libusb may answer the configuration from sysfs by port, and a device
  // plugged in again at the same port has one too; a status request goes
  // through this handle's own connection, which ended with the old device.
  int configuration = 0;
  uint8_t status[2] = {};
  if (libusb_get_configuration(device, &configuration) != LIBUSB_ERROR_NO_DEVICE &&
      libusb_control_transfer(device, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0, status, sizeof status,
                              kStatusTimeoutMs) != LIBUSB_ERROR_NO_DEVICE) {
    return true;
  }
  std::lock_guard lock(mutex_);
  files_.at(file).gone = true;
  return false;
}

bool LibusbPlatform::QueryDeviceSpeed(Handle usb, uint8_t* speed) {
  Handle file = kInvalidHandle;
  libusb_device_handle* device = UseDevice(usb, &file);
  if (device == nullptr) return false;
  // Speed is known without asking the device; a device that has gone must
  // not look ready, so ask whether it is still there.
  const bool there = StillThere(file, device);
  const int libusbSpeed = libusb_get_device_speed(libusb_get_device(device));
  EndUse(file);
  if (!there) return Fail(IoError::DeviceGone);
  *speed = mapping::SpeedFromLibusb(libusbSpeed);
  return true;
}

bool LibusbPlatform::QueryInterfaceSettings(Handle usb, uint8_t alternateSetting, uint8_t descriptor[9]) {
  Handle file = kInvalidHandle;
  libusb_device_handle* device = UseDevice(usb, &file);
  if (device == nullptr) return false;
  bool found = false;
  IoError error = IoError::Other;
  libusb_config_descriptor* config = nullptr;
  if (!StillThere(file, device)) {
    error = IoError::DeviceGone;
  } else if (const int result = libusb_get_active_config_descriptor(libusb_get_device(device), &config);
             result != LIBUSB_SUCCESS) {
    error = mapping::ErrorFromLibusbCode(result);
  } else {
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
      const libusb_interface& interface = config->interface[i];
      for (int a = 0; a < interface.num_altsetting && !found; ++a) {
        const libusb_interface_descriptor& setting = interface.altsetting[a];
        if (setting.bInterfaceNumber != kInterfaceNumber || setting.bAlternateSetting != alternateSetting) {
          continue;
        }
        const uint8_t bytes[9] = {setting.bLength,          setting.bDescriptorType,
                                  setting.bInterfaceNumber, setting.bAlternateSetting,
                                  setting.bNumEndpoints,    setting.bInterfaceClass,
                                  setting.bInterfaceSubClass, setting.bInterfaceProtocol,
                                  setting.iInterface};
        std::memcpy(descriptor, bytes, sizeof bytes);
        found = true;
      }
    }
    libusb_free_config_descriptor(config);
  }
  EndUse(file);
  return found ? true : Fail(error);
}

// ---------------------------------------------------------------------------
// Pipe transfers

bool LibusbPlatform::StartTransfer(Handle usb, uint8_t pipe, bool in, uint8_t* buffer, uint32_t length,
                                   uint32_t* transferred, Overlapped* overlapped) {
  if (transferred != nullptr) *transferred = 0;
  // libusb takes the direction from the endpoint address: a read on an OUT
  // pipe would otherwise become a write.
  if (in != ((pipe & kDirectionIn) != 0)) return Fail(IoError::Other);
  if (!mapping::TransferBufferUsable(buffer, length)) return Fail(IoError::BadBuffer);
  Lock lock(mutex_);
  auto usbEntry = usbToFile_.find(usb);
  if (usbEntry == usbToFile_.end()) return Fail(IoError::Other);
  const Handle file = usbEntry->second;
  DeviceFile& device = files_.at(file);
  if (device.closing) return Fail(IoError::Other);
  if (device.gone) return Fail(IoError::DeviceGone);

  auto record = std::make_shared<Transfer>();
  if (overlapped != nullptr) {
    if (IsValidHandle(overlapped->event)) {
      auto event = events_.find(overlapped->event);
      if (event == events_.end()) return Fail(IoError::Other);
      record->eventHandle = overlapped->event;
      record->event = event->second;
    }
    // A finished transfer of the same record is forgotten when it is reused.
    auto previous = transfers_.find(TransferIdOf(*overlapped));
    if (previous != transfers_.end() && previous->second->done) transfers_.erase(previous);
  }
  record->transfer = libusb_alloc_transfer(0);
  if (record->transfer == nullptr) return Fail(IoError::Other);
  record->owner = this;
  record->id = nextTransferId_++;
  record->usb = usb;
  record->file = file;
  record->endpoint = pipe;
  record->thread = std::this_thread::get_id();
  libusb_fill_bulk_transfer(record->transfer, device.device, pipe, buffer, static_cast<int>(length),
                            OnTransferDone, record.get(), 0);
  // Submitting under the lock is safe: libusb allows a submit from inside a
  // completion callback, so it never waits for one.
  const int result = libusb_submit_transfer(record->transfer);
  if (result != LIBUSB_SUCCESS) {
    if (result == LIBUSB_ERROR_NO_DEVICE) device.gone = true;
    return Fail(mapping::ErrorFromLibusbCode(result));
  }
  transfers_[record->id] = record;
  if (overlapped != nullptr) {
    SetTransferId(*overlapped, record->id);
    return Fail(IoError::Pending);
  }
  // Without a record the call waits for its transfer (no time-out).
  transferEnded_.wait(lock, [&] { return record->done; });
  transfers_.erase(record->id);
  if (record->status != LIBUSB_TRANSFER_COMPLETED) return Fail(mapping::ErrorFromTransferStatus(record->status));
  if (transferred != nullptr) *transferred = record->count;
  return true;
}

bool LibusbPlatform::AbortPipe(Handle usb, uint8_t pipe) {
  Lock lock(mutex_);
  auto it = usbToFile_.find(usb);
  if (it == usbToFile_.end()) return Fail(IoError::Other);
  const Handle file = it->second;
  CancelWhere(lock, [&](const Transfer& record) { return record.usb == usb && record.endpoint == pipe; }, true);
  auto device = files_.find(file);
  if (device != files_.end() && device->second.gone) return Fail(IoError::DeviceGone);
  return true;
}

bool LibusbPlatform::CancelIo(Handle file) {
  Lock lock(mutex_);
  if (files_.count(file) == 0) return Fail(IoError::Other);
  const std::thread::id caller = std::this_thread::get_id();
  CancelWhere(lock, [&](const Transfer& record) { return record.file == file && record.thread == caller; },
              false);
  return true;
}

bool LibusbPlatform::CancelTransfer(Handle file, Overlapped* overlapped) {
  if (overlapped == nullptr) return Fail(IoError::Other);
  Lock lock(mutex_);
  if (files_.count(file) == 0) return Fail(IoError::Other);
  const uint64_t id = TransferIdOf(*overlapped);
  CancelWhere(lock, [&](const Transfer& record) { return record.file == file && record.id == id; }, false);
  return true;
}

bool LibusbPlatform::ResetPipe(Handle usb, uint8_t pipe) {
  Handle file = kInvalidHandle;
  libusb_device_handle* device = UseDevice(usb, &file);
  if (device == nullptr) return false;
  const int result = libusb_clear_halt(device, pipe);
  EndUse(file);
  if (result != LIBUSB_SUCCESS) return Fail(mapping::ErrorFromLibusbCode(result));
  return true;
}

bool LibusbPlatform::GetOverlappedResult(Handle /*file*/, Overlapped* overlapped, uint32_t* transferred,
                                         bool wait) {
  if (overlapped == nullptr) return Fail(IoError::Other);
  Lock lock(mutex_);
  auto it = transfers_.find(TransferIdOf(*overlapped));
  if (it == transfers_.end()) return Fail(IoError::Other);
  const std::shared_ptr<Transfer> record = it->second;
  if (!record->done) {
    if (!wait) return Fail(IoError::Pending);
    transferEnded_.wait(lock, [&] { return record->done; });
  }
  if (record->status != LIBUSB_TRANSFER_COMPLETED) {
    if (transferred != nullptr) *transferred = 0;
    return Fail(mapping::ErrorFromTransferStatus(record->status));
  }
  if (transferred != nullptr) *transferred = record->count;
  return true;
}

// ---------------------------------------------------------------------------
// Events

Handle LibusbPlatform::CreateEvent(bool manualReset, bool initialState) {
  auto event = std::make_shared<Event>(manualReset, initialState);
  std::lock_guard lock(mutex_);
  const Handle handle = NewHandle();
  events_[handle] = std::move(event);
  return handle;
}

bool LibusbPlatform::ResetEvent(Handle handle) {
  std::unique_lock lock(mutex_);
  auto it = events_.find(handle);
  if (it == events_.end()) return Fail(IoError::Other);
  const std::shared_ptr<Event> event = it->second;
  lock.unlock();
  event->Reset();
  return true;
}

bool LibusbPlatform::SetEvent(Handle handle) {
  std::unique_lock lock(mutex_);
  auto it = events_.find(handle);
  if (it == events_.end()) return Fail(IoError::Other);
  const std::shared_ptr<Event> event = it->second;
  lock.unlock();
  event->Set();
  return true;
}

WaitResult LibusbPlatform::WaitForEvent(Handle handle, uint32_t milliseconds) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (milliseconds != kInfinite) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(mutex_);
  auto it = events_.find(handle);
  if (it == events_.end()) {
    lastError = IoError::Other;
    return WaitResult::Failed;
  }
  const std::shared_ptr<Event> event = it->second;
  lock.unlock();
  return event->Wait(deadline) ? WaitResult::Signalled : WaitResult::TimedOut;
}

bool LibusbPlatform::IsEventSignalled(Handle handle) {
  std::unique_lock lock(mutex_);
  auto it = events_.find(handle);
  if (it == events_.end()) return false;
  const std::shared_ptr<Event> event = it->second;
  lock.unlock();
  return event->Signalled();
}

void LibusbPlatform::CloseEvent(Handle handle) {
  std::lock_guard lock(mutex_);
  if (events_.erase(handle) == 0) return;
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    Transfer& record = *it->second;
    if (record.eventHandle == handle && record.done) {
      it = transfers_.erase(it);
      continue;
    }
    if (record.eventHandle == handle) record.orphaned = true;
    ++it;
  }
}

// ---------------------------------------------------------------------------
// Time, threads, paths, debugger output

WallClock LibusbPlatform::Now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  const int64_t seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
  return WallClock{seconds, static_cast<uint32_t>(milliseconds - seconds * 1000)};
}

std::string LibusbPlatform::CTimeText(int64_t secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm calendar{};
  if (localtime_r(&time, &calendar) == nullptr) return {};
  return mapping::CTimeLayout(calendar);
}

Handle LibusbPlatform::StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) {
  // The thread owns nothing of the backend: it runs detached, so closing its
  // handle never waits for it and never ends it.
  try {
    std::thread([routine, argument] { routine(argument); }).detach();
  } catch (...) {
    lastError = IoError::Other;
    return kInvalidHandle;
  }
  std::lock_guard lock(mutex_);
  const Handle handle = NewHandle();
  const uint32_t id = nextThreadId_++;
  threads_[handle] = id;
  if (threadId != nullptr) *threadId = id;
  return handle;
}

void LibusbPlatform::CloseThread(Handle thread) {
  std::lock_guard lock(mutex_);
  threads_.erase(thread);
}

std::string LibusbPlatform::ExecutablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path.c_str();
  return resolved;
#else
  std::vector<char> path(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < path.size()) return std::string(path.data(), static_cast<std::size_t>(length));
    if (path.size() >= 65536) return {};
    path.resize(path.size() * 2);
  }
#endif
}

bool DebugEnabled() { return std::getenv("KORVANE_DEBUG") != nullptr; }

void LibusbPlatform::DebugOutput(const char* text) {
  if (text != nullptr && DebugEnabled()) std::fputs(text, stderr);
}

void LibusbPlatform::DebugOutputWide(const char16_t* text) {
  if (text != nullptr && DebugEnabled()) std::fputs(mapping::Utf8FromUtf16(text).c_str(), stderr);
}

// The backend lives for the whole process (a caller's thread may still be
// inside it while the process exits); its devices, event thread and libusb
// context end when the library is unloaded or the process exits.
std::atomic<LibusbPlatform*> backend{nullptr};

struct ShutdownAtUnload {
  ~ShutdownAtUnload() {
    if (LibusbPlatform* platform = backend.load()) platform->Shutdown();
  }
} shutdownAtUnload;

}  // namespace

Platform& DefaultPlatform() {
  static LibusbPlatform* platform = [] {
    auto* created = new LibusbPlatform;
    backend.store(created);
    return created;
  }();
  return *platform;
}

}  // namespace korvane
