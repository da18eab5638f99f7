// SPDX-License-Identifier: MIT
// One request of the length-prefixed family as data: its form, codes,
// checksum, whether it carries the four-byte zero preamble, and how its
// exchange is set up (expected answer length and time-out).
#pragma once

#include <cstdint>

namespace korvane {

enum class ZentForm : uint8_t {
  Long,   // [preamble] length16 command sub-command arguments checksum
  Short,  // length8 command parameter parameter [further bytes], no checksum
};

enum class ZentChecksum : uint8_t { None, Sum8, Sum16 };

enum class ZentPreamble : uint8_t {
  Always,       // the Zent commands, on every device type
  GatewayOnly,  // only when the slot holds device type 1
  Never,
};

struct ZentRequest {
  ZentForm form;
  uint8_t command;
  uint8_t subCommand;       // long form: sub-command; short form: first parameter
  uint8_t secondParameter;  // short form only
  ZentPreamble preamble;
  ZentChecksum checksum;
  int32_t readLength;  // 0: no answer is read
  int32_t timeoutMs;
  // The gateway bootloader requests start from cleared exchange areas.
  bool clearsExchangeAreas = false;
  // Short form: byte 4 holds the count of the data bytes that follow.
  bool countedData = false;
  // The configuration-information query goes out as 5 bytes whose length
  // field says 4; the device expects exactly that image.
  bool lengthFieldShortByOne = false;
};

}  // namespace korvane
