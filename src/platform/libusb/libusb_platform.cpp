// SPDX-License-Identifier: MIT
// The platform seam over libusb-1.0 (Linux, macOS). Discovery and the
// device queries are in libusb_devices.cpp, the threads in
// libusb_threads.cpp, clocks and paths in libusb_system.cpp.
//
// A device "file" is an open libusb device handle; "initialising" it claims
// interface 0 (the kernel driver is detached while it is claimed).
//
// Transfers: each pipe has a small pool of libusb transfers, made the first
// time the pipe carries that many at once and reused ever after, so an
// exchange allocates nothing. A finished transfer leaves its result in the
// caller's overlapped record and signals its event, as Windows does.
//
// There is no event thread. The thread that waits (for an event a transfer
// will signal, for an overlapped result, for an abort) runs libusb's event
// handling itself, as libusb_bulk_transfer does: each pass of
// libusb_handle_events_timeout_completed takes libusb's event lock when it is
// free, or sleeps until the thread holding it has handled its events. So a
// completion is handled on the thread that waits for it, and nothing runs
// while the library is idle. A transfer that nobody waits for is handled at
// the next wait.
//
// Reads: an IN transfer asks the device for whole packets, so a packet
// longer than the read never overflows it. When the caller asked for part
// of a packet, the transfer goes into the pool's own buffer; the caller gets
// what it asked for and the rest is kept for the next read of the pipe
// (which then completes at once with kept bytes only), as WinUSB does.
// FlushPipe discards the kept bytes.
//
// Choices where the Windows calls leave room:
// - Speed: high speed and faster report high speed (3), as WinUSB does; low,
//   full and unknown speed report full speed (1). The speed and interface
//   queries also ask whether the device is still there (on Linux through
//   the handle's usbfs file, with no bus traffic).
// - Synchronous transfers and waiting result queries have no time-out, as
//   WinUSB pipes by default. A wait of 0xFFFFFFFF ms has no time-out either.
// - AbortPipe, UsbFree and CloseFile cancel the transfers of their pipe,
//   interface or device and return once they have ended, so no buffer is
//   written after they return. CancelIo (the calling thread's transfers) and
//   CancelTransfer do not wait, as on Windows.
// - A stalled endpoint fails its transfers with IoError::Stalled until
//   ResetPipe clears the halt.
// - A failed transfer reports 0 bytes. Buffers longer than 1 MiB are refused
//   as unusable; a read on an OUT pipe or a write on an IN pipe fails.
//
// The unload (or the process exit) refuses new transfers, cancels those in
// flight, waits a bounded time for the library's threads to end, then
// closes every device and ends the libusb context. With nothing running it
// waits for nothing.
#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/thread_annotations.h"
#include "platform/platform.h"
#include "platform/libusb/devices.h"
#include "platform/libusb/mapping.h"
#include "platform/libusb/system.h"
#include "platform/libusb/threads.h"

