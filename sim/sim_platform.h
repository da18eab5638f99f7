// The simulated platform: a bus of simulated devices behind the platform
// seam, on a virtual clock (or the real one), with fault injection, a record
// of every transfer and counts of the handles that are open.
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

#include "device_model.h"
#include "sim_faults.h"
#include "usb/platform.h"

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
  Handle OpenDeviceFile(const char* path) override;
  void CloseFile(Handle file) override;
  bool UsbInitialize(Handle file, Handle* usb) override;
  void UsbFree(Handle usb) override;
  bool QueryDeviceSpeed(Handle usb, uint8_t* speed) override;
  bool QueryInterfaceSettings(Handle usb, uint8_t alternateSetting, uint8_t descriptor[9]) override;
  bool WritePipe(Handle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                 uint32_t* transferred, Overlapped* overlapped) override;
  bool ReadPipe(Handle usb, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                Overlapped* overlapped) override;
  bool AbortPipe(Handle usb, uint8_t pipe) override;
  bool CancelIo(Handle file) override;
  bool CancelTransfer(Handle file, Overlapped* overlapped) override;
  bool FlushPipe(Handle usb, uint8_t pipe) override;
  bool ResetPipe(Handle usb, uint8_t pipe) override;
  bool GetOverlappedResult(Handle file, Overlapped* overlapped, uint32_t* transferred,
                           bool wait) override;
  Handle CreateEvent(bool manualReset, bool initialState) override;
  bool ResetEvent(Handle event) override;
  bool SetEvent(Handle event) override;
  WaitResult WaitForEvent(Handle event, uint32_t milliseconds) override;
  bool IsEventSignalled(Handle event) override;
  void CloseEvent(Handle event) override;
  IoError LastError() override;
  void Sleep(uint32_t milliseconds) override;
  WallClock Now() override;
  uint64_t MonotonicMs() override;
  std::string CTimeText(int64_t secondsSinceEpoch) override;
  Handle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override;
  void CloseThread(Handle thread) override;
  std::string ExecutablePath() override;
  char PathSeparator() override;
  void DebugOutput(const char* text) override;
  void DebugOutputWide(const char16_t* text) override;

 private:
  struct Piece {
    std::vector<uint8_t> bytes;
    uint64_t availableAt;
    // A read took the start of it: the rest is kept by the host's driver,
    // which a flush of the pipe discards.
    bool partlyRead = false;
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
  struct FileHandle {
    DeviceId device;
    uint32_t generation;
  };
  struct UsbHandle {
    DeviceId device;
    uint32_t generation;
    Handle file;
  };
  struct PendingFault {
    uint8_t endpoint;
    uint64_t transferIndex;
    Fault fault;
  };

  using Lock = std::unique_lock<std::mutex>;

  uint64_t Clock() const;
  void WaitUntil(Lock& lock, uint64_t at);
  void ProcessDue(Lock& lock);
  bool NextEventTime(uint64_t* at);
  void ScheduleReads(Device& device);
  void Complete(Transfer& transfer, bool success, IoError error);
  void DeliverRead(Transfer& transfer, Device& device);
  void DeliverWrite(Transfer& transfer, Device& device);
  void FailDeviceTransfers(Device& device, IoError error);
  void UnplugLocked(Device& device);
  void EndAsCancelled(Transfer& transfer);
  bool StartTransfer(Handle usb, uint8_t pipe, bool in, uint8_t* readBuffer,
                     const uint8_t* writeBuffer, uint32_t length, uint32_t* transferred,
                     Overlapped* overlapped);
  bool WaitForTransfer(Lock& lock, Transfer& transfer);
  Device* DeviceOfUsb(Handle usb);
  Device* LiveDeviceOfUsb(Handle usb);
  Transfer* TransferOf(Overlapped* overlapped);
  void SetError(IoError error);
  void Record(TransferRecord record);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ClockMode mode_;
  uint64_t virtualNow_ = 0;
  std::chrono::steady_clock::time_point realStart_;
  int64_t wallBase_ = 1767225600;  // 2026-01-01 00:00:00 UTC
  uint32_t answerLatencyMs_ = 0;
  bool linkTiming_ = false;
  uint64_t linkMicroseconds_ = 0;  // link time not yet given out in whole ms
  uint32_t LinkDelayMs(const Device& device, std::size_t bytes);

  std::map<DeviceId, std::unique_ptr<Device>> devices_;
  std::vector<DeviceId> memberOrder_;
  DeviceId nextDeviceId_ = 1;
  Handle nextHandle_ = 0x100;
  std::map<Handle, FileHandle> files_;
  std::map<Handle, UsbHandle> usbHandles_;
  std::map<Handle, Event> events_;
  std::deque<std::unique_ptr<Transfer>> transfers_;
  uint64_t nextTransferSerial_ = 0;
  std::map<uint8_t, uint64_t> transfersStarted_;
  std::vector<PendingFault> faults_;
  std::vector<Timer> timers_;
  bool recording_ = true;
  std::vector<TransferRecord> records_;
  int hangs_ = 0;

  std::vector<std::string> debugTexts_;
  std::vector<std::u16string> debugWideTexts_;
  bool debugEcho_ = false;
  bool debugRecording_ = true;
  std::string executablePath_ = "/opt/korvane-host/host";
  // The host's own, so the paths the library builds are the host's paths.
  bool outOfMemory_ = false;
  char pathSeparator_ = static_cast<char>(std::filesystem::path::preferred_separator);

  std::map<Handle, std::thread> threads_;
  std::vector<Handle> endedThreads_;  // left their routine, not yet joined
  int openThreads_ = 0;
};

}  // namespace korvane::sim
