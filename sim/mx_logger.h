// The simulated logger of the sequenced command family. It reads each frame
// written to its request endpoint (0x02), checks its length and sum, and
// answers on the response endpoint (0x82) with a frame of the same shape:
// the request's sequence byte, the length, the command code, the payload,
// the sum. Frames that do not check out are dropped, as the device does.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "device_model.h"
#include "mx_logger_sd_card.h"
#include "mx_logger_reprogram.h"

namespace korvane::sim {

class MxLogger final : public DeviceModel {
 public:
  struct Identity {
    uint16_t firmwareMajor = 0x0312;
    uint8_t firmwareMinor = 4;
    uint8_t firmwareBuild = 7;
    uint8_t firmwareVariant = 1;
  };

  struct State {
    Identity identity;
    uint32_t framesDropped = 0;  // bad length or sum
    uint32_t framesAnswered = 0;
    SdCardState sdCard;
    ReprogramState reprogram;
  };

  MxLogger();

  void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) override;
  void OnInRequested(uint8_t endpoint, DeviceIo& io) override;

  // The model's state, for tests to set up and inspect (lock held inside).
  template <class F>
  auto WithState(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

 private:
  // Queues the answer frame to the request with `sequence` and `code`.
  void Reply(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload);
  void Dispatch(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload);
  // The SD card (mx_logger_sd.cpp): false for a code that is not its own.
  bool HandleSdCard(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload);
  void StreamSdData(uint8_t endpoint, DeviceIo& io);
  // Firmware and configuration transfers, configuration information and
  // read-back (mx_logger_reprogram.cpp). False for a code it does not serve.
  bool HandleReprogram(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload);

  std::mutex mutex_;
  State state_;
};

}  // namespace korvane::sim
