// SPDX-License-Identifier: MIT
// One simulated device behind umockdev's usbfs emulation: the kernel's side
// of /dev/bus/usb/BBB/DDD as the real libusb sees it. Submitted URBs are
// answered from a device model through one packet-level pipe per IN
// endpoint (usbfs's policy: a packet larger than the room left is an
// overflow); OUT URBs hand their bytes to the model and complete at once.
//
// The ioctl handler runs on umockdev's own thread while the libusb thread
// that made the call waits in ioctl(): it never waits for that thread. The
// model's timers run on a thread of their own; both take the device's lock.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device_model.h"
#include "usb_bulk_pipe.h"

namespace korvane::umockdev_bed {

struct UsbfsDeviceConfig {
  uint16_t productId = 0;
  std::string serial;     // the first enumeration's; each re-enumeration a new one
  bool highSpeed = true;
  uint8_t bus = 1;
  uint8_t port = 1;      // the device is "1-<port>" on bus 1
  uint8_t address = 2;   // devnum; a re-enumerated device gets a new one
  // As the gadget's options: read every request and never answer; halt the
  // response endpoint instead of answering the first request; append
  // "out 0xEP LENGTH" per OUT transfer (and "back 0x00 0" at each return) to a file.
  bool silent = false;
  bool stallFirstAnswer = false;
  std::string traceFile;
  // Each piece of the data stream (0x83) leaves this long after the one
  // before; the first answer on 0x82 leaves this much late.
  uint32_t streamPieceMs = 0;
  uint32_t lateFirstAnswerMs = 0;
};

// What the next URB on an endpoint meets, for fault tests at the URB level.
enum class UrbFault : uint8_t {
  None,
  Stall,          // the endpoint halts: this URB and later ones end -EPIPE until CLEAR_HALT
  ProtocolError,  // this URB ends -EPROTO (a transaction error), nothing else changes
  ProtocolErrorAsItLeaves,  // the device leaves the bus and this URB ends -EPROTO, as a host
                            // controller ends what is pending before the hub reports the removal
  NoDevice,       // this URB ends -ENODEV at completion
  Unplug,         // the device leaves the bus with this URB queued
};

// What a piece the model queues on an IN endpoint meets.
enum class PieceFault : uint8_t {
  LongerByOne,            // one byte (0xEE) more than it should carry
  LongerByAPacket,        // 64 bytes (0xEE) more
  LongerByManyPackets,    // 600 bytes (0xEE) more: past a high-speed packet
  ZeroLengthPacketFirst,  // a zero-length packet goes out before it
};

class UsbfsDevice final : private sim::DeviceIo {
 public:
  UsbfsDevice(UMockdevTestbed* testbed, UsbfsDeviceConfig config, std::shared_ptr<sim::DeviceModel> model);
  ~UsbfsDevice() override;
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  // The device leaves the bus: queued URBs end -ESHUTDOWN, later calls
  // fail with ENODEV, and the system forgets the device.
  void Unplug();
  bool Attached() const;
  // Waits until the host has reaped every URB (after an unplug, the ones
  // that ended with the removal), at most `milliseconds`.
  bool WaitUntilReaped(uint32_t milliseconds);
  std::string InterfacePath() const;  // "usb:1-<port>"

  // URB `occurrence` on `endpoint` (0: the next one started there, 1: the
  // one after, ...) meets `fault`.
  void InjectFault(uint8_t endpoint, uint32_t occurrence, UrbFault fault);
  // The next piece the model queues on `endpoint` carries `surplus` bytes
  // (0xEE) more than it should: an answer longer than its read.
  void InjectLongerAnswer(uint8_t endpoint, uint32_t surplus);
  // Piece `occurrence` that the model queues on `endpoint` (0: the next)
  // meets `fault`.
  void InjectPieceFault(uint8_t endpoint, uint32_t occurrence, PieceFault fault);
  // URBs started and pieces queued on `endpoint` so far.
  uint32_t UrbsStarted(uint8_t endpoint) const;
  uint32_t PiecesQueued(uint8_t endpoint) const;
  // Every piece the model queues reaches the wire this long later, so that
  // reads queue up before the bytes come.
  void SetAnswerLatencyMs(uint32_t milliseconds);
  // Every OUT URB's bytes on `endpoint`, in order.
  std::vector<std::vector<uint8_t>> Writes(uint8_t endpoint);
  // Control requests the device has had (its bus traffic on endpoint 0,
  // clear-halts included).
  int ControlTransfers() const;
  int ClearHalts(uint8_t endpoint) const;
  // URBs on `endpoint` that ended with an error (cancellations not counted).
  int FailedUrbs(uint8_t endpoint) const;

