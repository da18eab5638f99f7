// SPDX-License-Identifier: MIT
#include "zent/zent_exchanges.h"

#include "core/device_table.h"
#include "core/trace.h"
#include "usb/pipe_transfers.h"

namespace korvane {

namespace {

// Sends a request that a builder has already placed in the slot and turns the outcome into a
// status code. The two forms share the send and read but judge the answer by different bytes;
// SendOnly stops after the write. A failed send skips the read.
bool SendAndRead(DeviceSlot& slot) { return SendRequest(slot) != 0 && ReadResponse(slot) != 0; }

constexpr char kNotExchanged[] = "the request was not sent or no answer came";

}  // namespace

StatusCode ShortFormExchange(DeviceSlot& slot) {
  if (!SendAndRead(slot)) return TraceFailure("Zent short-form exchange", StatusCode::NoAnswer, kNotExchanged);
  // The byte's value is not passed on: any nonzero value ends as NoAnswer.
  if (slot.buffer->response[3] == 0) return StatusCode::Success;
  return TraceFailure("Zent short-form exchange", StatusCode::NoAnswer, "the answer's status byte is not 0");
}

StatusCode LongFormStatusExchange(DeviceSlot& slot) {
  if (!SendAndRead(slot)) return TraceFailure("Zent long-form exchange", StatusCode::NoAnswer, kNotExchanged);
  if (slot.deviceType == static_cast<uint8_t>(DeviceType::Gateway)) {
    const StatusCode status = DeviceStatus(slot.buffer->response[4]);
    if (status == StatusCode::Success) return status;
    return TraceFailure("Zent long-form exchange", status, "the device's own status");
  }
  return StatusCode::Success;
}

// Fits rows with a readLength of 0, such as kGatewayStart and kLoggerFinal.
StatusCode SendOnly(DeviceSlot& slot) {
  if (SendRequest(slot) != 0) return StatusCode::Success;
  return TraceFailure("Zent request", StatusCode::NoAnswer, "the request was not sent");
}

}  // namespace korvane
