// SPDX-License-Identifier: MIT
#include <cstring>

#include "core/device_table.h"
#include "zent/zent_commands.h"
#include "zent/zent_query.h"
#include "zent/zent_request_builders.h"

namespace korvane {

namespace {
// Asks the device for the descriptor record chosen by `selector` and copies bytes 5 to 36 of the
// answer, right behind the status byte.
constexpr int kRecordOffset = 5;
constexpr int kRecordSize = 32;
}  // namespace

StatusCode QueryDescriptorInfo(DeviceSlot& slot, uint32_t selector, uint8_t* info) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  BuildDescriptorInfoRequest(slot, selector);
  const StatusCode status = ExchangeZentQuery(slot, ZentStatusByte::Examined);
  if (status != StatusCode::Success) return status;
  // Reached only on success, so `info` keeps its old contents after a failure.
  std::memcpy(info, slot.buffer->response + kRecordOffset, kRecordSize);
  return StatusCode::Success;
}

}  // namespace korvane
