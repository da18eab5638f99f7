#include "zent/zent_exchanges.h"

#include "core/device_table.h"
#include "usb/pipe_transfers.h"

namespace korvane {

namespace {

bool SendAndRead() { return SendRequest(0) != 0 && ReadResponse(0) != 0; }

}  // namespace

StatusCode ShortFormExchange() {
  if (!SendAndRead()) return StatusCode::NoAnswer;
  return Buffer0().response[3] == 0 ? StatusCode::Success : StatusCode::NoAnswer;
}

StatusCode LongFormStatusExchange() {
  if (!SendAndRead()) return StatusCode::NoAnswer;
  if (Slot0().deviceType == static_cast<uint8_t>(DeviceType::Gateway)) {
    return DeviceStatus(Buffer0().response[4]);
  }
  return StatusCode::Success;
}

StatusCode SendOnly() { return SendRequest(0) != 0 ? StatusCode::Success : StatusCode::NoAnswer; }

}  // namespace korvane
