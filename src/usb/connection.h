// Readiness, the open device's record, and closing it.
#pragma once

#include <cstdint>

#include "core/status_code.h"
#include "korvane.h"

namespace korvane {

uint8_t DeviceIsReady();
StatusCode GetConnected(DeviceListEntry* record);
// Does nothing while an update job is held.
void CloseDevice();
// CloseDevice's work without the held-job test: for the update worker,
// whose own job holds the device until the worker has ended.
void CloseSlot0();

}  // namespace korvane
