// SPDX-License-Identifier: MIT
// The information area: descriptor records, firmware version text and
// configuration information.
#include <cstring>

#include "zent_gateway.h"

namespace korvane::sim {

namespace {

// Answers three queries, each with its own framing rule; a request that breaks its rule, or a
// command not handled here, goes to Drop. The descriptor record goes out through ReplyLong, while
// the version and configuration answers are built here as zero-filled buffers of fixed size and
// handed to Reply. The texts come from state_, so the caller must hold mutex_.
constexpr std::size_t kVersionAnswerSize = 23;
// The 13 text bytes end at 22, so the last of the 23 answer bytes stays zero.
constexpr std::size_t kVersionTextAt = 9;
constexpr std::size_t kConfigurationAnswerSize = 29;
// 3 + 26 = 29: the configuration fills the answer to its end, so a larger array needs a larger
// kConfigurationAnswerSize or the memcpy runs past the vector.
constexpr std::size_t kConfigurationAt = 3;

}  // namespace

void ZentGateway::OnInformationRequest(const ZentFrame& frame, DeviceIo& io) {
  switch (frame.command) {
    case 0x04: {  // descriptor information: 32-bit selector, low byte first
      if (!IsPreambleQuery(frame, 4)) return Drop();
      const auto arguments = frame.Arguments8();
      // IsPreambleQuery has already made sure of four arguments; 01 02 00 00 gives 0x0201.
      const uint32_t selector = arguments[0] | (arguments[1] << 8) | (arguments[2] << 16) |
                                (static_cast<uint32_t>(arguments[3]) << 24);
      const auto record = DescriptorRecord(selector);
      return ReplyLong(io, frame, record);
    }
    case 0xDC: {  // firmware version: the framing depends on the device type
      const bool fits = variant_ == Variant::Gateway
                            ? IsPreambleQuery(frame, 0)
                            : frame.shortForm && frame.subCommand == 0 && frame.secondParameter == 0 &&
                                  frame.body.empty();
      if (!fits) return Drop();
      std::vector<uint8_t> answer(kVersionAnswerSize, 0);
      answer[0] = static_cast<uint8_t>(kVersionAnswerSize);
      // In the long form the zero makes bytes 0 and 1 a two-byte length of 23.
      answer[1] = frame.shortForm ? 0xDC : 0;
      answer[2] = 0xDC;
      const auto refusal = state_.behaviour.refusals.find(0xDC);
      if (refusal != state_.behaviour.refusals.end()) {
        answer[4] = refusal->second;  // a status byte, and no text
      } else {
        std::memcpy(answer.data() + kVersionTextAt, state_.information.firmwareVersion.data(),
                    state_.information.firmwareVersion.size());
      }
      return Reply(io, 0xDC, std::move(answer));
    }
    case 0x14: {  // configuration information: no preamble, length field one short
      // Together these leave one accepted frame of five bytes: 04 00 14 00 14.
      if (frame.shortForm || frame.preamble || !frame.lengthShortByOne || !frame.Sum8Holds() ||
          !frame.Arguments8().empty() || frame.subCommand != 0) {
        return Drop();
      }
      std::vector<uint8_t> answer(kConfigurationAnswerSize, 0);
      answer[0] = static_cast<uint8_t>(kConfigurationAnswerSize);
      answer[2] = 0x14;
      std::memcpy(answer.data() + kConfigurationAt, state_.information.configuration.data(),
                  state_.information.configuration.size());
      return Reply(io, 0x14, std::move(answer));
    }
    default:
      return Drop();
  }
}

}  // namespace korvane::sim
