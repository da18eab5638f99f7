// SPDX-License-Identifier: MIT
#include "mx/mx_identity.h"

#include <cstring>

#include "core/device_table.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"

namespace korvane::mx {

namespace {
const uint8_t* Answer() { return Buffer0().response; }
}  // namespace

StatusCode ReadFirmwareVersion(uint16_t* version1, uint8_t* version2, uint8_t* version3,
                               uint8_t* version4) {
  const StatusCode status = MxExchange(kGetFirmwareVersion, {});
  if (status != StatusCode::Success) return status;
  std::memcpy(version1, Answer() + 5, 2);
  *version2 = Answer()[7];
  *version3 = Answer()[8];
  *version4 = Answer()[9];
  return status;
}

StatusCode ReadSerialNumber(uint8_t* serial) {
  const StatusCode status = MxExchange(kGetSerialNumber, {});
  if (status == StatusCode::Success) std::memcpy(serial, Answer() + 5, 128);
  return status;
}

StatusCode WriteSerialNumber(uint8_t count, const uint8_t* serial) {
  if (!DeviceOpen()) return StatusCode::NoDevice;
  uint8_t* payload = Buffer0().request + kMxHeaderSize;  // written in place
  payload[0] = count;
  if (count != 0) std::memcpy(payload + 1, serial, count);
  return MxExchange(kSetSerialNumber, {payload, static_cast<std::size_t>(count) + 1});
}

StatusCode ReadLoggerInfo(uint8_t* info1, uint32_t* info2) {
  const StatusCode status = MxExchange(kGetLoggerInfo, {});
  if (status != StatusCode::Success) return status;
  *info1 = Answer()[5];
  const uint32_t widened = Answer()[6];  // one unsigned byte, upper bytes 0
  std::memcpy(info2, &widened, sizeof widened);
  return status;
}

StatusCode ReadConfigInfo(uint8_t* guid, uint32_t* configSize) {
  const StatusCode status = MxExchange(kGetConfigInfo, {});
  if (status != StatusCode::Success) return status;
  std::memcpy(guid, Answer() + 5, 16);
  std::memcpy(configSize, Answer() + 21, 4);
  return status;
}

StatusCode ReadMemoryCardInfo(uint8_t* info) {
  const StatusCode status = MxExchange(kGetMmcInfo, {});
  if (status == StatusCode::Success) std::memcpy(info, Answer() + 5, 17);
  return status;
}

}  // namespace korvane::mx
