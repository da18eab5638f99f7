// SPDX-License-Identifier: MIT
// The simulated platform: a bus of simulated devices behind the platform
// seam, on a virtual clock (or the real one), with fault injection, a record
// of every transfer and counts of the handles that are open. IN transfers
// move packets through the bulk pipe model (usb_bulk_pipe.h) with WinUSB's
// default pipe policies: Windows is the reference behaviour.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_annotations.h"
#include "device_model.h"
#include "sim_faults.h"
#include "platform/platform.h"

namespace korvane::sim {

using DeviceId = uint32_t;

struct DeviceConfig {
  std::string instanceId;     // "USB\VID_16D0&PID_0D97\SIM1"
  std::string interfacePath;  // empty: the device exposes no interface
  uint8_t speed = kHighSpeed;
  uint8_t endpointCount = 4;
};

// Calls of a device that can be made to fail.
struct DeviceFailures {
  bool open = false;
  bool usbInitialize = false;
  bool speedQuery = false;
  bool interfaceQuery = false;
};

enum class ClockMode : uint8_t {
  Virtual,  // a wait that nothing ends before its deadline jumps to it at once
  Real,     // waits take real time
};

// Instance id of a simulated device with the given product id.
std::string InstanceIdFor(uint16_t productId, const std::string& serial);

class SimPlatform final : public Platform {
 public:
  explicit SimPlatform(ClockMode mode = ClockMode::Virtual);
  ~SimPlatform() override;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // ---- the bus, for tests and the simulated library ----
  DeviceId Attach(const DeviceConfig& config, std::shared_ptr<DeviceModel> model);
  // The device leaves the bus: its pending transfers fail, its handles die.
  void Unplug(DeviceId device);
  // It comes back, under `newPath` when given (then also a new instance).
  void Replug(DeviceId device, const std::string& newPath = "");
  void SetFailures(DeviceId device, const DeviceFailures& failures);
  void SetSpeed(DeviceId device, uint8_t speed);
  std::string InterfacePath(DeviceId device);
  bool Attached(DeviceId device);

  // Injects `fault` on a transfer on `endpoint` of any device: occurrence 0
  // is the next transfer started there, 1 the one after, and so on.
  void InjectFault(uint8_t endpoint, uint32_t occurrence, const Fault& fault);
  void ClearFaults();
  // Every IN piece becomes available this long after it was queued.
  void SetAnswerLatencyMs(uint32_t milliseconds);
  // Transfers take the time their bytes need on the device's link (full
  // speed about 1 MB/s, high speed about 40 MB/s, plus a per-transfer cost).
  void SetLinkTiming(bool on);

  // Records of pipe calls in order (when recording is on, the default).
  std::vector<TransferRecord> Records();
  void ClearRecords();
  void SetRecording(bool on);
  // The bytes of every completed write on `endpoint`, in order.
  std::vector<std::vector<uint8_t>> Writes(uint8_t endpoint);

  int OpenFiles();
  int OpenUsbHandles();
  int OpenEvents();
  int PendingTransfers();
  int OpenThreads();
  // Threads started and not yet joined: one that has ended is joined at
  // the next start, so ended jobs leave none behind.
  int KeptThreads();
  // Synchronous or waiting calls that could never have returned.
  int Hangs();

  uint64_t NowMs();
  void AdvanceMs(uint64_t milliseconds);
  void SetWallClockBase(int64_t secondsSinceEpoch);

  std::vector<std::string> DebugTexts();
  std::vector<std::u16string> DebugWideTexts();
  void SetDebugEcho(bool on);  // also write debugger texts to stderr
  // Keep debugger texts for DebugTexts() (on by default); off for long runs.
  void SetDebugRecording(bool on);
  void SetExecutablePath(const std::string& path);
  void SetPathSeparator(char separator);
  // The platform calls that return text or a device list throw
  // std::bad_alloc, as they would when the host runs out of memory.
  void SetOutOfMemory(bool on);
  // Waits for every thread started through the platform.
  void JoinThreads();