namespace korvane {

namespace {

namespace mapping = libusb_mapping;

static_assert(mapping::kErrorSuccess == LIBUSB_SUCCESS);
static_assert(mapping::kErrorInvalidParam == LIBUSB_ERROR_INVALID_PARAM);
static_assert(mapping::kErrorNoDevice == LIBUSB_ERROR_NO_DEVICE);
static_assert(mapping::kErrorPipe == LIBUSB_ERROR_PIPE);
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

using SteadyClock = std::chrono::steady_clock;

using libusb_backend::kInterfaceNumber;
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint32_t kInfinite = 0xFFFFFFFF;  // a wait without time-out
// The longest pass of event handling; a longer wait makes several.
constexpr uint32_t kPassMs = 1000;
// How long the unload waits for the library's threads and transfers.
constexpr auto kUnloadBound = std::chrono::seconds(3);

// Event handles: kEventTag + generation * kMaxEvents + index, so a closed
// event's handle stays invalid while its record serves a new event.
constexpr std::intptr_t kEventTag = std::intptr_t{1} << 30;
constexpr uint32_t kMaxEvents = 1u << 12;
constexpr uint32_t kEventGenerations = (1u << 30) / kMaxEvents;

struct Event {
  bool open = false;
  bool manualReset = false;
  int signalled = 0;  // libusb's waits read it through a pointer
  int transfers = 0;  // transfers in flight that will signal it
  uint32_t generation = 0;
  std::condition_variable changed;
};

struct Slot;
struct DeviceFile;

// What a transfer leaves in the opaque room of its overlapped record.
struct TransferState {
  int started;
  int done;  // libusb's waits read it through a pointer
  int status;
  uint32_t count;  // what moved, also when the transfer did not complete
  Slot* slot;
  uint32_t generation;
  uint8_t endpoint;
};
static_assert(sizeof(TransferState) <= sizeof(Overlapped::opaque));

TransferState& StateOf(Overlapped& overlapped) { return *reinterpret_cast<TransferState*>(overlapped.opaque); }

struct Pipe {
  DeviceFile* file = nullptr;
  uint8_t endpoint = 0;
  uint16_t maxPacket = 0;
  std::deque<Slot> slots;  // stable addresses: libusb and records point at them
  int inFlight = 0;
  std::vector<uint8_t> kept;  // the rest of a packet that a read left
  std::size_t keptAt = 0;
};

// One libusb transfer of a pipe, reused for the pipe's transfers.
struct Slot {
  Pipe* pipe = nullptr;
  libusb_transfer* transfer = nullptr;
  bool busy = false;
  uint32_t generation = 0;
  Overlapped* record = nullptr;  // the caller's, while busy
  Event* event = nullptr;
  uint32_t eventGeneration = 0;
  std::thread::id thread;
  uint8_t* target = nullptr;  // the caller's buffer of a read into `bounce`
  uint32_t wanted = 0;
  std::vector<uint8_t> bounce;  // whole packets of a read that wants part of one
};

struct DeviceFile {
  libusb_device_handle* device = nullptr;
  UsbHandle usb = UsbHandle::Invalid;  // the interface handle over it, if any
  bool gone = false;            // libusb reported the device gone
  int transferEnded = 0;        // set as each transfer ends; libusb's waits read it through a pointer
  bool closing = false;
  int users = 0;  // calls using `device` or its pipes outside the backend lock
  std::map<uint8_t, std::unique_ptr<Pipe>> pipes;  // by endpoint, made on first use
};

class LibusbPlatform final : public Platform {
 public:
  std::vector<PresentDevice> PresentDevices() override;
  FileHandle OpenDeviceFile(const char* path) override;
  void CloseFile(FileHandle file) override;
  IoError UsbInitialize(FileHandle file, UsbHandle* usb) override;
  void UsbFree(UsbHandle usb) override;
  IoError QueryDeviceSpeed(UsbHandle usb, uint8_t* speed) override;
  IoError QueryInterfaceSettings(UsbHandle usb, uint8_t alternateSetting, uint8_t descriptor[9]) override;
  TransferResult WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                           Overlapped* overlapped) override {
    // libusb does not write through the buffer of an OUT transfer.
    return StartTransfer(usb, pipe, false, const_cast<uint8_t*>(buffer), length, overlapped);
  }
  TransferResult ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t length,
                          Overlapped* overlapped) override {
    return StartTransfer(usb, pipe, true, buffer, length, overlapped);
  }
  TransferResult GetOverlappedResult(FileHandle file, Overlapped* overlapped, bool wait) override;
  IoError AbortPipe(UsbHandle usb, uint8_t pipe) override;
  IoError CancelIo(FileHandle file) override;
  IoError CancelTransfer(FileHandle file, Overlapped* overlapped) override;
  IoError FlushPipe(UsbHandle usb, uint8_t pipe) override;
  IoError ResetPipe(UsbHandle usb, uint8_t pipe) override;

  EventHandle CreateEvent(bool manualReset, bool initialState) override;
  IoError ResetEvent(EventHandle event) override;
  IoError SetEvent(EventHandle event) override;
  WaitResult WaitForEvent(EventHandle event, uint32_t milliseconds) override;
  bool IsEventSignalled(EventHandle event) override;
  void CloseEvent(EventHandle event) override;

