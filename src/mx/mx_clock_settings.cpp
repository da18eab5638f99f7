// SPDX-License-Identifier: MIT
#include "mx/mx_clock_settings.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/device_table.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"

namespace korvane::mx {

namespace {
const uint8_t* Answer() { return Buffer0().response; }
// The page-format answer that carries a status instead of the page.
constexpr uint32_t kStatusAnswerLength = 8;
}  // namespace

StatusCode ReadDeviceTime(uint32_t* unixTime) {
  const StatusCode status = MxExchange(kGetDateTime, {});
  if (status == StatusCode::Success) std::memcpy(unixTime, Answer() + 5, 4);
  return status;
}

uint32_t DeviceTimeOrZero() {
  uint32_t pDateTimeUNIX = 0;
  if (ReadDeviceTime(&pDateTimeUNIX) != StatusCode::Success) return 0;
  return pDateTimeUNIX;
}

StatusCode WriteDeviceTime(uint32_t unixTime) {
  uint8_t payload[4];
  PutLe32(payload, unixTime);
  return MxExchange(kSetDateTime, payload);
}

StatusCode ReadHwSettings(uint8_t* settings) {
  const StatusCode status = MxExchange(kGetHwSettings, {});
  if (status == StatusCode::Success) std::memcpy(settings, Answer() + 5, 128);
  return status;
}

StatusCode WriteHwSettings(uint8_t parameter1, uint8_t parameter2, uint8_t count,
                           const uint8_t* settings) {
  if (!DeviceOpen()) return StatusCode::NoDevice;
  uint8_t* payload = Buffer0().request + kMxHeaderSize;  // written in place
  payload[0] = parameter1;
  payload[1] = parameter2;
  payload[2] = count;
  if (count != 0) std::memcpy(payload + 3, settings, count);
  return MxExchange(kSetHwSettings, {payload, static_cast<std::size_t>(count) + 3});
}

StatusCode ReadEepromPageFormat(uint8_t page, uint8_t* format) {
  const uint8_t payload[1] = {page};
  MxAnswer answer;
  const StatusCode status = MxExchange(kGetEepromPageFormat, payload, &answer);
  if (status != StatusCode::Success) return status;
  std::memcpy(format, Answer() + 5, 64);
  return answer.received == kStatusAnswerLength ? DeviceStatus(Answer()[5]) : StatusCode::Success;
}

StatusCode StoreEepromHwSettings(uint8_t parameter1, uint8_t parameter2) {
  const uint8_t payload[2] = {parameter1, parameter2};
  const StatusCode status = MxExchange(kStoreEepromHwSettings, payload);
  if (status != StatusCode::Success) return status;
  return DeviceStatus(Answer()[5]);
}

}  // namespace korvane::mx
