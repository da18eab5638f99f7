// SPDX-License-Identifier: MIT
// The bus behind the doubles of winusb.dll, setupapi.dll and cfgmgr32.dll:
// the simulated device models on the real clock, each behind a plain file
// that stands for its device interface, with WinUSB's pipe behaviour as
// Microsoft documents it. One bus per process, inside the winusb double;
// one thread completes transfers and runs the models' timers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_model.h"
#include "srw_lock.h"
#include "usb_bulk_pipe.h"

namespace korvane::doubles {

// NTSTATUS values a transfer ends with, as the OVERLAPPED record carries them.
inline constexpr LONG kStatusSuccess = 0;
inline constexpr LONG kStatusPending = 0x00000103;
inline constexpr LONG kStatusCancelled = static_cast<LONG>(0xC0000120);
inline constexpr LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001);  // a stall
inline constexpr LONG kStatusNoSuchDevice = static_cast<LONG>(0xC000000E);
// "A device which does not exist was specified" (Windows 10 after a surprise
// removal); not in every SDK's winerror.h.
inline constexpr DWORD kErrorNoSuchDevice = 433;

struct Device;

// One WinUSB interface handle: the device it was opened on, as it was then.
struct Interface {
  Device* device;
  uint32_t generation;
};

struct Transfer {
  Interface* owner;
  uint8_t pipe;
  bool in;
  uint8_t* into;
  uint32_t length;
  std::vector<uint8_t> out;
  OVERLAPPED* overlapped;  // null for a synchronous call
  bool neverEnds = false;  // a write the device never takes
  bool atAbort = false;    // a read whose answer lands at the abort
  // An IN transfer is a read of its pipe model once every read started
  // before it on the pipe is, unless it waits for the abort (atAbort).
  bool posted = false;
  sim::UsbBulkInPipe::ReadId readId = 0;
  bool done = false;
  LONG status = kStatusPending;
  uint32_t count = 0;
};

struct Piece {
  std::vector<uint8_t> bytes;
  uint64_t availableAt;
  bool endsTransfer = false;  // a cut answer: ends with a zero-length packet on a packet boundary
};

// An IN endpoint: the pieces the device has queued but not yet put on the
// wire (each waits for its moment), and the pipe as the host sees it
// (packets on the wire, the queued reads, WinUSB's kept bytes).
struct InEndpoint {
  explicit InEndpoint(uint8_t speed)
      : wire(sim::BulkPacketSizeForSpeed(speed), sim::UsbBulkInPipe::Policy::WinUsb) {}
  std::deque<Piece> pieces;
  sim::UsbBulkInPipe wire;
  uint32_t readsStarted = 0;
};

// What each pipe of a device saw, for the tests.
struct PipeCounts {
  int failedReads = 0;  // reads that ended stalled or with the device gone
  int resets = 0;       // WinUsb_ResetPipe calls
};

struct PipeFaults {
  uint32_t writesNeverEnding = 0;
  uint32_t readsAtAbort = 0;
  int64_t shortAnswer = -1;
  uint32_t surplus = 0;
  bool stallNext = false;
  int64_t stallAtRead = -1;  // the pipe halts as this read (0 = first) starts
  bool halted = false;       // an OUT pipe (an IN pipe's halt is its wire's)
};

struct Device final : sim::DeviceIo {
  int index = 0;
  std::string instanceBase;  // the instance id without its serial
  std::string serial;
  std::string basePath;      // file of the first presence
  std::string path;          // file of the current presence
  std::shared_ptr<sim::DeviceModel> model;
  uint8_t speed = 3;
  bool attached = true;
  uint32_t generation = 0;
  uint32_t devInst = 0;       // one per instance id, as the system keeps it
  uint32_t physicalObject = 0;  // a new one at each arrival on the bus
  uint32_t reenumerations = 0;
  DWORD goneError = kErrorNoSuchDevice;
  LONG goneStatus = kStatusNoSuchDevice;
  bool silent = false;
  uint32_t latencyMs = 0;
  std::map<uint8_t, InEndpoint> inEndpoints;
  std::map<uint8_t, PipeFaults> faults;
  std::map<uint8_t, PipeCounts> pipeCounts;

  InEndpoint& In(uint8_t pipe) { return inEndpoints.try_emplace(pipe, speed).first->second; }

  // sim::DeviceIo, called with the bus lock held.
  void QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) override;
  void ClearIn(uint8_t endpoint) override;
  uint64_t NowMs() override;
  int64_t WallSeconds() override;
  void StartTimer(uint32_t delayMs, uint32_t cookie) override;
  void Reenumerate(uint32_t delayMs) override;
};