  // Ends at once when the library shuts down, so a worker pausing in it
  // finishes within the unload's bound.
  void Sleep(uint32_t milliseconds) override {
    std::unique_lock lock(sleepMutex_);
    sleepEnded_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return shutDown_.load(); });
  }
  bool ShuttingDown() override { return shutDown_.load(); }
  WallClock Now() override { return libusb_backend::SystemNow(); }
  uint64_t MonotonicMs() override { return libusb_backend::SteadyMs(); }
  std::string CTimeText(int64_t secondsSinceEpoch) override {
    return libusb_backend::LocalCTimeText(secondsSinceEpoch);
  }
  ThreadHandle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override;
  void CloseThread(ThreadHandle thread) override { threads_.Close(thread); }
  std::string ExecutablePath() override { return libusb_backend::RunningExecutablePath(); }
  char PathSeparator() override { return '/'; }
  void DebugOutput(const char* text) override { libusb_backend::DebugText(text); }
  void DebugOutputWide(const char16_t* text) override { libusb_backend::DebugTextWide(text); }

  // libusb has finished the transfer of `slot` (on a thread handling events).
  void Completed(Slot& slot);
  // Stops the library's threads, closes every device and ends the context.
  void Shutdown();

 private:
  using Lock = MutexLock;

  libusb_context* Context();
  template <class HandleKind>
  HandleKind NewHandle() REQUIRES(mutex_) {
    return static_cast<HandleKind>(nextHandle_++);
  }
  // One pass of libusb's event handling, at most `milliseconds` long and
  // shorter once *completed is set; the lock is released meanwhile.
  void HandleEvents(Lock& lock, int* completed, uint32_t milliseconds) REQUIRES(mutex_);
  Event* EventOf(EventHandle handle) REQUIRES(mutex_);
  DeviceFile* FileOfUsb(UsbHandle usb) REQUIRES(mutex_);
  Pipe* PipeOf(DeviceFile& file, uint8_t endpoint, IoError* error) REQUIRES(mutex_);
  Slot* FreeSlot(Pipe& pipe) REQUIRES(mutex_);
  TransferResult StartTransfer(UsbHandle usb, uint8_t pipe, bool in, uint8_t* buffer, uint32_t length,
                               Overlapped* overlapped);
  // Cancels the busy slots of `file` that `match` picks.
  template <typename Match>
  void CancelWhere(DeviceFile& file, Match match) REQUIRES(mutex_);
  // Handles events until no transfer of `file` (of `pipe` only, if given) is
  // in flight, or until `deadline`; the file is kept while the lock is free.
  void WaitUntilIdle(Lock& lock, DeviceFile& file, const Pipe* pipe, SteadyClock::time_point deadline)
      REQUIRES(mutex_);
  void FreeTransfers(DeviceFile& file) REQUIRES(mutex_);
  // The seam's result of an ended transfer of `file`.
  TransferResult Result(Lock& lock, FileHandle file, const TransferState& state) REQUIRES(mutex_);
  IoError AfterTransactionError(Lock& lock, FileHandle file, uint8_t endpoint) REQUIRES(mutex_);
  // Takes the device of a usb handle for a call made outside the lock;
  // nullptr (and why in *error) when it cannot be used.
  libusb_device_handle* UseDevice(UsbHandle usb, FileHandle* file, IoError* error) EXCLUDES(mutex_);
  void EndUse(FileHandle file) EXCLUDES(mutex_);
  // The device no longer answers when libusb says so.
  bool StillThere(FileHandle file, libusb_device_handle* device);

  Mutex contextMutex_;
  std::atomic<libusb_context*> context_{nullptr};
  std::atomic<bool> shutDown_{false};
  std::mutex sleepMutex_;
  std::condition_variable sleepEnded_;
  libusb_backend::LibraryThreads threads_;  // its own lock
  libusb_backend::DeviceLister lister_;     // its own lock

  Mutex mutex_;
  std::condition_variable fileReleased_;
  std::intptr_t nextHandle_ GUARDED_BY(mutex_) = 0x100;
  std::map<FileHandle, DeviceFile> files_ GUARDED_BY(mutex_);
  std::map<UsbHandle, FileHandle> usbToFile_ GUARDED_BY(mutex_);
  std::deque<Event> events_ GUARDED_BY(mutex_);
  std::vector<uint32_t> freeEvents_ GUARDED_BY(mutex_);
  uint32_t nextThreadId_ GUARDED_BY(mutex_) = 1;
};

// The one backend of the process (made on first use, never destroyed).
std::atomic<LibusbPlatform*> backend{nullptr};

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  backend.load()->Completed(*static_cast<Slot*>(transfer->user_data));
}


// Milliseconds left of a wait of `milliseconds` begun at `start`, at most
// one pass.
uint32_t PassLeft(SteadyClock::time_point start, uint32_t milliseconds) {
  if (milliseconds == kInfinite) return kPassMs;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
  if (elapsed >= milliseconds) return 0;
  return std::min<uint32_t>(kPassMs, milliseconds - static_cast<uint32_t>(elapsed));
}

// ---------------------------------------------------------------------------
// The context and its event handling

libusb_context* LibusbPlatform::Context() {
  if (shutDown_.load()) return nullptr;
  MutexLock lock(contextMutex_);
  if (context_.load() != nullptr || shutDown_.load()) return context_.load();
  // A machine without a USB stack fails here; the next use tries again, so
  // a stack that appears later is found.
  libusb_context* context = nullptr;
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
  if (libusb_init_context(&context, nullptr, 0) != LIBUSB_SUCCESS) return nullptr;
#else
  if (libusb_init(&context) != LIBUSB_SUCCESS) return nullptr;
#endif
  context_ = context;
  return context;
}

