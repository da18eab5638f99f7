#include "korvane.h"
#include "usb/connection.h"

extern "C" {

KORVANE_API uint8_t KORVANE_CALL DeviceIsReady(void) { return korvane::DeviceIsReady(); }

KORVANE_API StatusCode KORVANE_CALL GetConnected(DeviceListEntry* record) {
  return korvane::ToByte(korvane::GetConnected(record));
}

KORVANE_API void KORVANE_CALL CloseDevice(uint32_t /*reserved*/) { korvane::CloseDevice(); }

}  // extern "C"
