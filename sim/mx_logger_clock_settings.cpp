// SPDX-License-Identifier: MIT
// Clock and hardware settings: the real-time clock, the 128 settings bytes,
// the EEPROM page formats and the store of the settings.
#include <algorithm>

#include "mx_logger.h"

namespace korvane::sim {

namespace {

uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

bool MxLogger::HandleClockSettings(DeviceIo& io, uint8_t sequence, uint8_t code,
                                   std::span<const uint8_t> payload) {
  Settings& settings = state_.settings;
  switch (code) {
    case 0x11: {  // clock: 32-bit UNIX time
      if (!payload.empty()) return false;
      const auto now = static_cast<uint32_t>(io.WallSeconds() + state_.clock.offsetSeconds);
      const uint8_t answer[4] = {static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8),
                                 static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 24)};
      Reply(io, sequence, code, answer);
      return true;
    }
    case 0x12:  // set the clock
      if (payload.size() != 4) return false;
      state_.clock.offsetSeconds = static_cast<int64_t>(Le32(payload.data())) - io.WallSeconds();
      Reply(io, sequence, code, {});
      return true;
    case 0x21: {  // write settings: two parameter bytes, count, bytes
      if (payload.size() < 3 || payload.size() != static_cast<std::size_t>(payload[2]) + 3) return false;
      settings.lastWriteParameter1 = payload[0];
      settings.lastWriteParameter2 = payload[1];
      const std::size_t kept = std::min<std::size_t>(payload[2], settings.hardware.size());
      std::copy_n(payload.begin() + 3, kept, settings.hardware.begin());
      Reply(io, sequence, code, {});
      return true;
    }
    case 0x22:  // read settings, 128 bytes
      if (!payload.empty()) return false;
      Reply(io, sequence, code, settings.hardware);
      return true;
    case 0x23: {  // page format: 64 bytes, or the status frame for a page it lacks
      if (payload.size() != 1) return false;
      auto page = settings.eepromPages.find(payload[0]);
      if (page == settings.eepromPages.end()) {
        const uint8_t status[2] = {settings.unknownPageStatus, 0};
        Reply(io, sequence, code, status);
      } else {
        Reply(io, sequence, code, page->second);
      }
      return true;
    }
    case 0x24: {  // store the settings in the EEPROM
      if (payload.size() != 2) return false;
      ++settings.stores;
      settings.lastStoreParameter1 = payload[0];
      settings.lastStoreParameter2 = payload[1];
      if (settings.storeStatus == 0) settings.storedHardware = settings.hardware;
      const uint8_t status[1] = {settings.storeStatus};
      Reply(io, sequence, code, status);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace korvane::sim