// Lets go of the lock meanwhile, which the analysis cannot follow through
// a parameter; it reads nothing the lock guards.
void LibusbPlatform::HandleEvents(Lock& lock, int* completed, uint32_t milliseconds) NO_THREAD_SAFETY_ANALYSIS {
  libusb_context* context = context_.load();
  lock.unlock();
  timeval interval{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  const int result = context == nullptr ? LIBUSB_ERROR_OTHER
                                        : libusb_handle_events_timeout_completed(context, &interval, completed);
  // A failing event loop must not turn a wait into a busy loop.
  if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED && milliseconds != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  lock.lock();
}

void LibusbPlatform::Completed(Slot& slot) {
  MutexLock lock(mutex_);
  const libusb_transfer& transfer = *slot.transfer;
  Pipe& pipe = *slot.pipe;
  const int status = transfer.status;
  auto count = static_cast<uint32_t>(std::max(transfer.actual_length, 0));
  // What moved counts whatever the end: an aborted read keeps its bytes.
  if (slot.target != nullptr) {
    const uint32_t delivered = std::min(count, slot.wanted);
    std::memcpy(slot.target, slot.bounce.data(), delivered);
    pipe.kept.insert(pipe.kept.end(), slot.bounce.begin() + delivered, slot.bounce.begin() + count);
    count = delivered;
  }
  if (status == LIBUSB_TRANSFER_NO_DEVICE) pipe.file->gone = true;
  TransferState& state = StateOf(*slot.record);
  state.status = status;
  state.count = count;
  state.done = 1;
  pipe.file->transferEnded = 1;
  Event* event = slot.event;
  if (event != nullptr && event->open && event->generation == slot.eventGeneration) {
    --event->transfers;
    event->signalled = 1;
    event->changed.notify_all();
  }
  slot.busy = false;
  slot.record = nullptr;
  slot.event = nullptr;
  slot.target = nullptr;
  --pipe.inFlight;
}

void LibusbPlatform::Shutdown() {
  shutDown_ = true;  // from here on no transfer starts and no context is made
  {
    std::lock_guard sleeping(sleepMutex_);
  }
  sleepEnded_.notify_all();
  const auto deadline = SteadyClock::now() + kUnloadBound;
  std::vector<std::pair<libusb_device_handle*, bool>> devices;
  {
    Lock lock(mutex_);
    for (auto& [handle, file] : files_) CancelWhere(file, [](const Slot&) { return true; });
    // The library's threads end: their transfers have failed, and any they
    // start fail at once.
    lock.unlock();
    threads_.JoinAll(deadline);
    lock.lock();
    for (auto& [handle, file] : files_) {
      WaitUntilIdle(lock, file, nullptr, deadline);
      file.closing = true;
    }
    fileReleased_.wait_until(lock, deadline, [this]() REQUIRES(mutex_) {
      return std::all_of(files_.begin(), files_.end(), [](const auto& entry) { return entry.second.users == 0; });
    });
    // The records stay (closing, gone), so a late call on a handle fails
    // cleanly instead of touching a closed device.
    for (auto& [handle, file] : files_) {
      if (file.device == nullptr) continue;
      FreeTransfers(file);
      devices.emplace_back(file.device, file.usb != UsbHandle::Invalid);
      file.device = nullptr;
      file.gone = true;
    }
    usbToFile_.clear();
  }
  // Outside the lock: closing takes libusb's event lock.
  for (const auto& [device, claimed] : devices) {
    if (claimed) libusb_release_interface(device, kInterfaceNumber);
    libusb_close(device);
  }
  MutexLock contextLock(contextMutex_);
  if (libusb_context* context = context_.exchange(nullptr)) libusb_exit(context);
}

// ---------------------------------------------------------------------------
// Discovery

std::vector<PresentDevice> LibusbPlatform::PresentDevices() {
  libusb_context* context = Context();
  if (context == nullptr) return {};
  return lister_.List(context);
}

FileHandle LibusbPlatform::OpenDeviceFile(const char* path) {
  libusb_context* context = Context();
  if (context == nullptr || path == nullptr) return FileHandle::Invalid;
  libusb_device_handle* handle = nullptr;
  if (libusb_backend::OpenByPath(context, path, &handle) != LIBUSB_SUCCESS) return FileHandle::Invalid;
  MutexLock lock(mutex_);
  const auto file = NewHandle<FileHandle>();
  files_[file].device = handle;
  return file;
}

// ---------------------------------------------------------------------------
// Device file and interface handles

template <typename Match>
void LibusbPlatform::CancelWhere(DeviceFile& file, Match match) {
  for (auto& [endpoint, pipe] : file.pipes) {
    for (Slot& slot : pipe->slots) {
      // Not found: it is finishing on its own.
      if (slot.busy && match(slot)) libusb_cancel_transfer(slot.transfer);
    }
  }
}

void LibusbPlatform::WaitUntilIdle(Lock& lock, DeviceFile& file, const Pipe* pipe,
                                   SteadyClock::time_point deadline) {
  const auto busy = [&] {
    if (pipe != nullptr) return pipe->inFlight > 0;
    return std::any_of(file.pipes.begin(), file.pipes.end(), [](const auto& entry) { return entry.second->inFlight > 0; });
  };
  ++file.users;
  // The flag ends a pass as soon as any transfer of the file ends, also
  // when another thread handles that completion.
  while (busy() && SteadyClock::now() < deadline) {
    file.transferEnded = 0;
    if (busy()) HandleEvents(lock, &file.transferEnded, kPassMs);
  }
  --file.users;
  fileReleased_.notify_all();
}

void LibusbPlatform::FreeTransfers(DeviceFile& file) {
  for (auto& [endpoint, pipe] : file.pipes) {
    for (Slot& slot : pipe->slots) {
      // One still in flight (only after the unload's bound) is left to libusb.
      if (!slot.busy && slot.transfer != nullptr) libusb_free_transfer(slot.transfer);
    }
  }
  file.pipes.clear();
}

void LibusbPlatform::CloseFile(FileHandle file) {
  libusb_device_handle* device = nullptr;
  bool claimed = false;
  {
    Lock lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end() || it->second.closing) return;
    DeviceFile& record = it->second;
    record.closing = true;
    CancelWhere(record, [](const Slot&) { return true; });
    WaitUntilIdle(lock, record, nullptr, SteadyClock::time_point::max());
    fileReleased_.wait(lock, [&] { return record.users == 0; });
    FreeTransfers(record);
    device = record.device;
    claimed = record.usb != UsbHandle::Invalid;
    usbToFile_.erase(record.usb);
    files_.erase(it);
  }
  if (device == nullptr) return;  // closed already by the unload
  // Outside the lock: closing takes libusb's event lock.
  if (claimed) libusb_release_interface(device, kInterfaceNumber);
  libusb_close(device);
}

