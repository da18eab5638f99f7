// SPDX-License-Identifier: MIT
#include "korvane.h"
#include "reprogram/configuration_transfer.h"
#include "reprogram/firmware_reflash.h"

extern "C" {

KORVANE_API StatusCode KORVANE_CALL MxReflashFile(const char* path, uint32_t /*reserved*/) {
  return korvane::ToByte(korvane::ReflashFromFile(path));
}

KORVANE_API StatusCode KORVANE_CALL ReflashLogger(const char* path, uint32_t /*reserved*/) {
  return korvane::ToByte(korvane::ReflashFromFile(path));
}

KORVANE_API uint16_t KORVANE_CALL MxReflash(uint32_t /*reserved*/) { return korvane::ReflashFromFixedPath(); }

KORVANE_API StatusCode KORVANE_CALL MxReconfigureFile(const char* path, uint16_t* result) {
  return korvane::ToByte(korvane::SendConfigurationFile(path, result));
}

KORVANE_API StatusCode KORVANE_CALL SendConfiguration(const char* path, uint16_t* result) {
  return korvane::ToByte(korvane::SendConfigurationFile(path, result));
}

KORVANE_API StatusCode KORVANE_CALL MxConfigFileData(const char* path) {
  return korvane::ToByte(korvane::ReadConfigurationToFile(path));
}

}  // extern "C"
