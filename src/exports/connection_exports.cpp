// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "usb/connection.h"

namespace {
// Passes the readiness, connect and close calls on for slot 0. Each export reads the update job's
// phase once and hands the answer down as a JobHold, so the callee gets the state as it was at the
// call.
korvane::JobHold CurrentJobHold() {
  return korvane::Library().updateJob.Held() ? korvane::JobHold::Held : korvane::JobHold::Free;
}
}  // namespace

extern "C" {

KORVANE_API uint8_t KORVANE_CALL DeviceIsReady(void) { return korvane::DeviceIsReady(korvane::Library(), korvane::Slot0(), CurrentJobHold()); }

KORVANE_API StatusCode KORVANE_CALL GetConnected(DeviceListEntry* record) {
  return korvane::ToByte(korvane::GetConnected(korvane::Library(), korvane::Slot0(), record, CurrentJobHold()));
}

KORVANE_API void KORVANE_CALL CloseDevice(uint32_t /*reserved*/) {
  korvane::CloseDevice(korvane::Slot0(), CurrentJobHold());
}

}  // extern "C"