IoError LibusbPlatform::UsbInitialize(FileHandle file, UsbHandle* usb) {
  libusb_device_handle* device = nullptr;
  {
    MutexLock lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end() || it->second.closing || it->second.usb != UsbHandle::Invalid) {
      return IoError::Other;
    }
    if (it->second.gone) return IoError::DeviceGone;
    device = it->second.device;
    ++it->second.users;
  }
  // Not every platform can detach a kernel driver; claiming then says whether
  // the interface is free.
  libusb_set_auto_detach_kernel_driver(device, 1);
  const int result = libusb_claim_interface(device, kInterfaceNumber);
  UsbHandle handle = UsbHandle::Invalid;
  {
    MutexLock lock(mutex_);
    DeviceFile& record = files_.at(file);
    if (result == LIBUSB_SUCCESS) {
      handle = NewHandle<UsbHandle>();
      record.usb = handle;
      usbToFile_[handle] = file;
    } else if (result == LIBUSB_ERROR_NO_DEVICE) {
      record.gone = true;
    }
  }
  EndUse(file);
  if (result != LIBUSB_SUCCESS) return mapping::ErrorFromLibusbCode(result);
  *usb = handle;
  return IoError::None;
}

void LibusbPlatform::UsbFree(UsbHandle usb) {
  libusb_device_handle* device = nullptr;
  FileHandle file = FileHandle::Invalid;
  {
    Lock lock(mutex_);
    auto it = usbToFile_.find(usb);
    if (it == usbToFile_.end()) return;
    file = it->second;
    usbToFile_.erase(it);
    DeviceFile& record = files_.at(file);
    CancelWhere(record, [](const Slot&) { return true; });
    WaitUntilIdle(lock, record, nullptr, SteadyClock::time_point::max());
    FreeTransfers(record);
    record.usb = UsbHandle::Invalid;
    device = record.device;
    ++record.users;  // the file stays while the interface is released
  }
  libusb_release_interface(device, kInterfaceNumber);
  EndUse(file);
}

DeviceFile* LibusbPlatform::FileOfUsb(UsbHandle usb) {
  auto it = usbToFile_.find(usb);
  return it == usbToFile_.end() ? nullptr : &files_.at(it->second);
}

libusb_device_handle* LibusbPlatform::UseDevice(UsbHandle usb, FileHandle* file, IoError* error) {
  MutexLock lock(mutex_);
  auto it = usbToFile_.find(usb);
  if (it == usbToFile_.end()) {
    *error = IoError::Other;
    return nullptr;
  }
  DeviceFile& record = files_.at(it->second);
  if (record.closing || record.gone) {
    *error = record.closing ? IoError::Other : IoError::DeviceGone;
    return nullptr;
  }
  ++record.users;
  *file = it->second;
  return record.device;
}

void LibusbPlatform::EndUse(FileHandle file) {
  {
    MutexLock lock(mutex_);
    --files_.at(file).users;
  }
  fileReleased_.notify_all();
}

bool LibusbPlatform::StillThere(FileHandle file, libusb_device_handle* device) {
  if (libusb_backend::StillAnswers(device)) return true;
  MutexLock lock(mutex_);
  files_.at(file).gone = true;
  return false;
}

IoError LibusbPlatform::QueryDeviceSpeed(UsbHandle usb, uint8_t* speed) {
  FileHandle file = FileHandle::Invalid;
  IoError error = IoError::None;
  libusb_device_handle* device = UseDevice(usb, &file, &error);
  if (device == nullptr) return error;
  // Speed is known without asking the device; a device that has gone must
  // not look ready, so ask whether it is still there.
  const bool there = StillThere(file, device);
  const int libusbSpeed = libusb_get_device_speed(libusb_get_device(device));
  EndUse(file);
  if (!there) return IoError::DeviceGone;
  *speed = mapping::SpeedFromLibusb(libusbSpeed);
  return IoError::None;
}

IoError LibusbPlatform::QueryInterfaceSettings(UsbHandle usb, uint8_t alternateSetting, uint8_t descriptor[9]) {
  FileHandle file = FileHandle::Invalid;
  IoError error = IoError::None;
  libusb_device_handle* device = UseDevice(usb, &file, &error);
  if (device == nullptr) return error;
  error = StillThere(file, device) ? libusb_backend::InterfaceDescriptor(device, alternateSetting, descriptor)
                                   : IoError::DeviceGone;
  EndUse(file);
  return error;
}

// ---------------------------------------------------------------------------
// Pipe transfers

