// SPDX-License-Identifier: MIT
// The logger's side of the acknowledged block transfers (firmware codes 7, 8,
// 9; configuration codes 11, 12, 13), its configuration information (10) and
// the configuration read-back (28). Every transfer frame is answered with 8
// bytes: sequence, length 8, the code, 0, a 16-bit value, sum. The value is
// the count of bytes received so far (low 16 bits) for start and block
// frames and the device's own sum of the received bytes for an end frame. A frame the logger refuses is answered with 0xFF in
// place of the code and the reason in byte 5.
#include <algorithm>

#include "mx_logger.h"

namespace korvane::sim {

namespace {

// A transfer's block frames carry the code between its start and end codes.
constexpr uint8_t kFirmwareStart = 7, kFirmwareEnd = 9;
constexpr uint8_t kConfigInfo = 10;
constexpr uint8_t kConfigStart = 11, kConfigEnd = 13;
constexpr uint8_t kConfigRead = 28;
constexpr uint8_t kErrorMarker = 0xFF;

uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint16_t WrappingSum(const std::vector<uint8_t>& bytes) {
  uint32_t total = 0;
  for (uint8_t byte : bytes) total += byte;
  return static_cast<uint16_t>(total);
}

using Kind = ReprogramState::Kind;

}  // namespace

bool MxLogger::HandleReprogram(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) {
  ReprogramState& r = state_.reprogram;

  auto acknowledge = [&](uint16_t value) REQUIRES(mutex_) {
    const uint8_t answer[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Reply(io, sequence, code, answer);
  };
  auto refuse = [&](ReprogramRefusal reason) REQUIRES(mutex_) {
    ++r.refusals;
    r.lastRefusal = reason;
    r.active = Kind::None;
    const uint8_t answer[2] = {static_cast<uint8_t>(reason), 0};
    Reply(io, sequence, kErrorMarker, answer);
  };

  if (code == kConfigInfo) {
    uint8_t answer[20];
    std::copy(r.configGuid.begin(), r.configGuid.end(), answer);
    const auto size = static_cast<uint32_t>(r.configuration.size());
    for (int i = 0; i < 4; ++i) answer[16 + i] = static_cast<uint8_t>(size >> (8 * i));
    r.readCursor = 0;
    Reply(io, sequence, code, answer);
    return true;
  }
  if (code == kConfigRead) {
    if (payload.size() != 2) {
      refuse(ReprogramRefusal::BadRequest);
      return true;
    }
    const uint32_t wanted = Le16(payload.data());
    const auto held = static_cast<uint32_t>(r.configuration.size());
    const uint32_t from = std::min(r.readCursor, held);
    const uint32_t count = std::min(wanted, held - from);
    Reply(io, sequence, code, std::span<const uint8_t>(r.configuration.data() + from, count));
    r.readCursor = from + count;
    return true;
  }

  const bool firmwareFrame = code >= kFirmwareStart && code <= kFirmwareEnd;
  const bool configFrame = code >= kConfigStart && code <= kConfigEnd;
  if (!firmwareFrame && !configFrame) return false;
  const Kind kind = firmwareFrame ? Kind::Firmware : Kind::Configuration;
  const bool start = code == kFirmwareStart || code == kConfigStart;
  const bool end = code == kFirmwareEnd || code == kConfigEnd;

  if (start) r.frameIndex = 0;
  const uint32_t index = r.frameIndex++;
  if (r.refuseFrame && *r.refuseFrame == index) {
    r.refuseFrame.reset();
    if (r.refusal == ReprogramState::Refusal::Silent) return true;  // as if the frame was lost
    refuse(ReprogramRefusal::Commanded);
    return true;
  }

  if (start) {
    uint32_t total = 0;
    if (kind == Kind::Firmware) {
      // Offset 0, then the total: the device takes whole images only.
      if (payload.size() != 8 || Le32(payload.data()) != 0 || Le32(payload.data() + 4) != ReprogramState::kCapacity) {
        refuse(ReprogramRefusal::BadStart);
        return true;
      }
      total = ReprogramState::kCapacity;
    } else {
      // The total, then 16 bytes of the file's head: the configuration's GUID.
      if (payload.size() != 20) {
        refuse(ReprogramRefusal::BadStart);
        return true;
      }
      total = Le32(payload.data());
      if (total == 0 || total > ReprogramState::kCapacity) {
        refuse(ReprogramRefusal::BadStart);
        return true;
      }
      std::copy(payload.begin() + 4, payload.end(), r.incomingGuid.begin());
    }
    r.active = kind;
    r.announced = total;
    r.incoming.clear();
    r.incoming.reserve(total);
    acknowledge(0);
    return true;
  }

  if (r.active != kind) {
    refuse(ReprogramRefusal::NotStarted);
    return true;
  }

  if (!end) {
    if (payload.size() < 6) {
      refuse(ReprogramRefusal::BadLength);
      return true;
    }
    const uint32_t offset = Le32(payload.data());
    const uint32_t length = Le16(payload.data() + 4);
    if (offset != r.incoming.size()) {
      refuse(ReprogramRefusal::BadOffset);
      return true;
    }
    if (length != payload.size() - 6) {
      refuse(ReprogramRefusal::BadLength);
      return true;
    }
    if (offset + length > r.announced) {
      refuse(ReprogramRefusal::Overrun);
      return true;
    }
    r.incoming.insert(r.incoming.end(), payload.begin() + 6, payload.end());
    acknowledge(static_cast<uint16_t>(r.incoming.size()));
    return true;
  }

  if (payload.size() != 2) {
    refuse(ReprogramRefusal::BadLength);
    return true;
  }
  if (r.incoming.size() != r.announced) {
    refuse(ReprogramRefusal::ShortImage);
    return true;
  }
  const uint16_t sum = WrappingSum(r.incoming);
  if (sum != Le16(payload.data())) {
    refuse(ReprogramRefusal::SumMismatch);
    return true;
  }
  if (kind == Kind::Firmware) {
    r.firmware.swap(r.incoming);
    ++r.firmwareUpdates;
  } else {
    r.configuration.swap(r.incoming);
    r.configGuid = r.incomingGuid;
    ++r.configurationsAccepted;
  }
  r.incoming.clear();
  r.active = Kind::None;
  acknowledge(sum);
  return true;
}

}  // namespace korvane::sim
