// SPDX-License-Identifier: MIT
#include "zent_wire.h"

namespace korvane::sim {

namespace {

// Sorts request bytes into the frame forms, checks their sums and builds long answers.
// ParseZentFrame goes by the length field and the preamble alone, so a parsed frame can still
// carry a wrong checksum until Sum8Holds or Sum16Holds has been asked. The body and the argument
// spans point into the bytes passed in, which must outlive the frame.
uint16_t Le16(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Length and preamble are left out: command 0x10, sub-command 0x13 and arguments 00 01 00 00 give
// 0x24.
uint16_t SumOfFrame(const ZentFrame& frame, std::span<const uint8_t> arguments) {
  return static_cast<uint16_t>(frame.command + frame.subCommand + Sum16(arguments));
}

}  // namespace

uint16_t Sum16(std::span<const uint8_t> bytes) {
  uint32_t total = 0;
  for (uint8_t byte : bytes) total += byte;
  return static_cast<uint16_t>(total);
}

// An empty body is returned as it is, because size() - 1 would wrap.
std::span<const uint8_t> ZentFrame::Arguments8() const {
  return body.empty() ? body : body.first(body.size() - 1);
}

std::span<const uint8_t> ZentFrame::Arguments16() const {
  return body.size() < 2 ? body.first(0) : body.first(body.size() - 2);
}

// The short form has no checksum, so this is false for it whatever its body holds.
bool ZentFrame::Sum8Holds() const {
  if (shortForm || body.empty()) return false;
  return static_cast<uint8_t>(SumOfFrame(*this, Arguments8())) == body.back();
}

bool ZentFrame::Sum16Holds() const {
  if (shortForm || body.size() < 2) return false;
  return SumOfFrame(*this, Arguments16()) == Le16(body, body.size() - 2);
}

bool ParseZentFrame(std::span<const uint8_t> bytes, ZentFrame* frame) {
  const std::size_t size = bytes.size();
  *frame = ZentFrame{};
  std::size_t header = 0;
  // Nine bytes is the least: preamble 4, length 2, command, sub-command and a one-byte sum. The
  // length counts the preamble too.
  if (size >= 9 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0 && Le16(bytes, 4) == size) {
    frame->preamble = true;
    header = 4;
  } else if (size >= 5 && (Le16(bytes, 0) == size || Le16(bytes, 0) + 1u == size)) {
    frame->lengthShortByOne = Le16(bytes, 0) != size;
  } else if (size >= 4 && bytes[0] == size) {
    // Tried last, because a long frame under 256 bytes without the preamble can also have its size
    // in byte 0.
    frame->shortForm = true;
    frame->command = bytes[1];
    frame->subCommand = bytes[2];
    frame->secondParameter = bytes[3];
    frame->body = bytes.subspan(4);
    return true;
  } else {
    // The frame has been reset by now, so the caller finds defaults in it and nothing from an
    // earlier parse.
    return false;
  }
  frame->command = bytes[header + 2];
  frame->subCommand = bytes[header + 3];
  frame->body = bytes.subspan(header + 4);
  return true;
}

bool IsPreambleQuery(const ZentFrame& frame, std::size_t argumentCount) {
  // Sum8Holds also turns away an empty body, which would otherwise count as zero arguments.
  return !frame.shortForm && frame.preamble && !frame.lengthShortByOne && frame.Sum8Holds() &&
         frame.Arguments8().size() == argumentCount && frame.subCommand == 0;
}

std::vector<uint8_t> LongAnswer(uint8_t command, uint8_t subCommand, uint8_t status,
                                std::span<const uint8_t> payload) {
  // The 6 are length (2), command, sub-command, status and sum; a 4-byte payload gives 0A 00.
  const std::size_t length = payload.size() + 6;
  std::vector<uint8_t> answer;
  answer.reserve(length);
  answer.push_back(static_cast<uint8_t>(length));
  answer.push_back(static_cast<uint8_t>(length >> 8));
  answer.push_back(command);
  answer.push_back(subCommand);
  answer.push_back(status);
  answer.insert(answer.end(), payload.begin(), payload.end());
  answer.push_back(static_cast<uint8_t>(Sum16(std::span<const uint8_t>(answer).subspan(2))));
  return answer;
}

}  // namespace korvane::sim