Pipe* LibusbPlatform::PipeOf(DeviceFile& file, uint8_t endpoint, IoError* error) {
  auto it = file.pipes.find(endpoint);
  if (it != file.pipes.end()) return it->second.get();
  const int maxPacket = libusb_get_max_packet_size(libusb_get_device(file.device), endpoint);
  if (maxPacket <= 0) {
    *error = maxPacket == LIBUSB_ERROR_NO_DEVICE ? IoError::DeviceGone : IoError::Other;
    return nullptr;
  }
  auto pipe = std::make_unique<Pipe>();
  pipe->file = &file;
  pipe->endpoint = endpoint;
  pipe->maxPacket = static_cast<uint16_t>(maxPacket);
  pipe->kept.reserve(static_cast<std::size_t>(maxPacket));
  return file.pipes.emplace(endpoint, std::move(pipe)).first->second.get();
}

Slot* LibusbPlatform::FreeSlot(Pipe& pipe) {
  auto it = std::find_if(pipe.slots.begin(), pipe.slots.end(), [](const Slot& slot) { return !slot.busy; });
  Slot& slot = it != pipe.slots.end() ? *it : pipe.slots.emplace_back();
  slot.pipe = &pipe;
  if (slot.transfer == nullptr) slot.transfer = libusb_alloc_transfer(0);
  return slot.transfer != nullptr ? &slot : nullptr;
}

TransferResult LibusbPlatform::StartTransfer(UsbHandle usb, uint8_t endpoint, bool in, uint8_t* buffer,
                                             uint32_t length, Overlapped* overlapped) {
  // libusb takes the direction from the endpoint address: a read on an OUT
  // pipe would otherwise become a write.
  if (in != ((endpoint & kDirectionIn) != 0)) return IoError::Other;
  if (!mapping::TransferBufferUsable(buffer, length)) return IoError::BadBuffer;
  Overlapped own;  // the record of a synchronous transfer
  Overlapped& record = overlapped != nullptr ? *overlapped : own;
  TransferState& state = StateOf(record);
  Lock lock(mutex_);
  state.started = 0;
  DeviceFile* file = FileOfUsb(usb);
  if (file == nullptr || file->closing || shutDown_.load()) return IoError::Other;
  if (file->gone) return IoError::DeviceGone;
  Event* event = nullptr;
  if (IsValidHandle(record.event) && (event = EventOf(record.event)) == nullptr) return IoError::Other;
  IoError pipeError = IoError::None;
  Pipe* pipe = PipeOf(*file, endpoint, &pipeError);
  if (pipe == nullptr) return pipeError;

  if (in && pipe->keptAt < pipe->kept.size()) {
    // The rest of an earlier packet is this read's answer, at once.
    const auto count = std::min<uint32_t>(length, static_cast<uint32_t>(pipe->kept.size() - pipe->keptAt));
    std::memcpy(buffer, pipe->kept.data() + pipe->keptAt, count);
    pipe->keptAt += count;
    if (pipe->keptAt == pipe->kept.size()) {
      pipe->kept.clear();
      pipe->keptAt = 0;
    }
    state = TransferState{1, 1, LIBUSB_TRANSFER_COMPLETED, count, nullptr, 0, endpoint};
    if (event != nullptr) {
      event->signalled = 1;
      event->changed.notify_all();
    }
    return TransferResult{IoError::None, count};
  }

  Slot* slot = FreeSlot(*pipe);
  if (slot == nullptr) return IoError::Other;
  uint8_t* data = buffer;
  uint32_t asked = length;
  slot->target = nullptr;
  if (in && (asked = mapping::WholePacketLength(length, pipe->maxPacket)) != length) {
    if (slot->bounce.size() < asked) slot->bounce.resize(asked);
    data = slot->bounce.data();
    slot->target = buffer;
    slot->wanted = length;
  }
  libusb_fill_bulk_transfer(slot->transfer, file->device, endpoint, data, static_cast<int>(asked), OnTransferDone,
                            slot, 0);
  // Safe under the lock: the completion needs the lock, so it runs only
  // after the slot below is filled in.
  const int result = libusb_submit_transfer(slot->transfer);
  if (result != LIBUSB_SUCCESS) {
    if (result == LIBUSB_ERROR_NO_DEVICE) file->gone = true;
    return mapping::ErrorFromLibusbCode(result);
  }
  slot->busy = true;
  ++slot->generation;
  slot->record = &record;
  slot->thread = std::this_thread::get_id();
  slot->event = event;
  slot->eventGeneration = event != nullptr ? event->generation : 0;
  ++pipe->inFlight;
  if (event != nullptr) {
    ++event->transfers;
    event->changed.notify_all();  // a waiter that sleeps on it now handles events
  }
  state = TransferState{1, 0, LIBUSB_TRANSFER_ERROR, 0, slot, slot->generation, endpoint};
  if (overlapped != nullptr) return IoError::Pending;

  while (state.done == 0) HandleEvents(lock, &state.done, kPassMs);
  const auto owner = usbToFile_.find(usb);
  return Result(lock, owner != usbToFile_.end() ? owner->second : FileHandle::Invalid, state);
}

