// SPDX-License-Identifier: MIT
// CAN bus: open and close the bus, transmit (looped back as a received
// message while the bus is open), and the receive poll.
#include <algorithm>

#include "mx_logger.h"

namespace korvane::sim {

namespace {

constexpr std::size_t kHead = 11;        // selector, attributes, length, identifier, time
constexpr std::size_t kMessageArea = 79;  // one message in a receive answer

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

bool MxLogger::HandleCan(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) {
  Can& can = state_.can;
  switch (code) {
    case 0x1D:  // open the bus with four 32-bit parameters
      if (payload.size() != 16) return false;
      for (int i = 0; i < 4; ++i) can.busParameters[i] = Le32(payload.data() + 4 * i);
      can.busOpen = true;
      Reply(io, sequence, code, {});
      return true;
    case 0x20:  // close the bus
      if (!payload.empty()) return false;
      can.busOpen = false;
      Reply(io, sequence, code, {});
      return true;
    case 0x1E: {  // transmit: head and `length` data bytes
      if (payload.size() < kHead || payload.size() != kHead + payload[2] || payload[2] > 64) return false;
      const auto deviceTime = static_cast<uint32_t>(io.NowMs());
      std::vector<uint8_t> message(payload.begin(), payload.end());
      can.sent.push_back(message);
      if (can.busOpen) {
        PutLe32(message.data() + 7, deviceTime);  // stamped with the time it went out
        can.received.push_back(std::move(message));
      }
      uint8_t answer[5] = {static_cast<uint8_t>(can.busOpen ? 0 : 1)};
      PutLe32(answer + 1, deviceTime);
      Reply(io, sequence, code, answer);
      return true;
    }
    case 0x1F: {  // receive poll: selector, 32-bit waiting time
      if (payload.size() != 5) return false;
      ++can.receivePolls;
      std::vector<uint8_t> answer(2 + kMessageArea, 0);
      uint16_t count = 0;
      if (!can.received.empty()) {
        const std::vector<uint8_t>& message = can.received.front();
        std::copy(message.begin(), message.end(), answer.begin() + 2);
        can.received.pop_front();
        count = 1;
      }
      if (can.overrideCount) count = can.countToDeclare;
      answer[0] = static_cast<uint8_t>(count);
      answer[1] = static_cast<uint8_t>(count >> 8);
      if (count == 0 && can.emptyPollAnswerMs != 0) {
        ReplyLater(io, can.emptyPollAnswerMs, sequence, code, std::move(answer));
      } else {
        Reply(io, sequence, code, answer);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace korvane::sim
