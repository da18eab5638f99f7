// SPDX-License-Identifier: MIT
// The simulated device of the length-prefixed family. It reads each frame
// written to its request endpoint (0x02), checks form, preamble and
// checksum as the device expects them, and answers on the response
// endpoint (0x82). Frames that do not check out are dropped unanswered.
//
// Two variants: device type 1 (product id 0x0D97) takes its firmware
// version query in the long form with the zero preamble and reports a
// five-character version; the other types take the short form 04 DC 00 00
// and report a thirteen-character version. Both take the Zent commands
// with the preamble and the configuration-information query without it.
//
// Each area of the device (information, logs, ...) keeps its state in its
// own struct and answers its commands in its own member function; Dispatch
// only picks the area.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/thread_annotations.h"
#include "device_model.h"
#include "zent_wire.h"

namespace korvane::sim {

class ZentGateway final : public DeviceModel {
 public:
  enum class Variant : uint8_t {
    Gateway,  // device type 1
    Other,    // the other types of the family
  };

  static constexpr uint8_t kRequestEndpoint = 0x02;
  static constexpr uint8_t kResponseEndpoint = 0x82;
  static constexpr uint32_t kDataPieceSize = 16384;

  struct InformationArea {
    // Thirteen bytes as the device sends them (no terminator).
    std::array<char, 13> firmwareVersion{};
    std::array<uint8_t, 26> configuration{};
  };

  struct LogArea {
    std::array<uint8_t, 4> counts{};         // two 2-byte counts, as sent
    std::array<uint8_t, 8> firstSection{};   // two 4-byte values
    std::array<uint8_t, 16> activeSection{}; // four 4-byte values
    // The first log file in flight: what the last 0x0F request asked for,
    // how much has gone out and the FRM_CRC of what went out.
    bool streaming = false;
    uint32_t first = 0;
    uint32_t size = 0;
    uint32_t sent = 0;
    uint32_t piecesSent = 0;
    uint16_t sentSum = 0;
  };

  // Switches that make the device misbehave, for tests.
  struct Behaviour {
    std::map<uint8_t, uint8_t> refusals;      // command -> nonzero status byte
    std::map<uint8_t, uint32_t> shortAnswers; // command -> bytes of its answer kept
    bool wrongCheckValue = false;             // FRM_CRC off by one
    int32_t silentDataPiece = -1;             // this data piece (0 = first) never comes
    int32_t shortDataPiece = -1;              // this data piece is cut to shortDataLength
    uint32_t shortDataLength = 0;
    // The whole first log file is queued as soon as its request is taken,
    // instead of piece by piece as the host reads.
    bool logFileAtOnce = false;
    // A data piece of whole packets (at either speed) is followed by a
    // zero-length packet, as firmware that ends every transfer does.
    bool zeroLengthPacketAfterPieces = false;
  };

  // The bootloader (zent_gateway_bootloader.cpp): a firmware image in data
  // blocks after a prepare request, the start request, and a configuration
  // image in blocks after its own prepare request.
  struct BootloaderArea {
    bool prepared = false;
    uint32_t imageSize = 0;
    std::vector<uint8_t> image;  // the bytes accepted so far
    uint32_t blocksAccepted = 0;
    bool imageComplete = false;
    uint32_t restarts = 0;                  // times it came back after a complete image
    uint32_t startRequests = 0;             // 0x61/0x01 received
    uint32_t startRequestsAfterRestart = 0; // of those, after coming back
    bool configurationPrepared = false;
    uint32_t configurationSize = 0;
    std::vector<uint8_t> configuration;
    uint32_t configurationBlocksAccepted = 0;
    // Switches for tests.
    bool refusePrepare = false;
    int32_t refuseBlock = -1;               // this data block (0 = first) is refused
    bool refuseConfigurationPrepare = false;
    int32_t refuseConfigurationBlock = -1;  // this configuration block is refused
    bool silent = false;                    // no bootloader request is answered
    uint32_t offBusMs = 0;                  // time away after a complete image
    // Time it stays on the bus after the answer to the completing block
    // before it leaves (a real device finishes up before it resets).
    uint32_t lingerMs = 0;
    // The answer to the completing block waits for the read that takes it,
    // then the device restarts.
    std::vector<uint8_t> completionAnswer;
  };

  struct Traffic {
    uint32_t framesDropped = 0;
    uint32_t framesAnswered = 0;
    std::vector<uint8_t> commands;  // of the frames accepted, in order
  };

  struct State {
    InformationArea information;
    LogArea logs;
    Behaviour behaviour;
    Traffic traffic;
    BootloaderArea bootloader;
  };

  explicit ZentGateway(Variant variant = Variant::Gateway);

  // The 32 descriptor bytes the device keeps for `selector`.
  static std::array<uint8_t, 32> DescriptorRecord(uint32_t selector);
  // Byte `offset` of the log data that a 0x0F request with `first` yields.
  static uint8_t LogFileByte(uint32_t first, uint32_t offset);

  void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) override;
  void OnInRequested(uint8_t endpoint, DeviceIo& io) override;
  void OnTimer(uint32_t cookie, DeviceIo& io) override;
  void OnReattached(DeviceIo& io) override;

  template <class F>
  auto WithState(F&& f) {
    MutexLock lock(mutex_);
    return f(state_);
  }

 private:
  void Dispatch(const ZentFrame& frame, DeviceIo& io) REQUIRES(mutex_);
  void OnInformationRequest(const ZentFrame& frame, DeviceIo& io) REQUIRES(mutex_);
  void OnLogRequest(const ZentFrame& frame, DeviceIo& io) REQUIRES(mutex_);
  void OnBootloaderRequest(const ZentFrame& frame, DeviceIo& io) REQUIRES(mutex_);
  void OnFirmwareBlock(const ZentFrame& frame, DeviceIo& io) REQUIRES(mutex_);
  void OnConfigurationRequest(const ZentFrame& frame, DeviceIo& io) REQUIRES(mutex_);
  // Queues a waiting answer to the completing block; true when there was one.
  bool AnswerCompletedImage(DeviceIo& io) REQUIRES(mutex_);
  // Queues the next piece of the first log file; false when none is due.
  bool QueueLogPiece(DeviceIo& io) REQUIRES(mutex_);

  // Queues `answer`, cut when a test asked for a short answer to `command`.
  void Reply(DeviceIo& io, uint8_t command, std::vector<uint8_t> answer) REQUIRES(mutex_);
  // A long-form answer with status 0 and `payload`.
  void ReplyLong(DeviceIo& io, const ZentFrame& frame, std::span<const uint8_t> payload) REQUIRES(mutex_);
  void Drop() REQUIRES(mutex_);

  Variant variant_;
  Mutex mutex_;
  State state_ GUARDED_BY(mutex_);
};

}  // namespace korvane::sim
