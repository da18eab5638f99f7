// SPDX-License-Identifier: MIT
// The length-prefixed frames as the gateway sees them on its request
// endpoint, and the answers it sends. Parsed from the bytes alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::sim {

struct ZentFrame {
  bool shortForm = false;
  bool preamble = false;         // long form: four zero bytes came first
  bool lengthShortByOne = false; // long form: the length field counted one byte less than arrived
  uint8_t command = 0;
  uint8_t subCommand = 0;        // short form: first parameter
  uint8_t secondParameter = 0;   // short form only
  // Long form: arguments and checksum; short form: the bytes after byte 3.
  std::span<const uint8_t> body;

  // Long form: the checksum over command, sub-command and arguments holds.
  bool Sum8Holds() const;
  bool Sum16Holds() const;
  // The arguments in front of a one- or two-byte checksum.
  std::span<const uint8_t> Arguments8() const;
  std::span<const uint8_t> Arguments16() const;
};

// False when the bytes are no frame of either form.
bool ParseZentFrame(std::span<const uint8_t> bytes, ZentFrame* frame);

// A long-form request with the preamble, sub-command 0, `argumentCount`
// argument bytes and a holding 8-bit sum: how every query arrives.
bool IsPreambleQuery(const ZentFrame& frame, std::size_t argumentCount);

// A long-form answer: length (low byte first), command, sub-command,
// status, payload, and an 8-bit sum of everything after the length.
std::vector<uint8_t> LongAnswer(uint8_t command, uint8_t subCommand, uint8_t status,
                                std::span<const uint8_t> payload);

uint16_t Sum16(std::span<const uint8_t> bytes);

}  // namespace korvane::sim
