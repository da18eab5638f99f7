// SPDX-License-Identifier: MIT
#include "zent/zent_query.h"

#include "core/device_table.h"
#include "core/trace.h"
#include "usb/pipe_transfers.h"

namespace korvane {

namespace {
// Runs the exchange shared by the Zent queries, leaving the answer in the slot's response area for
// the caller to unpack.
constexpr int kStatusByte = 4;
}  // namespace

StatusCode ExchangeZentQuery(DeviceSlot& slot, ZentStatusByte statusByte) {
  // Returning here keeps the read from waiting for an answer to a request that was not sent.
  if (SendRequest(slot) == 0) return TraceFailure("Zent query", StatusCode::NoAnswer, "the request was not sent");
  if (ReadResponse(slot) == 0) return TraceFailure("Zent query", StatusCode::NoAnswer, "no answer came");
  if (statusByte == ZentStatusByte::Examined && slot.buffer->response[kStatusByte] != 0) {
    return TraceFailure("Zent query", DeviceStatus(slot.buffer->response[kStatusByte]), "the device's own status");
  }
  return StatusCode::Success;
}

}  // namespace korvane
