// SPDX-License-Identifier: MIT
#include "zent/zent_query.h"

#include "core/device_table.h"
#include "core/trace.h"
#include "usb/pipe_transfers.h"

namespace korvane {

namespace {
constexpr int kStatusByte = 4;
}  // namespace

StatusCode ExchangeZentQuery(ZentStatusByte statusByte) {
  if (SendRequest(0) == 0) return TraceFailure("Zent query", StatusCode::NoAnswer, "the request was not sent");
  if (ReadResponse(0) == 0) return TraceFailure("Zent query", StatusCode::NoAnswer, "no answer came");
  if (statusByte == ZentStatusByte::Examined && Buffer0().response[kStatusByte] != 0) {
    return TraceFailure("Zent query", DeviceStatus(Buffer0().response[kStatusByte]), "the device's own status");
  }
  return StatusCode::Success;
}

}  // namespace korvane
