// SPDX-License-Identifier: MIT
#include "zent/zent_exchanges.h"

#include "core/device_table.h"
#include "core/trace.h"
#include "usb/pipe_transfers.h"

namespace korvane {

namespace {

bool SendAndRead() { return SendRequest(0) != 0 && ReadResponse(0) != 0; }

constexpr char kNotExchanged[] = "the request was not sent or no answer came";

}  // namespace

StatusCode ShortFormExchange() {
  if (!SendAndRead()) return TraceFailure("Zent short-form exchange", StatusCode::NoAnswer, kNotExchanged);
  if (Buffer0().response[3] == 0) return StatusCode::Success;
  return TraceFailure("Zent short-form exchange", StatusCode::NoAnswer, "the answer's status byte is not 0");
}

StatusCode LongFormStatusExchange() {
  if (!SendAndRead()) return TraceFailure("Zent long-form exchange", StatusCode::NoAnswer, kNotExchanged);
  if (Slot0().deviceType == static_cast<uint8_t>(DeviceType::Gateway)) {
    const StatusCode status = DeviceStatus(Buffer0().response[4]);
    if (status == StatusCode::Success) return status;
    return TraceFailure("Zent long-form exchange", status, "the device's own status");
  }
  return StatusCode::Success;
}

StatusCode SendOnly() {
  if (SendRequest(0) != 0) return StatusCode::Success;
  return TraceFailure("Zent request", StatusCode::NoAnswer, "the request was not sent");
}

}  // namespace korvane