 private:
  struct Urb {
    UMockdevIoctlData* data;  // umockdev's copy of the caller's usbdevfs_urb (a reference held)
    uint8_t endpoint;
    sim::UsbBulkInPipe::ReadId read = 0;
    bool done = false;
    int status = 0;
    int actualLength = 0;
    uint64_t serial;
  };

  // sim::DeviceIo, called under the lock.
  void QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) override;
  void ClearIn(uint8_t endpoint) override;
  uint64_t NowMs() override;
  int64_t WallSeconds() override;
  void StartTimer(uint32_t delayMs, uint32_t cookie) override;
  void Reenumerate(uint32_t delayMs) override;

  static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  gboolean HandleIoctl(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client);
  void Reap(UMockdevIoctlClient* client);
  void Discard(UMockdevIoctlClient* client);
  void ClearHalt(UMockdevIoctlClient* client);
  void AnswerControl(Urb& urb);
  // Moves ended pipe reads into their URBs; asks a streaming model for more.
  void Settle();
  void Finish(Urb& urb, int status, std::span<const uint8_t> bytes);
  sim::UsbBulkInPipe* PipeOf(uint8_t endpoint);
  void AddToSystem();
  void RemoveFromSystem();
  void TimerLoop();
  void Trace(const std::string& line);
  std::string SysPath() const;
  std::string DevNode() const;

  UMockdevTestbed* testbed_;
  UsbfsDeviceConfig config_;
  std::shared_ptr<sim::DeviceModel> model_;
  UMockdevIoctlBase* handler_ = nullptr;
  // What umockdev's thread calls into: it may outlive this device (libusb
  // can still make a call on the node after the device has gone), so it
  // forgets the device, under its lock, before the device goes.
  struct Gate {
    std::mutex mutex;
    UsbfsDevice* device;
  };
  Gate* gate_ = nullptr;  // owned by the signal connection
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  mutable std::mutex mutex_;
  bool attached_ = false;
  std::map<uint8_t, std::unique_ptr<sim::UsbBulkInPipe>> pipes_;
  std::deque<Urb> urbs_;  // submitted, not yet reaped
  uint64_t nextSerial_ = 0;
  std::map<std::pair<uint8_t, uint32_t>, UrbFault> faults_;  // by endpoint and URB index there
  std::map<uint8_t, uint32_t> urbsStarted_;
  std::map<uint8_t, uint32_t> longerAnswers_;
  std::map<std::pair<uint8_t, uint32_t>, PieceFault> pieceFaults_;  // by endpoint and piece index there
  std::map<uint8_t, uint32_t> piecesQueued_;
  void LeaveBus();  // under the lock: the system forgets the device from the timer thread
  uint32_t latencyMs_ = 0;
  struct DelayedPiece {
    uint64_t due;
    uint8_t endpoint;
    std::vector<uint8_t> bytes;
  };
  std::deque<DelayedPiece> delayed_;
  bool lateAnswerSent_ = false;
  std::map<uint8_t, int> clearHalts_;
  std::map<uint8_t, int> failedUrbs_;
  std::map<uint8_t, std::vector<std::vector<uint8_t>>> writes_;
  int controlTransfers_ = 0;
  bool stalledOnce_ = false;

  std::condition_variable timerWake_;
  std::condition_variable reaped_;
  std::multimap<uint64_t, uint32_t> timers_;  // due (ms since start) -> cookie; cookie 0 with reattach
  uint64_t reattachAt_ = 0;
  bool detachPending_ = false;  // the model re-enumerates: the system forgets the old device
  bool quit_ = false;
  std::thread timerThread_;
};

}  // namespace korvane::umockdev_bed
