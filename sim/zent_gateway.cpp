// SPDX-License-Identifier: MIT
#include "zent_gateway.h"

#include <algorithm>
#include <cstring>

namespace korvane::sim {

namespace {

// Plays a device that answers request frames from state_, which the constructor fills with fixed
// texts and counting byte patterns. OnOut parses each frame and Dispatch picks the log,
// information or bootloader handler by command, all under mutex_. Reply queues an answer and
// records it in the traffic counts; ReplyLong adds a status in front of that step. Frames that do
// not parse or carry an unknown command are only counted as dropped.
constexpr char kGatewayVersion[] = "1.7.3/b260115";   // five-character version, then build bytes
constexpr char kOtherVersion[] = "ZG2-04.11.007";

}  // namespace

ZentGateway::ZentGateway(Variant variant) : variant_(variant) {
  const char* version = variant == Variant::Gateway ? kGatewayVersion : kOtherVersion;
  // Copies exactly the field's size, without a terminator, so both version texts must be at least
  // that long.
  std::memcpy(state_.information.firmwareVersion.data(), version, state_.information.firmwareVersion.size());
  for (std::size_t i = 0; i < state_.information.configuration.size(); ++i) {
    state_.information.configuration[i] = static_cast<uint8_t>(0xC0 + i);
  }
  state_.logs.counts = {0x12, 0x00, 0x34, 0x01};
  state_.logs.firstSection = {0x00, 0x10, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00};
  for (std::size_t i = 0; i < state_.logs.activeSection.size(); ++i) {
    state_.logs.activeSection[i] = static_cast<uint8_t>(0xA0 + i);
  }
}

std::array<uint8_t, 32> ZentGateway::DescriptorRecord(uint32_t selector) {
  std::array<uint8_t, 32> record{};
  for (uint32_t i = 0; i < record.size(); ++i) {
    // The selector's bytes repeat, lowest first, with 0x11 more at each step: 0x12345678 gives
    // 0x78, 0x67 (0x56 + 0x11), and 0xBC at index 4.
    record[i] = static_cast<uint8_t>((selector >> (8 * (i % 4))) + i * 0x11);
  }
  return record;
}

uint8_t ZentGateway::LogFileByte(uint32_t first, uint32_t offset) {
  // offset * 37 repeats every 256 bytes; the shifted term makes neighbouring 512-byte blocks
  // differ. For first 0, offset 0 gives 5 and offset 512 gives 6.
  return static_cast<uint8_t>(offset * 37 + (offset >> 9) + first * 11 + 5);
}

void ZentGateway::OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) {
  if (endpoint != kRequestEndpoint) return;
  MutexLock lock(mutex_);
  ZentFrame frame;
  // A frame that does not parse leaves a streaming log file running, while one with an unknown
  // command still stops it.
  if (!ParseZentFrame(bytes, &frame)) {
    Drop();
    return;
  }
  // Any new request ends a log file still streaming.
  state_.logs.streaming = false;
  Dispatch(frame, io);
}

void ZentGateway::Dispatch(const ZentFrame& frame, DeviceIo& io) {
  switch (frame.command) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x05:
    case 0x0F:
      OnLogRequest(frame, io);
      break;
    case 0x04:
    case 0x14:
    case 0xDC:
      OnInformationRequest(frame, io);
      break;
    case 0x10:
    case 0x12:
    case 0x13:
    case 0x61:
      OnBootloaderRequest(frame, io);
      break;
    default:
      Drop();  // a command this device does not know: no answer
      break;
  }
}

void ZentGateway::Reply(DeviceIo& io, uint8_t command, std::vector<uint8_t> answer) {
  const auto cut = state_.behaviour.shortAnswers.find(command);
  // The limit can only shorten: 4 cuts a 10-byte answer to 4, 20 leaves it at 10. A cut answer
  // still counts as answered.
  if (cut != state_.behaviour.shortAnswers.end()) answer.resize(std::min<std::size_t>(answer.size(), cut->second));
  ++state_.traffic.framesAnswered;
  state_.traffic.commands.push_back(command);
  io.QueueIn(kResponseEndpoint, answer);
}

void ZentGateway::ReplyLong(DeviceIo& io, const ZentFrame& frame, std::span<const uint8_t> payload) {
  const auto refusal = state_.behaviour.refusals.find(frame.command);
  // A refusal entry of 0 acts like no entry, and the payload is sent.
  const uint8_t status = refusal == state_.behaviour.refusals.end() ? 0 : refusal->second;
  // A refusal carries no payload.
  Reply(io, frame.command,
        LongAnswer(frame.command, frame.subCommand, status, status == 0 ? payload : std::span<const uint8_t>{}));
}

void ZentGateway::Drop() { ++state_.traffic.framesDropped; }

}  // namespace korvane::sim
