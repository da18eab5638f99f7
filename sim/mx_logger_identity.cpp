// SPDX-License-Identifier: MIT
// Identity and versions: firmware version, serial number, logger
// information, memory-card information. The configuration's identity and
// size are answered with the configuration transfers.
#include <algorithm>

#include "mx_logger.h"

namespace korvane::sim {

bool MxLogger::HandleIdentity(DeviceIo& io, uint8_t sequence, uint8_t code,
                              std::span<const uint8_t> payload) {
  Identity& id = state_.identity;
  switch (code) {
    case 0x02: {  // firmware version: 16-bit major, then three bytes, then four unused
      if (!payload.empty()) return false;
      const uint8_t answer[9] = {static_cast<uint8_t>(id.firmwareMajor),
                                 static_cast<uint8_t>(id.firmwareMajor >> 8),
                                 id.firmwareMinor, id.firmwareBuild, id.firmwareVariant, 0, 0, 0, 0};
      Reply(io, sequence, code, answer);
      return true;
    }
    case 0x15:  // serial number, 128 bytes
      if (!payload.empty()) return false;
      Reply(io, sequence, code, id.serial);
      return true;
    case 0x16: {  // new serial number: count, bytes; the logger keeps 128
      if (payload.empty() || payload.size() != static_cast<std::size_t>(payload[0]) + 1) return false;
      id.serial.fill(0);
      const std::size_t kept = std::min<std::size_t>(payload[0], id.serial.size());
      std::copy_n(payload.begin() + 1, kept, id.serial.begin());
      Reply(io, sequence, code, {});
      return true;
    }
    case 0x1B:  // memory card, 17 bytes
      if (!payload.empty()) return false;
      Reply(io, sequence, code, id.memoryCard);
      return true;
    case 0x27:  // logger information, 11 bytes
      if (!payload.empty()) return false;
      Reply(io, sequence, code, id.loggerInfo);
      return true;
    default:
      return false;
  }
}

}  // namespace korvane::sim
