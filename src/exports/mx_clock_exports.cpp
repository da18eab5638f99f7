// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "mx/mx_clock_settings.h"

using korvane::ToByte;

extern "C" {

// Passes the device clock, hardware settings and EEPROM calls to the mx layer for slot 0. Values
// read come back through the caller's pointers and the status as a byte, except in GetDateTime,
// which returns the time itself.
KORVANE_API StatusCode KORVANE_CALL MxGetDateTime(uint32_t* unixTime) {
  return ToByte(korvane::mx::ReadDeviceTime(korvane::Library(), korvane::Slot0(), unixTime));
}

// With no status to return, this suits callers that need only the value; MxGetDateTime reports how
// the read went.
KORVANE_API uint32_t KORVANE_CALL GetDateTime(void) { return korvane::mx::DeviceTimeOrZero(korvane::Library(), korvane::Slot0()); }

KORVANE_API StatusCode KORVANE_CALL MxSetDateTime(uint32_t unixTime) {
  return ToByte(korvane::mx::WriteDeviceTime(korvane::Library(), korvane::Slot0(), unixTime));
}

// Calls WriteDeviceTime itself and not MxSetDateTime, so both exports have to be kept alike.
KORVANE_API StatusCode KORVANE_CALL SetDateTime(uint32_t unixTime) {
  return ToByte(korvane::mx::WriteDeviceTime(korvane::Library(), korvane::Slot0(), unixTime));
}

KORVANE_API StatusCode KORVANE_CALL MxGetHWSettings(uint8_t* settings) {
  return ToByte(korvane::mx::ReadHwSettings(korvane::Library(), korvane::Slot0(), settings));
}

// The settings pointer carries no length; count goes just before it.
KORVANE_API StatusCode KORVANE_CALL MxSetHWSettings(uint8_t parameter1, uint8_t parameter2,
                                                     uint8_t count, const uint8_t* settings) {
  return ToByte(korvane::mx::WriteHwSettings(korvane::Library(), korvane::Slot0(), parameter1, parameter2, count, settings));
}

KORVANE_API StatusCode KORVANE_CALL GetEEPROMPageFormat(uint8_t page, uint8_t* format) {
  return ToByte(korvane::mx::ReadEepromPageFormat(korvane::Library(), korvane::Slot0(), page, format));
}

KORVANE_API StatusCode KORVANE_CALL StoreEEPROMHWSettings(uint8_t parameter1, uint8_t parameter2) {
  return ToByte(korvane::mx::StoreEepromHwSettings(korvane::Library(), korvane::Slot0(), parameter1, parameter2));
}

}  // extern "C"
