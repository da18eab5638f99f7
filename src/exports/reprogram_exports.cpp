// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "reprogram/configuration_transfer.h"
#include "reprogram/firmware_reflash.h"

extern "C" {

// Starts firmware reflashes and moves configuration files to and from the device, working on slot
// 0. Paths go down as given, and the reserved arguments are ignored. Paired names each call the
// same function directly, so they must be changed together.
KORVANE_API StatusCode KORVANE_CALL MxReflashFile(const char* path, uint32_t /*reserved*/) {
  return korvane::ToByte(korvane::ReflashFromFile(korvane::Library(), korvane::Slot0(), path));
}

KORVANE_API StatusCode KORVANE_CALL ReflashLogger(const char* path, uint32_t /*reserved*/) {
  return korvane::ToByte(korvane::ReflashFromFile(korvane::Library(), korvane::Slot0(), path));
}

// Returns the 16-bit result of the fixed-path reflash as it is, without ToByte, so it is wider
// than the other results here.
KORVANE_API uint16_t KORVANE_CALL MxReflash(uint32_t /*reserved*/) { return korvane::ReflashFromFixedPath(korvane::Library(), korvane::Slot0()); }

KORVANE_API StatusCode KORVANE_CALL MxReconfigureFile(const char* path, uint16_t* result) {
  return korvane::ToByte(korvane::SendConfigurationFile(korvane::Library(), korvane::Slot0(), path, result));
}

KORVANE_API StatusCode KORVANE_CALL SendConfiguration(const char* path, uint16_t* result) {
  return korvane::ToByte(korvane::SendConfigurationFile(korvane::Library(), korvane::Slot0(), path, result));
}

KORVANE_API StatusCode KORVANE_CALL MxConfigFileData(const char* path) {
  return korvane::ToByte(korvane::ReadConfigurationToFile(korvane::Library(), korvane::Slot0(), path));
}

}  // extern "C"
