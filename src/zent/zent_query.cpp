#include "zent/zent_query.h"

#include "core/device_table.h"
#include "usb/pipe_transfers.h"

namespace korvane {

namespace {
constexpr int kStatusByte = 4;
}  // namespace

StatusCode ExchangeZentQuery(ZentStatusByte statusByte) {
  if (SendRequest(0) == 0) return StatusCode::NoAnswer;
  if (ReadResponse(0) == 0) return StatusCode::NoAnswer;
  if (statusByte == ZentStatusByte::Examined && Buffer0().response[kStatusByte] != 0) {
    return DeviceStatus(Buffer0().response[kStatusByte]);
  }
  return StatusCode::Success;
}

}  // namespace korvane