TransferResult LibusbPlatform::Result(Lock& lock, FileHandle file, const TransferState& state) {
  if (state.status == LIBUSB_TRANSFER_COMPLETED) return TransferResult{IoError::None, state.count};
  if (state.status != LIBUSB_TRANSFER_ERROR) {
    return TransferResult{mapping::ErrorFromTransferStatus(state.status), state.count};
  }
  return TransferResult{AfterTransactionError(lock, file, state.endpoint), state.count};
}

// A transaction error (-EPROTO, -EILSEQ, -ETIME) is what a host controller
// gives the transfers pending when a device leaves, before the hub reports
// the removal: a device that no longer answers has gone. One that still
// answers has its halt cleared, as libusb programs do after such an error,
// so the data toggles on both sides start again in step; only while
// nothing else is queued on the pipe, whose order a clear would break.
// The lock is let go and taken back around the device's calls, which the
// analysis cannot follow through the parameter.
IoError LibusbPlatform::AfterTransactionError(Lock& lock, FileHandle file, uint8_t endpoint)
    NO_THREAD_SAFETY_ANALYSIS {
  auto it = files_.find(file);
  if (it == files_.end() || it->second.closing || it->second.device == nullptr) return IoError::Other;
  DeviceFile& record = it->second;
  if (record.gone) return IoError::DeviceGone;
  auto pipe = record.pipes.find(endpoint);
  const bool idle = pipe == record.pipes.end() || pipe->second->inFlight == 0;
  libusb_device_handle* device = record.device;
  ++record.users;  // the file stays while the lock is free
  lock.unlock();
  const bool there = libusb_backend::StillAnswers(device);
  if (there && idle) libusb_clear_halt(device, endpoint);
  lock.lock();
  if (!there) record.gone = true;
  --record.users;
  fileReleased_.notify_all();
  return there ? IoError::Other : IoError::DeviceGone;
}

IoError LibusbPlatform::AbortPipe(UsbHandle usb, uint8_t endpoint) {
  Lock lock(mutex_);
  DeviceFile* file = FileOfUsb(usb);
  if (file == nullptr) return IoError::Other;
  auto it = file->pipes.find(endpoint);
  if (it != file->pipes.end()) {
    const Pipe* pipe = it->second.get();
    CancelWhere(*file, [&](const Slot& slot) { return slot.pipe == pipe; });
    WaitUntilIdle(lock, *file, pipe, SteadyClock::time_point::max());
  }
  return file->gone ? IoError::DeviceGone : IoError::None;
}

IoError LibusbPlatform::CancelIo(FileHandle file) {
  MutexLock lock(mutex_);
  auto it = files_.find(file);
  if (it == files_.end()) return IoError::Other;
  const std::thread::id caller = std::this_thread::get_id();
  CancelWhere(it->second, [&](const Slot& slot) { return slot.thread == caller; });
  return IoError::None;
}

IoError LibusbPlatform::CancelTransfer(FileHandle file, Overlapped* overlapped) {
  if (overlapped == nullptr) return IoError::Other;
  MutexLock lock(mutex_);
  auto it = files_.find(file);
  if (it == files_.end()) return IoError::Other;
  const TransferState& state = StateOf(*overlapped);
  bool found = false;
  // As CancelIoEx: a transfer that has ended (or never was) is a failure.
  CancelWhere(it->second, [&](const Slot& slot) {
    const bool match = &slot == state.slot && slot.generation == state.generation && slot.record == overlapped;
    found = found || match;
    return match;
  });
  return found ? IoError::None : IoError::Other;
}

IoError LibusbPlatform::FlushPipe(UsbHandle usb, uint8_t endpoint) {
  MutexLock lock(mutex_);
  DeviceFile* file = FileOfUsb(usb);
  if (file == nullptr) return IoError::Other;
  if (file->gone) return IoError::DeviceGone;
  auto it = file->pipes.find(endpoint);
  if (it != file->pipes.end()) {
    it->second->kept.clear();
    it->second->keptAt = 0;
  }
  return IoError::None;
}

IoError LibusbPlatform::ResetPipe(UsbHandle usb, uint8_t pipe) {
  FileHandle file = FileHandle::Invalid;
  IoError error = IoError::None;
  libusb_device_handle* device = UseDevice(usb, &file, &error);
  if (device == nullptr) return error;
  const int result = libusb_clear_halt(device, pipe);
  EndUse(file);
  return result == LIBUSB_SUCCESS ? IoError::None : mapping::ErrorFromLibusbCode(result);
}

TransferResult LibusbPlatform::GetOverlappedResult(FileHandle file, Overlapped* overlapped, bool wait) {
  if (overlapped == nullptr) return IoError::Other;
  Lock lock(mutex_);
  TransferState& state = StateOf(*overlapped);
  if (state.started == 0) return IoError::Other;
  // Without waiting, one pass that does not block still collects a
  // transfer that has finished meanwhile.
  for (bool handled = false; state.done == 0; handled = true) {
    if (!wait && handled) return IoError::Pending;
    HandleEvents(lock, &state.done, wait ? kPassMs : 0);
  }
  return Result(lock, file, state);
}

