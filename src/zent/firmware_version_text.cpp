// SPDX-License-Identifier: MIT
#include <cstring>

#include "core/device_table.h"
#include "zent/zent_commands.h"
#include "zent/zent_query.h"
#include "zent/zent_request_builders.h"

namespace korvane {

namespace {
constexpr int kTextOffset = 9;
constexpr int kTextBytes = 13;
// Device type 1 reports a five-character version; the bytes after it are
// still copied but lie behind the terminator.
constexpr int kGatewayTextLength = 5;
}  // namespace

StatusCode QueryFirmwareVersionText(DeviceSlot& slot, char* version) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  BuildFirmwareVersionRequest(slot);
  const StatusCode status = ExchangeZentQuery(slot, ZentStatusByte::Ignored);
  if (status != StatusCode::Success) return status;
  std::memcpy(version, slot.buffer->response + kTextOffset, kTextBytes);
  const bool gateway = slot.deviceType == static_cast<uint8_t>(DeviceType::Gateway);
  version[gateway ? kGatewayTextLength : kTextBytes] = '\0';
  return StatusCode::Success;
}

}  // namespace korvane
