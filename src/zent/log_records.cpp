// SPDX-License-Identifier: MIT
#include <cstring>

#include "core/device_table.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_commands.h"
#include "zent/zent_query.h"
#include "zent/zent_requests.h"

namespace korvane {

namespace {

// Fetches the log counts and section values through one shared template, which sends the request
// row it is given and unpacks the answer. The pointer types passed by each query decide how many
// bytes every field takes, so changing a parameter's type also moves the fields after it.
constexpr int kPayloadOffset = 5;

// Runs the record query and, on success, copies consecutive fields of the
// payload into `fields`, each with its own width, bytes unchanged.
template <class... Field>
StatusCode QueryRecord(DeviceSlot& slot, const ZentRequest& request, Field*... fields) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  BuildZentRequest(slot, request);
  const StatusCode status = ExchangeZentQuery(slot, ZentStatusByte::Examined);
  if (status != StatusCode::Success) return status;
  // Four 32-bit fields come from offsets 5, 9, 13 and 17. These are not aligned for their type,
  // which is why the bytes are copied and not read through a cast pointer.
  const uint8_t* at = slot.buffer->response + kPayloadOffset;
  ((std::memcpy(fields, at, sizeof(Field)), at += sizeof(Field)), ...);
  return StatusCode::Success;
}

}  // namespace

StatusCode QueryLogCount(DeviceSlot& slot, uint16_t* count1, uint16_t* count2) {
  return QueryRecord(slot, zent::kLogCount, count1, count2);
}

StatusCode QueryFirstLogSection(DeviceSlot& slot, uint32_t* sectionValue1, uint32_t* sectionValue2) {
  return QueryRecord(slot, zent::kFirstLogSection, sectionValue1, sectionValue2);
}

StatusCode QueryActiveLogSection(DeviceSlot& slot, uint32_t* activeValue1, uint32_t* activeValue2, uint32_t* activeValue3,
                                 uint32_t* activeValue4) {
  return QueryRecord(slot, zent::kActiveLogSection, activeValue1, activeValue2, activeValue3, activeValue4);
}

}  // namespace korvane