// ---------------------------------------------------------------------------
// Events

Event* LibusbPlatform::EventOf(EventHandle eventHandle) {
  const auto handle = static_cast<std::intptr_t>(eventHandle);
  if (handle < kEventTag || handle - kEventTag >= kEventTag) return nullptr;
  const auto value = static_cast<uint32_t>(handle - kEventTag);
  const uint32_t index = value % kMaxEvents;
  if (index >= events_.size()) return nullptr;
  Event& event = events_[index];
  return event.open && event.generation == value / kMaxEvents ? &event : nullptr;
}

EventHandle LibusbPlatform::CreateEvent(bool manualReset, bool initialState) {
  MutexLock lock(mutex_);
  uint32_t index = 0;
  if (!freeEvents_.empty()) {
    index = freeEvents_.back();
    freeEvents_.pop_back();
  } else if (events_.size() < kMaxEvents) {
    index = static_cast<uint32_t>(events_.size());
    events_.emplace_back();
    freeEvents_.reserve(events_.size());  // so a close never allocates
  } else {
    return EventHandle::Invalid;
  }
  Event& event = events_[index];
  event.open = true;
  event.manualReset = manualReset;
  event.signalled = initialState ? 1 : 0;
  event.transfers = 0;
  return static_cast<EventHandle>(kEventTag + static_cast<std::intptr_t>(event.generation) * kMaxEvents + index);
}

IoError LibusbPlatform::ResetEvent(EventHandle handle) {
  MutexLock lock(mutex_);
  Event* event = EventOf(handle);
  if (event == nullptr) return IoError::Other;
  event->signalled = 0;
  return IoError::None;
}

IoError LibusbPlatform::SetEvent(EventHandle handle) {
  MutexLock lock(mutex_);
  Event* event = EventOf(handle);
  if (event == nullptr) return IoError::Other;
  event->signalled = 1;
  event->changed.notify_all();
  // A waiter handling libusb's events sees the signal after the pass.
  if (event->transfers > 0) libusb_interrupt_event_handler(context_.load());
  return IoError::None;
}

// The clock is read once the wait has to block, and then once per pass: a
// stream's wait whose transfer has already ended reads no clock at all.
WaitResult LibusbPlatform::WaitForEvent(EventHandle handle, uint32_t milliseconds) {
  Lock lock(mutex_);
  Event* event = EventOf(handle);
  if (event == nullptr) return WaitResult::Failed;
  const uint32_t generation = event->generation;
  bool handledAtEnd = false;
  std::optional<SteadyClock::time_point> start;
  for (;;) {
    if (!event->open || event->generation != generation) return WaitResult::Failed;  // closed meanwhile
    if (event->signalled != 0) {
      if (!event->manualReset) event->signalled = 0;
      return WaitResult::Signalled;
    }
    uint32_t left = std::min(milliseconds, kPassMs);  // the first pass begins now
    if (start) {
      left = PassLeft(*start, milliseconds);
    } else {
      start = SteadyClock::now();
    }
    if (left == 0) {
      // Before giving up, collect a transfer that finished meanwhile.
      if (event->transfers == 0 || handledAtEnd) return WaitResult::TimedOut;
      handledAtEnd = true;
    }
    if (event->transfers > 0) {
      HandleEvents(lock, &event->signalled, left);
    } else {
      event->changed.wait_for(lock, std::chrono::milliseconds(left));
    }
  }
}

bool LibusbPlatform::IsEventSignalled(EventHandle handle) {
  Lock lock(mutex_);
  Event* event = EventOf(handle);
  if (event == nullptr) return false;
  if (event->signalled == 0 && event->transfers > 0) {
    HandleEvents(lock, &event->signalled, 0);
    event = EventOf(handle);
  }
  return event != nullptr && event->signalled != 0;
}

void LibusbPlatform::CloseEvent(EventHandle handle) {
  MutexLock lock(mutex_);
  Event* event = EventOf(handle);
  if (event == nullptr) return;
  event->open = false;
  event->transfers = 0;
  event->generation = (event->generation + 1) % kEventGenerations;
  event->changed.notify_all();
  freeEvents_.push_back(static_cast<uint32_t>((static_cast<std::intptr_t>(handle) - kEventTag) % kMaxEvents));
}

// ---------------------------------------------------------------------------
// Threads

ThreadHandle LibusbPlatform::StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) {
  ThreadHandle handle = ThreadHandle::Invalid;
  uint32_t id = 0;
  {
    MutexLock lock(mutex_);
    if (shutDown_.load()) return ThreadHandle::Invalid;
    handle = NewHandle<ThreadHandle>();
    id = nextThreadId_++;
  }
  if (!threads_.Start(handle, routine, argument)) return ThreadHandle::Invalid;
  if (threadId != nullptr) *threadId = id;
  return handle;
}

// The backend lives for the whole process (a caller's thread may still be
// inside it while the process exits); its threads, devices and libusb
// context end when the library is unloaded or the process exits.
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
