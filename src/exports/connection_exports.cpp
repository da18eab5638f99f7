// SPDX-License-Identifier: MIT
#include "core/update_job.h"
#include "korvane.h"
#include "usb/connection.h"

namespace {
korvane::JobHold CurrentJobHold() {
  return korvane::UpdateJobHeld() ? korvane::JobHold::Held : korvane::JobHold::Free;
}
}  // namespace

extern "C" {

KORVANE_API uint8_t KORVANE_CALL DeviceIsReady(void) { return korvane::DeviceIsReady(CurrentJobHold()); }

KORVANE_API StatusCode KORVANE_CALL GetConnected(DeviceListEntry* record) {
  return korvane::ToByte(korvane::GetConnected(record, CurrentJobHold()));
}

KORVANE_API void KORVANE_CALL CloseDevice(uint32_t /*reserved*/) {
  korvane::CloseDevice(CurrentJobHold());
}

}  // extern "C"
