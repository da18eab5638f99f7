// SPDX-License-Identifier: MIT
#include <cstring>

#include "core/device_table.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_commands.h"
#include "zent/zent_query.h"
#include "zent/zent_requests.h"

namespace korvane {

namespace {
// Sends the configuration-information query and copies out bytes 3 to 28 of the answer, which end
// exactly where the 29 bytes asked for end.
constexpr int kInfoOffset = 3;
constexpr int kInfoSize = 26;
}  // namespace

StatusCode QueryConfigurationInfo(DeviceSlot& slot, uint8_t* configInfo) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  BuildZentRequest(slot, zent::kConfigurationInfo);
  // Byte 4 lies inside the copied block, so it is data here and not a status.
  const StatusCode status = ExchangeZentQuery(slot, ZentStatusByte::Ignored);
  if (status != StatusCode::Success) return status;
  std::memcpy(configInfo, slot.buffer->response + kInfoOffset, kInfoSize);
  return StatusCode::Success;
}

}  // namespace korvane
