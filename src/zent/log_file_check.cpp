// SPDX-License-Identifier: MIT
#include "core/byte_order.h"
#include "core/device_table.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_commands.h"
#include "zent/zent_query.h"
#include "zent/zent_requests.h"

namespace korvane {

namespace {
// Closes a log download: asks the device for its 16-bit sum of the data and compares it with the
// sum taken while receiving, so the data must have been read first.
constexpr int kCheckValueOffset = 5;
}  // namespace

StatusCode CheckLogFile(DeviceSlot& slot, uint16_t dataSum) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  BuildZentRequest(slot, zent::kLogFileCheck);
  const StatusCode status = ExchangeZentQuery(slot, ZentStatusByte::Examined);
  if (status != StatusCode::Success) return status;
  // Low byte first: 34 12 reads as 0x1234.
  const uint16_t FRM_CRC = GetLe16(slot.buffer->response + kCheckValueOffset);
  return FRM_CRC == dataSum ? StatusCode::Success : StatusCode::ChecksumMismatch;
}

}  // namespace korvane
