// SPDX-License-Identifier: MIT
#include "core/byte_order.h"
#include "core/device_table.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_commands.h"
#include "zent/zent_query.h"
#include "zent/zent_requests.h"

namespace korvane {

namespace {
constexpr int kCheckValueOffset = 5;
}  // namespace

StatusCode CheckLogFile(uint16_t dataSum) {
  if (!DeviceOpen()) return StatusCode::NoDevice;
  BuildZentRequest(zent::kLogFileCheck);
  const StatusCode status = ExchangeZentQuery(ZentStatusByte::Examined);
  if (status != StatusCode::Success) return status;
  const uint16_t FRM_CRC = GetLe16(Buffer0().response + kCheckValueOffset);
  return FRM_CRC == dataSum ? StatusCode::Success : StatusCode::ChecksumMismatch;
}

}  // namespace korvane
