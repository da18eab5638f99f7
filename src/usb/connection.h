// Readiness, the open device's record, and closing it.
#pragma once

#include <cstdint>

#include "core/status_code.h"
#include "korvane.h"

namespace korvane {

uint8_t DeviceIsReady();
StatusCode GetConnected(DeviceListEntry* record);
void CloseDevice();

}  // namespace korvane