  // ---- the platform seam ----
  std::vector<PresentDevice> PresentDevices() override;
  FileHandle OpenDeviceFile(const char* path) override;
  void CloseFile(FileHandle file) override;
  IoError UsbInitialize(FileHandle file, UsbHandle* usb) override;
  void UsbFree(UsbHandle usb) override;
  IoError QueryDeviceSpeed(UsbHandle usb, uint8_t* speed) override;
  IoError QueryInterfaceSettings(UsbHandle usb, uint8_t alternateSetting, uint8_t descriptor[9]) override;
  TransferResult WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                           Overlapped* overlapped) override;
  TransferResult ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t length,
                          Overlapped* overlapped) override;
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
  void Sleep(uint32_t milliseconds) override;
  WallClock Now() override;
  uint64_t MonotonicMs() override;
  std::string CTimeText(int64_t secondsSinceEpoch) override;
  ThreadHandle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override;
  void CloseThread(ThreadHandle thread) override;
  std::string ExecutablePath() override;
  char PathSeparator() override;
  void DebugOutput(const char* text) override;
  void DebugOutputWide(const char16_t* text) override;

 private:
  // A piece the device has queued on an IN endpoint, not yet on the wire:
  // it goes out (as packets, into the pipe model) once it is available and
  // a read is waiting for it.
  struct Piece {
    std::vector<uint8_t> bytes;
    uint64_t availableAt;
  };
  struct Device;
  class Io;
  struct Transfer;
  struct Timer {
    uint64_t at;
    DeviceId device;
    uint32_t cookie;
    bool reattach;
  };
  struct Event {
    bool manualReset;
    bool signalled;
  };
  struct OpenFile {
    DeviceId device;
    uint32_t generation;
  };
  struct OpenUsb {
    DeviceId device;
    uint32_t generation;
    FileHandle file;
  };
  struct PendingFault {
    uint8_t endpoint;
    uint64_t transferIndex;
    Fault fault;
  };

  using Lock = MutexLock;

  uint64_t Clock() const REQUIRES(mutex_);
  uint64_t DeadlineAfter(uint32_t milliseconds) const REQUIRES(mutex_);
  void WaitUntil(Lock& lock, uint64_t at) REQUIRES(mutex_);
  void ProcessDue(Lock& lock) REQUIRES(mutex_);
  bool NextEventTime(uint64_t* at) REQUIRES(mutex_);
  void ServiceDevice(Device& device) REQUIRES(mutex_);
  void ServiceEndpoint(Device& device, uint8_t endpoint) REQUIRES(mutex_);
  bool Held(const Transfer& transfer) const REQUIRES(mutex_);
  void Complete(Transfer& transfer, bool success, IoError error) REQUIRES(mutex_);
  void FinishRead(Transfer& transfer, Device& device) REQUIRES(mutex_);
  void DeliverWrite(Transfer& transfer, Device& device) REQUIRES(mutex_);
  void FailDeviceTransfers(Device& device, IoError error) REQUIRES(mutex_);
  void UnplugLocked(Device& device) REQUIRES(mutex_);
  void EndAsCancelled(Transfer& transfer) REQUIRES(mutex_);
  TransferResult StartTransfer(UsbHandle usb, uint8_t pipe, bool in, uint8_t* readBuffer,
                               const uint8_t* writeBuffer, uint32_t length, Overlapped* overlapped) EXCLUDES(mutex_);
  bool WaitForTransfer(Lock& lock, Transfer& transfer) REQUIRES(mutex_);
  Device* DeviceOfUsb(UsbHandle usb) REQUIRES(mutex_);
  Device* LiveDeviceOfUsb(UsbHandle usb) REQUIRES(mutex_);
  template <class HandleKind>
  HandleKind NewHandle() REQUIRES(mutex_) {
    return static_cast<HandleKind>(nextHandle_++);
  }
  Transfer* TransferOf(Overlapped* overlapped) REQUIRES(mutex_);
  void Record(TransferRecord record) REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::condition_variable changed_;
  ClockMode mode_ GUARDED_BY(mutex_);
  uint64_t virtualNow_ GUARDED_BY(mutex_) = 0;
  std::chrono::steady_clock::time_point realStart_ GUARDED_BY(mutex_);
  int64_t wallBase_ GUARDED_BY(mutex_) = 1767225600;  // 2026-01-01 00:00:00 UTC
  uint32_t answerLatencyMs_ GUARDED_BY(mutex_) = 0;
  bool linkTiming_ GUARDED_BY(mutex_) = false;
  uint64_t linkMicroseconds_ GUARDED_BY(mutex_) = 0;  // link time not yet given out in whole ms
  uint32_t LinkDelayMs(const Device& device, std::size_t bytes) REQUIRES(mutex_);

  std::map<DeviceId, std::unique_ptr<Device>> devices_ GUARDED_BY(mutex_);
  std::vector<DeviceId> memberOrder_ GUARDED_BY(mutex_);
  DeviceId nextDeviceId_ GUARDED_BY(mutex_) = 1;
  std::intptr_t nextHandle_ GUARDED_BY(mutex_) = 0x100;
  std::map<FileHandle, OpenFile> files_ GUARDED_BY(mutex_);
  std::map<UsbHandle, OpenUsb> usbHandles_ GUARDED_BY(mutex_);
  std::map<EventHandle, Event> events_ GUARDED_BY(mutex_);
  std::deque<std::unique_ptr<Transfer>> transfers_ GUARDED_BY(mutex_);
  uint64_t nextTransferSerial_ GUARDED_BY(mutex_) = 0;
  std::map<uint8_t, uint64_t> transfersStarted_ GUARDED_BY(mutex_);
  std::vector<PendingFault> faults_ GUARDED_BY(mutex_);
  std::vector<Timer> timers_ GUARDED_BY(mutex_);
  bool recording_ GUARDED_BY(mutex_) = true;
  std::vector<TransferRecord> records_ GUARDED_BY(mutex_);
  int hangs_ GUARDED_BY(mutex_) = 0;

  std::vector<std::string> debugTexts_ GUARDED_BY(mutex_);
  std::vector<std::u16string> debugWideTexts_ GUARDED_BY(mutex_);
  bool debugEcho_ GUARDED_BY(mutex_) = false;
  bool debugRecording_ GUARDED_BY(mutex_) = true;
  std::string executablePath_ GUARDED_BY(mutex_) = "/opt/korvane-host/host";
  // The host's own, so the paths the library builds are the host's paths.
  bool outOfMemory_ GUARDED_BY(mutex_) = false;
  char pathSeparator_ GUARDED_BY(mutex_) = static_cast<char>(std::filesystem::path::preferred_separator);

  std::map<ThreadHandle, std::thread> threads_ GUARDED_BY(mutex_);
  std::vector<ThreadHandle> endedThreads_ GUARDED_BY(mutex_);  // left their routine, not yet joined
  int openThreads_ GUARDED_BY(mutex_) = 0;
};

}  // namespace korvane::sim
