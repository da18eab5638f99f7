// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "mx/mx_identity.h"

using korvane::ToByte;

extern "C" {

// Reads the device's identity, configuration and memory card data through the mx layer, and writes
// its serial number. Results go to buffers the caller owns, and the return value holds only the
// status. Nothing is cached here, so each call goes down to the mx layer again.
KORVANE_API StatusCode KORVANE_CALL MxGetFirmwareVersion(uint16_t* version1, uint8_t* version2,
                                                          uint8_t* version3, uint8_t* version4) {
  return ToByte(korvane::mx::ReadFirmwareVersion(korvane::Library(), korvane::Slot0(), version1, version2, version3, version4));
}

KORVANE_API StatusCode KORVANE_CALL MxGetSerialNumber(uint8_t* serial) {
  return ToByte(korvane::mx::ReadSerialNumber(korvane::Library(), korvane::Slot0(), serial));
}

// The write takes a count, while the read above takes only a buffer, so its size is not known at
// this level.
KORVANE_API StatusCode KORVANE_CALL MxSetSerialNumber(uint8_t count, const uint8_t* serial) {
  return ToByte(korvane::mx::WriteSerialNumber(korvane::Library(), korvane::Slot0(), count, serial));
}

KORVANE_API StatusCode KORVANE_CALL MxGetTavricInfo(uint8_t* info1, uint32_t* info2) {
  return ToByte(korvane::mx::ReadLoggerInfo(korvane::Library(), korvane::Slot0(), info1, info2));
}

// Makes the same call as MxGetTavricInfo, and info1 and info2 keep their order.
KORVANE_API StatusCode KORVANE_CALL GetTavricInfo(uint8_t* info1, uint32_t* info2) {
  return ToByte(korvane::mx::ReadLoggerInfo(korvane::Library(), korvane::Slot0(), info1, info2));
}

KORVANE_API StatusCode KORVANE_CALL MxUSBGetConfigInfo(uint8_t* guid, uint32_t* configSize) {
  return ToByte(korvane::mx::ReadConfigInfo(korvane::Library(), korvane::Slot0(), guid, configSize));
}

KORVANE_API StatusCode KORVANE_CALL MxGetMMCInfo(uint8_t* info) {
  return ToByte(korvane::mx::ReadMemoryCardInfo(korvane::Library(), korvane::Slot0(), info));
}

}  // extern "C"
