// SPDX-License-Identifier: MIT
// The simulated logger in its bootloader. Requests arrive on 0x02 in the
// short length-prefixed form (length, command, two parameters, further
// bytes; no checksum) and are answered on 0x82 with byte 3 as the status
// (0 accepted, 1 refused):
//   04 84 00 00           start: get ready for an image     -> 7 bytes
//   n+5 78 00 00 n <data> the next n (1..59) bytes of it    -> 5 bytes
//   04 88 00 00           end: the image is complete        -> 7 bytes,
//                         then the device restarts: it leaves the bus and
//                         comes back under a new interface path
//   04 7C 00 62           final: run the new firmware       (no answer)
// Anything else, or a length byte that does not match, is dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/thread_annotations.h"
#include "device_model.h"

namespace korvane::sim {

class LoggerBootloader final : public DeviceModel {
 public:
  static constexpr uint8_t kRequestEndpoint = 0x02;
  static constexpr uint8_t kResponseEndpoint = 0x82;
  static constexpr uint8_t kLargestBlock = 59;

  struct State {
    bool started = false;
    std::vector<uint8_t> image;  // the bytes accepted since the start request
    uint32_t blocksAccepted = 0;
    std::vector<uint32_t> blockSizes;  // of the blocks accepted, in order
    uint32_t endRequests = 0;
    uint32_t restarts = 0;  // times it came back on the bus
    uint32_t finalRequests = 0;
    uint32_t finalRequestsAfterRestart = 0;
    uint32_t framesDropped = 0;
    // Switches for tests.
    bool refuseStart = false;
    int32_t refuseBlock = -1;  // this data block (0 = first) is refused
    int32_t silentBlock = -1;  // this data block is never answered
    bool silent = false;       // nothing is answered
    uint32_t restartAfterMs = 100;  // from the end request to leaving the bus
    uint32_t offBusMs = 1000;       // time away
  };

  void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) override;
  void OnTimer(uint32_t cookie, DeviceIo& io) override;
  void OnReattached(DeviceIo& io) override;
  // Byte 0 of a request frame.
  std::size_t DeclaredOutLength(uint8_t endpoint, std::span<const uint8_t> head) const override;

  template <class F>
  auto WithState(F&& f) {
    MutexLock lock(mutex_);
    return f(state_);
  }

 private:
  void Answer(DeviceIo& io, std::vector<uint8_t> answer) REQUIRES(mutex_);
  void OnDataBlock(std::span<const uint8_t> bytes, DeviceIo& io) REQUIRES(mutex_);

  Mutex mutex_;
  State state_ GUARDED_BY(mutex_);
};

}  // namespace korvane::sim