class Bus {
 public:
  static Bus& Instance();
  static Bus* Made();

  // ---- control, for the tests ----
  int Reset(const std::string& list);
  bool Unplug(int device, DWORD callError, LONG completionStatus);
  bool Replug(int device);
  bool Fault(int device, int kind, uint8_t pipe, uint32_t value);
  bool CountPipe(int device, uint8_t pipe, PipeCounts* counts);
  std::string InterfacePath(int device);

  struct Counters {
    int usbHandles = 0;
    int deviceInfoSets = 0;
    int transfersStarted = 0;
    int aborts = 0;
    int flushes = 0;
    int pipeResets = 0;
    int requestsOnBus = 0;
    int callsOnGoneDevices = 0;
    int reenumerations = 0;
    int freesWithIoPending = 0;
    int readsDoneAtOnce = 0;
    int writesDoneAtOnce = 0;
  };
  Counters Count(int* pendingTransfers);
  void CountDeviceInfoSet(int change);

  // ---- device setup ----
  bool PresentDevice(uint32_t index, uint32_t* devInst, std::string* instanceId, std::string* path);
  bool InstanceId(uint32_t devInst, std::string* instanceId);
  // The configuration manager's view of a device node: whether the node of
  // `instanceId` is present, and the name of its physical device object.
  bool Locate(const std::string& instanceId, uint32_t* devInst);
  bool PhysicalObjectName(uint32_t devInst, std::string* name);

  // ---- WinUSB ----
  // Each returns what the WinUSB call returns and sets the thread's last error.
  BOOL Initialize(HANDLE file, Interface** handle);
  BOOL Free(Interface* handle);
  BOOL QuerySpeed(Interface* handle, uint8_t* speed);
  BOOL QueryInterface(Interface* handle, uint8_t alternateSetting, uint8_t descriptor[9]);
  BOOL StartTransfer(Interface* handle, uint8_t pipe, uint8_t* into, const uint8_t* from, uint32_t length,
                     ULONG* transferred, OVERLAPPED* overlapped);
  BOOL AbortPipe(Interface* handle, uint8_t pipe);
  BOOL FlushPipe(Interface* handle, uint8_t pipe);
  BOOL ResetPipe(Interface* handle, uint8_t pipe);

  // One line on stderr per bus event when KORVANE_DOUBLE_TRACE is set.
  void Trace(const char* format, ...);

  // ---- for the devices (bus lock held) ----
  uint64_t NowMs() const;
  void QueueIn(Device& device, uint8_t endpoint, std::span<const uint8_t> bytes);
  void StartTimer(Device& device, uint32_t delayMs, uint32_t cookie, bool reattach);
  void LeaveBus(Device& device);

 private:
  struct Timer {
    uint64_t at;
    Device* device;
    uint32_t cookie;
    bool reattach;
  };
  using Lock = std::unique_lock<SrwLock>;

  Bus();
  void Run();
  // Completes what is due and returns when the next thing falls due.
  uint64_t Pump();
  bool DeliverReads(Device& device);
  // Posts the reads of `pipe` that may take packets, puts the device's due
  // pieces on the wire while a read waits, and completes the reads the pipe
  // has ended; true when anything moved.
  bool ServiceEndpoint(Device& device, uint8_t pipe);
  bool FinishEndedReads(Device& device, uint8_t pipe);
  void FinishRead(Transfer& transfer, Device& device, sim::UsbBulkInPipe::Read read);
  bool ModelFault(Device& device, int kind, uint32_t value);
  bool HasPendingRead(const Device& device, uint8_t pipe, const Transfer* except = nullptr) const;
  void TakeWrite(Transfer& transfer, Device& device);
  void Finish(Transfer& transfer, LONG status, uint32_t count);
  void EndTransfersOf(Device& device, LONG status);
  void Reattach(Device& device);
  std::string CreateDeviceFile(const std::string& name);
  bool Known(Interface* handle);    // a handle this bus gave out and not yet freed
  Device* Live(Interface* handle);  // the device if the handle still reaches it
  Device* ByIndex(int device);
  static std::string InstanceIdOf(const Device& device);

  SrwLock mutex_;
  SrwCondition changed_;
  ULONGLONG start_;
  std::string folder_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Interface>> interfaces_;
  std::list<std::unique_ptr<Transfer>> transfers_;
  std::vector<Timer> timers_;
  Counters counters_;
  uint32_t nextDevInst_ = 1;
  uint32_t nextPhysicalObject_ = 1;
  uint32_t fileSerial_ = 0;
  bool tracing_ = false;
  bool running_ = false;
};

}  // namespace korvane::doubles
