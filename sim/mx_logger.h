// SPDX-License-Identifier: MIT
// The simulated logger of the sequenced command family. It reads each frame
// written to its request endpoint (0x02), checks its length and sum, and
// answers on the response endpoint (0x82) with a frame of the same shape:
// the request's sequence byte, the length, the command code, the payload,
// the sum. Frames that do not check out are dropped, as the device does.
//
// Each area of commands keeps its state in its own struct inside State and
// is answered by its own Handle... member (in its own mx_logger_*.cpp file);
// Dispatch only asks the areas in turn.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "core/thread_annotations.h"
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
    std::array<uint8_t, 128> serial{'M', 'X', '-', '0', '0', '4', '2'};
    // The logger-information answer's 11 bytes (the first two are the ones
    // the host uses).
    std::array<uint8_t, 11> loggerInfo{0x05, 0xC8, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The memory card's 17 information bytes.
    std::array<uint8_t, 17> memoryCard{0x1B, 0x53, 0x4D, 0x30, 0x31, 0x47, 0x42, 0x10, 0x00,
                                       0x00, 0x3C, 0x00, 0x00, 0xE4, 0x01, 0x00, 0x7F};
  };

  // The real-time clock runs on the bus clock; setting it stores an offset.
  struct Clock {
    int64_t offsetSeconds = 0;
  };

  struct Settings {
    std::array<uint8_t, 128> hardware{};
    uint8_t lastWriteParameter1 = 0;
    uint8_t lastWriteParameter2 = 0;
    // EEPROM pages with their 64 format bytes; any other page is answered
    // with the 8-byte status frame carrying `unknownPageStatus`.
    std::map<uint8_t, std::array<uint8_t, 64>> eepromPages;
    uint8_t unknownPageStatus = 0x03;
    // Status of a store of the hardware settings, and what was stored.
    uint8_t storeStatus = 0;
    uint32_t stores = 0;
    uint8_t lastStoreParameter1 = 0;
    uint8_t lastStoreParameter2 = 0;
    std::array<uint8_t, 128> storedHardware{};
  };

  struct Can {
    bool busOpen = false;
    std::array<uint32_t, 4> busParameters{};
    // Received messages in the device's layout (selector, attributes,
    // length, identifier 4, time 4, data), oldest first. Sent messages come
    // back here while the bus is open.
    std::deque<std::vector<uint8_t>> received;
    std::vector<std::vector<uint8_t>> sent;  // as they arrived, device layout
    uint32_t receivePolls = 0;
    // A poll that finds nothing is answered this much later.
    uint32_t emptyPollAnswerMs = 1;
    // When set, the count every receive answer declares (a message is
    // still taken off the queue when one is there).
    bool overrideCount = false;
    uint16_t countToDeclare = 0;
  };

  struct LiveData {
    bool running = false;
    uint8_t selector = 0;
    uint32_t blocksSent = 0;
    // A stop of a running stream leaves one last block for the host to drain.
    bool blockAfterStop = true;
    // How many bytes of each 512-byte block go out (fewer: a short block).
    uint32_t blockLength = 512;
  };

  struct State {
    Identity identity;
    Clock clock;
    Settings settings;
    Can can;
    LiveData live;
    uint32_t framesDropped = 0;  // bad length or sum, or an unknown code
    uint32_t framesAnswered = 0;
    SdCardState sdCard;
    ReprogramState reprogram;
  };

  // The deterministic content of the `index`th live-data block.
  static std::array<uint8_t, 512> LiveBlock(uint32_t index);

  MxLogger();

  void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) override;
  void OnInRequested(uint8_t endpoint, DeviceIo& io) override;
  void OnTimer(uint32_t cookie, DeviceIo& io) override;
  // Bytes 1-2 of a request frame, low byte first.
  std::size_t DeclaredOutLength(uint8_t endpoint, std::span<const uint8_t> head) const override;

  // The model's state, for tests to set up and inspect (lock held inside).
  template <class F>
  auto WithState(F&& f) {
    MutexLock lock(mutex_);
    return f(state_);
  }

 private:
  // Queues the answer frame to the request with `sequence` and `code`.
  void Reply(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) REQUIRES(mutex_);
  void Dispatch(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) REQUIRES(mutex_);
  // The SD card (mx_logger_sd.cpp): false for a code that is not its own.
  bool HandleSdCard(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) REQUIRES(mutex_);
  void StreamSdData(uint8_t endpoint, DeviceIo& io) REQUIRES(mutex_);
  void QueueSdPiece(DeviceIo& io) REQUIRES(mutex_);
  void OnSdPieceTimer(DeviceIo& io) REQUIRES(mutex_);
  static constexpr uint32_t kSdPieceTimer = 0x5344;  // below every reply cookie
  // Firmware and configuration transfers, configuration information and
  // read-back (mx_logger_reprogram.cpp). False for a code it does not serve.
  bool HandleReprogram(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) REQUIRES(mutex_);

  // Each answers the codes of its area and returns false for any other.
  bool HandleIdentity(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) REQUIRES(mutex_);
  bool HandleClockSettings(DeviceIo& io, uint8_t sequence, uint8_t code,
                           std::span<const uint8_t> payload) REQUIRES(mutex_);
  bool HandleCan(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) REQUIRES(mutex_);
  bool HandleLiveData(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) REQUIRES(mutex_);

  void QueueLiveBlock(DeviceIo& io) REQUIRES(mutex_);
  // While live data runs: the next block for a read on the data endpoint.
  void StreamLiveData(uint8_t endpoint, DeviceIo& io) REQUIRES(mutex_);

  // Answers that wait for a timer: the cookie indexes `delayed_`.
  void ReplyLater(DeviceIo& io, uint32_t delayMs, uint8_t sequence, uint8_t code,
                  std::vector<uint8_t> payload) REQUIRES(mutex_);
  struct DelayedReply {
    uint8_t sequence;
    uint8_t code;
    std::vector<uint8_t> payload;
  };
  std::map<uint32_t, DelayedReply> delayed_ GUARDED_BY(mutex_);
  uint32_t nextCookie_ GUARDED_BY(mutex_) = 0x4D580000;

  Mutex mutex_;
  State state_ GUARDED_BY(mutex_);
};

}  // namespace korvane::sim
